/*
 * A file open or save dialog built from Qt widgets that reads folders with POSIX calls, keeping
 * names as raw bytes and showing them through FileNameToUtf8. List reads and sorts a folder into
 * all_, and Relist filters all_ by the chosen type's masks into entries_, whose order matches the
 * rows of the list widget. A typed name goes through Resolve, and an activated entry is taken as
 * it is. Both end in Enter for a folder or in Choose for a file. Choose checks existence and write
 * access, confirms a replace, and then stores chosen_ and LastFolder before accepting.
 */
#include "ui/FileDialog.h"

#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "ui/Prompts.h"
#include "utils/Cp1251.h"
#include "utils/SystemUtils.h"

namespace kv {

namespace {

// Each dialog reads this once at construction; while it is unset, default-built texts are used.
std::function<TFileDialogTexts()> TextsOfProgram;

// Where the last dialog of the run ended with a choice.
std::string LastFolder;

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

// A name as the operator reads it.
QString NameToQt(const std::string& Bytes) { return ToQt(FileNameToUtf8(Bytes)); }

// stat follows links, so a link to a folder counts as a folder, and a path that cannot be stat'ed
// counts as none.
bool IsFolder(const std::string& Path) {
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithSlash(std::string Folder) {
    // An empty string becomes "/", and a path already ending in '/' keeps its single slash.
    if (Folder.empty() || Folder.back() != '/') Folder += '/';
    return Folder;
}

std::string WorkingFolder() {
    // With a null buffer and size 0, glibc's getcwd allocates the buffer, which std::free
    // releases; if getcwd fails, the root is used.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return WithSlash(cwd ? cwd.get() : "/");
}

std::string HomeFolder() {
    // HOME is used only when it is absolute; otherwise the password entry's home is used, and
    // failing that the root.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return WithSlash(home);
    passwd entry{};
    passwd* user = nullptr;
    std::array<char, 4096> buffer{};
    // If the entry does not fit the 4096-byte buffer, getpwuid_r fails and the root is used.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user && user->pw_dir)
        return WithSlash(user->pw_dir);
    return "/";
}

// The folder above Folder (which ends in '/').
std::string ParentOf(const std::string& Folder) {
    if (Folder.size() <= 1) return "/";
    // The search starts before the trailing slash: "/a/b/" finds the slash at index 2 and gives
    // "/a/", while "/a/" finds index 0 and gives "/". Inputs of size 1 or less give "/".
    const size_t slash = Folder.rfind('/', Folder.size() - 2);
    return slash == std::string::npos ? "/" : Folder.substr(0, slash + 1);
}

// The folder part of Path, with its '/'.
std::string FolderOf(const std::string& Path) { return Path.substr(0, Path.rfind('/') + 1); }

// The components of Path between its slashes, empty ones included.
std::vector<std::string> Components(const std::string& Path) {
    std::vector<std::string> parts;
    size_t begin = 0;
    // For example, "a//b/" gives {"a", "", "b", ""}, and "" gives {""}.
    for (size_t slash; (slash = Path.find('/', begin)) != std::string::npos; begin = slash + 1)
        parts.push_back(Path.substr(begin, slash - begin));
    parts.push_back(Path.substr(begin));
    return parts;
}

// Closes each opened folder on every return path of its users.
struct TCloseDir {
    void operator()(DIR* Dir) const { ::closedir(Dir); }
};
using TDirHandle = std::unique_ptr<DIR, TCloseDir>;

// The entry of Folder that Name means: Name's own bytes when the folder holds
// them, else the first entry shown as Name (a Windows-1251 name typed as the
// dialog lists it), else Name.
std::string EntryNamed(const std::string& Folder, const std::string& Name) {
    struct stat info {};
    // lstat, so a link whose target is missing still matches by its exact bytes.
    if (::lstat((Folder + Name).c_str(), &info) == 0) return Name;
    const TDirHandle dir(::opendir(Folder.c_str()));
    if (!dir) return Name;
    // Entries are compared by their shown form, and the first exact match wins.
    while (const dirent* entry = ::readdir(dir.get()))
        if (FileNameToUtf8(entry->d_name) == Name) return entry->d_name;
    return Name;
}

// A path typed in the dialog, resolved to bytes.
struct TResolved {
    std::string Path;  // ends in '/' when it names a folder by its form ("..", "a/")
    int Error = 0;     // a folder on the way that cannot be entered: the system's error
};

// Resolves Typed against Base (a folder with its '/'): absolute, "~" for the
// home folder, or relative; "." and ".." by the path's text, every other
// component by EntryNamed.
TResolved Resolve(const std::string& Typed, const std::string& Base) {
    // A path starting with '/' keeps its text, whose leading empty component is skipped. "~/a"
    // becomes "/a" after the erase and is joined to the home folder.
    std::string path = Base;
    std::string rest = Typed;
    if (Typed.starts_with('/')) {
        path = "/";
    } else if (Typed == "~" || Typed.starts_with("~/")) {
        path = HomeFolder();
        rest.erase(0, 1);
    }
    const std::vector<std::string> parts = Components(rest);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." is applied to the text alone, so in "x/.." the name x is never checked.
            path = ParentOf(path);
            continue;
        }
        path += EntryNamed(path, part);
        // The last component may not exist yet, as with a new file to save under. Every earlier
        // component must be a folder that can be stat'ed, and the error comes back with the path
        // so far plus '/'.
        if (i + 1 == parts.size()) break;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return {path + '/', errno};
        if (!S_ISDIR(info.st_mode)) return {path + '/', ENOTDIR};
        path += '/';
    }
    // For example, "docs/" in "/home/u/" gives components {"docs", ""}: docs must be a folder, and
    // the result "/home/u/docs/" ends in '/'.
    return {path};
}

// Folder (bytes) as an absolute path with "." and ".." taken out and its '/'.
std::string Normalised(const std::string& Folder) {
    // A relative folder is taken against the working folder. No file system call is made, so links
    // are kept as written.
    std::string path = Folder.starts_with('/') ? "/" : WorkingFolder();
    for (const std::string& part : Components(Folder)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            path = ParentOf(path);
        } else {
            path += part;
            path += '/';
        }
    }
    return path;
}

