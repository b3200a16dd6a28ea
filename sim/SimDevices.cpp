/*
 * Implements the device models on the simulated line. Each device attaches to the line when
 * constructed and enters a shared registry keyed by line and endpoint id, so OnPacket can drop
 * anything another device sends. OnPacket filters each heard packet, lets the subclass's Serve
 * fill a TAnswer, records the request, and then applies the one-shot faults to the first reply
 * part only before sending every part at the request time plus its delay. Consoles pick their
 * behaviour by firmware thresholds through Has. The remote control collects cue records only while
 * in write mode, and a station answers broadcasts after a seeded random pause.
 */
#include "sim/SimDevices.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <utility>

namespace kv {

namespace {

// The endpoints that are device models, per line: a device ignores what
// another device sends.
std::mutex RegistryLock;
// The line pointer is part of the key, so the same endpoint id on two lines counts separately.
// Every read and write of this set takes RegistryLock.
std::set<std::pair<const TSimLine*, int>> DeviceIds;

// True only while a device with this id on this line is constructed and not yet destroyed.
bool IsDevice(const TSimLine& Line, int Id) {
    std::lock_guard lock(RegistryLock);
    return DeviceIds.count({&Line, Id}) != 0;
}

// Only the low 16 bits survive, e.g. 0x1234 gives Hi 0x12 and Lo 0x34.
uint8_t Hi(int V) { return static_cast<uint8_t>((V >> 8) & 0xFF); }
uint8_t Lo(int V) { return static_cast<uint8_t>(V & 0xFF); }

constexpr int EventMemoryBase = 0x400;
// 0x400 plus 31744 bytes ends at 0x8000, so valid event addresses run from 0x400 to 0x7FFF.
constexpr int EventMemorySize = 31744;
constexpr size_t MaxRecords = 0xFFFF;                            // record numbers are 16 bits
const TSimConsole::TRecord EmptyRecord{0xFF, 0xFF, 0x00, 0x00};  // reads as no cue

}  // namespace

// ---------------------------------------------------------------- device

TSimDevice::TSimDevice(TSimLine& Line, int Segment, const std::string& Name)
    : line_(Line), id_(Line.Attach(Segment, *this, Name)), name_(Name) {
    // id_ comes from Attach in the initializer list, so the device is attached before it is
    // registered.
    std::lock_guard lock(RegistryLock);
    DeviceIds.insert({&Line, id_});
}

TSimDevice::~TSimDevice() {
    // It is detached from the line before it leaves the registry.
    line_.Detach(id_);
    std::lock_guard lock(RegistryLock);
    DeviceIds.erase({&line_, id_});
}

void TSimDevice::Send(const std::vector<uint8_t>& Bytes, uint64_t DelayUs) {
    std::lock_guard lock(line_.Mutex());
    // Transmit is given an absolute line time: the current time plus the delay.
    line_.Transmit(id_, Bytes, line_.Now() + DelayUs);
}

void TSimDevice::SendPacket(const TPacketBytes& Packet, uint64_t DelayUs) { Send(SimFrame(Packet), DelayUs); }

void TSimDevice::TAnswer::Reply(const TPacketBytes& Packet, uint64_t DelayUs) {
    Parts.push_back({SimFrame(Packet), DelayUs, true});
}

void TSimDevice::TAnswer::Raw(std::vector<uint8_t> Bytes, uint64_t DelayUs) {
    Parts.push_back({std::move(Bytes), DelayUs, false});
}

void TSimDevice::OnPacket(TSimLine& Line, const std::array<uint8_t, 6>& Packet, uint64_t AtUs, int Sender) {
    // Own echoes, silence, the muted code and other devices' packets are dropped before Serve, so
    // they are neither answered nor recorded.
    if (Sender == id_ || Faults.Silent || Packet[0] == Faults.MuteCode || IsDevice(Line, Sender)) return;
    TAnswer answer;
    if (!Serve(Packet, AtUs, answer)) return;
    // The request is recorded before IgnoreNext is checked, so an ignored request still shows in
    // Requests.
    Requests.push_back(Packet);
    if (Faults.IgnoreNext > 0) {
        --Faults.IgnoreNext;
        return;
    }
    // Only the first part marked as a reply takes the faults; Raw parts and later replies go out
    // unchanged.
    bool first = true;
    for (auto& part : answer.Parts) {
        // A part delay of 0 means the device's ReplyDelayUs, so a part cannot ask for zero delay.
        uint64_t delay = part.DelayUs ? part.DelayUs : Faults.ReplyDelayUs;
        if (part.Reply && first) {
            first = false;
            if (Faults.LateNext > 0) {
                --Faults.LateNext;
                delay = Faults.LateUs;
            }
            if (Faults.CorruptNext > 0) {
                --Faults.CorruptNext;
                // Byte 6 of the framed reply is altered, which the packet's receiver should treat
                // as a bad frame; this assumes the frame is at least seven bytes long.
                part.Bytes[6] ^= 0x5A;
            }
            if (Faults.CutNext > 0) {
                --Faults.CutNext;
                // A negative CutTo counts as 0, leaving an empty part that is not sent; a CutTo
                // past the frame size changes nothing.
                part.Bytes.resize(std::min<size_t>(part.Bytes.size(), std::max(Faults.CutTo, 0)));
            }
            if (!Faults.JunkBeforeNext.empty()) {
                // The junk goes in after the cut, so cutting never removes it, and it is sent only
                // once.
                part.Bytes.insert(part.Bytes.begin(), Faults.JunkBeforeNext.begin(), Faults.JunkBeforeNext.end());
                Faults.JunkBeforeNext.clear();
            }
        }
        if (!part.Bytes.empty()) Line.Transmit(id_, part.Bytes, AtUs + delay);
    }
}

// ---------------------------------------------------------------- console

TSimConsole::TSimConsole(TSimLine& Line, int Segment, int Number, TSimConsoleKind Kind, int Version, int ChannelCount)
    : TSimDevice(Line, Segment, "console " + std::to_string(Number)),
      Number(Number),
      Kind(Kind),
      Version(Version),
      Model(Kind == TSimConsoleKind::HighVoltage ? 'R'
            : Kind == TSimConsoleKind::Motor     ? 'P'
                                                 : 'A'),
      ChannelCount(ChannelCount),
      EventMemory(EventMemorySize, 0xFF),
      numberRegister_(Number) {
    const uint16_t w = *enc::TimeWord(enc::NoCueTime);
    // Every channel starts with the no-cue time word and zero low bytes.
    ChannelTimes.fill({Hi(w), Lo(w), 0, 0});
    OutputWord = Kind == TSimConsoleKind::HighVoltage ? 4000 : 12000;
    // Only the first 512 channels have measurement words; each starts at 12 ohms.
    for (int ch = 0; ch < std::min(ChannelCount, 512); ++ch) SetChannelOhms(ch, 12.0);
}

void TSimConsole::SetChannelOhms(int Channel, double Ohms) {
    if (Channel < 0 || Channel >= 512) return;
    // The reply word as the station reads it: an ordinary console of current
    // firmware in tenths of an ohm, a high-voltage console in hundredths; an
    // old console gives a level, 5.0 for a connected channel and 0 for none.
    if (Kind == TSimConsoleKind::Ordinary && !Has(0x268)) {
        // Firmware below 0x268 on an ordinary console gives a level: 5000 under 200 ohms,
        // otherwise 0. The word is computed from the Version at call time and is not recomputed if
        // Version changes later.
        ChannelWord[Channel] = Ohms < 200.0 ? 5000 : 0;
        return;
    }
    const double scale = Kind == TSimConsoleKind::HighVoltage ? 100.0 : 10.0;
    // For example, 12.0 ohms gives 120 on an ordinary console and 1200 on a high-voltage one;
    // negative results clamp to 0 and large ones to 0xFFFF.
    ChannelWord[Channel] = static_cast<uint16_t>(std::clamp(std::lround(Ohms * scale), 0L, 0xFFFFL));
}

int TSimConsole::ClockMs(uint64_t AtUs) const {
    // A stopped clock holds its base; a running one adds the whole milliseconds elapsed since the
    // time code, e.g. a base of 1500 ms and 2350 us later gives 1502.
    if (!clockRunning_) return clockBaseMs_;
    return clockBaseMs_ + static_cast<int>((AtUs - clockBaseUs_) / 1000);
}

TPacketBytes TSimConsole::Make(uint8_t Code, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4) const {
    // Byte 5 carries the console's current number, truncated to 8 bits.
    return TPacketBytes{Code, B1, B2, B3, B4, static_cast<uint8_t>(Number)};
}

TPacketBytes TSimConsole::ChannelCountReply() const { return Make(0x70, 'O', 'k', Hi(ChannelCount), Lo(ChannelCount)); }

void TSimConsole::Announce(uint64_t DelayUs) { SendPacket(ChannelCountReply(), DelayUs); }

bool TSimConsole::Serve(const TPacketBytes& Q, uint64_t AtUs, TAnswer& A) {
    const uint8_t code = Q[0];
    if (Q[5] == 0) {
        // Bus number 0: the time code reaches every console; it is no request.
        if (code == 0x90) {
            // The time is in 100 ms units, e.g. bytes 0x01 and 0x2C give 300 * 100 = 30000 ms; the
            // clock runs only when byte 3 is 0x80.
            clockBaseMs_ = (Q[1] * 256 + Q[2]) * 100;
            clockBaseUs_ = AtUs;
            clockRunning_ = Q[3] == 0x80;
        }
        return false;
    }
    // After a number change the console keeps answering its old number until
    // it is first addressed by the new one (the change is checked through the
    // old number).
    if (pendingNumber_ >= 0 && Q[5] == pendingNumber_) {
        Number = pendingNumber_;
        pendingNumber_ = -1;
    } else if (Q[5] != Number) {
        return false;
    }
    const bool hv = Kind == TSimConsoleKind::HighVoltage;
    const uint8_t n = Q[5];
    auto reply = [&](uint8_t RCode, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4) {
        // n equals the number this request was accepted under, so the reply carries that number.
        A.Reply(TPacketBytes{RCode, B1, B2, B3, B4, n});
    };
    // The request and reply codes are the device's own table, written out on
    // purpose: the models stay an independent check of the station's encodings.
    switch (code) {
        case 0x80: {
            const char* digits = "0123456789ABCDEF";
            // Each hex digit of Version becomes a character, e.g. 0x165 gives 'v', '1', '6', '5'.
            reply(0x7F, 'v', digits[(Version >> 8) & 15], digits[(Version >> 4) & 15], digits[Version & 15]);
            break;
        }
        case 0x89: {
            // The clock is sent in 100 ms units, clamped to 16 bits.
            const int w = std::clamp(ClockMs(AtUs) / 100, 0, 0xFFFF);
            reply(0x76, Hi(w), Lo(w), Model, 0);
            break;
        }
        case 0x8F:
            A.Reply(ChannelCountReply());
            // Good sends the tag and its complement, Wrong sends the tag twice, and Short sends
            // the tag alone, since neither push applies to it.
            if (LinkTag >= 0 && Trailer != TSimTrailer::Missing) {
                const uint8_t t = static_cast<uint8_t>(LinkTag);
                std::vector<uint8_t> bytes{t};
                if (Trailer == TSimTrailer::Good) bytes.push_back(static_cast<uint8_t>(~t));
                if (Trailer == TSimTrailer::Wrong) bytes.push_back(t);
                // Straight after the reply (7 bytes plus the reply delay).
                A.Raw(bytes, Faults.ReplyDelayUs + 7 * SimByteUs);
            }
            break;
        case 0x85: {
            // Bit 7 of byte 1 flags test mode, so only 15 bits of OutputWord are sent.
            const uint8_t b1 = static_cast<uint8_t>((TestMode == 1 ? 0x80 : 0) | (Hi(OutputWord) & 0x7F));
            reply(0x7A, b1, Lo(OutputWord), Hi(SupplyMv), Lo(SupplyMv));
            break;
        }
        case 0x8D:
            if (!Has(0x36B)) break;
            {
                // The magnitude is capped at 99 and written as two digits, e.g. -5 gives '-', '0',
                // '5'.
                const int abs = std::min(std::abs(Temperature), 99);
                reply(0x7F, Temperature < 0 ? '-' : '+', static_cast<uint8_t>('0' + abs / 10),
                      static_cast<uint8_t>('0' + abs % 10), 0);
            }
            break;
        case 0x83: {
            // The channel number is 1-based, low byte first; channels past the count or past 512
            // get no reply.
            const int c = Q[1] + 256 * Q[2];
            if (c < 1 || c > std::min(ChannelCount, 512)) break;  // no such channel: no answer
            const uint16_t w = ChannelWord[c - 1];
            reply(0x7C, 0, 0, Hi(w), Lo(w));
            break;
        }
        case 0x84: {
            const int c = Q[1] + 256 * Q[2];
            // Bytes 3 and 4 carry seven bits each, e.g. 0x02 and 0x10 give 2 * 128 + 16 = 272.
            const int v = ((Q[3] & 0x7F) << 7) | (Q[4] & 0x7F);
            if (Q[4] & 0x80) {
                // The charge command: high-voltage consoles only.
                if (!hv || c != 0) break;
                ChargeVoltage = v;
                reply(0x7B, Q[1], Q[2], Q[3], Q[4]);
            } else if (c >= 1 && c <= ChannelCount) {
                // A fire is only recorded, with a 0-based channel and no reply; this check uses
                // ChannelCount without the 512 cap.
                Fires.push_back({c - 1, v, AtUs});
            }
            break;
        }
        case 0x88:
            ModesSet.push_back(Q[1]);
            // Bit 0 sets ForcingOff; bit 1 clear means test mode. Only a high-voltage console
            // replies, and only when byte 3 is 1.
            ForcingOff = Q[1] & 1;
            TestMode = (Q[1] & 2) ? 0 : 1;
            if (Q[3] == 1 && hv) reply(0x77, Q[1], Q[2], Q[3], Q[4]);
            break;
        case 0x81:
            if (Q[1] != 1) break;
            if (Q[2] == 0xFE && Has(0x167)) {
                // The bus number: taken when the check byte fits; no reply.
                if (Q[4] == static_cast<uint8_t>(0xFF - Q[3]) && Q[3] >= 1 && Q[3] <= 239) {
                    numberRegister_ = Q[3];
                    pendingNumber_ = Q[3] != Number ? Q[3] : -1;
                }
            } else if (Q[2] == 0xFD && hv) {
                Energy = Q[3];
                reply(0x7E, Q[1], Q[2], Q[3], Q[4]);
            }
            break;
        case 0x82:
            if (Q[1] != 1) break;
            // The read-back reports the register, which may differ from the number still being
            // answered.
            if (Q[2] == 0xFE && Has(0x167))
                reply(0x7D, 1, 0xFE, Lo(numberRegister_), static_cast<uint8_t>(0xFF - numberRegister_));
            else if (Q[2] == 0xFD && hv)
                reply(0x7D, 1, 0xFD, Energy, 0xFF);
            break;
        case 0x8C:
            if (Kind != TSimConsoleKind::Motor) break;
            Moves.push_back({Q[1], Q[2], Q[3]});
            reply(0x73, Q[1], Q[2], Q[3], Q[4]);
            break;
        case 0x91: {
            // A record lost on the line: the console neither takes nor echoes it.
            if (LoseRecord > 0 && --LoseRecord == 0) break;
            const TRecord sent{Q[1], Q[2], Q[3], Q[4]};
            TRecord r = sent;
            // The stored copy differs from the sent one in its last byte, while the echo below is
            // built from the sent record.
            if (TSimRecordFaults::Due(RecordFaults.OtherTimeOf)) r[3] = static_cast<uint8_t>(r[3] + 0x10);
            const bool loseEcho = TSimRecordFaults::Due(RecordFaults.LoseEchoOf);
            // Silent is checked only when a packet arrives, so this write's echo still goes out.
            if (TSimRecordFaults::Due(RecordFaults.SilentAfter)) Faults.Silent = true;
            if (!Has(0x148)) {
                // One fire time per channel; the channel as the write carries it.
                const int c = Q[3] + 256 * (Q[4] & 0x0F);
                if (c >= 1 && c <= std::min(ChannelCount, 512)) ChannelTimes[c - 1] = r;
                break;
            }
            {
                // The record memory of a firing console holds one record per
                // channel, and the write position wraps from the last record to
                // the first: a full write (cues, then filler) ends where the next
                // write starts. A motor console (three records a cue, no filler)
                // just fills its memory up.
                const bool ring = Kind != TSimConsoleKind::Motor && ChannelCount > 0;
                // For example, with 32 channels the writes fill slots 0 to 31 and then wrap to 0.
                // A slot count lowered below NextRecord restarts the position at 0, and the gap is
                // padded with EmptyRecord.
                const size_t slots = ring ? std::min<size_t>(ChannelCount, MaxRecords) : MaxRecords;
                if (NextRecord >= slots) NextRecord = 0;
                if (Records.size() <= NextRecord) Records.resize(NextRecord + 1, EmptyRecord);
                Records[NextRecord] = r;
                NextRecord = (NextRecord + 1) % slots;
            }
            if (Has(0x165)) {
                TRecord e = sent;
                if (EchoMismatchNext > 0) {
                    --EchoMismatchNext;
                    e[1] ^= 0x01;
                }
                reply(0x6E, e[0], e[1], e[2], e[3]);
                // The echo just added is the reply the lost-echo fault corrupts.
                if (loseEcho) A.Parts.back().Bytes[6] ^= 0x5A;
            }
            break;
        }
        case 0x92: {
            const int index = Q[3] + 256 * Q[4];  // channel or record number, 1-based
            TRecord r = EmptyRecord;
            if (!Has(0x148)) {
                if (index < 1 || index > std::min(ChannelCount, 512)) break;
                r = ChannelTimes[index - 1];
            } else if (index >= 1 && static_cast<size_t>(index) <= Records.size()) {
                r = Records[index - 1];
            }
            reply(0x6D, r[0], r[1], r[2], r[3]);
            break;
        }
        case 0x8A:
            if (!Has(0x148)) break;  // erased channel by channel
            EraseRecords();
            reply(0x7F, 'C', 'l', 'E', 'e');
            // The acknowledgement is held back for the erase time.
            A.Parts.back().DelayUs = EraseUs;
            break;
        case 0x95:
            if (!Has(0x46B)) break;
            EraseRecords();
            reply(0x7F, 'C', 'l', 'E', 'e');
            A.Parts.back().DelayUs = FastEraseUs;
            break;
        case 0x8E: reply(0x71, Hi(BlackBoxAddress), Lo(BlackBoxAddress), 0, 0); break;
        case 0x94: {
            // For example, address 0x0400 is offset 0; the highest address answered is 0x7FFC, the
            // last start with four bytes inside the memory.
            const int offset = Q[1] * 256 + Q[2] - EventMemoryBase;
            if (offset < 0 || offset + 4 > EventMemorySize) break;
            reply(0x6B, EventMemory[offset], EventMemory[offset + 1], EventMemory[offset + 2], EventMemory[offset + 3]);
            break;
        }
        default: break;
    }
    // Any request to this console counts as served, even an unknown or unanswered one, so it is
    // recorded and consumes IgnoreNext.
    return true;
}

void TSimConsole::EraseRecords() {
    if (EraseKeepsFrom > 0) {
        // For example, 3 empties records 1 and 2 and keeps the rest; the setting is used up by one
        // erase.
        const size_t kept = static_cast<size_t>(EraseKeepsFrom - 1);
        for (size_t k = 0; k < std::min(kept, Records.size()); ++k) Records[k] = EmptyRecord;
        EraseKeepsFrom = 0;
    } else {
        Records.clear();
    }
    NextRecord = 0;
}

// ---------------------------------------------------------------- radio module

TSimRadioModule::TSimRadioModule(TSimLine& Line, int Segment, int Number, int Version)
    : TSimDevice(Line, Segment, "radio " + std::to_string(Number)), Number(Number), Version(Version) {}

bool TSimRadioModule::Serve(const TPacketBytes& Q, uint64_t, TAnswer& A) {
    // Codes other than the two below are recorded but go unanswered.
    if (Q[5] != Number) return false;
    const uint8_t n = Q[5];
    const char* digits = "0123456789ABCDEF";
    if (Q[0] == 0x80)
        A.Reply({0x7F, 'v', static_cast<uint8_t>(digits[(Version >> 8) & 15]),
                 static_cast<uint8_t>(digits[(Version >> 4) & 15]), static_cast<uint8_t>(digits[Version & 15]), n});
    else if (Q[0] == 0x8F)
        A.Reply({0x70, 'O', 'k', 0, 0, n});
    return true;
}

// ---------------------------------------------------------------- remote control

TSimRemoteControl::TSimRemoteControl(TSimLine& Line, int Segment, int Version)
    : TSimDevice(Line, Segment, "remote control"), Version(Version) {}

bool TSimRemoteControl::Serve(const TPacketBytes& Q, uint64_t, TAnswer& A) {
    const uint8_t code = Q[0];
    // Each cue record is echoed, and past MaxRecords the echo still comes but nothing is stored.
    if (code == 0x91) {
        // In write mode every cue record is the remote control's, whatever
        // console number it carries.
        if (!WriteMode) return false;
        const TSimConsole::TRecord r{Q[1], Q[2], Q[3], Q[4]};
        // A test may have emptied the memory: the position stays inside it.
        NextCue = std::min(NextCue, Cues.size());
        if (NextCue < MaxRecords) {
            if (NextCue == Cues.size())
                Cues.push_back({r, Q[5]});
            else
                Cues[NextCue] = {r, Q[5]};
            ++NextCue;
        }
        A.Reply({0x6E, Q[1], Q[2], Q[3], Q[4], Q[5]});
        return true;
    }
    // Any other bus-0 request, 0x8A included, ends write mode and resets the position; 0x8A then
    // turns write mode back on.
    if (Q[5] != 0 || code == 0x90) return false;
    WriteMode = false;
    NextCue = 0;
    const char* digits = "0123456789ABCDEF";
    switch (code) {
        case 0x80:
            A.Reply({0x7F, 'v', static_cast<uint8_t>(digits[(Version >> 8) & 15]),
                     static_cast<uint8_t>(digits[(Version >> 4) & 15]), static_cast<uint8_t>(digits[Version & 15]), 0});
            break;
        case 0x8F: A.Reply({0x70, 'O', 'k', 0, 0, 0}); break;
        case 0x92: {
            const int index = Q[3] + 256 * Q[4];
            TCue c{{0xFF, 0xFF, 0x00, 0x00}, 0};
            if (index >= 1 && static_cast<size_t>(index) <= Cues.size()) c = Cues[index - 1];
            // The cue is returned under code 0x91 with its console number in byte 5; a missing
            // index gives the empty record with console 0.
            A.Reply({0x91, c.Record[0], c.Record[1], c.Record[2], c.Record[3], c.Console});
            break;
        }
        case 0x8A:
            // Below 0x146 the erase is not answered, but it has already ended write mode.
            if (Version < 0x146) break;
            if (!EraseKeepsCues) Cues.clear();
            EraseKeepsCues = false;
            WriteMode = true;
            A.Reply(EraseAck, EraseUs);
            break;
        default: break;
    }
    return true;
}

// ---------------------------------------------------------------- PC station

TSimStation::TSimStation(TSimLine& Line, int Segment, uint8_t StationId, uint8_t MajorVersion, unsigned Seed)
    : TSimDevice(Line, Segment, "station " + std::to_string(StationId)),
      StationId(StationId),
      MajorVersion(MajorVersion),
      random_(Seed) {}

bool TSimStation::Serve(const TPacketBytes& Q, uint64_t, TAnswer& A) {
    // Only bus 255 with codes 0x01 or 0x03 is served; a station id of 0 in byte 4 addresses every
    // station.
    if (Q[5] != 0xFF || (Q[0] != 0x01 && Q[0] != 0x03)) return false;
    if (Q[4] != 0 && Q[4] != StationId) return false;
    // The random pause keeps stations answering one broadcast apart.
    const uint64_t delayUs = 1000 + 1000 * std::uniform_int_distribution<uint64_t>(0, 149)(random_);
    const TPacketBytes answer =
        Q[0] == 0x01 ? req::StationAnswer(MajorVersion, StationId, Q[3])
                     : TPacketBytes{0x04,
                                    static_cast<uint8_t>((WorkState & 0x0F) | ((LaunchMode & 0x0F) << 4)),
                                    static_cast<uint8_t>(ControlMode & 0x0F),
                                    StationId,
                                    Q[3],
                                    0xFF};
    A.Reply(answer, delayUs);
    // The copy goes out through SendPacket, so the other station's reply faults do not apply to
    // it.
    if (OtherConverter) OtherConverter->SendPacket(answer, delayUs);
    return true;
}

}  // namespace kv
