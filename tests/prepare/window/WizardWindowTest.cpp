// The wizard window on the offscreen platform: its texts, the file check, the
// file dialog, and a run that finds no converter, answered by scripted prompts.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "prepare/Main.h"
#include "prepare/WriterScenario.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"
#include "tests/ui/OpenDialogDriver.h"
#include "tests/ui/QtLanguageCheck.h"
#include "tests/ui/QtTestApp.h"
#include "ui/Prompts.h"
#include "ui/QtTranslations.h"

class WizardWindowTest : public ::testing::Test {
protected:
    ~WizardWindowTest() override {
        form.reset();
        // The port thread stops before the line it reads goes.
        delete ControlList;
        ControlList = nullptr;
        delete PortProto;
        PortProto = nullptr;
        std::filesystem::remove(file);
    }
    template <class T>
    T* Child(const char* Name) {
        T* widget = form->findChild<T*>(Name);
        EXPECT_NE(widget, nullptr) << Name;
        return widget;
    }

    QApplication& app = kv_test::QtTestApp();  // before any widget
    kv::TSimLine line;
    kv::TSimConverterDriver driver{line};  // no converter plugged
    kv::TScopedConverterDriver installedDriver{driver};
    kv::TScriptedPrompts prompts;
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
    std::string file = (std::filesystem::temp_directory_path() / "kvprepare-window.txt").string();
};

TEST_F(WizardWindowTest, ChecksTheFileThenFindsNoConverter) {
    form->show();
    EXPECT_EQ(form->windowTitle().toStdString(), "Запись сценария в пульты и ПДУ(Р)");
    EXPECT_EQ(form->size(), QSize(428, 284));
    auto* next = Child<QPushButton>("Button1");
    auto* exit = Child<QPushButton>("Button2");
    ASSERT_TRUE(next && exit);
    EXPECT_EQ(next->text().toStdString(), "Далее >");
    EXPECT_EQ(exit->text().toStdString(), "Выход");
    EXPECT_TRUE(Child<QRadioButton>("ControlsButton")->isChecked());
    EXPECT_TRUE(Child<QWidget>("Page0")->isVisible());
    EXPECT_FALSE(Child<QWidget>("Page1")->isVisible());

    next->click();
    ASSERT_EQ(prompts.Asked.size(), 1u);
    EXPECT_EQ(prompts.Asked[0].Text, "Не выбран файл сценария для записи.");
    EXPECT_EQ(prompts.Asked[0].Caption, "Ошибка");
    EXPECT_TRUE(next->isEnabled());

    std::ofstream(file) << "1 5 1\n";
    prompts.FileAnswers.push_back(file);
    Child<QPushButton>("Button3")->click();
    EXPECT_EQ(Child<QLineEdit>("FileNameEdit")->text().toStdString(), file);

    Child<QRadioButton>("PDURButton")->setChecked(true);
    prompts.Asked.clear();
    next->click();
    ASSERT_EQ(prompts.Asked.size(), 2u);
    EXPECT_EQ(prompts.Asked[0].Text, "Подключите ПДУ(Р) к компьютеру и включите его.");
    EXPECT_EQ(prompts.Asked[1].Text, "Преобразователь RS485 не подключен к ПК.");
    EXPECT_TRUE(Child<QWidget>("Page0")->isVisible());
    EXPECT_FALSE(Child<QWidget>("Page1")->isVisible());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_EQ(Child<QProgressBar>("SearchProgress")->value(), 0);
    // Every box of the writer is without an icon.
    for (const auto& asked : prompts.Asked) EXPECT_EQ(asked.Icon, kv::TPromptIcon::None) << asked.Text;
}

// Records the state of the wizard's buttons while each box is up, and lets
// the scripted prompts answer.
class TButtonWatch final : public kv::IPrompts {
public:
    TButtonWatch(kv::TScriptedPrompts& Answers, QPushButton& Next, QPushButton& Exit)
        : answers_(Answers), next_(Next), exit_(Exit) {
        kv::SetPrompts(this);
    }
    ~TButtonWatch() override { kv::SetPrompts(&answers_); }

