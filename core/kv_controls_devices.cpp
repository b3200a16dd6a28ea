// The device classes: what each kind of device reads for its version and
// status, and the console's channel, mode and link-statistics operations; the
// classification of a measured channel and the marks of the channels a
// scenario uses.
#include <algorithm>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "platform/Clock.h"
#include "utils/VtMisc.h"

namespace {

// Applied only while a measurement is in flight, through the TTimeoutGuard in MeasureChannel;
// other exchanges keep the protocol's own timeout.
constexpr int MeasureTimeout = 200;        // ms, a console's channel measurement
// Both mode setters sleep this long after sending and before recording the result, so the console
// has settled before the next exchange.
constexpr uint32_t ModeSettlePause = 100;  // ms, after a mode command

}  // namespace

// --- TCommonDevice ---------------------------------------------------------

TCommonDevice::TCommonDevice(int Number, TPortProto& Proto) : Number(Number), proto_(&Proto) {}

// GetVersion is per kind: a console's version also reads the clock and model, and a station's
// version is asked of the peer.
void TCommonDevice::Refresh() { Version = GetVersion(); }

int TCommonDevice::Ping() {
    LastError = proto_->Ping(Number, Port);
    return LastError;
}

// Devices with nothing to report keep their last error; consoles, radio modules and stations
// override this.
void TCommonDevice::ReadStatus() {}

// --- TCommonControl --------------------------------------------------------

double ConnectResistLo = 1.0;
// Thresholds in ohms for consoles that report scaled values: below Lo is a short, up to
// ConnectResist is connected, up to Hi is an error, and anything higher is open.
double ConnectResist = 20.0;
double ConnectResistHi = 200.0;

// Channels outside the console range are ignored, and kinds not listed, such as the motor console,
// leave the channel's state unchanged.
void ClassifyChannel(TCommonControl& Console, int Channel, double Value) {
    if (!IsConsoleChannel(Channel)) return;
    uint8_t& state = Console.ChannelState[Channel];
    switch (Console.Kind) {
        case KindConsole:
        case KindAuto:
            if (Console.Version >= FwScaledMeasure) {
                // For example, a Value of 0.15 gives 15 Ω, which is connected; 0.5 gives 50 Ω, an
                // error; 3 gives 300 Ω, not connected.
                const double ohms = Value * 100;
                Console.ChannelResistance[Channel] = ohms;
                // A short and a resistance above the connected band are both errors, kept apart for the reader.
                if (ohms < ConnectResistLo)
                    state = ChannelError;  // NOLINT(bugprone-branch-clone): a short
                else if (ohms < ConnectResist)
                    state = ChannelConnected;
                else if (ohms < ConnectResistHi)
                    state = ChannelError;
                else
                    state = ChannelNotConnected;
            } else {
                // Older firmware gives only a level. The stored resistance is left as it was.
                state = Value >= ConnectLevel ? ChannelConnected : ChannelNotConnected;
            }
            break;
        // Any value marks the channel connected; only the resistance depends on it.
        case KindHV:
            state = ChannelConnected;
            Console.ChannelResistance[Channel] = Value / 10;
            break;
        default: break;
    }
}

// Kind is set in the constructor body, so each derived constructor's assignment overrides this
// one.
TCommonControl::TCommonControl(int Number, TPortProto& Proto) : TCommonDevice(Number, Proto) { Kind = KindConsole; }

// LastError ends as the clock read's result, so a failed version read is not kept in it. Model
// changes only when the clock read succeeds. The two exchanges count as one in the link
// statistics.
int TCommonControl::GetVersion() {
    int version = 0;
    LastError = proto_->ReadVersion(Number, version, Port, LinkTag);
    int clock = 0;
    uint8_t model = 0;
    LastError = proto_->ReadClock(Number, clock, model, Port, LinkTag);
    if (LastError == 0) Model = model;
    UpdateLinkStats();
    return version;
}

// The ping that follows refreshes ChannelCount as well.
void TCommonControl::Refresh() {
    TCommonDevice::Refresh();
    Ping();
}

// On failure the previous ChannelCount is kept.
int TCommonControl::Ping() {
    int count = 0;
    LastError = proto_->ReadChannelCount(Number, count, Port, LinkTag);
    if (LastError == 0) ChannelCount = count;
    UpdateLinkStats();
    return LastError;
}

// THVControl replaces this with its own voltage read.
int TCommonControl::ReadVoltageStatus(double& Output, double& Supply, uint8_t& Mode) {
    return proto_->ReadVoltages(Number, Output, Supply, Mode, Port, LinkTag);
}

