/*
 * Builds the notice about additional devices on the network: a heading band with a warning icon
 * and bold title, three lines of advice, a two-column device list and a close button. The dialog
 * puts no rows into ListView1 itself. The global pointer is set by the constructor and cleared by
 * the destructor only while it still points at this instance. Each time the dialog is shown,
 * showEvent runs the base handler and then FormShow, which gives the close button the focus.
 */
#include "station/ExternalWarningForms.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/QtLocalizer.h"

TExternalWarningForm* ExternalWarningForm = nullptr;

namespace {
QLabel* MakeLabel(QWidget* Parent, const char* Name, const char* Text) {
    auto* label = new QLabel(QString::fromUtf8(Text), Parent);
    // Plain text keeps the caption from being taken as rich text.
    label->setTextFormat(Qt::PlainText);
    TagComponent(*label, Name, TComponentKind::Label);
    return label;
}
}  // namespace

TExternalWarningForm::TExternalWarningForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName("TExternalWarningForm");
    setWindowTitle("Предупреждение");
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QWidget(this);
    heading->setObjectName("Panel1");
    // Filling with the palette's base colour sets the heading band apart from the dialog's
    // background.
    heading->setAutoFillBackground(true);
    heading->setBackgroundRole(QPalette::Base);
    auto* headingLayout = new QHBoxLayout(heading);
    Image1 = new QLabel(heading);
    Image1->setObjectName("Image1");
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    headingLayout->addWidget(Image1);
    Label1 = MakeLabel(heading, "Label1", "Дополнительные устройства в сети");
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    // Stretch 1 gives the title the spare width, so the icon keeps its size.
    headingLayout->addWidget(Label1, 1);
    layout->addWidget(heading);

    layout->addWidget(MakeLabel(this, "Label2", "Обнаружены подключенные дополнительные устройства."));
    layout->addWidget(MakeLabel(this, "Label3", "Для корректной работы программы управления"));
    layout->addWidget(MakeLabel(this, "Label4", "рекомендуется отключить неиспользуемые устройства."));

    auto* group = new QGroupBox(" Список устройств ", this);
    TagComponent(*group, "GroupBox1", TComponentKind::GroupBox);
    auto* groupLayout = new QVBoxLayout(group);
    ListView1 = new QTreeWidget(group);
    // Without root decoration the tree drops its expand indent and reads as a flat list.
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({"ID", "Описание"});
    TagComponent(*ListView1, "ListView1", TComponentKind::ListView);
    groupLayout->addWidget(ListView1);
    // Stretch 1 makes the device list take any added height of the window.
    layout->addWidget(group, 1);

    Button1 = new QPushButton("Закрыть", this);
    TagComponent(*Button1, "Button1", TComponentKind::Button);
    connect(Button1, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    layout->addLayout(buttons);
    ExternalWarningForm = this;
}

TExternalWarningForm::~TExternalWarningForm() {
    if (ExternalWarningForm == this) ExternalWarningForm = nullptr;
}

void TExternalWarningForm::FormShow() { Button1->setFocus(); }

void TExternalWarningForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Runs on every show, not only the first, so the close button has the focus each time the
    // notice appears.
    FormShow();
}
