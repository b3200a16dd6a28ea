#include "ui/FileDialog.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "utils/Cp1251.h"
#include "utils/SystemUtils.h"

namespace kv {

namespace {

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

// A name as the operator reads it.
QString NameToQt(const std::string& Bytes) { return ToQt(FileNameToUtf8(Bytes)); }

// Qt's own words for the dialog's fields, in the desktop's language as Qt's
// file dialog has them.
QString QtWords(const char* Text) { return QCoreApplication::translate("QFileDialog", Text); }

bool IsFolder(const std::string& Path) {
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& Path) {
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0;
}

std::string WithSlash(std::string Folder) {
    if (Folder.empty() || Folder.back() != '/') Folder += '/';
    return Folder;
}

std::string WorkingFolder() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return WithSlash(cwd ? cwd.get() : "/");
}

// The folder above Folder (which ends in '/').
std::string ParentOf(const std::string& Folder) {
    if (Folder.size() <= 1) return "/";
    const size_t slash = Folder.rfind('/', Folder.size() - 2);
    return slash == std::string::npos ? "/" : Folder.substr(0, slash + 1);
}

}  // namespace

TOpenFileDialog::TOpenFileDialog(QWidget* Parent, const std::string& Caption, const std::string& Filter,
                                 const std::string& Start)
    : QDialog(Parent) {
    setObjectName("OpenFileDialog");
    setWindowTitle(Caption.empty() ? QtWords("Open") : ToQt(Caption));
    resize(560, 400);

    const TDivStrings fields(Filter, '|');
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        std::vector<std::string> masks;
        for (std::string mask : TDivStrings(fields[i + 1], ';')) {
            mask.erase(0, mask.find_first_not_of(' '));
            if (!mask.empty()) masks.push_back(mask);
        }
        types_.emplace_back(fields[i], masks);
    }
    if (types_.empty()) types_.emplace_back("*", std::vector<std::string>{"*"});

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QtWords("Look in:"), this), 0, 0);
    lookIn_ = new QLineEdit(this);
    lookIn_->setObjectName("LookIn");
    lookIn_->setReadOnly(true);
    layout->addWidget(lookIn_, 0, 1);
    auto* up = new QToolButton(this);
    up->setObjectName("Up");
    up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    up->setToolTip(QtWords("Parent Directory"));
    layout->addWidget(up, 0, 2);

    Entries = new QListWidget(this);
    Entries->setObjectName("Entries");
    layout->addWidget(Entries, 1, 0, 1, 3);

    auto* nameLabel = new QLabel(QtWords("File &name:"), this);
    FileNameEdit = new QLineEdit(this);
    FileNameEdit->setObjectName("FileNameEdit");
    nameLabel->setBuddy(FileNameEdit);
    layout->addWidget(nameLabel, 2, 0);
    layout->addWidget(FileNameEdit, 2, 1, 1, 2);
    layout->addWidget(new QLabel(QtWords("Files of type:"), this), 3, 0);
    FileTypes = new QComboBox(this);
    FileTypes->setObjectName("FileTypes");
    for (const auto& [text, masks] : types_) {
        std::string shown;
        for (const std::string& mask : masks) shown += (shown.empty() ? "" : " ") + mask;
        FileTypes->addItem(ToQt(text + " (" + shown + ")"));
    }
    layout->addWidget(FileTypes, 3, 1, 1, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons, 4, 0, 1, 3);

    connect(up, &QToolButton::clicked, this, [this] { ShowFolder(ParentOf(folder_)); });
    connect(FileTypes, &QComboBox::currentIndexChanged, this, [this] { Relist(); });
    connect(Entries, &QListWidget::itemActivated, this, [this](QListWidgetItem* Item) { Activate(Item); });
    connect(Entries, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* Item) {
        if (Item && !entries_[static_cast<size_t>(Entries->row(Item))].IsFolder) FileNameEdit->setText(Item->text());
    });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OpenTyped(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A start that names a file shows its folder with the name filled in.
    if (!Start.empty() && IsFolder(Start)) {
        ShowFolder(Start);
    } else {
        const size_t slash = Start.rfind('/');
        const std::string folder = slash == std::string::npos ? WorkingFolder() : Start.substr(0, slash + 1);
        if (!ShowFolder(folder)) ShowFolder(WorkingFolder());
        FileNameEdit->setText(NameToQt(slash == std::string::npos ? Start : Start.substr(slash + 1)));
    }
}

