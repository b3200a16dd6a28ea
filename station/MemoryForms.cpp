#include "station/MemoryForms.h"

TMemoryForm* MemoryForm = nullptr;

TMemoryForm::TMemoryForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TMemoryForm");
    MemoryForm = this;
}

TMemoryForm::~TMemoryForm() {
    if (MemoryForm == this) MemoryForm = nullptr;
}