// The file types of Filter ("text|mask;mask|text|mask"): text and masks each;
// one that lists everything when Filter names none.
std::vector<std::pair<std::string, std::vector<std::string>>> FileTypesOf(const std::string& Filter) {
    std::vector<std::pair<std::string, std::vector<std::string>>> types;
    const TDivStrings fields(Filter, '|');
    // Fields come in text and mask pairs, and a trailing odd field is ignored. For example,
    // "Text|*.txt; *.log|All|*" gives two types.
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        std::vector<std::string> masks;
        for (std::string mask : TDivStrings(fields[i + 1], ';')) {
            // Only leading spaces are trimmed, and empty masks are dropped; a type left with no
            // masks lists only folders.
            mask.erase(0, mask.find_first_not_of(' '));
            if (!mask.empty()) masks.push_back(mask);
        }
        types.emplace_back(fields[i], masks);
    }
    // This fallback keeps types_ from being empty, which Relist relies on for its index.
    if (types.empty()) types.emplace_back("*", std::vector<std::string>{"*"});
    return types;
}

// Windows' "*.*" names every file, also one without a dot.
bool MatchesAll(const std::string& Mask) { return Mask == "*" || Mask == "*.*"; }

}  // namespace

// Affects only dialogs constructed later, since each one copies its texts at construction.
void SetFileDialogTexts(std::function<TFileDialogTexts()> Texts) { TextsOfProgram = std::move(Texts); }

TFileDialog::TFileDialog(QWidget* Parent, TFileDialogMode Mode, const std::string& Caption, const std::string& Filter,
                         const std::string& Start)
    : QDialog(Parent),
      mode_(Mode),
      texts_(TextsOfProgram ? TextsOfProgram() : TFileDialogTexts{}),
      types_(FileTypesOf(Filter)) {
    setObjectName("FileDialog");
    const bool open = Mode == TFileDialogMode::Open;
    setWindowTitle(ToQt(Caption.empty() ? (open ? texts_.Open : texts_.Save) : Caption));
    resize(640, 440);
    CreateComponents();
    ConnectComponents();
    ShowStart(Start);
}

