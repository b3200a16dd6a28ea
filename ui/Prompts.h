#pragma once
// Message boxes, file dialogs and input queries of the programs, behind one
// interface: the programs show them on screen; tests install TScriptedPrompts, which
// answers from a script and records what was asked, so no test waits in a
// modal loop.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kv {

// None: a box without an icon.
enum class TPromptIcon { Error, Information, Warning, Confirmation, None };

// Buttons of a message box, combined as a mask; the answer is one of them.
enum TPromptButton : int {
    PromptOk = 1,
    PromptCancel = 2,
    PromptYes = 4,
    PromptNo = 8,
};

// A file dialog's question. Filter is "text|mask|text|mask", masks separated
// by ';' ("Сценарии|*.txt;*.csv").
struct TFileQuestion {
    std::string Caption;
    std::string Filter;
    std::string InitialDir;
    std::string FileName;  // proposed name
};

class IPrompts {
public:
    virtual ~IPrompts() = default;
    // Shows Text under Caption with the buttons of the mask; returns the button
    // chosen (the box closed without a choice counts as Cancel, or No, or Ok,
    // whichever the mask has, in that order).
    virtual int MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption, TPromptIcon Icon,
                           int Buttons) = 0;
    // The file chosen, or nothing when the operator cancels.
    virtual std::optional<std::string> OpenFileName(QWidget* Parent, const TFileQuestion& Question) = 0;
    virtual std::optional<std::string> SaveFileName(QWidget* Parent, const TFileQuestion& Question) = 0;
    // Asks for one line of text under Caption with Prompt beside it, Initial
    // filled in; the text typed, or nothing when the operator cancels.
    virtual std::optional<std::string> InputQuery(QWidget* Parent, const std::string& Caption,
                                                  const std::string& Prompt, const std::string& Initial) = 0;
};

// Qt message boxes and input dialogs, and the programs' own file dialog
// (ui/FileDialog.h). Texts are plain text.
class TQtPrompts final : public IPrompts {
public:
    int MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption, TPromptIcon Icon,
                   int Buttons) override;
    std::optional<std::string> OpenFileName(QWidget* Parent, const TFileQuestion& Question) override;
    std::optional<std::string> SaveFileName(QWidget* Parent, const TFileQuestion& Question) override;
    std::optional<std::string> InputQuery(QWidget* Parent, const std::string& Caption, const std::string& Prompt,
                                          const std::string& Initial) override;
};

// The button a box closed without a choice answers (see IPrompts::MessageBox).
int EscapeButton(int Buttons);

// For tests: answers from a script in order and records every question.
class TScriptedPrompts final : public IPrompts {
public:
    struct TAsked {
        enum TKind { Message, Open, Save, Input } Kind;
        std::string Text;  // message text, dialog caption, or the input's prompt
        std::string Caption;
        TPromptIcon Icon = TPromptIcon::Information;
        int Buttons = 0;
        std::string Initial;  // an input query's initial text, a file dialog's proposed name
    };

    // Installs itself as the prompts while it lives.
    TScriptedPrompts();
    ~TScriptedPrompts() override;
    TScriptedPrompts(const TScriptedPrompts&) = delete;
    TScriptedPrompts& operator=(const TScriptedPrompts&) = delete;

    // Answers to come, in order. A box with no scripted answer gets its
    // escape button, a dialog or input query with none is cancelled.
    std::deque<int> Answers;
    std::deque<std::optional<std::string>> FileAnswers;
    std::deque<std::optional<std::string>> InputAnswers;
    std::vector<TAsked> Asked;

    int MessageBox(QWidget* Parent, const std::string& Text, const std::string& Caption, TPromptIcon Icon,
                   int Buttons) override;
    std::optional<std::string> OpenFileName(QWidget* Parent, const TFileQuestion& Question) override;
    std::optional<std::string> SaveFileName(QWidget* Parent, const TFileQuestion& Question) override;
    std::optional<std::string> InputQuery(QWidget* Parent, const std::string& Caption, const std::string& Prompt,
                                          const std::string& Initial) override;

private:
    std::optional<std::string> NextFile();
    IPrompts* previous_;
};

// The prompts of the program: Qt's unless another is installed.
IPrompts& Prompts();

// A save dialog asks before replacing the name as chosen; a name that got
// its extension only afterwards (FileName) is asked about here, with Question
// under Caption. True to go on and write FileName.
bool ReplaceConfirmed(QWidget* Parent, const std::string& Chosen, const std::string& FileName,
                      const std::string& Question, const std::string& Caption);
// Installs prompts (nullptr: back to Qt's). The caller keeps them alive.
void SetPrompts(IPrompts* Prompts);

}  // namespace kv
