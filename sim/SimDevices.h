#pragma once
// Device models of the simulated installation: firing consoles (ordinary,
// high-voltage, motor) of every firmware generation, radio modules, the
// remote control and other PC control stations. Each answers the command set
// a few milliseconds after the request, as the real devices do, and can be
// told to fail (silence, a late or repeated-window reply, a cut reply, a bad
// CRC, junk bytes, unsolicited packets).
//
// A device takes requests only from the PC side of the line (the converters
// and scripted stations), never from another device model: the replies of one
// device (the remote control's cue reply 0x91, say) look like requests to
// another, and real devices are not confused by them either.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/kv_encodings.h"
#include "sim/SimLine.h"

namespace kv {

inline constexpr uint64_t SimReplyDelayUs = 3000;  // a device answers 3 ms after the request

// Faults of one device model; tests change them at any time.
struct TSimFaults {
    bool Silent = false;  // hears and answers nothing (switched off)
    int MuteCode = -1;    // requests with this code go unheard
    int IgnoreNext = 0;   // the next requests addressed to it go unanswered: a reply in the 2nd or 3rd window
    int LateNext = 0;     // the next replies come LateUs after the request
    uint64_t LateUs = 250000;
    int CutNext = 0;  // the next replies stop after CutTo bytes
    int CutTo = 4;
    int CorruptNext = 0;                  // the next replies carry a wrong CRC
    std::vector<uint8_t> JunkBeforeNext;  // sent once, just ahead of the next reply
    uint64_t ReplyDelayUs = SimReplyDelayUs;
};

class TSimDevice : public TSimPacketListener {
public:
    TSimDevice(TSimLine& Line, int Segment, const std::string& Name);
    ~TSimDevice() override;
    TSimDevice(const TSimDevice&) = delete;
    TSimDevice& operator=(const TSimDevice&) = delete;

    TSimFaults Faults;
    // Every request addressed to this device, in order.
    std::vector<TPacketBytes> Requests;

    int Id() const { return id_; }
    const std::string& Name() const { return name_; }
    // Sends bytes on its own, DelayUs from now (unsolicited packets, junk).
    void Send(const std::vector<uint8_t>& Bytes, uint64_t DelayUs = 0);
    void SendPacket(const TPacketBytes& Packet, uint64_t DelayUs = 0);

protected:
    // What a device puts on the line for one request.
    struct TAnswer {
        struct TPart {
            std::vector<uint8_t> Bytes;
            uint64_t DelayUs;  // after the request has ended
            bool Reply;        // a reply packet: the faults apply to it
        };
        std::vector<TPart> Parts;
        void Reply(const TPacketBytes& Packet, uint64_t DelayUs = 0);  // 0: the device's reply delay
        void Raw(std::vector<uint8_t> Bytes, uint64_t DelayUs);
    };
    // Handles one request heard at AtUs. Returns false when it is not for this
    // device (then nothing is sent and nothing recorded).
    virtual bool Serve(const TPacketBytes& Request, uint64_t AtUs, TAnswer& Answer) = 0;

    TSimLine& line_;

private:
    void OnPacket(TSimLine& Line, const std::array<uint8_t, 6>& Packet, uint64_t AtUs, int Sender) override;

    int id_;
    std::string name_;
};

enum class TSimConsoleKind { Ordinary, HighVoltage, Motor };

// Faults of a console's cue record writes, each counted in record writes from
// now (1: the next one); 0 leaves it off.
struct TSimRecordFaults {
    int LoseEchoOf = 0;   // stored, but its echo comes back with a wrong CRC: a lost acknowledgement
    int OtherTimeOf = 0;  // stored 10 ms later than it was sent, and echoed as sent
    int SilentAfter = 0;  // takes (and echoes) this one, then hears nothing more: switched off
    // Counts one record write down; true for the fault whose turn it is.
    static bool Due(int& Counter) { return Counter > 0 && --Counter == 0; }
};
// What a console with a link tag sends after its channel-count reply.
enum class TSimTrailer { Good, Wrong, Short, Missing };

// A firing console. Its behaviour follows its firmware version:
// below 0x148 one fire time per channel; from 0x148 sequential cue records;
// from 0x165 2 ms steps with every record echoed, and motor cues; from 0x167
// the bus number register; from 0x36B the temperature; from 0x46B the fast
// erase. A console whose firmware lacks a command does not answer it.
class TSimConsole final : public TSimDevice {
public:
    TSimConsole(TSimLine& Line, int Segment, int Number, TSimConsoleKind Kind, int Version, int ChannelCount);

    struct TFire {
        int Channel;  // 0-based
        int Voltage;  // charge voltage for the next shot (0 for an ordinary fire)
        uint64_t AtUs;
    };
    struct TMove {
        uint8_t SubCommand, Speed, Duration;
    };
    using TRecord = std::array<uint8_t, 4>;  // bytes 1..4 of a cue record

    int Number;
    TSimConsoleKind Kind;
    int Version;
    uint8_t Model;  // model letter of the clock reply
    int ChannelCount;
    int LinkTag = -1;  // -1: no trailer
    TSimTrailer Trailer = TSimTrailer::Good;

