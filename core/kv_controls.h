#pragma once
// The device model: one object per device that answers on the line (consoles,
// high-voltage and motor consoles, radio modules, the remote control, other PC
// stations), and the list that owns them and searches the line for them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kv_encodings.h"
#include "core/kv_ports.h"
#include "platform/Timer.h"

class TProjectList;

// A console's channel arrays. A console may report more channels than this;
// every loop over its channels stops here (TCommonControl::ChannelLimit).
inline constexpr int MaxConsoleChannels = 512;
// A fire at Channel (0-based) can be addressed on a console: 0 to 511. A cue
// channel outside is never sent and never indexes a console's arrays.
constexpr bool IsConsoleChannel(int Channel) { return Channel >= 0 && Channel < MaxConsoleChannels; }
// Bus numbers 1 to 199 are firing consoles.
constexpr bool IsConsoleNumber(int Number) { return Number >= 1 && Number <= 199; }

// Device kinds (TCommonDevice::Kind).
enum : uint8_t {
    KindCommon = 0,
    KindConsole = 1,
    KindAuto = 2,
    KindHV = 3,
    KindMotor = 4,
    KindRadio = 5,
    KindRemote = 6,
    KindSoft = 7,
};

// Channel states (TCommonControl::ChannelState).
enum : uint8_t {
    ChannelUnknown = 0,
    ChannelConnected = 1,
    ChannelNotConnected = 2,
    ChannelError = 3,
};

// Resistance bounds of a connected channel in ohms, overwritten from the
// settings file at start-up, and the threshold of consoles that report no
// resistance.
extern double ConnectResistLo;
extern double ConnectResist;
extern double ConnectResistHi;
inline constexpr double ConnectLevel = 4.0;

// Firmware versions at which behaviour changes; each holds for that version
// and every later one, and a version never read (0) is below all of them.
inline constexpr int FwRemoteEraseFirst = 0x146;
inline constexpr int FwSequentialCues = 0x148;
inline constexpr int FwModeInStatus = 0x151;
inline constexpr int FwFineCueTimes = 0x165;
inline constexpr int FwNumberChange = 0x167;
inline constexpr int FwScaledMeasure = 0x268;
inline constexpr int FwTemperature = 0x36B;
inline constexpr int FwFastErase = 0x46B;

// Scenario memory transfers: the time written where no cue stands, and the
// result codes they add to those of the transport.
inline constexpr int NoCueTime = enc::NoCueTime;
inline constexpr int ResultFirmwareTooOld = -10;
// The scenario holds a cue that its target cannot hold: nothing of it was sent.
inline constexpr int ResultScenarioRefused = -11;
// What a console or the remote control holds after its write, read back, is
// not what was written.
inline constexpr int ResultWriteDiffers = -12;
// A slot that an erase emptied still holds a cue when it is read back.
inline constexpr int ResultEraseIncomplete = -13;
inline constexpr int ResultScenarioDiffers = -100;
inline constexpr int ResultAborted = -101;

// Event types of the device list.
using TDeviceChangeEvent = std::function<void(int Number)>;
using TSearchProgressEvent = std::function<void(int Percent, int Number)>;
using TControlProgressEvent = std::function<void(int Percent, int Index, int Number, int Channel, bool& Abort)>;
// Raised between two exchanges of a memory operation that raise no progress
// (a write's empty slots and its read-back, an erase and its read-back, the
// remote control's old records): the handler hands over what came from the
// line, and sets Abort to end the operation as a cancel does (a stop from the
// line).
using TControlStepEvent = std::function<void(bool& Abort)>;

// Every device operation addresses the device with its own Number, Port and
// LinkTag through the command layer it was made with, and runs on the
// user-interface thread; nothing here locks.
class TCommonDevice {
public:
    TCommonDevice(int Number, TPortProto& Proto);
    virtual ~TCommonDevice() = default;
    TCommonDevice(const TCommonDevice&) = delete;
    TCommonDevice& operator=(const TCommonDevice&) = delete;

    virtual int GetVersion() = 0;
    virtual void Refresh();
    virtual int Ping();
    virtual void ReadStatus();

    int Number;
    int LinkTag = -1;
    int Port = -1;
    int Version = 0;
    int LastError = 0;
    uint8_t Kind = KindCommon;
    uint8_t Model = 0;

    // The command layer this device is reached through.
    TPortProto& Proto() const { return *proto_; }
    void SetProto(TPortProto& Proto) { proto_ = &Proto; }

protected:
    TPortProto* proto_;  // never null
};

// A console with channels.
class TCommonControl : public TCommonDevice {
public:
    TCommonControl(int Number, TPortProto& Proto);

