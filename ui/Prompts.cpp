#include "ui/Prompts.h"

#include <filesystem>
#include <system_error>

#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "ui/FileDialog.h"
#include "ui/Modal.h"
#include "ui/WindowReach.h"

namespace kv {

namespace {

QString ToQt(const std::string& Text) { return QString::fromStdString(Text); }

QMessageBox::Icon QtIcon(TPromptIcon Icon) {
    switch (Icon) {
        case TPromptIcon::Error: return QMessageBox::Critical;
        case TPromptIcon::Warning: return QMessageBox::Warning;
        case TPromptIcon::Confirmation: return QMessageBox::Question;
        case TPromptIcon::None: return QMessageBox::NoIcon;
        case TPromptIcon::Information: break;
    }
    return QMessageBox::Information;
}

struct TButtonPair {
    TPromptButton Ours;
    QMessageBox::StandardButton Qt;
};
constexpr TButtonPair ButtonPairs[] = {
    {PromptOk, QMessageBox::Ok},
    {PromptCancel, QMessageBox::Cancel},
    {PromptYes, QMessageBox::Yes},
    {PromptNo, QMessageBox::No},
};

IPrompts* installed = nullptr;

// Widens Dialog so that a window manager's title bar shows Title whole: boxes
// size themselves by their text, and a short text under a longer caption
// ("Сообщение", "Изменение номера") had its caption cut.
void KeepTitleWhole(QDialog& Dialog, const QString& Title) {
    QFont font = Dialog.font();
    font.setBold(true);
    // The title bar's icon and its buttons take the rest.
    constexpr int TitleBarReserve = 160;
    const int width = QFontMetrics(font).horizontalAdvance(Title) + TitleBarReserve;
    // The boxes keep their own size rules, their layouts deciding: a spacer
    // in the layout widens them. In a grid (a message box's icon, text and
    // buttons) it takes a row of its own across every column, so that the
    // width goes to the text beside the icon, not to an empty column.
    auto* spacer = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    if (auto* grid = qobject_cast<QGridLayout*>(Dialog.layout()))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else if (QLayout* layout = Dialog.layout())
        layout->addItem(spacer);
    else {
        delete spacer;
        Dialog.setMinimumWidth(width);
    }
}

// The folder or file a file dialog starts at.
std::string StartOf(const TFileQuestion& Question) {
    return Question.InitialDir.empty() ? Question.FileName : Question.InitialDir + "/" + Question.FileName;
}

// Our own dialog: it lists and takes names that are not UTF-8 too; saving,
// it asks before it names a file that exists.
std::optional<std::string> AskFileName(QWidget* Parent, TFileDialogMode Mode, const TFileQuestion& Question) {
    TFileDialog dialog(Parent, Mode, Question.Caption, Question.Filter, StartOf(Question));
    if (ShowModal(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.Chosen();
}

}  // namespace

int EscapeButton(int Buttons) {
    for (int button : {PromptCancel, PromptNo, PromptOk})
        if (Buttons & button) return button;
    return PromptCancel;
}

int TQtPrompts::MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption, TPromptIcon Icon,
                           int Buttons) {
    QMessageBox box(QtIcon(Icon), ToQt(Caption), ToQt(Text), QMessageBox::NoButton, Parent);
    box.setTextFormat(Qt::PlainText);
    for (const auto& pair : ButtonPairs)
        if (Buttons & pair.Ours) box.addButton(pair.Qt);
    KeepTitleWhole(box, ToQt(Caption));
    KeepInReach(box);
    ShowModal(box);
    const auto chosen = box.standardButton(box.clickedButton());
    for (const auto& pair : ButtonPairs)
        if (chosen == pair.Qt) return pair.Ours;
    return EscapeButton(Buttons);
}

std::optional<std::string> TQtPrompts::OpenFileName(QWidget* Parent, const TFileQuestion& Question) {
    return AskFileName(Parent, TFileDialogMode::Open, Question);
}

std::optional<std::string> TQtPrompts::SaveFileName(QWidget* Parent, const TFileQuestion& Question) {
    return AskFileName(Parent, TFileDialogMode::Save, Question);
}

std::optional<std::string> TQtPrompts::InputQuery(QWidget* Parent, const std::string& Caption,
                                                  const std::string& Prompt, const std::string& Initial) {
    QInputDialog dialog(Parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(ToQt(Caption));
    dialog.setLabelText(ToQt(Prompt));
    dialog.setTextValue(ToQt(Initial));
    dialog.sizeHint();  // builds the dialog's layout, which it otherwise makes when shown
    for (auto* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    KeepTitleWhole(dialog, ToQt(Caption));
    if (ShowModal(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.textValue().toStdString();
}

bool ReplaceConfirmed(QWidget* Parent, const std::string& Chosen, const std::string& FileName,
                      const std::string& Question, const std::string& Caption) {
    std::error_code probe;
    if (FileName == Chosen || !std::filesystem::exists(FileName, probe)) return true;
    return Prompts().MessageBox(Parent, "\"" + FileName + "\"\n" + Question, Caption, TPromptIcon::Confirmation,
                                PromptYes | PromptNo) == PromptYes;
}

TScriptedPrompts::TScriptedPrompts() : previous_(installed) { SetPrompts(this); }

TScriptedPrompts::~TScriptedPrompts() { SetPrompts(previous_); }

int TScriptedPrompts::MessageBox(QWidget*, const std::string& Text, const std::string& Caption, TPromptIcon Icon,
                                 int Buttons) {
    Asked.push_back({TAsked::Message, Text, Caption, Icon, Buttons, {}});
    if (Answers.empty()) return EscapeButton(Buttons);
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
}

std::optional<std::string> TScriptedPrompts::NextFile() {
    if (FileAnswers.empty()) return std::nullopt;
    auto answer = FileAnswers.front();
    FileAnswers.pop_front();
    return answer;
}

std::optional<std::string> TScriptedPrompts::OpenFileName(QWidget*, const TFileQuestion& Question) {
    Asked.push_back({TAsked::Open, Question.Caption, Question.Filter, TPromptIcon::Information, 0, Question.FileName});
    return NextFile();
}

std::optional<std::string> TScriptedPrompts::SaveFileName(QWidget*, const TFileQuestion& Question) {
    Asked.push_back({TAsked::Save, Question.Caption, Question.Filter, TPromptIcon::Information, 0, Question.FileName});
    return NextFile();
}

std::optional<std::string> TScriptedPrompts::InputQuery(QWidget*, const std::string& Caption, const std::string& Prompt,
                                                        const std::string& Initial) {
    Asked.push_back({TAsked::Input, Prompt, Caption, TPromptIcon::Information, 0, Initial});
    if (InputAnswers.empty()) return std::nullopt;
    auto answer = InputAnswers.front();
    InputAnswers.pop_front();
    return answer;
}

IPrompts& Prompts() {
    static TQtPrompts qtPrompts;
    return installed ? *installed : qtPrompts;
}

void SetPrompts(IPrompts* Prompts) { installed = Prompts; }

}  // namespace kv