void TCommonControl::ReadStatus() {
    // The mode bit means something only from firmware 0x151; below it the
    // reported mode is read and thrown away.
    uint8_t scratchMode = 2;
    uint8_t& mode = Version >= FwModeInStatus ? TestMode : scratchMode;
    LastError = ReadVoltageStatus(OutputVoltage, SupplyVoltage, mode);
    // A failed temperature read shows as 0 and leaves LastError as set by the voltage read.
    if (Version >= FwTemperature) {
        if (proto_->ReadTemperature(Number, Temperature, Port, LinkTag) != 0) Temperature = 0;
    }
    UpdateLinkStats();
}

// ChannelUsed is kept; ClearUsedChannels resets it separately.
void TCommonControl::ClearChannels() {
    ChannelResistance.fill(0);
    ChannelState.fill(ChannelUnknown);
    ChannelFired.fill(0);
}

int TCommonControl::MeasureChannel(int Channel, double& Value) {
    TTimeoutGuard window(*proto_, MeasureTimeout);
    LastError = proto_->MeasureChannel(Number, Channel, Value, Port, LinkTag);
    return LastError;
}

// Neither LastError nor the link statistics are touched by a fire.
int TCommonControl::FireChannel(int Channel) { return proto_->FireChannel(Number, Channel, Port, LinkTag); }

void TCommonControl::UpdateLinkStats() {
    // A window of ten exchanges on top of the carried value: one that ended at
    // 15 % or better starts the next as 1 of 1, a worse one as 0 of 1.
    if (LinkRequests > 10) {
        // For example, 2 replies out of 11 rounds to 18 %, so the window restarts at 1 of 1. The
        // increments below then make it 2 requests, with 2 replies on success.
        LinkReplies = LinkQuality() >= 15 ? 1 : 0;
        LinkRequests = 1;
    }
    ++LinkRequests;
    if (LastError == 0) ++LinkReplies;
}

int TCommonControl::LinkQuality() const {
    // For example, 7 replies to 9 requests gives 77.8, which rounds to 78.
    return static_cast<int>(RoundHalfUp(static_cast<double>(LinkReplies) / LinkRequests * 100));
}

void TCommonControl::ClearUsedChannels() { ChannelUsed.fill(0); }

// A negative count gives 0, and a count above MaxConsoleChannels is capped, so the count is always
// a valid bound for the channel arrays.
int TCommonControl::ChannelLimit() const { return std::clamp(ChannelCount, 0, MaxConsoleChannels); }

int TCommonControl::ConnectedChannelCount() const { return ChannelCountInState(ChannelConnected); }

int TCommonControl::ChannelCountInState(uint8_t State) const {
    const auto begin = ChannelState.begin();
    // States past the current limit are not counted, even if an earlier, larger count set them.
    return static_cast<int>(std::count(begin, begin + ChannelLimit(), State));
}

int TCommonControl::SetTestMode(uint8_t NewTestMode) {
    // The mode command carries both settings: the forcing goes as last set.
    // TestMode itself follows the console's next status report.
    const int result = proto_->SetMode(Number, NewTestMode, ForcingOff, Port, LinkTag);
    // LastError is set after the pause, as in SetForcingOff.
    kv::Sleep(ModeSettlePause);
    LastError = result;
    UpdateLinkStats();
    return result;
}

int TCommonControl::SetForcingOff(uint8_t NewForcingOff) {
    const int result = proto_->SetMode(Number, TestMode, NewForcingOff, Port, LinkTag);
    kv::Sleep(ModeSettlePause);
    // A failed command leaves ForcingOff as it was, so the next SetTestMode still sends the last
    // accepted forcing.
    if (result == 0) ForcingOff = NewForcingOff;
    LastError = result;
    UpdateLinkStats();
    return result;
}

// --- TAutoControl, THVControl, TMotorControl -------------------------------

TAutoControl::TAutoControl(int Number, TPortProto& Proto) : TCommonControl(Number, Proto) { Kind = KindAuto; }

THVControl::THVControl(int Number, TPortProto& Proto) : TAutoControl(Number, Proto) { Kind = KindHV; }

void THVControl::Refresh() {
    TAutoControl::Refresh();
    // Energy is read after the base refresh has read the version and the channel count.
    Energy = ReadEnergy();
}

int THVControl::ReadVoltageStatus(double& Output, double& Supply, uint8_t& Mode) {
    return proto_->ReadVoltagesHV(Number, Output, Supply, Mode, Port, LinkTag);
}

void THVControl::ClearChannels() {
    TAutoControl::ClearChannels();
    ChargeVoltage.fill(0);
}

