/*
 * Builds the scenario writer's window in code: two pages in one vertical layout, of which ShowPage
 * keeps only the one for Step visible, above a row with "Далее >" and "Выход". The first show
 * creates the port protocol, the writer's port, the control list, the scenario list and the
 * TWriterRun, then resumes the port thread. "Далее >" hands the chosen mode and file to the run.
 * The run calls back through the IWriterUi methods here to show boxes, switch pages and move the
 * three bars. While the run goes both buttons are disabled, and that also makes the close box do
 * nothing.
 */
#include "prepare/Main.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "prepare/WriterPort.h"
#include "ui/EndSignals.h"
#include "ui/Prompts.h"
#include "ui/WindowReach.h"
#include "utils/Cp1251.h"

namespace {

QString Q(const char* Text) { return QString::fromUtf8(Text); }

// Sets the object name and returns the same pointer, so a widget is created, named and stored in
// one expression.
template <class T>
T* Named(T* Widget, const char* Name) {
    Widget->setObjectName(Name);
    return Widget;
}

// Plain text format keeps a caption from ever being read as rich text.
QLabel* Label(QWidget* Parent, const char* Name, const char* Caption) {
    auto* label = Named(new QLabel(Q(Caption), Parent), Name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The 0..100 range matches the percents SetProgress receives; every bar starts empty and without
// its text.
QProgressBar* Bar(QWidget* Parent, const char* Name) {
    auto* bar = Named(new QProgressBar(Parent), Name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

// The picture above a device choice: 0 the consoles, 1 the radio remote
// control, 2 the remote control on its cable.
QPixmap DevicePicture(int Device) {
    // The canvas is 72 by 64 and transparent. Any Device but 0 and 1 takes the cabled remote
    // control's branch below.
    QPixmap picture(72, 64);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 1.5));
    if (Device == 0) {
        // Two consoles, one behind the other, each with its rows of channels.
        for (int back = 1; back >= 0; --back) {
            // The back console is drawn first: back 1 gives the box (14, 6, 56, 40), back 0 gives
            // (4, 18, 56, 40). The front one then covers the back one's lower left.
            const QRectF box(4 + 10 * back, 18 - 12 * back, 56, 40);
            painter.setBrush(back ? QColor(150, 150, 150) : QColor(190, 190, 190));
            painter.drawRoundedRect(box, 4, 4);
        }
        painter.setBrush(Qt::white);
        for (int row = 0; row < 2; ++row)
            for (int cell = 0; cell < 6; ++cell) painter.drawRect(QRectF(9 + 8 * cell, 24 + 9 * row, 6, 6));
        painter.setBrush(QColor(0, 200, 0));
        painter.drawEllipse(QRectF(48, 46, 7, 7));
        return picture;
    }
    // A hand-held remote control; the radio one has an aerial, the other its cable.
    const QRectF body(22, 12, 28, 48);
    if (Device == 1) {
        painter.drawLine(QPointF(44, 12), QPointF(52, 1));
    } else {
        QPainterPath cable(QPointF(36, 60));
        cable.cubicTo(QPointF(36, 66), QPointF(60, 66), QPointF(66, 40));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(cable);
    }
    // The body is drawn after the aerial or cable, so its outline covers their joints at y 12 and
    // y 60.
    painter.setBrush(QColor(190, 190, 190));
    painter.drawRoundedRect(body, 5, 5);
    painter.setBrush(QColor(220, 0, 0));
    painter.drawEllipse(QRectF(30, 18, 12, 12));
    painter.setBrush(Qt::white);
    for (int row = 0; row < 3; ++row)
        for (int key = 0; key < 2; ++key) painter.drawRect(QRectF(28 + 10 * key, 35 + 7 * row, 6, 4));
    return picture;
}

}  // namespace

TMainForm::TMainForm(QWidget* Parent)
    // The close box does what "Выход" does, and nothing while a run goes.
    : QWidget(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("MainForm");
    setWindowTitle(Q("Запись сценария в пульты и ПДУ(Р)"));
    setFixedSize(428, 284);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Page 0: the device and the file.
    Page0 = Named(new QWidget(this), "Page0");
    auto* page0 = new QVBoxLayout(Page0);
    auto* panel2 = Named(new QWidget(Page0), "Panel2");
    auto* choice = new QVBoxLayout(panel2);
    choice->addWidget(Label(panel2, "Label4", "Выберите устройство для записи:"));
    auto* kinds = new QHBoxLayout();
    ControlsButton = Named(new QRadioButton(Q("Пульты"), panel2), "ControlsButton");
    PDURButton = Named(new QRadioButton(Q("ПДУР"), panel2), "PDURButton");
    PDUButton = Named(new QRadioButton(Q("ПДУ"), panel2), "PDUButton");
    // Both arrays follow DevicePicture's index: 0 the consoles, 1 ПДУР with the aerial, 2 ПДУ with
    // the cable.
    const char* images[] = {"Image1", "Image2", "Image3"};
    QRadioButton* buttons[] = {ControlsButton, PDURButton, PDUButton};
    for (int i = 0; i < 3; ++i) {
        auto* column = new QVBoxLayout();
        auto* image = Named(new QLabel(panel2), images[i]);
        image->setPixmap(DevicePicture(i));
        image->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        // Stretch 1 gives the picture the spare height, and bottom alignment keeps it just above
        // its button.
        column->addWidget(image, 1);
        column->addWidget(buttons[i]);
        kinds->addLayout(column);
    }
    // With neither ПДУР nor ПДУ checked, Button1Click takes the consoles, so this default matches
    // the mode used.
    ControlsButton->setChecked(true);
    choice->addLayout(kinds);
    page0->addWidget(panel2, 1);
    auto* group = Named(new QGroupBox(Q(" Выберите сценарий для записи "), Page0), "GroupBox1");
    auto* file = new QHBoxLayout(group);
    FileNameEdit = Named(new QLineEdit(group), "FileNameEdit");
    auto* button3 = Named(new QPushButton(Q("Выбрать"), group), "Button3");
    file->addWidget(FileNameEdit, 1);
    file->addWidget(button3);
    page0->addWidget(group);
    layout->addWidget(Page0, 1);

    // Page 1: the three bars.
    Page1 = Named(new QWidget(this), "Page1");
    auto* page1 = new QVBoxLayout(Page1);
    page1->setContentsMargins(0, 0, 0, 0);
    auto* shape = Named(new QFrame(Page1), "Shape1");
    shape->setFixedHeight(65);
    // Auto-fill with a white Window colour paints the band behind the bold caption white.
    shape->setAutoFillBackground(true);
    QPalette white = shape->palette();
    white.setColor(QPalette::Window, Qt::white);
    shape->setPalette(white);
    auto* band = new QVBoxLayout(shape);
    QLabel* label5 = Label(shape, "Label5", "Подождите, идет запись сценария...");
    QFont bold = label5->font();
    bold.setBold(true);
    label5->setFont(bold);
    band->addWidget(label5);
    page1->addWidget(shape);
    auto* bevel = Named(new QFrame(Page1), "Bevel1");
    bevel->setFrameShape(QFrame::HLine);
    page1->addWidget(bevel);
    auto* bars = new QVBoxLayout();
    bars->setContentsMargins(12, 8, 12, 8);
    bars->addWidget(Label(Page1, "Label1", "Подготовка к записи сценария..."));
    bars->addWidget(SearchProgress = Bar(Page1, "SearchProgress"));
    bars->addWidget(Label(Page1, "Label2", "Запись сценария..."));
    bars->addWidget(SaveProgress = Bar(Page1, "SaveProgress"));
    bars->addWidget(Label(Page1, "Label3", "Проверка сценария..."));
    bars->addWidget(VerifyProgress = Bar(Page1, "VerifyProgress"));
    page1->addLayout(bars);
    page1->addStretch(1);
    layout->addWidget(Page1, 1);

    // The wizard's buttons.
    auto* panel1 = Named(new QFrame(this), "Panel1");
    panel1->setFixedHeight(35);
    auto* buttonsRow = new QHBoxLayout(panel1);
    buttonsRow->setContentsMargins(8, 4, 8, 4);
    buttonsRow->addStretch(1);
    Button1 = Named(new QPushButton(Q("Далее >"), panel1), "Button1");
    Button2 = Named(new QPushButton(Q("Выход"), panel1), "Button2");
    buttonsRow->addWidget(Button1);
    buttonsRow->addWidget(Button2);
    layout->addWidget(panel1);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // Both pages sit in the same layout with stretch 1; only the visible one takes space, so page
    // 1 waits hidden until ShowPage.
    Page1->hide();
    kv::KeepInReach(*this);
}

TMainForm::~TMainForm() = default;

void TMainForm::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // A show event can come again after the window is hidden; ProjectList is null only before the
    // first FormShow, so the core objects are built once.
    if (!ProjectList) FormShow();
}

void TMainForm::FormShow() {
    CreatePortProto(1);
    // The writer's port is put in place before Resume starts the port thread, as UseWriterPort
    // requires.
    UseWriterPort(*PortProto, 1);
    CreateControlList(*PortProto);
    ProjectList = std::make_unique<TProjectList>();
    Run = std::make_unique<TWriterRun>(*this, *ControlList, *PortProto, *ProjectList);
    PortProto->Resume();  // its reconnect loop opens the converter once one is present
    Step = 0;
    ShowPage();
}

void TMainForm::ShowPage() {
    Page0->setVisible(Step == 0);
    Page1->setVisible(Step == 1);
    // Only page 0 enables the buttons. Reaching page 1 through ShowStep disables them, and the
    // run's ShowStep(0) enables them again.
    if (Step == 0) {
        Button1->setEnabled(true);
        Button2->setEnabled(true);
    }
    // repaint paints at once rather than later, since the run handles no events until it ends.
    repaint();
}

void TMainForm::ShowStep(int NewStep) {
    Step = NewStep;
    if (Step == 1) DisableButtons();
    ShowPage();
}

void TMainForm::DisableButtons() {
    Button1->setEnabled(false);
    Button2->setEnabled(false);
}

void TMainForm::Button1Click() {
    if (!Run) return;
    const TWriterMode mode = PDURButton->isChecked()  ? TWriterMode::RadioRemote
                             : PDUButton->isChecked() ? TWriterMode::Remote
                                                      : TWriterMode::Consoles;
    // Returns only when the whole sequence has ended. Meanwhile the run drives the window through
    // Message, Ask, ShowStep and SetProgress.
    Run->Run(mode, ScenarioFileName());
}

std::string TMainForm::ScenarioFileName() const {
    const QString shown = FileNameEdit->text();
    // The dialog's bytes are returned only while the field still shows their converted text. Once
    // the operator edits the field, the typed text is returned as UTF-8.
    if (!ChosenFile.empty() && shown == QString::fromStdString(FileNameToUtf8(ChosenFile))) return ChosenFile;
    return shown.toStdString();
}

void TMainForm::Button2Click() { close(); }

void TMainForm::closeEvent(QCloseEvent* Event) {
    // Button2 is disabled for the whole run, so a close request then is ignored; otherwise it
    // closes like "Выход".
    if (Button2->isEnabled())
        Event->accept();
    else
        Event->ignore();
}

void TMainForm::Button3Click() {
    kv::TFileQuestion question;
    question.Filter = "Текстовые файлы|*.txt|Все файлы|*.*";
    // The dialog opens on the name currently meant, the chosen bytes or the typed text.
    question.FileName = ScenarioFileName();
    // A cancelled dialog gives no value and leaves ChosenFile and the field as they were.
    if (const auto chosen = kv::Prompts().OpenFileName(this, question)) {
        ChosenFile = *chosen;
        FileNameEdit->setText(QString::fromStdString(FileNameToUtf8(ChosenFile)));
    }
}

// Every box of the writer is without an icon. The run takes no events while
// it goes, so the page is painted again at once where the box was.
int TMainForm::ShowBox(const std::string& Text, const std::string& Caption, int Buttons) {
    const int answer = kv::Prompts().MessageBox(this, Text, Caption, kv::TPromptIcon::None, Buttons);
    repaint();
    return answer;
}

void TMainForm::Message(const std::string& Text, const std::string& Caption) { ShowBox(Text, Caption, kv::PromptOk); }

bool TMainForm::Ask(const std::string& Text, const std::string& Caption) {
    // Only the Yes answer counts; any other answer, a box closed by the ending included, gives
    // false.
    return ShowBox(Text, Caption, kv::PromptYes | kv::PromptNo) == kv::PromptYes;
}

bool TMainForm::Ending() const { return kv::Ending(); }

void TMainForm::SetProgress(TWriterBar Which, int Percent) {
    // Any bar but Search and Save goes to the verification bar.
    QProgressBar* bar = Which == TWriterBar::Search ? SearchProgress
                        : Which == TWriterBar::Save ? SaveProgress
                                                    : VerifyProgress;
    // The run takes no events, so the bar is repainted at once, but only
    // when it moves: a percent holds for five of 512 cues, and a repaint at
    // each cost the writer its pace with the line. (The bar's own repaint
    // skips changes of a pixel or two.)
    if (bar->value() == Percent) return;
    bar->setValue(Percent);
    bar->repaint();
}