    int MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption, kv::TPromptIcon Icon,
                   int Buttons) override {
        Seen.push_back(Text + (next_.isEnabled() ? " | next" : "") + (exit_.isEnabled() ? " | exit" : ""));
        return answers_.MessageBox(Parent, Text, Caption, Icon, Buttons);
    }
    std::optional<std::string> OpenFileName(QWidget* Parent, const kv::TFileQuestion& Question) override {
        return answers_.OpenFileName(Parent, Question);
    }
    std::optional<std::string> SaveFileName(QWidget* Parent, const kv::TFileQuestion& Question) override {
        return answers_.SaveFileName(Parent, Question);
    }
    std::optional<std::string> InputQuery(QWidget* Parent, const std::string& Caption, const std::string& Prompt,
                                          const std::string& Initial) override {
        return answers_.InputQuery(Parent, Caption, Prompt, Initial);
    }

    std::vector<std::string> Seen;

private:
    kv::TScriptedPrompts& answers_;
    QPushButton& next_;
    QPushButton& exit_;
};

TEST_F(WizardWindowTest, TheButtonsAreDisabledBehindTheConnectPromptButNotBehindTheFileCheck) {
    form->show();
    auto* next = Child<QPushButton>("Button1");
    auto* exit = Child<QPushButton>("Button2");
    ASSERT_TRUE(next && exit);
    TButtonWatch watch(prompts, *next, *exit);

    next->click();  // no file chosen: the buttons stay as they are
    std::ofstream(file) << "1 5 1\n";
    Child<QLineEdit>("FileNameEdit")->setText(QString::fromStdString(file));
    next->click();
    EXPECT_EQ(watch.Seen, (std::vector<std::string>{"Не выбран файл сценария для записи. | next | exit",
                                                    "Подключите пульты к компьютеру и включите их.",
                                                    "Преобразователь RS485 не подключен к ПК."}));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_TRUE(exit->isEnabled());
}

// The writer's file dialog in its built-in Russian, and Qt's Yes/No box in the
// desktop's language.
TEST_F(WizardWindowTest, TheFileDialogAndTheYesNoBoxSpeakRussianOnARussianDesktop) {
    kv_test::ExpectInLanguage("ru_RU.UTF-8", [this] {
        kv::SetPrompts(nullptr);  // Qt's dialogs
        kv::LoadQtTranslations(*qApp);
        form->show();
        return kv_test::DialogsShowTheirTexts({
            {"scenario",
             [this] { Child<QPushButton>("Button3")->click(); },
             {"Открыть", "Отмена"},
             kv_test::EnglishTexts},
            {"question", [this] { form->Ask("?", "Предупреждение"); }, {"Да", "Нет"}, kv_test::EnglishTexts},
        });
    });
}

// A scenario named in Windows-1251 bytes (made on Windows and copied over) is
// listed by the dialog, shown as the operator wrote it, and the run opens it
// by its own bytes.
TEST_F(WizardWindowTest, AScenarioNamedInWindows1251IsListedAndLoads) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvprepare-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string bytes = (folder / "\xD1\xE0\xEB\xFE\xF2.txt").string();
    std::ofstream(bytes, std::ios::binary) << "0:00:05\t1\t1\r\n";
    kv::SetPrompts(nullptr);  // the programs' own dialog
    kv_test::PickInOpenDialog(folder.string(), "Салют.txt");
    form->show();
    Child<QPushButton>("Button3")->click();
    kv::SetModalRunner(nullptr);
    kv::SetPrompts(&prompts);

    EXPECT_EQ(Child<QLineEdit>("FileNameEdit")->text().toStdString(), (folder / "Салют.txt").string());
    EXPECT_EQ(form->ScenarioFileName(), bytes);
    TProjectList cues;
    EXPECT_EQ(LoadWriterScenario(form->ScenarioFileName(), cues), 0);
    EXPECT_EQ(cues.Count(), 1);
    // The file is there: the run starts with its connect prompt.
    Child<QPushButton>("Button1")->click();
    ASSERT_FALSE(prompts.Asked.empty());
    EXPECT_EQ(prompts.Asked[0].Text, "Подключите пульты к компьютеру и включите их.");
    std::filesystem::remove_all(folder);
}

