#include "station/TimerForms.h"

TTimerForm* TimerForm = nullptr;

TTimerForm::TTimerForm(QWidget* Parent) : QDialog(Parent), Localizer(*this) {
    setObjectName("TTimerForm");
    setWindowTitle("Ожидание запуска");
    TimerForm = this;
}

TTimerForm::~TTimerForm() {
    if (TimerForm == this) TimerForm = nullptr;
}
