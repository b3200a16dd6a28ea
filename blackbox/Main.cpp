#include "blackbox/Main.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QMenuBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <new>

#include "blackbox/BlackBoxDecode.h"
#include "core/BlackBox.h"
#include "ui/Prompts.h"
#include "utils/Cp1251.h"
#include "utils/Files.h"

namespace {

constexpr int GridColumnWidths[6] = {54, 118, 89, 71, 49, 682};

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// The bytes of record Index of Data; Index is below BlackBoxRecordCount(Data.size()).
std::span<const uint8_t, BlackBoxRecordSize> RawRecordAt(const std::vector<uint8_t>& Data, int Index) {
    return std::span<const uint8_t>(Data)
        .subspan(static_cast<size_t>(Index) * BlackBoxRecordSize)
        .first<BlackBoxRecordSize>();
}

TBlackBoxRecord RecordAt(const std::vector<uint8_t>& Data, int Index) {
    return DecodeBlackBoxRecord(RawRecordAt(Data, Index));
}

}  // namespace

TMainForm::TMainForm(QWidget* Parent) : QMainWindow(Parent), Localizer(*this) {
    setObjectName("TMainForm");
    setWindowTitle(Q("Просмотр показаний черного ящика"));
    resize(870, 640);

    N1 = menuBar()->addMenu(Q("Файл"));
    TagComponent(*N1, "N1", TComponentKind::MenuItem);
    N4 = N1->addAction(Q("Открыть..."));
    N4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    TagComponent(*N4, "N4", TComponentKind::MenuItem);
    N3 = N1->addSeparator();
    TagComponent(*N3, "N3", TComponentKind::MenuItem);
    N2 = N1->addAction(Q("Закрыть"));
    TagComponent(*N2, "N2", TComponentKind::MenuItem);
    connect(N4, &QAction::triggered, this, [this] { N4Click(); });
    connect(N2, &QAction::triggered, this, [this] { N2Click(); });

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setProperty(VclKindProperty, "splitters");  // no language-file section
    Splitter1->setChildrenCollapsible(false);
    setCentralWidget(Splitter1);

    List = new QTreeWidget(Splitter1);
    TagComponent(*List, "List", TComponentKind::ListView);
    List->setColumnCount(3);
    List->setHeaderLabels({Q("ID"), Q("Каналов"), Q("Версия")});
    List->setRootIsDecorated(false);
    List->setItemsExpandable(false);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setColumnWidth(0, 40);
    List->setColumnWidth(1, 60);
    List->header()->setStretchLastSection(true);
    connect(List, &QTreeWidget::itemSelectionChanged, this, [this] { ListChange(); });

    Grid = new QTableWidget(0, 6, Splitter1);
    Grid->setObjectName("Grid");
    Grid->setProperty(VclKindProperty, "stringgrids");  // no language-file section
    for (int c = 0; c < 6; ++c) Grid->setColumnWidth(c, GridColumnWidths[c]);
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setDefaultSectionSize(17);
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QFont GridFont(Q("Courier New"));
    GridFont.setStyleHint(QFont::Monospace);
    Grid->setFont(GridFont);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setShowGrid(true);
    Grid->setFrameShape(QFrame::NoFrame);
    Grid->setWordWrap(false);
    ClearGrid();

    Splitter1->addWidget(List);
    Splitter1->addWidget(Grid);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({177, 870 - 177});

    OpenDialog = new QObject(this);
    TagComponent(*OpenDialog, "OpenDialog", TComponentKind::OpenSaveDialog);
    OpenDialog->setProperty(FileFilterProperty, Q("Файлы данных|*.dat"));
    kv::SetFileDialogTexts([this] { return FileDialogTexts(); });
}

TMainForm::~TMainForm() { kv::SetFileDialogTexts(nullptr); }

kv::TFileDialogTexts TMainForm::FileDialogTexts() const {
    kv::TFileDialogTexts Texts;
    Texts.Open = Localizer.GetString(23, Texts.Open);
    Texts.Cancel = Localizer.GetString(24, Texts.Cancel);
    Texts.Folder = Localizer.GetString(25, Texts.Folder);
    Texts.FileName = Localizer.GetString(26, Texts.FileName);
    Texts.FileType = Localizer.GetString(27, Texts.FileType);
    Texts.Up = Localizer.GetString(28, Texts.Up);
    Texts.Home = Localizer.GetString(29, Texts.Home);
    Texts.NoFolder = Localizer.GetString(30, Texts.NoFolder);
    Texts.NoFile = Localizer.GetString(31, Texts.NoFile);
    Texts.NoAccess = Localizer.GetString(32, Texts.NoAccess);
    Texts.NotReadable = Localizer.GetString(33, Texts.NotReadable);
    return Texts;
}

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TMainForm::FormShow() {
    Localize();
    Caption = windowTitle();
    Data.clear();
    N4Click();
}

void TMainForm::ShowTitle() { setWindowTitle(OpenFileName.empty() ? Caption : Caption + " - " + Q(OpenFileName)); }