void TFileDialog::CreateComponents() {
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(ToQt(texts_.Folder), this), 0, 0);
    lookIn_ = new QLineEdit(this);
    lookIn_->setObjectName("LookIn");
    // The folder field only shows where the dialog is; paths are typed into the name field.
    lookIn_->setReadOnly(true);
    lookIn_->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(lookIn_, 0, 1);
    const auto toolButton = [this, layout](const char* Name, QStyle::StandardPixmap Icon, const std::string& Hint,
                                           int Column) {
        auto* button = new QToolButton(this);
        button->setObjectName(Name);
        button->setIcon(style()->standardIcon(Icon));
        button->setToolTip(ToQt(Hint));
        button->setFocusPolicy(Qt::NoFocus);  // Alt+Up and "~" reach them from the keyboard
        layout->addWidget(button, 0, Column);
        return button;
    };
    UpButton = toolButton("Up", QStyle::SP_FileDialogToParent, texts_.Up, 2);
    HomeButton = toolButton("Home", QStyle::SP_DirHomeIcon, texts_.Home, 3);

    Entries = new QListWidget(this);
    Entries->setObjectName("Entries");
    Entries->setUniformItemSizes(true);
    layout->addWidget(Entries, 1, 0, 1, 4);

    auto* nameLabel = new QLabel(ToQt(texts_.FileName), this);
    FileNameEdit = new QLineEdit(this);
    FileNameEdit->setObjectName("FileNameEdit");
    nameLabel->setBuddy(FileNameEdit);
    layout->addWidget(nameLabel, 2, 0);
    layout->addWidget(FileNameEdit, 2, 1, 1, 3);
    layout->addWidget(new QLabel(ToQt(texts_.FileType), this), 3, 0);
    FileTypes = new QComboBox(this);
    FileTypes->setObjectName("FileTypes");
    for (const auto& [text, masks] : types_) {
        std::string shown;
        // Masks are joined by spaces, giving items such as "Text (*.txt *.log)".
        for (const std::string& mask : masks) shown += (shown.empty() ? "" : " ") + mask;
        FileTypes->addItem(ToQt(text) + " (" + ToQt(shown) + ")");
    }
    layout->addWidget(FileTypes, 3, 1, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    AcceptButton = new QPushButton(ToQt(mode_ == TFileDialogMode::Open ? texts_.Open : texts_.Save), this);
    AcceptButton->setObjectName("AcceptButton");
    AcceptButton->setDefault(true);
    CancelButton = new QPushButton(ToQt(texts_.Cancel), this);
    CancelButton->setObjectName("CancelButton");
    buttons->addWidget(AcceptButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons, 4, 0, 1, 4);

    setTabOrder(FileNameEdit, Entries);
    setTabOrder(Entries, FileTypes);
    setTabOrder(FileTypes, AcceptButton);
    setTabOrder(AcceptButton, CancelButton);
}

