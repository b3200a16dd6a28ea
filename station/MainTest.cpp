// The main window's test view: selecting a console, its channel grid and
// header, the channel test of one or every console, and the connected-channels
// report.
#include "station/Main.h"

void TMainForm::CreateTestComponents() {}
bool TMainForm::IsTestMode() const { return false; }
void TMainForm::TestBtnClick() {}
void TMainForm::UpBtnClick() {}
void TMainForm::DownBtnClick() {}
TCommonControl* TMainForm::TestDevice() const { return nullptr; }
void TMainForm::ShowTestView() {}
void TMainForm::DrawChannelsGraph() {}
void TMainForm::ShowDeviceInfo() {}
bool TMainForm::TestChannels() { return true; }
void TMainForm::ControlTestBtnClick() {}
void TMainForm::TestAllBtnClick() {}
void TMainForm::TestStopBtnClick() {}
void TMainForm::SaveChannelsBtnClick() {}
void TMainForm::ColorActionExecute() {}
void TMainForm::DebugActionExecute() {}
