/*
 * Tests that a language file, once loaded by Localize, replaces the texts of the components tagged
 * on a form. Each form holds a TQtLocalizer built over it, and Tagged gives every component a
 * parent, a name and a kind. The first test loads a file shared by the tests and checks one
 * component of each kind, on the main window and on its dialog. The second test writes its own
 * file in CP1251 and checks that markup in it shows as written. The fixture calls
 * ResetLocalizerForTests before and after each test, so the loaded file and the list of forms do
 * not carry over from one test to the next.
 */
#include "ui/QtLocalizer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "utils/Cp1251.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using K = TComponentKind;

// Builds a T from Args, gives it Parent, then tags it with the name and kind the language file's
// keys refer to. The returned pointer is owned by its Qt parent; a null Parent leaves the object
// unowned until something reparents it.
template <typename T, typename... Args>
T* Tagged(QObject* parent, const char* name, K kind, Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    // QWidget::setParent(QWidget*) hides QObject's overload, so a widget needs a QWidget* here;
    // for widget types Parent must really be a widget, or a null pointer.
    if constexpr (std::is_base_of_v<QWidget, T>) {
        object->setParent(static_cast<QWidget*>(parent));
    } else {
        object->setParent(parent);
    }
    TagComponent(*object, name, kind);
    return object;
}

// The start condition window, a dialog parented to the main window.
class TExtStartForm : public QDialog {
public:
    // The dialog has a label named Label81 just as the main window has, so the test can show that
    // keys are kept apart by window.
    explicit TExtStartForm(QWidget* parent) : QDialog(parent), Localizer(*this) {
        setObjectName("TExtStartForm");
        Radio = Tagged<QRadioButton>(this, "RadioButton1", K::RadioButton, "По часам");
        Label = Tagged<QLabel>(this, "Label81", K::Label, "не трогать");
    }
    TQtLocalizer Localizer;
    QRadioButton* Radio;
    QLabel* Label;
};

// A main window with one tagged component of each kind the localizer handles, and the start dialog
// as a child.
class TMainForm : public QWidget {
public:
    // Localizer is built before the body runs and the dialog is made last, so this window is
    // registered before the dialog; the test expects RegisteredForms in exactly that order.
    TMainForm() : Localizer(*this) {
        setObjectName("TMainForm");
        setWindowTitle("Управление запуском");
        Menu = Tagged<QMenu>(this, "N1", K::MenuItem, "Файл");
        ExitItem = Tagged<QAction>(Menu, "N2", K::MenuItem, "Выход", nullptr);
        Menu->addAction(ExitItem);
        Lamp = Tagged<QWidget>(this, "R240", K::Shape);
        // A plain QObject: for an open/save dialog the file only changes the FileFilterProperty
        // value.
        SaveDialog = Tagged<QObject>(this, "SaveDialog", K::OpenSaveDialog);
        SaveDialog->setProperty(FileFilterProperty, "Текстовые файлы|*.txt");
        Check = Tagged<QCheckBox>(this, "CheckBox1", K::CheckBox, "Повтор");
        auto* pages = new QTabWidget(this);
        // Made without a parent; addTab reparents it to the tab widget, which then owns it.
        Sheet = Tagged<QWidget>(nullptr, "TabSheet1", K::TabSheet);
        pages->addTab(Sheet, "Запуск");
        Pages = pages;
        Label = Tagged<QLabel>(Sheet, "Label81", K::Label, "Цикл опроса:");
        Button = Tagged<QPushButton>(this, "Button9", K::Button, "Влево");
        Speed = Tagged<QToolButton>(this, "ControlTestBtn", K::SpeedButton);
        Speed->setText("<F1> Проверка");
        Tool = Tagged<QToolButton>(this, "ToolButton1", K::ToolButton);
        Group = Tagged<QGroupBox>(this, "GroupBox1", K::GroupBox, "Мотор");
        Exit = Tagged<QAction>(this, "ExitAction", K::Action, "Выход", nullptr);
        Tabs = Tagged<QTabBar>(this, "TabSet1", K::TabSet);
        Tabs->addTab("один");
        // Four columns, so the header has a section 3 whose text the test reads.
        auto* model = new QStandardItemModel(0, 4, this);
        Header = Tagged<QHeaderView>(this, "HeaderControl1", K::HeaderControl, Qt::Horizontal);
        Header->setModel(model);
        List = Tagged<QTreeWidget>(this, "List", K::ListView);
        List->setHeaderLabels({"Время", "Пульт", "Канал", "Комментарий"});
        Combo = Tagged<QComboBox>(this, "ComboBox1", K::ComboBox);
        Combo->addItems({"а", "б", "в", "г"});
        // Index 2 is chosen so the test can see that the selection survives the file replacing the
        // four items with three.
        Combo->setCurrentIndex(2);
        Dialog = new TExtStartForm(this);
    }

    QStringList ListHeader() const {
        QStringList texts;
        for (int i = 0; i < List->columnCount(); ++i) texts << List->headerItem()->text(i);
        return texts;
    }

    TQtLocalizer Localizer;
    QMenu* Menu;
    QAction* ExitItem;
    QWidget* Lamp;
    QObject* SaveDialog;
    QCheckBox* Check;
    QTabWidget* Pages;
    QWidget* Sheet;
    QLabel* Label;
    QPushButton* Button;
    QToolButton* Speed;
    QToolButton* Tool;
    QGroupBox* Group;
    QAction* Exit;
    QTabBar* Tabs;
    QHeaderView* Header;
    QTreeWidget* List;
    QComboBox* Combo;
    TExtStartForm* Dialog;
};

