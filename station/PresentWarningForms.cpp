/*
 * Builds the warning dialog that shows a reason, an icon and a read-only list in a group box,
 * ending through "Продолжить" (accept) or "Отмена" (reject). The constructor registers the window
 * in the global pointer, which the destructor clears only while it still points here. Each show
 * centres the window over the main window.
 */
#include "station/PresentWarningForms.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "station/Main.h"
#include "ui/WindowReach.h"

TPresentWarningForm* PresentWarningForm = nullptr;

TPresentWarningForm::TPresentWarningForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TPresentWarningForm");
    setWindowTitle("Предупреждение");
    // The window has a title bar but no close box, so it ends only through its buttons or Esc.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* layout = new QVBoxLayout(this);
    auto* reason = new QHBoxLayout;
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    reason->addWidget(Image1);
    Label1 = new QLabel(this);
    Label1->setTextFormat(Qt::PlainText);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    TagComponent(*Label1, "Label1", TComponentKind::Label);
    // The stretch factor gives the label the row's spare width.
    reason->addWidget(Label1, 1);
    layout->addLayout(reason);

    GroupBox1 = new QGroupBox(" Список пультов (ID) ", this);
    TagComponent(*GroupBox1, "GroupBox1", TComponentKind::GroupBox);
    auto* group = new QVBoxLayout(GroupBox1);
    Memo = new QPlainTextEdit(GroupBox1);
    Memo->setObjectName("Memo");
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::NoFrame);
    group->addWidget(Memo);
    // The stretch factor gives the list all extra height.
    layout->addWidget(GroupBox1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = new QPushButton("Продолжить", this);
    Button1->setDefault(true);
    TagComponent(*Button1, "Button1", TComponentKind::Button);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(Button1);
    Button2 = new QPushButton("Отмена", this);
    // With auto-default off, focusing "Отмена" does not take Enter away from "Продолжить".
    Button2->setAutoDefault(false);
    TagComponent(*Button2, "Button2", TComponentKind::Button);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);

    kv::KeepInReach(*this);
    PresentWarningForm = this;
}

TPresentWarningForm::~TPresentWarningForm() {
    if (PresentWarningForm == this) PresentWarningForm = nullptr;
}

void TPresentWarningForm::showEvent(QShowEvent* Event) {
    // The base handler runs first, so the window's size is settled before it is centred.
    QDialog::showEvent(Event);
    if (MainForm) move(MainForm->geometry().center() - QPoint(width() / 2, height() / 2));
}
