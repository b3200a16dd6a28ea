#include "station/ExtStartForms.h"

TExtStartForm* ExtStartForm = nullptr;

TExtStartForm::TExtStartForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TExtStartForm");
    setWindowTitle("Запуск");
    ExtStartForm = this;
}

TExtStartForm::~TExtStartForm() {
    if (ExtStartForm == this) ExtStartForm = nullptr;
}

void TExtStartForm::Execute() {}