void TFileDialog::ConnectComponents() {
    // These three widgets' key presses go first to eventFilter.
    for (QWidget* widget :
         {static_cast<QWidget*>(FileNameEdit), static_cast<QWidget*>(Entries), static_cast<QWidget*>(FileTypes)})
        widget->installEventFilter(this);
    connect(UpButton, &QToolButton::clicked, this, [this] { GoUp(); });
    connect(HomeButton, &QToolButton::clicked, this, [this] { GoHome(); });
    // A type change only refilters the folder already read; nothing is read from disk.
    connect(FileTypes, &QComboBox::currentIndexChanged, this, [this] { Relist(); });
    connect(Entries, &QListWidget::itemActivated, this, [this](QListWidgetItem* Item) { Activate(Item); });
    // A picked entry's name goes into the name field; in a save dialog only a
    // file's, so that going through folders keeps the name to save under.
    connect(Entries, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> picked = Entries->selectedItems();
        if (picked.isEmpty()) return;
        // The row indexes entries_ directly because Relist adds items in the same order.
        const TEntry& entry = *entries_[static_cast<size_t>(Entries->row(picked.front()))];
        if (!entry.IsFolder || mode_ == TFileDialogMode::Open) FileNameEdit->setText(entry.Shown);
    });
    connect(AcceptButton, &QPushButton::clicked, this, [this] { AcceptTyped(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TFileDialog::ShowStart(const std::string& Start) {
    // A start that names a file shows its folder with the name filled in.
    std::string name;
    std::string folder = Start;
    // A start that is not an existing folder is split at its last slash. A bare name leaves the
    // folder empty, so the last chosen folder is used.
    if (!Start.empty() && !IsFolder(Start)) {
        const size_t slash = Start.rfind('/');
        name = slash == std::string::npos ? Start : Start.substr(slash + 1);
        folder = slash == std::string::npos ? "" : Start.substr(0, slash + 1);
    }
    if (folder.empty()) folder = LastFolder;
    // Candidates are tried in order and the first that lists wins; an empty LastFolder on the
    // first dialog of a run is skipped.
    for (const std::string& candidate : {folder, WorkingFolder(), HomeFolder(), std::string("/")})
        if (!candidate.empty() && ShowFolder(candidate)) break;
    FileNameEdit->setText(NameToQt(name));
}

void TFileDialog::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A name or a path typed at once goes there, in place of the one proposed.
    FileNameEdit->setFocus();
    FileNameEdit->selectAll();
}

bool TFileDialog::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(Event);
    // The keypad modifier is masked off so that keypad arrows and Enter count as plain keys.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Up && modifiers == Qt::AltModifier) {
        GoUp();
        return true;
    }
    if (modifiers != Qt::NoModifier) return false;
    if (Watched == FileNameEdit) {
        // Backspace goes up only when the name field is empty; otherwise it edits the text.
        if (key->key() != Qt::Key_Backspace || !FileNameEdit->text().isEmpty()) return false;
        GoUp();
        return true;
    }
    if (Watched != Entries) return false;
    switch (key->key()) {
        case Qt::Key_Backspace: GoUp(); return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // The first arrow picks the first entry, not the one after it.
            if (!Entries->selectedItems().isEmpty() || Entries->count() == 0) return false;
            Entries->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // With no current item, Enter is left to the dialog, whose default button is
            // AcceptButton.
            if (!Entries->currentItem()) return false;
            Activate(Entries->currentItem());
            return true;
        default: return false;
    }
}

// Fails silently, unlike Enter, so ShowStart can move on to the next candidate.
bool TFileDialog::ShowFolder(const std::string& Folder) { return List(Folder) == 0; }

int TFileDialog::List(const std::string& Folder) {
    const std::string folder = Normalised(Folder);
    const TDirHandle dir(::opendir(folder.c_str()));
    // On failure the previous listing and folder_ stay as they were.
    if (!dir) return errno;
    struct TSorted {
        std::string Key;  // the shown name with its letter case folded
        TEntry Entry;
    };
    std::vector<TSorted> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Skips every name starting with '.', which covers ".", ".." and hidden entries.
        if (name.empty() || name[0] == '.') continue;  // hidden, and the folder itself
        // The folder's own record of the kind spares a look at each entry;
        // a link is followed.
        const bool isFolder = entry->d_type == DT_DIR ||
                              ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && IsFolder(folder + name));
        const std::string shown = FileNameToUtf8(name);
        found.push_back({FoldTextCase(shown), {name, ToQt(shown), isFolder}});
    }
    // Folders come first, then names ordered by case-folded shown text. Raw bytes break ties
    // between names that show alike.
    std::sort(found.begin(), found.end(), [](const TSorted& A, const TSorted& B) {
        if (A.Entry.IsFolder != B.Entry.IsFolder) return A.Entry.IsFolder;
        if (A.Key != B.Key) return A.Key < B.Key;
        return A.Entry.Bytes < B.Entry.Bytes;
    });
    // The dialog's state is replaced only after the whole folder has been read.
    folder_ = folder;
    all_.clear();
    all_.reserve(found.size());
    for (TSorted& sorted : found) all_.push_back(std::move(sorted.Entry));
    lookIn_->setText(NameToQt(folder_));
    Relist();
    return 0;
}

void TFileDialog::Relist() {
    // currentIndex is -1 when nothing is selected, so it is clamped to 0; types_ is never empty.
    const std::vector<std::string>& masks = types_[static_cast<size_t>(std::max(0, FileTypes->currentIndex()))].second;
    // "*" and "*.*" show every file, including names without a dot that fnmatch would reject for
    // "*.*".
    const bool everyFile = std::any_of(masks.begin(), masks.end(), MatchesAll);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    entries_.clear();
    Entries->setUpdatesEnabled(false);
    Entries->clear();
    for (const TEntry& entry : all_) {
        const bool shown =
            entry.IsFolder || everyFile || std::any_of(masks.begin(), masks.end(), [&entry](const std::string& Mask) {
                // Masks match the raw bytes with case folded, and folders are always shown.
                return ::fnmatch(Mask.c_str(), entry.Bytes.c_str(), FNM_CASEFOLD) == 0;
            });
        if (!shown) continue;
        // These pointers into all_ stay valid only until the next List replaces all_.
        entries_.push_back(&entry);
        Entries->addItem(new QListWidgetItem(entry.IsFolder ? folderIcon : fileIcon, entry.Shown));
    }
    Entries->setUpdatesEnabled(true);
}