// The first page shows a picture above each device choice, and the title
// bar's close box ends the program only when "Выход" could.
// Counts the paints a widget got.
class TPaintCount final : public QObject {
public:
    explicit TPaintCount(QWidget& Widget) : widget_(Widget) { Widget.installEventFilter(this); }
    ~TPaintCount() override { widget_.removeEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Paint) ++Paints;
        return false;
    }

private:
    QWidget& widget_;
};

// A run takes no events while it goes: the page is painted again as each box
// closes, or the box stays painted over the progress bars for the whole write.
TEST_F(WizardWindowTest, ThePageIsPaintedAgainAsEachBoxCloses) {
    form->show();
    form->ShowStep(1);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto* page = Child<QWidget>("Page1");
    ASSERT_TRUE(page);
    const TPaintCount painted(*page);
    form->Message("Сценарий успешно записан", "Сообщение");
    EXPECT_GE(painted.Paints, 1) << "after a message";
    const int afterMessage = painted.Paints;
    prompts.Answers.push_back(kv::PromptYes);
    EXPECT_TRUE(form->Ask("В сценарии задействованы не подключенные пульты, продолжить?", "Предупреждение"));
    EXPECT_GT(painted.Paints, afterMessage) << "after a question";
    form->ShowStep(0);
}

TEST_F(WizardWindowTest, PicturesAboveTheChoicesAndACloseBoxThatFollowsExit) {
    form->show();
    for (const char* name : {"Image1", "Image2", "Image3"}) {
        auto* image = Child<QLabel>(name);
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->pixmap().isNull()) << name;
        EXPECT_GE(image->height(), image->pixmap().height()) << name;
    }
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Minimised anyway, it comes back at once.
    form->setWindowState(Qt::WindowMinimized);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());

    form->DisableButtons();  // as while a run goes
    form->close();
    EXPECT_TRUE(form->isVisible());
    form->ShowStep(0);
    form->close();
    EXPECT_FALSE(form->isVisible());
}

// The run takes no events: a bar reaches the screen only by a repaint made
// there and then. Whatever changes what the bar shows is painted at once;
// the progress calls that leave it as it is (a percent holds for five of 512
// cues) paint nothing, since a repaint each time cost the writer its pace
// with the line.
TEST_F(WizardWindowTest, ABarIsPaintedAtOnceWhenItMovesAndOnlyThen) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* bar = Child<QProgressBar>("SaveProgress");
    ASSERT_TRUE(bar);
    form->ShowStep(1);
    struct TPaintCounter : QObject {
        int Paints = 0;
        bool Grabbing = false;  // the test's own look at the bar
        bool eventFilter(QObject*, QEvent* Event) override {
            if (Event->type() == QEvent::Paint && !Grabbing) ++Paints;
            return false;
        }
    } counter;
    bar->installEventFilter(&counter);
    const auto look = [&] {
        counter.Grabbing = true;
        QImage image = bar->grab().toImage();
        counter.Grabbing = false;
        return image;
    };
    QImage shown = look();
    for (int cue = 0; cue < 512; ++cue) {
        const int percent = cue * 100 / 511;
        const bool changes = bar->value() != percent;
        const int before = counter.Paints;
        form->SetProgress(TWriterBar::Save, percent);
        const int painted = counter.Paints - before;
        const QImage now = look();
        if (!changes) {
            EXPECT_EQ(painted, 0) << "cue " << cue << ": painted though nothing changed";
        }
        if (painted == 0) {
            EXPECT_EQ(now, shown) << "cue " << cue << ": the bar moved, but not on the screen";
        }
        shown = now;
    }
    EXPECT_EQ(bar->value(), 100);
    bar->removeEventFilter(&counter);
}
