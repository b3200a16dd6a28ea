// The main window's launch view: the eight project slots, the cue list and
// the time panel, starting and stopping shows, the player's events and the
// manual firing panel.
#include "station/Main.h"

void TMainForm::CreateShowComponents() {}
void TMainForm::SelectProjectSlot(int) {}
void TMainForm::SoundBtnClick() {}
void TMainForm::ProjectBtnClick() {}
void TMainForm::ShowProject() {}
void TMainForm::StartBtnClick() {}
void TMainForm::StopBtnClick() {}
void TMainForm::BeginBtnClick() {}
void TMainForm::DoPlayerPosition(int32_t) {}
void TMainForm::DoPlayerStateChange() {}
void TMainForm::DoRemoteStop() {}
void TMainForm::DoPlayerPoll() {}
void TMainForm::SoundTimerTimer() {}
void TMainForm::ModeActionExecute() {}
void TMainForm::ShowManualKeys() {}
void TMainForm::DoChannelFired(int32_t, int32_t) {}
void TMainForm::DoChannelChecked(int32_t, int32_t) {}
void TMainForm::SoundVolBtnClick() {}
void TMainForm::ExtStartActionExecute() {}
