#include "station/ExternalWarningForms.h"

TExternalWarningForm* ExternalWarningForm = nullptr;

TExternalWarningForm::TExternalWarningForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName("TExternalWarningForm");
    setWindowTitle("Предупреждение");
    ExternalWarningForm = this;
}

TExternalWarningForm::~TExternalWarningForm() {
    if (ExternalWarningForm == this) ExternalWarningForm = nullptr;
}