int THVControl::MeasureChannel(int Channel, double& Value) {
    // The high-voltage console reports tenths of an ohm where the others report
    // thousandths.
    const int result = TAutoControl::MeasureChannel(Channel, Value);
    // A failed measurement leaves Value unscaled.
    if (result == 0) Value *= 100;
    return result;
}

int THVControl::ReadEnergy() {
    int energy = 0;
    // A failed read shows as energy 0 and does not touch LastError.
    if (proto_->ReadEnergy(Number, energy, Port, LinkTag) != 0) return 0;
    return energy;
}

void THVControl::SetEnergy(int NewEnergy) {
    // Out-of-range values are ignored silently, and Energy changes only when the write succeeds.
    if (NewEnergy < 0 || NewEnergy > 255) return;  // the register holds one byte
    if (proto_->WriteEnergy(Number, static_cast<uint8_t>(NewEnergy), Port, LinkTag) == 0) Energy = NewEnergy;
}

int THVControl::FireWithCharge(int Channel, int Voltage) {
    return proto_->FireWithCharge(Number, Channel, Voltage, Port, LinkTag);
}

TMotorControl::TMotorControl(int Number, TPortProto& Proto) : TAutoControl(Number, Proto) { Kind = KindMotor; }

void TMotorControl::ReadStatus() {
    TAutoControl::ReadStatus();
    // The supply voltage is overwritten with the output voltage the base read stored.
    SupplyVoltage = OutputVoltage;
}

int TMotorControl::RotateLeft(uint8_t Duration, uint8_t Speed) {
    // The protocol takes speed before duration, the reverse of this method's parameters.
    return proto_->MotorRotateLeft(Number, Speed, Duration, Port, LinkTag);
}

int TMotorControl::RotateRight(uint8_t Duration, uint8_t Speed) {
    return proto_->MotorRotateRight(Number, Speed, Duration, Port, LinkTag);
}

int TMotorControl::MoveCenter(uint8_t Speed) { return proto_->MotorCenter(Number, Speed, Port, LinkTag); }

int TMotorControl::MoveLeft(uint8_t Speed) { return proto_->MotorLeft(Number, Speed, Port, LinkTag); }

int TMotorControl::MoveRight(uint8_t Speed) { return proto_->MotorRight(Number, Speed, Port, LinkTag); }

// --- TExtDevice and descendants --------------------------------------------

TExtDevice::TExtDevice(int Number, TPortProto& Proto) : TCommonDevice(Number, Proto) {}

int TExtDevice::GetVersion() {
    int version = 0;
    // Extension devices read only a version; no link statistics are kept for them.
    LastError = proto_->ReadVersion(Number, version, Port, LinkTag);
    return version;
}

TRadioModule::TRadioModule(int Number, TPortProto& Proto) : TExtDevice(Number, Proto) { Kind = KindRadio; }

// A radio module's status is a full refresh of its version.
void TRadioModule::ReadStatus() { Refresh(); }

TRemoteControl::TRemoteControl(int Number, TPortProto& Proto) : TExtDevice(Number, Proto) { Kind = KindRemote; }

TSoftControl::TSoftControl(int StationId, TPortProto& Proto)
    : TExtDevice(enc::StationBus, Proto), StationId(StationId) {
    Kind = KindSoft;
}

int TSoftControl::GetVersion() {
    int peerVersion = 0;
    // The station query carries no link tag. A failure yields version 0.
    LastError = proto_->QueryStation(StationId, peerVersion, Port);
    return LastError == 0 ? peerVersion : 0;
}

// A station has no status exchange and always counts as answering.
void TSoftControl::ReadStatus() { LastError = 0; }

// --- TControls --------------------------------------------------------------

void TControls::MarkUsedChannels(const TProjectList& Scenario) {
    auto consoleOf = [](TCommonDevice* Device) {
        // Only devices with a console number that really are consoles get marked.
        return Device && IsConsoleNumber(Device->Number) ? dynamic_cast<TCommonControl*>(Device) : nullptr;
    };
    for (const auto& device : items_)
        if (TCommonControl* console = consoleOf(device.get())) console->ClearUsedChannels();
    for (int i = 0; i < Scenario.Count(); ++i) {
        const TProjectItem& cue = Scenario.GetItem(i);
        if (cue.Kind != KindFire || !IsConsoleChannel(cue.Channel)) continue;
        // Cues for a console not in the list are skipped.
        if (TCommonControl* console = consoleOf(FindByNumber(cue.Console))) console->ChannelUsed[cue.Channel] = 1;
    }
}
