/*
 * Simulates a serial converter driver over a TSimLine. Each added converter is an endpoint on a
 * segment that collects every byte heard there, its own echo included, into a receive queue. Open
 * hands out handles tied to the converter's generation; an unplug bumps the generation, so all
 * earlier handles fail with an I/O error even after a replug. Write plans each byte's echo so
 * faults can drop or invert it. Read and WaitForInput release the line's mutex while the line
 * moves on. CountDevices must run before the index-based queries and Open, which read the listing
 * it builds. Calls reads back per-method call counts.
 */
#include "sim/SimConverterDriver.h"

#include <algorithm>
#include <cstring>

namespace kv {

// A converter on its segment: hears every byte there, its own as the echo.
struct TSimConverterDriver::TConverter final : ISimEndpoint {
    // Equals the converter's index in converters_, which every at() lookup relies on.
    int Number = 0;
    int Segment = 0;
    // The line's endpoint id, compared with Sender to tell this converter's own bytes from the
    // rest.
    int Id = 0;
    std::string Name;
    TSimConverterFaults Faults;
    unsigned Generation = 0;  // grows at each unplug: older handles are dead
    // Bytes heard and not yet read; emptied by an unplug and by Purge with PurgeRx.
    std::deque<uint8_t> Rx;
    // For each own byte still on the wire: 0 comes back, 1 is lost, 2 comes back inverted.
    std::deque<uint8_t> EchoPlan;