    int GetVersion() override;
    void Refresh() override;
    int Ping() override;
    void ReadStatus() override;
    virtual void ClearChannels();
    virtual int MeasureChannel(int Channel, double& Value);
    virtual int FireChannel(int Channel);

    void UpdateLinkStats();
    int LinkQuality() const;
    void ClearUsedChannels();
    int ConnectedChannelCount() const;
    int ChannelCountInState(uint8_t State) const;
    int SetTestMode(uint8_t TestMode);
    int SetForcingOff(uint8_t ForcingOff);
    // Channels that the arrays describe: ChannelCount, at most MaxConsoleChannels.
    int ChannelLimit() const;

    int ChannelCount = 0;
    double OutputVoltage = 0;
    double SupplyVoltage = 0;
    uint8_t ForcingOff = 2;  // 0 on, 1 off, 2 unknown
    uint8_t TestMode = 2;    // 0 launch, 1 test, 2 unknown
    double Temperature = 0;
    int LinkRequests = 1;
    int LinkReplies = 1;
    std::array<uint8_t, MaxConsoleChannels> ChannelState{};
    std::array<double, MaxConsoleChannels> ChannelResistance{};
    std::array<uint8_t, MaxConsoleChannels> ChannelUsed{};
    std::array<uint8_t, MaxConsoleChannels> ChannelFired{};

protected:
    // The voltage read of the status: output in volts, or tenths on the
    // high-voltage console.
    virtual int ReadVoltageStatus(double& Output, double& Supply, uint8_t& Mode);
};

// Classifies a measured channel of a console, as the post-fire check and the
// channel test both do: the channel's state and, where the console reports
// one, its resistance. Value is what TCommonControl::MeasureChannel delivered.
// A channel outside the console's arrays is left alone.
void ClassifyChannel(TCommonControl& Console, int Channel, double Value);

// The ordinary firing console.
class TAutoControl : public TCommonControl {
public:
    TAutoControl(int Number, TPortProto& Proto);
};

// The high-voltage console.
class THVControl : public TAutoControl {
public:
    THVControl(int Number, TPortProto& Proto);

    void Refresh() override;
    void ClearChannels() override;
    int MeasureChannel(int Channel, double& Value) override;

    int ReadEnergy();
    void SetEnergy(int Energy);
    int FireWithCharge(int Channel, int Voltage);

    int Energy = 0;
    std::array<int, MaxConsoleChannels> ChargeVoltage{};
    std::array<int, MaxConsoleChannels> ShotVoltage{};
    int ShotCount = 0;
    int ShotIndex = 0;

protected:
    int ReadVoltageStatus(double& Output, double& Supply, uint8_t& Mode) override;
};

// The motor console.
class TMotorControl : public TAutoControl {
public:
    TMotorControl(int Number, TPortProto& Proto);

    void ReadStatus() override;

    // Duration in tenths of a second comes first, as in a motor cue.
    int RotateLeft(uint8_t Duration, uint8_t Speed);
    int RotateRight(uint8_t Duration, uint8_t Speed);
    int MoveCenter(uint8_t Speed);
    int MoveLeft(uint8_t Speed);
    int MoveRight(uint8_t Speed);
};

// A device without channels.
class TExtDevice : public TCommonDevice {
public:
    TExtDevice(int Number, TPortProto& Proto);

    int GetVersion() override;
};

class TRadioModule : public TExtDevice {
public:
    TRadioModule(int Number, TPortProto& Proto);

    // Reads the version again, so that LastError tells whether the module answers.
    void ReadStatus() override;
};

class TRemoteControl : public TExtDevice {
public:
    TRemoteControl(int Number, TPortProto& Proto);

    // Scenario memory (core/kv_controls_transfer.cpp).
    // Whether the remote control can hold every cue of the scenario: 0, or
    // ResultScenarioRefused with Refusal set. Sends nothing; WriteScenario
    // runs it first, and a caller that erases before writing runs it before
    // the erase.
    int CheckScenario(const TProjectList& Scenario);
    // A remote control that is not erased before its write keeps the records
    // past a shorter new scenario. This reads them, from the scenario's
    // length up to the first empty record, and keeps where they end in
    // HeldEnd, so that the write empties them. It sends only reads: run it
    // before the remote control is switched into write mode.
    int ReadHeldEnd(const TProjectList& Scenario);
    // Writes every cue, then an empty record into each record up to HeldEnd.
    int WriteScenario(const TProjectList& Scenario);
    // Reads every cue back, and the record after the last: an old cue there
    // would still be armed.
    int VerifyScenario(const TProjectList& Scenario);
    int ClearMemory();