void TMainForm::ClearGrid() {
    Grid->setRowCount(0);
    // Blank headings until a console is shown, as the grid is designed.
    Grid->setHorizontalHeaderLabels(QStringList(6, QString()));
}

void TMainForm::Warn(const std::string& Text) {
    kv::Prompts().MessageBox(this, Text, QApplication::applicationName().toStdString(), kv::TPromptIcon::Warning,
                             kv::PromptOk);
}

void TMainForm::N4Click() {
    kv::TFileQuestion Question;
    Question.Filter = OpenDialog->property(FileFilterProperty).toString().toStdString();
    const auto FileName = kv::Prompts().OpenFileName(this, Question);
    if (!FileName) return;

    // The file is read whole before the old one is let go: a file that cannot
    // be read leaves the window as it was, with the error shown.
    std::vector<uint8_t> NewData;
    const auto Fail = [this](const TFileError& Error) {
        const TFileErrorTexts BuiltIn;
        const TFileErrorTexts Texts{Localizer.GetString(18, BuiltIn.Read), BuiltIn.Write,
                                    Localizer.GetString(19, BuiltIn.NotRegular)};
        const std::string Message = Error.code() == BlackBoxTooShortError()
                                        ? Texts.Read + " \"" + FileNameToUtf8(Error.FileName) + "\": " +
                                              Localizer.GetString(20, "файл короче метки файла черного ящика (4 байта)")
                                        : FileErrorMessage(Error, Texts);
        kv::Prompts().MessageBox(this, Message, QApplication::applicationName().toStdString(), kv::TPromptIcon::Error,
                                 kv::PromptOk);
    };
    try {
        NewData = ReadBlackBoxFile(*FileName);
    } catch (const TFileError& Error) {
        Fail(Error);
        return;
    } catch (const std::bad_alloc&) {  // a file far too large to be a black box
        Fail(TFileError(TFileAction::Read, *FileName, std::make_error_code(std::errc::not_enough_memory)));
        return;
    }
    Data = std::move(NewData);
    OpenFileName = FileNameToUtf8(*FileName);
    ShowTitle();

    List->clear();
    const int Count = BlackBoxRecordCount(Data.size());
    bool AnyStationRecord = false;
    for (int i = 0; i < Count; ++i) {
        const TBlackBoxRecord Record = RecordAt(Data, i);
        AnyStationRecord = AnyStationRecord || IsStationRecord(RawRecordAt(Data, i));
        auto* Item = new QTreeWidgetItem(List);
        Item->setText(0, QString::number(Record.Number));
        Item->setText(1, QString::number(Record.ChannelCount));
        Item->setText(2, Q(BlackBoxVersionText(Record.Version)));
    }
    // The grid never goes on showing the events of the file before.
    if (Count == 0) {
        ClearGrid();
        Warn(Localizer.GetString(21, "В файле нет ни одной полной записи пульта."));
        return;
    }
    List->setCurrentItem(List->topLevelItem(0));
    ShowRecords();
    // What can be read is listed all the same.
    if (!AnyStationRecord)
        Warn(Localizer.GetString(22, "В файле нет записей, которые пишет черный ящик: это не файл черного ящика."));
}

void TMainForm::N2Click() { close(); }

void TMainForm::ListChange() { ShowRecords(); }

void TMainForm::ShowRecords() {
    const QList<QTreeWidgetItem*> Selected = List->selectedItems();
    if (Selected.isEmpty()) return;
    const int Index = List->indexOfTopLevelItem(Selected.front());
    if (Index < 0 || Index >= BlackBoxRecordCount(Data.size())) return;
    const TBlackBoxRecord Record = RecordAt(Data, Index);

    const TTextLookup Lookup = [this](int Number, const std::string& Default) {
        return Localizer.GetString(Number, Default);
    };
    Grid->setUpdatesEnabled(false);
    Grid->setRowCount(BlackBoxEntryCount);
    QStringList Header;
    for (int c = 0; c < 5; ++c) Header << Q(BlackBoxText(Lookup, c));
    Header << QString();
    Grid->setHorizontalHeaderLabels(Header);

    const std::vector<TBlackBoxRow> Rows = DecodeBlackBoxRows(Record, Lookup);
    for (int r = 0; r < static_cast<int>(Rows.size()); ++r) {
        const TBlackBoxRow& Row = Rows[static_cast<size_t>(r)];
        const std::string* Cells[6] = {&Row.Address, &Row.Data, &Row.Date, &Row.Time, &Row.Mode, &Row.Description};
        for (int c = 0; c < 6; ++c) {
            QTableWidgetItem* Cell = Grid->item(r, c);
            if (!Cell) {
                Cell = new QTableWidgetItem;
                Grid->setItem(r, c, Cell);
            }
            Cell->setText(Q(*Cells[c]));
        }
    }
    Grid->setUpdatesEnabled(true);
    Grid->selectRow(BlackBoxEntryCount - 1);
    Grid->scrollToItem(Grid->item(BlackBoxEntryCount - 1, 0));
}
