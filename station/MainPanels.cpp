// The main window's high-voltage and motor panels, the console number change
// and the buttons and actions that set every console's mode and forcing.
#include "station/Main.h"

void TMainForm::CreatePanelComponents() {}
void TMainForm::ShowHVPanel() {}
void TMainForm::seHVEChange() {}
void TMainForm::z2Click(int) {}
void TMainForm::Button9Click() {}
void TMainForm::Button10Click() {}
void TMainForm::Button11Click() {}
void TMainForm::Button12Click() {}
void TMainForm::Button13Click() {}
void TMainForm::TrackBar1Change() {}
void TMainForm::TrackBar2Change() {}
void TMainForm::SpeedButton1Click() {}
void TMainForm::SpeedButton2Click() {}
void TMainForm::SpeedButton3Click() {}
void TMainForm::PowerUpGlobalExecute() {}
void TMainForm::PowerDownGlobalExecute() {}