    // Bytes from other endpoints always go to Rx. Own bytes take the front plan, and an own byte
    // with no plan left echoes unchanged.
    void OnByte(TSimLine&, uint8_t Byte, uint64_t, int Sender) override {
        // An unplugged converter hears nothing, so the Rx that SetFaults emptied stays empty until
        // a replug.
        if (Faults.Unplugged) return;
        if (Sender == Id) {
            uint8_t plan = 0;
            if (!EchoPlan.empty()) {
                plan = EchoPlan.front();
                EchoPlan.pop_front();
            }
            if (plan == 1) return;
            if (plan == 2) Byte = static_cast<uint8_t>(~Byte);
        }
        Rx.push_back(Byte);
    }
};

TSimConverterDriver::TSimConverterDriver(TSimLine& Line) : line_(Line) {}

TSimConverterDriver::~TSimConverterDriver() {
    // Each converter's endpoint is detached so the line no longer calls into converters that are
    // about to be destroyed.
    for (auto& converter : converters_) line_.Detach(converter->Id);
}

int TSimConverterDriver::AddConverter(int Segment, const std::string& Name) {
    std::lock_guard guard(line_.Mutex());
    auto converter = std::make_unique<TConverter>();
    converter->Number = static_cast<int>(converters_.size());
    // A negative Segment asks the line for a new segment, so such a converter starts out alone on
    // it.
    converter->Segment = Segment >= 0 ? Segment : line_.AddSegment();
    converter->Name = Name.empty() ? "converter " + std::to_string(converter->Number) : Name;
    converter->Id = line_.Attach(converter->Segment, *converter, converter->Name);
    converters_.push_back(std::move(converter));
    return converters_.back()->Number;
}

int TSimConverterDriver::Segment(int Converter) const {
    return converters_.at(static_cast<size_t>(Converter))->Segment;
}

int TSimConverterDriver::EndpointId(int Converter) const { return converters_.at(static_cast<size_t>(Converter))->Id; }

TSimConverterFaults TSimConverterDriver::Faults(int Converter) {
    std::lock_guard guard(line_.Mutex());
    return converters_.at(static_cast<size_t>(Converter))->Faults;
}

void TSimConverterDriver::SetFaults(int Converter, const TSimConverterFaults& Faults) {
    std::lock_guard guard(line_.Mutex());
    TConverter& converter = *converters_.at(static_cast<size_t>(Converter));
    // Only the change from plugged to unplugged bumps the generation. A replug does not restore
    // it, so handles opened before the unplug stay dead.
    if (Faults.Unplugged && !converter.Faults.Unplugged) {
        ++converter.Generation;
        converter.Rx.clear();
        converter.EchoPlan.clear();
        // As a tty that hangs up: a wait for input hears of it at once.
        wakeWanted_ = true;
        line_.Notify();
    }
    // The faults are stored after the check above, which had to compare against the old value.
    converter.Faults = Faults;
}

void TSimConverterDriver::Unplug(int Converter) {
    // Reads and rewrites the faults under two separate locks, keeping every other fault field as
    // it was.
    TSimConverterFaults faults = Faults(Converter);
    faults.Unplugged = true;
    SetFaults(Converter, faults);
}

void TSimConverterDriver::Replug(int Converter) {
    TSimConverterFaults faults = Faults(Converter);
    faults.Unplugged = false;
    SetFaults(Converter, faults);
}

// Takes no lock: each caller shown already holds the line's mutex.
void TSimConverterDriver::Tally(const char* Name) { ++calls_[Name]; }

int TSimConverterDriver::Calls(const std::string& Name) {
    std::lock_guard guard(line_.Mutex());
    auto it = calls_.find(Name);
    return it == calls_.end() ? 0 : it->second;
}

// The caller holds the mutex. The pointer into the map stays valid until Close erases that handle.
TSimConverterDriver::THandle* TSimConverterDriver::Find(TConverterHandle Handle) {
    auto it = handles_.find(Handle);
    if (it == handles_.end()) return nullptr;
    return &it->second;
}

namespace {
template <class Map, class Pred>
auto LatestHandle(Map& Handles, Pred Matches) -> decltype(&Handles.begin()->second) {
    for (auto it = Handles.rbegin(); it != Handles.rend(); ++it)
        if (Matches(it->second)) return &it->second;
    return nullptr;
}
}  // namespace

uint32_t TSimConverterDriver::Baud(int Converter) {
    std::lock_guard guard(line_.Mutex());
    // The newest open handle's baud, whatever its generation; 0 when no handle on this converter
    // is open.
    auto* h = LatestHandle(handles_, [&](const THandle& H) { return H.Converter->Number == Converter; });
    return h ? h->Baud : 0;
}

uint32_t TSimConverterDriver::ReadTimeoutMs(int Converter) {
    std::lock_guard guard(line_.Mutex());
    auto* h = LatestHandle(handles_, [&](const THandle& H) { return H.Converter->Number == Converter; });
    return h ? h->ReadMs : 0;
}

bool TSimConverterDriver::IsOpen(int Converter) {
    std::lock_guard guard(line_.Mutex());
    TConverter& converter = *converters_.at(static_cast<size_t>(Converter));
    // Unlike Baud, this also requires the current generation, so a handle opened before an unplug
    // does not count.
    return LatestHandle(handles_, [&](const THandle& H) {
               return H.Converter == &converter && H.Generation == converter.Generation;
           }) != nullptr;
}

size_t TSimConverterDriver::Pending(int Converter) {
    // Runs the line's due deliveries first, so the count includes bytes whose time has come.
    line_.RunDue();
    std::lock_guard guard(line_.Mutex());
    return converters_.at(static_cast<size_t>(Converter))->Rx.size();
}

int TSimConverterDriver::CountDevices(uint32_t& Count) {
    std::lock_guard guard(line_.Mutex());
    Tally("CountDevices");
    // Rebuilt on each call. Index i stands for the i-th plugged converter: with converters 0, 1
    // and 2 and 1 unplugged, the listing is {0, 2} and Index 1 means converter 2.
    listing_.clear();
    for (auto& converter : converters_)
        if (!converter->Faults.Unplugged) listing_.push_back(converter->Number);
    Count = static_cast<uint32_t>(listing_.size());
    return ConverterOk;
}

namespace {
void CopyText(const std::string& From, TConverterText& Text) {
    Text.fill(0);
    // After the zero fill, at most size-1 bytes are copied, so the text always ends in a zero
    // byte; longer names are cut.
    std::memcpy(Text.data(), From.data(), std::min(From.size(), Text.size() - 1));
}
}  // namespace

int TSimConverterDriver::SerialNumber(uint32_t Index, TConverterText& Text) {
    std::lock_guard guard(line_.Mutex());
    if (Index >= listing_.size()) return ConverterDeviceNotFound;
    CopyText("SIM" + std::to_string(listing_[Index]), Text);
    return ConverterOk;
}

int TSimConverterDriver::Description(uint32_t Index, TConverterText& Text) {
    std::lock_guard guard(line_.Mutex());
    if (Index >= listing_.size()) return ConverterDeviceNotFound;
    CopyText(converters_[static_cast<size_t>(listing_[Index])]->Name, Text);
    return ConverterOk;
}

int TSimConverterDriver::Identity(uint32_t Index, TConverterIdentity& Identity) {
    std::lock_guard guard(line_.Mutex());
    if (Index >= listing_.size()) return ConverterDeviceNotFound;
    const TConverter& converter = *converters_[static_cast<size_t>(listing_[Index])];
    Identity = {"SIM" + std::to_string(converter.Number), converter.Name};
    return ConverterOk;
}

int TSimConverterDriver::Open(uint32_t Index, TConverterHandle& Handle) {
    std::lock_guard guard(line_.Mutex());
    Tally("Open");
    // Zeroed first so every failure leaves 0, which WaitForInput skips as "no converter".
    Handle = 0;
    if (Index >= listing_.size()) return ConverterDeviceNotFound;
    TConverter& converter = *converters_[static_cast<size_t>(listing_[Index])];
    // The listing can be stale: a converter unplugged since CountDevices reports not found.
    if (converter.Faults.Unplugged) return ConverterDeviceNotFound;
    if (converter.Faults.WontOpen) return ConverterDeviceNotOpened;
    // The counter only grows, so a closed handle's number is never handed out again.
    Handle = nextHandle_++;
    THandle h{&converter};
    // The handle remembers the generation at opening; SIM_HANDLE and WaitForInput reject it once
    // they differ.
    h.Generation = converter.Generation;
    handles_[Handle] = h;
    return ConverterOk;
}

// The handle's converter when it is open and still plugged; the status otherwise.
#define SIM_HANDLE(name)                                                                                      \
    std::unique_lock guard(line_.Mutex());                                                                    \
    Tally(name);                                                                                              \
    THandle* h = Find(Handle);                                                                                \
    if (!h) return ConverterInvalidHandle;                                                                    \
    if (h->Converter->Faults.Unplugged || h->Generation != h->Converter->Generation) return ConverterIoError; \
    TConverter& converter = *h->Converter;                                                                    \
    (void)converter

int TSimConverterDriver::SetBaudRate(TConverterHandle Handle, uint32_t Baud) {
    SIM_HANDLE("SetBaudRate");
    h->Baud = Baud;
    return ConverterOk;
}

int TSimConverterDriver::SetDataCharacteristics(TConverterHandle Handle, uint8_t WordLength, uint8_t StopBits,
                                                uint8_t Parity) {
    SIM_HANDLE("SetDataCharacteristics");
    // Only 8 data bits, StopBits1 and parity 0 are accepted.
    return (WordLength == 8 && StopBits == StopBits1 && Parity == 0) ? ConverterOk : ConverterInvalidParameter;
}

int TSimConverterDriver::SetFlowControl(TConverterHandle Handle, uint16_t Flow, uint8_t, uint8_t) {
    SIM_HANDLE("SetFlowControl");
    return Flow == FlowNone ? ConverterOk : ConverterInvalidParameter;
}

int TSimConverterDriver::SetTimeouts(TConverterHandle Handle, uint32_t ReadMs, uint32_t WriteMs) {
    SIM_HANDLE("SetTimeouts");
    h->ReadMs = ReadMs;
    h->WriteMs = WriteMs;
    return ConverterOk;
}

int TSimConverterDriver::Purge(TConverterHandle Handle, uint32_t Mask) {
    SIM_HANDLE("Purge");
    // Only the receive side has anything to purge: Write puts its bytes on the line at once.
    if (Mask & PurgeRx) {
        line_.RunDue();
        converter.Rx.clear();
    }
    return ConverterOk;
}

int TSimConverterDriver::GetQueueStatus(TConverterHandle Handle, uint32_t& Bytes) {
    // Set before the macro, so an error return leaves 0.
    Bytes = 0;
    SIM_HANDLE("GetQueueStatus");
    line_.RunDue();
    Bytes = static_cast<uint32_t>(converter.Rx.size());
    return ConverterOk;
}

int TSimConverterDriver::Read(TConverterHandle Handle, uint8_t* Buf, uint32_t Count, uint32_t& Got) {
    Got = 0;
    SIM_HANDLE("Read");
    // The deadline is in line microseconds: a ReadMs of 250 waits until 250000 us from now, and a
    // ReadMs of 0 sets it at the current time.
    const uint64_t deadline = line_.Now() + uint64_t{h->ReadMs} * 1000;
    // Captured while locked, to notice an unplug that happens while the lock is released.
    const unsigned generation = converter.Generation;
    // The wait must not hold the line: in real time others transmit meanwhile.
    guard.unlock();
    // The converter reference stays valid without the lock because converters_ owns it and never
    // removes it. The wait ends on Count bytes, an unplug or the deadline.
    line_.WaitUntil([&] { return converter.Rx.size() >= Count || converter.Generation != generation; }, deadline);
    guard.lock();
    if (converter.Generation != generation) return ConverterIoError;  // pulled out while reading
    // A timeout still returns ConverterOk with fewer bytes: with Count 7 and 3 bytes heard, Got is
    // 3.
    Got = std::min<uint32_t>(Count, static_cast<uint32_t>(converter.Rx.size()));
    std::copy_n(converter.Rx.begin(), Got, Buf);
    converter.Rx.erase(converter.Rx.begin(), converter.Rx.begin() + Got);
    return ConverterOk;
}

// Ready is the position in Handles of the first converter with input, or -1.
int TSimConverterDriver::WaitForInput(std::span<const TConverterHandle> Handles, uint32_t TimeoutMs, int& Ready) {
    Ready = -1;
    std::unique_lock guard(line_.Mutex());
    Tally("WaitForInput");
    // A converter pulled out during the wait has no input: its bytes are gone.
    struct TWaited {
        TConverter* Converter = nullptr;  // none: not waited on
        unsigned Generation = 0;
    };
    std::vector<TWaited> waited(Handles.size());
    int status = ConverterOk;
    for (size_t i = 0; i < Handles.size(); ++i) {
        if (Handles[i] == 0) continue;  // no converter there
        const THandle* h = Find(Handles[i]);
        if (!h) {
            // A bad or dead handle sets the status but does not stop the wait on the others; the
            // last error found is the one returned.
            status = ConverterInvalidHandle;
        } else if (h->Converter->Faults.Unplugged || h->Generation != h->Converter->Generation) {
            status = ConverterIoError;
        } else {
            waited[i] = {h->Converter, h->Generation};
        }
    }
    auto firstWithInput = [&] {
        for (size_t i = 0; i < Handles.size(); ++i)
            if (waited[i].Converter && waited[i].Converter->Generation == waited[i].Generation &&
                !waited[i].Converter->Rx.empty())
                return static_cast<int>(i);
        return -1;
    };
    const uint64_t deadline = line_.Now() + uint64_t{TimeoutMs} * 1000;
    // As a read: the wait does not hold the line, and in virtual time it
    // advances the clock to the first byte or to the timeout.
    guard.unlock();
    // The wait also ends on wakeWanted_, which an unplug or WakeWait sets. A wake set before the
    // wait began ends it at once.
    line_.WaitUntil([&] { return wakeWanted_ || firstWithInput() >= 0; }, deadline);
    guard.lock();
    // Cleared after the wait, so one wake ends only one wait.
    wakeWanted_ = false;
    // Worked out again under the lock; a wait ended by a wake or the timeout with no input gives
    // -1.
    Ready = firstWithInput();
    return status;
}

void TSimConverterDriver::WakeWait() {
    std::lock_guard guard(line_.Mutex());
    wakeWanted_ = true;
    line_.Notify();
}

int TSimConverterDriver::Write(TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) {
    Written = 0;
    SIM_HANDLE("Write");
    // Fails before any echo is planned or any byte is sent, so Written stays 0.
    if (converter.Faults.WriteFails) return ConverterIoError;
    const TSimConverterFaults& f = converter.Faults;
    for (uint32_t i = 0; i < Count; ++i) {
        uint8_t plan = 0;
        // The last ShortEcho bytes lose their echo: with Count 7 and ShortEcho 2, bytes 5 and 6
        // are lost (5+2 >= 7). NoEcho loses every echo, and a negative ShortEcho counts as 0.
        if (f.NoEcho || i + static_cast<uint32_t>(std::max(f.ShortEcho, 0)) >= Count)
            plan = 1;
        else if ((f.WrongEcho && i == 0) || static_cast<int64_t>(i) == f.WrongEchoAt)
            plan = 2;
        converter.EchoPlan.push_back(plan);
    }
    // The plans are queued before the transmit, so OnByte finds one for each own byte in order.
    line_.TransmitNow(converter.Id, std::vector<uint8_t>(Buf, Buf + Count));
    Written = Count;
    return ConverterOk;
}

int TSimConverterDriver::SetDtr(TConverterHandle Handle) {
    // Only checks the handle; there are no modem lines to set.
    SIM_HANDLE("SetDtr");
    return ConverterOk;
}

int TSimConverterDriver::ClrRts(TConverterHandle Handle) {
    SIM_HANDLE("ClrRts");
    return ConverterOk;
}

int TSimConverterDriver::Close(TConverterHandle Handle) {
    std::lock_guard guard(line_.Mutex());
    Tally("Close");
    // Close does not check the generation, so a handle made dead by an unplug can still be closed.
    return handles_.erase(Handle) ? ConverterOk : ConverterInvalidHandle;
}

#undef SIM_HANDLE

}  // namespace kv
