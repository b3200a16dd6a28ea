// The main window's device status display: the console status lines, the
// radio-module and state lamps, the device poll, the converter events, the
// device search and the enabling of buttons and actions.
#include <QLabel>
#include <QString>

#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "station/Main.h"
#include "station/WarningForms.h"
#include "ui/Shape.h"
#include "utils/Logs.h"

void TMainForm::CreateStatusComponents() {}

void TMainForm::DoPortPacket(const TPacket& Packet, int Port) {
    ControlList->HandlePacket(Packet, Port);
    Player->HandlePacket(Packet);
}

void TMainForm::DoPortDisconnect() {
    PortFailed = true;
    RS485Label->setText("RS485: 0");
    Log(Localizer.GetString(19, "Ошибка преобразователя"), 1);
}

void TMainForm::DoPortConnect() {
    Log(Localizer.GetString(20, "Преобразователь подключен"), 1);
    PortFailed = false;
    RS485->SetBrushColor(kv::colors::Lime());
    ShowConverterCount(PortProto->ConverterCount());
    SetFontColor(*RS485Label, kv::colors::Black());
    if (WarningForm && WarningForm->isVisible()) WarningForm->close();
}

void TMainForm::ErrFlashTimerTimer() {
    FlashPhase = FlashPhase == 0 ? 1 : 0;
    if (PortFailed) {
        RS485->SetBrushColor(FlashPhase == 1 ? kv::colors::Red() : kv::colors::BtnFace());
        SetFontColor(*RS485Label, kv::colors::WindowText());
    }
}

void TMainForm::BuildDevicePanels() {}
void TMainForm::DoDeviceChange(int) {}
void TMainForm::IdleTimerTimer() {}
void TMainForm::PCPowerTimerTimer() {}
void TMainForm::SearchBtnClick() {}
void TMainForm::DoSearchProgress(int, int) {}
void TMainForm::UpdateButtons() {}
void TMainForm::UpdateLeds() {}
void TMainForm::ActionListUpdate() {}
