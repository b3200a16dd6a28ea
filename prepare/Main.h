#pragma once
// The scenario writer's window: a two-page wizard. Page 0 chooses the kind of
// device and the scenario file, page 1 shows the search, the write and the
// verification; one press of "Далее >" runs the whole sequence (TWriterRun).
#include <QWidget>
#include <memory>
#include <string>

#include "core/CommonFiles.h"
#include "prepare/WriterRun.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

class TMainForm final : public QWidget, public IWriterUi {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* Parent = nullptr);
    ~TMainForm() override;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void ShowPage();

    // IWriterUi
    void Message(const std::string& Text, const std::string& Caption) override;
    bool Ask(const std::string& Text, const std::string& Caption) override;
    void ShowStep(int Step) override;
    void DisableButtons() override;
    void SetProgress(TWriterBar Bar, int Percent) override;
    bool Ending() const override;

    int Step = 0;
    // The scenario file named: the one the dialog gave, as the bytes that
    // open it, while the field shows it (a name made on Windows shows as text
    // that would not open it); else what was typed.
    std::string ScenarioFileName() const;

protected:
    void showEvent(QShowEvent* Event) override;
    // Closing from the title bar: as "Выход" while it is enabled.
    void closeEvent(QCloseEvent* Event) override;

private:
    // Creates the firing-core objects and starts the port thread, once.
    void FormShow();
    // A box with the buttons of the mask; the answer.
    int ShowBox(const std::string& Text, const std::string& Caption, int Buttons);

    QWidget* Page0 = nullptr;
    QWidget* Page1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLineEdit* FileNameEdit = nullptr;
    QRadioButton* ControlsButton = nullptr;
    QRadioButton* PDURButton = nullptr;
    QRadioButton* PDUButton = nullptr;
    QProgressBar* SearchProgress = nullptr;
    QProgressBar* SaveProgress = nullptr;
    QProgressBar* VerifyProgress = nullptr;

    std::string ChosenFile;  // the dialog's last answer, as bytes
    std::unique_ptr<TProjectList> ProjectList;
    std::unique_ptr<TWriterRun> Run;
};