    // Channel measurement words: the reply carries word / 1000 (an ordinary
    // console) or word / 10 after the high-voltage scaling.
    std::array<uint16_t, 512> ChannelWord{};
    uint16_t OutputWord = 0;  // mV, or tenths of a volt on a high-voltage console
    uint16_t SupplyMv = 12000;
    uint8_t TestMode = 1;  // 1 test mode, 0 launch mode
    uint8_t ForcingOff = 1;
    int Temperature = 21;           // degrees, from 0x36B
    uint8_t Energy = 0;             // high-voltage energy register
    int ChargeVoltage = 0;          // last charge asked for
    uint64_t EraseUs = 1500000;     // 0x8A takes this long
    uint64_t FastEraseUs = 600000;  // 0x95

    // Scenario memory: per channel (below 0x148) or sequential records.
    std::array<TRecord, 512> ChannelTimes{};
    std::vector<TRecord> Records;
    size_t NextRecord = 0;     // where the next record write goes
    int EchoMismatchNext = 0;  // the next record echoes come back altered
    int LoseRecord = 0;        // the record write this many from now (1: the next) is lost
    int EraseKeepsFrom = 0;    // the next erase leaves the records from this one (1-based) on as they were
    TSimRecordFaults RecordFaults;

    // Event memory 0x400..0x7FFF and its write address.
    std::vector<uint8_t> EventMemory;
    int BlackBoxAddress = 0x400;

    std::vector<TFire> Fires;
    std::vector<TMove> Moves;
    std::vector<uint8_t> ModesSet;  // mode bytes received

    // Sets a channel's measurement from a resistance in ohms as the console
    // reports it: ohms * 10 on ordinary consoles from 0x268, ohms * 100 on
    // high-voltage consoles, so the station reads back the ohms set; older
    // ordinary consoles report a level, 5.0 for a closed circuit, 0 for open.
    void SetChannelOhms(int Channel, double Ohms);
    // The console's time-code clock in ms (100 ms steps) at line time AtUs.
    int ClockMs(uint64_t AtUs) const;
    // The console announces itself (0x70), DelayUs from now.
    void Announce(uint64_t DelayUs = 0);

protected:
    bool Serve(const TPacketBytes& Q, uint64_t AtUs, TAnswer& A) override;

private:
    bool Has(int Threshold) const { return Version >= Threshold; }
    // The record memory's erase, with its fault; the next write starts at the first record.
    void EraseRecords();
    TPacketBytes Make(uint8_t Code, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4) const;
    TPacketBytes ChannelCountReply() const;

    int pendingNumber_ = -1;  // a number written but not yet taken up
    int numberRegister_;
    int clockBaseMs_ = 0;
    uint64_t clockBaseUs_ = 0;
    bool clockRunning_ = false;
};

class TSimRadioModule final : public TSimDevice {
public:
    TSimRadioModule(TSimLine& Line, int Segment, int Number, int Version);
    int Number;
    int Version;

protected:
    bool Serve(const TPacketBytes& Q, uint64_t AtUs, TAnswer& A) override;
};

// The remote control at bus number 0. It carries one scenario: cue records
// with console, channel and time.
class TSimRemoteControl final : public TSimDevice {
public:
    TSimRemoteControl(TSimLine& Line, int Segment, int Version);

    struct TCue {
        TSimConsole::TRecord Record;  // bytes 1..4 as written
        uint8_t Console;
    };
    int Version;
    std::vector<TCue> Cues;
    // The remote control takes cue records only in write mode: from 0x146 an
    // erase switches it on; below that the operator does it by hand (set it).
    // Any other request ends it, so console cue records addressed to the same
    // numbers later are left to the consoles.
    bool WriteMode = false;
    // Where the next cue record goes: the first record each time write mode
    // begins; a record past the last one held adds one. A shorter scenario
    // thus leaves the records after it as they were.
    size_t NextCue = 0;
    uint64_t EraseUs = 4000000;
    TPacketBytes EraseAck{0x7F, 'C', 'l', 'E', 'e', 0x00};
    bool EraseKeepsCues = false;  // the next erase is acknowledged and starts write mode, but empties nothing

protected:
    bool Serve(const TPacketBytes& Q, uint64_t AtUs, TAnswer& A) override;
};

// Another PC control station (bus number 255): it answers the station query
// and the status request addressed to it or to every station, 1 ms plus a
// random pause of 0 to 149 ms after the request.
class TSimStation final : public TSimDevice {
public:
    TSimStation(TSimLine& Line, int Segment, uint8_t StationId, uint8_t MajorVersion, unsigned Seed = 1);

    uint8_t StationId;
    uint8_t MajorVersion;
    uint8_t WorkState = 0;
    uint8_t LaunchMode = 0;
    uint8_t ControlMode = 0;
    // The same station's converter on another segment: a station sends its
    // answers on every converter it has, so what this one answers goes out
    // there too (and what that one hears, it answers on both).
    TSimStation* OtherConverter = nullptr;

protected:
    bool Serve(const TPacketBytes& Q, uint64_t AtUs, TAnswer& A) override;

private:
    std::mt19937 random_;
};

}  // namespace kv