bool TFileDialog::Enter(const std::string& Folder) {
    const int error = List(Folder);
    // The slash shows that the path named is a folder.
    if (error != 0) Tell(WithSlash(Folder), ReasonOf(error));
    return error == 0;
}

const std::string& TFileDialog::ReasonOf(int Error) const {
    if (Error == ENOENT || Error == ENOTDIR) return texts_.NoFolder;
    return Error == EACCES || Error == EPERM ? texts_.NoAccess : texts_.NotReadable;
}

void TFileDialog::GoUp() { Enter(ParentOf(folder_)); }

void TFileDialog::GoHome() { Enter(HomeFolder()); }

void TFileDialog::Activate(QListWidgetItem* Item) {
    if (!Item) return;
    // A copy: entering a folder lists anew.
    const TEntry entry = *entries_[static_cast<size_t>(Entries->row(Item))];
    if (!entry.IsFolder) {
        Choose(folder_ + entry.Bytes);
        return;
    }
    Enter(folder_ + entry.Bytes);
    // A save dialog keeps the typed name while the operator moves between folders.
    if (mode_ == TFileDialogMode::Open) FileNameEdit->clear();
}

void TFileDialog::AcceptTyped() {
    const std::string typed = FileNameEdit->text().toStdString();
    if (typed.empty()) {
        // With an empty name, Accept works like activating the selected entry, and does nothing if
        // no entry is selected.
        const QList<QListWidgetItem*> picked = Entries->selectedItems();
        if (!picked.isEmpty()) Activate(picked.front());
        return;
    }
    const TResolved resolved = Resolve(typed, folder_);
    if (resolved.Error != 0) {
        Tell(resolved.Path, ReasonOf(resolved.Error));
        return;
    }
    // A trailing slash or an existing folder is entered, and the name is cleared only when
    // entering succeeds.
    if (resolved.Path.ends_with('/') || IsFolder(resolved.Path)) {
        if (Enter(resolved.Path)) FileNameEdit->clear();
        return;
    }
    Choose(resolved.Path);
}

void TFileDialog::Choose(const std::string& Path) {
    struct stat info {};
    const bool exists = ::stat(Path.c_str(), &info) == 0;
    const int error = exists ? 0 : errno;
    // Open needs an existing file. Save accepts a missing one only for ENOENT, so an error such as
    // EACCES on the path is reported instead.
    if (!exists && (mode_ == TFileDialogMode::Open || error != ENOENT)) {
        Tell(Path, error == ENOENT ? texts_.NoFile : ReasonOf(error));
        return;
    }
    if (mode_ == TFileDialogMode::Save) {
        // Said here, while another name or folder can still be chosen, and
        // not after what was to be saved is gone.
        const std::string writable = exists ? Path : FolderOf(Path);
        if (::access(writable.c_str(), exists ? W_OK : W_OK | X_OK) != 0) {
            Tell(writable, texts_.NoWrite);
            return;
        }
        // Any answer but Yes keeps the dialog open for another choice.
        if (exists && Prompts().MessageBox(this, "\"" + FileNameToUtf8(Path) + "\"\n" + texts_.Replace,
                                           windowTitle().toStdString(), TPromptIcon::Confirmation,
                                           PromptYes | PromptNo) != PromptYes)
            return;
    }
    chosen_ = Path;
    // The next dialog of the run starts in this folder when its start names none.
    LastFolder = FolderOf(Path);
    accept();
}

void TFileDialog::Tell(const std::string& Path, const std::string& Reason) {
    // The path is shown in its UTF-8 form, quoted, above the reason.
    Prompts().MessageBox(this, "\"" + FileNameToUtf8(Path) + "\"\n" + Reason, windowTitle().toStdString(),
                         TPromptIcon::Warning, PromptOk);
}

}  // namespace kv