    TControlProgressEvent OnProgress;
    TControlStepEvent OnStep;
    // Why the last check refused the scenario, in the program's texts, the
    // cue named; empty when it did not.
    std::string Refusal;
    // Why the last write or verify failed: the record, what it holds and
    // what the scenario asks, and what to do; empty when it did not fail there.
    std::string Failure;
    // The first record that ReadHeldEnd found empty (0 until it ran).
    int HeldEnd = 0;
};

// Another PC control station on the line (bus number 255).
class TSoftControl : public TExtDevice {
public:
    TSoftControl(int StationId, TPortProto& Proto);

    int GetVersion() override;
    void ReadStatus() override;

    int StationId;
    uint8_t Stale = 0;
};

// Search mode bits (TControls::Flags).
enum : uint8_t {
    SearchTakeAnnouncements = 1,
    SearchRunning = 2,
};

// The owning list of every device that has answered, and the search of the line.
class TControls {
public:
    // The devices are reached through Port.
    explicit TControls(TPortProto& Port);
    // Reaches every device, those listed and those found later, through Port.
    void SetPort(TPortProto& Port);
    ~TControls();
    TControls(const TControls&) = delete;
    TControls& operator=(const TControls&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Throws std::out_of_range for an index outside the list.
    TCommonDevice* GetItem(int Index) const;

    TCommonDevice* FindByNumber(int Number) const;
    int ConsoleCount() const;
    int FirstConsoleIndex() const;
    int LastConsoleIndex() const;
    int HasRemoteControl() const;
    int RadioModuleCount() const;
    int RadioErrorCount() const;
    int SoftControlCount() const;
    TSoftControl* FindSoftControl(int StationId) const;

    TCommonDevice* AddDevice(int Number, int Port);
    // Removes every device.
    void Clear() { items_.clear(); }
    TSoftControl* AddSoftControl(int StationId, int Port);
    void SortByNumber();
    // Sets ChannelUsed of the listed consoles from the channel cues of
    // Scenario, after clearing it on every console of the list.
    void MarkUsedChannels(const TProjectList& Scenario);

    void SetSearchMode(uint8_t Mode);
    void SearchTimerTick();
    void HandlePacket(const TPacket& Packet, int Port);

    // Scenario memory and black box of every console (core/kv_controls_transfer.cpp).
    // Write and verify sort the scenario by time first. A write checks every
    // cue against its console before it sends any of them (a refusal is
    // ResultScenarioRefused with Refusal set), and ends only when every slot
    // it wrote has been read back and holds what was written
    // (ResultWriteDiffers when one does not). The slots are the same for the
    // write, the read-back and the verify; a memory that ends at its last cue
    // (the motor console's) has the slot after it read as well, which must
    // be empty.
    int WriteScenario(TProjectList& Scenario);
    int VerifyScenario(TProjectList& Scenario);
    // Ends only when every slot it emptied reads back empty
    // (ResultEraseIncomplete when one does not).
    int ClearMemory();
    // Buffer becomes ConsoleCount() records of BlackBoxRecordSize bytes, Size
    // its length. A page whose reply is lost or corrupt is asked again, twice
    // at most.
    int ReadBlackBox(std::vector<uint8_t>& Buffer, int32_t& Size);

    uint8_t Flags = 0;
    std::unique_ptr<kv::ITimer> SearchTimer;
    int ScanNumber = 0;
    TDeviceChangeEvent OnChange;
    TSearchProgressEvent OnSearchProgress;
    TControlProgressEvent OnProgress;
    TControlStepEvent OnStep;
    // Why the last write refused its scenario, as TRemoteControl::Refusal.
    std::string Refusal;
    // Why the last write, verify, erase or black-box read failed, naming the
    // console and the slot or page (what it holds, what was asked) and what
    // to do; empty when it did not fail.
    std::string Failure;
    // What a failure that only an erase puts right tells the technician to
    // do, in a program that erases elsewhere; empty: the control station's
    // own words (Ctrl+F8).
    std::string EraseHint;

private:
    void RemoveDevice(int Number);
    void PurgeStaleStations();
    // Whether the station has answered since the last station step.
    bool AnsweredThisStep(int StationId) const;
    void AnswerStationQuery(uint8_t Asker);

    TPortProto* port_;  // never null
    std::vector<std::unique_ptr<TCommonDevice>> items_;
};

// The program's device list, which start-up creates on the program's port and
// hands to those that use it.
extern TControls* ControlList;
void CreateControlList(TPortProto& Port);
