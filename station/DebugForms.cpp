#include "station/DebugForms.h"

TDebugForm* DebugForm = nullptr;

TDebugForm::TDebugForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName("TDebugForm");
    setWindowTitle("Отладка");
    DebugForm = this;
}

TDebugForm::~TDebugForm() {
    if (DebugForm == this) DebugForm = nullptr;
}

void TDebugForm::Execute() {}