void TOpenFileDialog::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    FileNameEdit->setFocus();  // a name or a path typed at once goes there
}

std::vector<std::string> TOpenFileDialog::Masks() const {
    const int type = std::max(0, FileTypes->currentIndex());
    return types_[static_cast<size_t>(type)].second;
}

bool TOpenFileDialog::ShowFolder(const std::string& Folder) {
    const std::string folder = WithSlash(Folder);
    struct TCloseDir {
        void operator()(DIR* Dir) const { ::closedir(Dir); }
    };
    std::unique_ptr<DIR, TCloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return false;
    std::vector<TEntry> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;  // hidden, and the folder itself
        found.push_back({name, IsFolder(folder + name)});
    }
    folder_ = folder;
    std::sort(found.begin(), found.end(), [](const TEntry& A, const TEntry& B) {
        if (A.IsFolder != B.IsFolder) return A.IsFolder;
        return FoldTextCase(FileNameToUtf8(A.Bytes)) < FoldTextCase(FileNameToUtf8(B.Bytes));
    });
    all_ = std::move(found);
    lookIn_->setText(NameToQt(folder_));
    Relist();
    return true;
}

void TOpenFileDialog::Relist() {
    const std::vector<std::string> masks = Masks();
    entries_.clear();
    Entries->clear();
    for (const TEntry& entry : all_) {
        const bool shown = entry.IsFolder || std::any_of(masks.begin(), masks.end(), [&entry](const std::string& Mask) {
                               return ::fnmatch(Mask.c_str(), entry.Bytes.c_str(), FNM_CASEFOLD) == 0;
                           });
        if (!shown) continue;
        entries_.push_back(entry);
        auto* item = new QListWidgetItem(NameToQt(entry.Bytes), Entries);
        item->setIcon(style()->standardIcon(entry.IsFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    }
}

void TOpenFileDialog::Activate(QListWidgetItem* Item) {
    if (!Item) return;
    // A copy: showing a folder lists anew.
    const TEntry entry = entries_[static_cast<size_t>(Entries->row(Item))];
    if (entry.IsFolder) {
        ShowFolder(folder_ + entry.Bytes);
        FileNameEdit->clear();
        return;
    }
    chosen_ = folder_ + entry.Bytes;
    accept();
}

std::string TOpenFileDialog::PathOf(const std::string& Name) const {
    return !Name.empty() && Name[0] == '/' ? Name : folder_ + Name;
}

void TOpenFileDialog::OpenTyped() {
    const QString typed = FileNameEdit->text();
    if (typed.isEmpty()) {
        Activate(Entries->currentItem());
        return;
    }
    // A listed name opens by its own bytes, whatever they are.
    for (const TEntry& listed : all_) {
        if (NameToQt(listed.Bytes) != typed) continue;
        const TEntry entry = listed;  // a copy: showing a folder lists anew
        if (entry.IsFolder) {
            ShowFolder(folder_ + entry.Bytes);
            FileNameEdit->clear();
        } else {
            chosen_ = folder_ + entry.Bytes;
            accept();
        }
        return;
    }
    const std::string path = PathOf(typed.toStdString());
    if (IsFolder(path)) {
        if (ShowFolder(path)) FileNameEdit->clear();
    } else if (Exists(path)) {
        chosen_ = path;
        accept();
    }
}

}  // namespace kv
