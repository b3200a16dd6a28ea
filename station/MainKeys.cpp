// The main window's keyboard map: what each key does in the launch view and
// the test view, and the control-mode action.
#include "station/Main.h"

void TMainForm::ApplicationEventsShortCut(uint16_t, bool&) {}
void TMainForm::ControlActionExecute() {}
