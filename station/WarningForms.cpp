#include "station/WarningForms.h"

TWarningForm* WarningForm = nullptr;

TWarningForm::TWarningForm(QWidget* Parent) : QWidget(Parent), Localizer(*this) {
    setObjectName("TWarningForm");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    WarningForm = this;
}

TWarningForm::~TWarningForm() {
    if (WarningForm == this) WarningForm = nullptr;
}

void TWarningForm::ShowWarning(const std::string&) {}