// Both resets are needed: the first test expects exactly two registered forms, which would fail if
// forms from an earlier test were still listed.
class QtLocalizerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLocalizerForTests(); }
    void TearDown() override { ResetLocalizerForTests(); }
};

TEST_F(QtLocalizerTest, TheLanguageFileChangesWhatTheWindowShows) {
    TMainForm form;
    form.show();
    // Before any file is loaded, GetString returns the default it is given.
    EXPECT_EQ(form.Localizer.GetString(57, "Канал №"), "Канал №");  // nothing loaded yet
    EXPECT_EQ(RegisteredForms,
              (std::vector<TLocalizableForm*>{&form.Localizer.Form(), &form.Dialog->Localizer.Form()}));

    // Localize with no argument reaches both registered forms: the dialog's texts change as well
    // as the main window's.
    LanguageFileName = KV_TEST_DATA "/lng/kvcontrolext.lng";
    Localize();

    EXPECT_EQ(form.Localizer.GetString(57, "Канал №"), "Channel №");
    // An id the file defines returns the file's text, even when the default given is different.
    EXPECT_EQ(form.Localizer.GetString(0, "?"), " ");
    EXPECT_EQ(form.windowTitle(), "Launch control");
    EXPECT_EQ(form.Menu->title(), "File");
    EXPECT_EQ(form.ExitItem->text(), "Exit");
    EXPECT_EQ(form.Lamp->toolTip(), "Radio module 240");
    EXPECT_EQ(form.SaveDialog->property(FileFilterProperty).toString(), "Text files|*.txt");
    EXPECT_EQ(form.Check->text(), "Loop");
    EXPECT_EQ(form.Pages->tabText(0), "Launch");
    EXPECT_EQ(form.Label->text(), "Poll cycle:");
    EXPECT_EQ(form.Button->text(), "Left");
    EXPECT_EQ(form.Speed->text(), "<F1> Test");
    EXPECT_EQ(form.Speed->toolTip(), "Test the console shown");
    EXPECT_EQ(form.Tool->toolTip(), "Open the scenario");
    EXPECT_EQ(form.Group->title(), "Motor console");
    EXPECT_EQ(form.Exit->text(), "Exit");
    EXPECT_EQ(form.Exit->toolTip(), "Close the program");
    // The file sets the tab set to eight tabs, though the form added only one.
    ASSERT_EQ(form.Tabs->count(), 8);
    EXPECT_EQ(form.Tabs->tabText(7), "8");
    EXPECT_EQ(form.Header->model()->headerData(3, Qt::Horizontal).toString(), "Comment");
    EXPECT_EQ(form.ListHeader(), (QStringList{"Time", "Console", "Channel", "Comment"}));  // extra parts ignored
    EXPECT_EQ(form.Combo->count(), 3);
    // The three items from the file replace the four, and index 2 stays the current one.
    EXPECT_EQ(form.Combo->currentText(), "automatic, manual");  // the selection at index 2 stays
    EXPECT_EQ(form.Combo->toolTip(), "Launch mode");

    // The dialog is a window of its own: the main window's keys do not reach it.
    EXPECT_EQ(form.Dialog->windowTitle(), "Start condition");
    EXPECT_EQ(form.Dialog->Radio->text(), "By the clock");
    // Same object name as the main window's Label81, yet this label keeps its text.
    EXPECT_EQ(form.Dialog->Label->text(), "не трогать");
}

// The file is written with CRLF line ends and in CP1251, and it is removed right after loading, so
// a failed expectation leaves no file behind.
TEST_F(QtLocalizerTest, TextsWithMarkupShowAsWritten) {
    const auto path = std::filesystem::temp_directory_path() / "kv_qtlocalizer_markup.lng";
    std::ofstream(path, std::ios::binary) << Utf8ToCp1251(
        "[labels]\r\nTMainForm.Label81=<b>x</b>\r\n"
        "[shapes]\r\nTMainForm.R240=<b>x</b> & <i>y</i>\r\n"
        "[actions]\r\nTMainForm.ExitAction=Выход|<b>Выход</b>\r\n");
    LanguageFileName = path.string();
    TMainForm form;
    // AutoText is set first, so the check below shows that the localizer itself switched the label
    // to plain text.
    form.Label->setTextFormat(Qt::AutoText);
    Localize(&form.Localizer.Form());
    std::filesystem::remove(path);

    EXPECT_EQ(form.Label->textFormat(), Qt::PlainText);
    EXPECT_EQ(form.Label->text(), "<b>x</b>");
    // Tool tips are shown as rich text when they look like it; what they show
    // must be the text as written.
    const auto shownTip = [](const QString& tip) {
        // Follows how a tool tip is shown: rich text when mightBeRichText says so, so the
        // localizer has to escape markup for "<b>x</b>" to show literally.
        if (!Qt::mightBeRichText(tip)) return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    };
    EXPECT_EQ(shownTip(form.Lamp->toolTip()), "<b>x</b> & <i>y</i>");
    // In "Выход|<b>Выход</b>" the part after '|' is the tool tip, and it shows exactly as written.
    EXPECT_EQ(shownTip(form.Exit->toolTip()), "<b>Выход</b>");
}

}  // namespace
