#include "station/PresentWarningForms.h"

TPresentWarningForm* PresentWarningForm = nullptr;

TPresentWarningForm::TPresentWarningForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TPresentWarningForm");
    setWindowTitle("Предупреждение");
    PresentWarningForm = this;
}

TPresentWarningForm::~TPresentWarningForm() {
    if (PresentWarningForm == this) PresentWarningForm = nullptr;
}
