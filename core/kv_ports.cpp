#include "core/kv_ports.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <utility>

#include "core/kv_encodings.h"
#include "platform/Clock.h"
#include "platform/StepStamps.h"
#include "utils/Logs.h"

namespace {

constexpr std::array<uint8_t, 256> MakeCrcTable() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}
constexpr std::array<uint8_t, 256> CrcTable = MakeCrcTable();

constexpr std::array<uint8_t, 256> Identity() {
    std::array<uint8_t, 256> map{};
    for (int i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return map;
}

uint8_t RandomStationId() {
    std::mt19937 random(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                        std::random_device{}());
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(random));
}

// Where a packet may start: seven bytes whose last is the CRC of the six
// before, and whose code is neither 00 nor FF.
bool IsPacketAt(const uint8_t* Bytes) { return Bytes[0] != 0x00 && Bytes[0] != 0xFF && BytesCRC(Bytes, 6) == Bytes[6]; }

constexpr int EchoBufferSize = 128;
constexpr uint32_t EchoWaitMs = 50;
constexpr uint32_t ConverterTimeoutMs = 20;

}  // namespace

std::array<uint8_t, 256> OutAddressMap = Identity();
std::array<uint8_t, 256> InAddressMap = Identity();
uint8_t OwnStationId = RandomStationId();
TPortProto* PortProto = nullptr;

uint8_t BytesCRC(const uint8_t* Bytes, size_t Count) {
    uint8_t crc = 0;
    for (size_t i = 0; i < Count; ++i) crc = CrcTable[crc ^ Bytes[i]];
    return crc;
}

uint8_t PacketCRC(const TPacket& Packet) { return BytesCRC(Packet.data(), Packet.size()); }

void BytesToPacket(std::span<const uint8_t> Bytes, TPacket& Packet) {
    Packet.fill(0);
    std::copy_n(Bytes.begin(), std::min(Bytes.size(), Packet.size()), Packet.begin());
}

void BytesToPacket(std::initializer_list<uint8_t> Bytes, TPacket& Packet) {
    BytesToPacket(std::span<const uint8_t>(Bytes.begin(), Bytes.size()), Packet);
}

// ---------------------------------------------------------------- TUSBPort

TUSBPort::TUSBPort(int MaxDevices, kv::IConverterDriver* Driver) : MaxDevices(MaxDevices), driver_(Driver) {}

TUSBPort::~TUSBPort() { Close(); }

bool TUSBPort::Open() {
    if (!Converters) {
        Converters = std::make_unique<TUSBPortFT>(driver_);
        Converters->MaxDevices = MaxDevices;
        Converters->DataBits = 8;
        Converters->StopBits = 1;
        Converters->Parity = 0;
        Converters->ReadTimeout = ConverterTimeoutMs;
        Converters->WriteTimeout = ConverterTimeoutMs;
    }
    // One that is gone is closed, to be opened again when it is listed; the
    // open ones that answer are left as they are.
    for (int i = 0; i < Converters->Devices.Count(); ++i)
        if (Converters->IsOpen(i)) LoseIfGone(i);
    Converters->Devices.Refresh();
    Converters->Open(SetsModemLines);
    const auto slots = static_cast<size_t>(Converters->Devices.Count());
    echoLost_.resize(slots, false);
    started_.resize(slots, false);
    Connected = Converters->OpenCount() > 0;
    return Connected;
}

void TUSBPort::Close() {
    if (Converters) Converters->Close();
    std::fill(echoLost_.begin(), echoLost_.end(), false);
    Connected = false;
}

bool TUSBPort::Reopen() { return Open(); }

int TUSBPort::ConverterCount() { return Converters ? Converters->Devices.Count() : 0; }

int TUSBPort::OpenCount() { return Converters ? Converters->OpenCount() : 0; }

bool TUSBPort::IsOpen(int Index) { return Converters && Converters->IsOpen(Index); }

std::string TUSBPort::ConverterName(int Index) {
    const TUSBDeviceRec* device = Converters ? Converters->Devices.GetItem(Index) : nullptr;
    return device ? device->Name : std::string();
}

int TUSBPort::InQueue() {
    if (!Connected) return 0;
    int total = 0;
    return Converters->GetQueueStatus(total) == kv::ConverterOk ? total : -1;
}

int TUSBPort::InQueueOf(int Index) {
    int waiting = 0;
    if (!Converters || Converters->QueueStatus(Index, waiting) != kv::ConverterOk) return -1;
    return waiting;
}

void TUSBPort::Lose(int Index) {
    if (!Converters) return;
    // Its echo state stays: told again only when its echo is good again.
    Converters->Lose(Index);
    Connected = Converters->OpenCount() > 0;
}

int TUSBPort::WaitForInput(uint32_t TimeoutMs) {
    if (!Converters) return -1;
    return Converters->WaitForInput(TimeoutMs);
}

void TUSBPort::WakeWait() {
    if (Converters) Converters->WakeWait();
}

int TUSBPort::Read(uint8_t* Buf, int Count, int Index) {
    if (!Connected) return -1;
    if (Index >= 0) return Converters->Read(Index, Buf, Count);
    int from = -1;
    return ReadAny(Buf, Count, from);
}

int TUSBPort::ReadAny(uint8_t* Buf, int Count, int& Index) {
    if (!Connected) return -1;
    Index = -1;
    // The converters are listened to together, not one read timeout each in
    // turn: a reply window on all of them then lasts as long as on one.
    const int ready = Converters->WaitForInput();
    if (ready < 0) return 0;
    // No more than that converter holds: what is asked for may lie on the
    // others, and waiting for it here would hold every converter (the next
    // fire's send among them) for the read timeout.
    int held = 0;
    if (Converters->QueueStatus(ready, held) != kv::ConverterOk || held < 1) held = 1;
    const int n = Converters->Read(ready, Buf, std::min(Count, held));
    if (n > 0) Index = ready;
    return n;
}

void TUSBPort::Stray(const uint8_t* Bytes, int Count, int Index) {
    if (Count > 0 && OnStray) OnStray(Bytes, Count, Index);
}

void TUSBPort::HandOverUnread(int Index) {
    int waiting = 0;
    if (Converters->QueueStatus(Index, waiting) != kv::ConverterOk) return;
    // Only what waits now: what comes later is read with the echo.
    uint8_t bytes[256];
    while (waiting > 0) {
        const int n = Converters->Read(Index, bytes, std::min<int>(waiting, sizeof bytes));
        if (n <= 0) return;
        Stray(bytes, n, Index);
        waiting -= n;
    }
}

bool TUSBPort::ReadEcho(const uint8_t* Buf, int Count, int Index) {
    // got[0..have) is always a beginning of the bytes written: the echo may
    // start there. Reading no more than the echo still lacks never reads past
    // its end, so a reply that follows it stays in the converter.
    uint8_t got[EchoBufferSize];
    int have = 0;
    const uint32_t start = kv::GetTickCount();
    do {
        const int n = Converters->Read(Index, got + have, Count - have);
        if (n <= 0) continue;
        const int total = have + n;
        int from = 0;
        while (from < total && std::memcmp(got + from, Buf, static_cast<size_t>(total - from)) != 0) ++from;
        Stray(got, from, Index);
        have = total - from;
        std::memmove(got, got + from, static_cast<size_t>(have));
        if (have == Count) return true;
    } while (kv::GetTickCount() - start < EchoWaitMs);
    // No whole echo: what came may be anything, a packet among it. The echo
    // is owed: when the rest of it comes, the parser does not take it for a
    // packet from the line.
    Stray(got, have, Index);
    if (OnEchoOwed) OnEchoOwed(Buf, Count, Index);
    return false;
}

bool TUSBPort::StartWrite(const uint8_t* Buf, int Count, int Index) {
    // What has arrived unread is not thrown away: it may be an emergency stop.
    HandOverUnread(Index);
    const bool written = Converters->Write(Index, Buf, Count) >= Count;
    KV_STAMP(Written);
    return written;
}

bool TUSBPort::FinishWrite(const uint8_t* Buf, int Count, int Index) {
    // The converter echoes every byte it puts on the line: read it back.
    const bool echoed = ReadEcho(Buf, Count, Index);
    KV_STAMP(EchoBack);
    echoLost_[static_cast<size_t>(Index)] = !echoed;
    if (echoed && OnEchoCame) OnEchoCame(Buf, Count, Index);
    return echoed;
}

bool TUSBPort::EchoLost(int Index) const {
    return Index >= 0 && static_cast<size_t>(Index) < echoLost_.size() && echoLost_[static_cast<size_t>(Index)];
}

int TUSBPort::Write(const uint8_t* Buf, int Count, int Index) {
    missed_.clear();
    if (!Connected || Count > EchoBufferSize || Index >= ConverterCount()) {
        if (Index >= 0) missed_.push_back(Index);
        for (int i = 0; Index < 0 && i < ConverterCount(); ++i) missed_.push_back(i);
        return Connected ? PortWriteFailed : PortNotOpen;
    }
    // A converter that is missing has nothing to write to: the device behind
    // it is not reached, and the caller hears it.
    if (Index >= 0 && !Converters->IsOpen(Index)) {
        missed_.push_back(Index);
        return PortNotOpen;
    }
    kv::SleepAwake(2);
    KV_STAMP(PauseEnd);
    if (Index >= 0) {
        // A converter that takes no bytes because it is gone has sent nothing.
        if (!StartWrite(Buf, Count, Index)) {
            missed_.push_back(Index);
            return LoseIfGone(Index) ? PortNotOpen : PortWriteFailed;
        }
        return FinishWrite(Buf, Count, Index) ? Count : PortWriteFailed;
    }
    // Each converter drives a segment of its own: every open one carries the
    // bytes at once, and the echoes are read after, so the last segment
    // hears a time code or a request as soon as the first. The send is made
    // when one segment carried it; a missing converter or a failed echo on
    // one does not keep it from the others.
    const int converters = Converters->Devices.Count();
    for (int i = 0; i < converters; ++i)
        started_[static_cast<size_t>(i)] = Converters->IsOpen(i) && StartWrite(Buf, Count, i);
    bool carried = false;
    for (int i = 0; i < converters; ++i)
        if (started_[static_cast<size_t>(i)]) carried |= FinishWrite(Buf, Count, i);
    for (int i = 0; i < converters; ++i) {
        if (started_[static_cast<size_t>(i)]) continue;
        missed_.push_back(i);
        if (Converters->IsOpen(i)) LoseIfGone(i);
    }
    if (carried) return Count;
    return Connected ? PortWriteFailed : PortNotOpen;
}

bool TUSBPort::LoseIfGone(int Index) {
    if (InQueueOf(Index) >= 0) return false;
    Lose(Index);
    return true;
}

// ---------------------------------------------------------------- cutter

int CutPackets(uint8_t* Buf, int& Count, int32_t Port, TPacket* Queue, int32_t* QueuePorts, int MaxQueue) {
    int queued = 0;
    int start = 0;  // bytes before start are consumed
    int p = 0;
    while (Count - start >= PacketLineSize && queued < MaxQueue) {
        const int last = Count - PacketLineSize;
        bool found = false;
        for (p = start; p <= last; ++p) {
            if (!IsPacketAt(Buf + p)) continue;
            found = true;
            break;
        }
        if (!found) {
            start = Count - 6;  // keep the last six: a packet may end in the next bytes
            break;
        }
        TPacket& packet = Queue[queued];
        std::memcpy(packet.data(), Buf + p, 6);
        TPort::MapInAddress(packet);
        QueuePorts[queued] = Port;
        ++queued;
        start = p + PacketLineSize;
    }
    if (start > 0) {
        Count -= start;
        std::memmove(Buf, Buf + start, static_cast<size_t>(Count));
    }
    return queued;
}

void TIOLock::unlock() {
    if (depth_ == 1 && OnReleasing) OnReleasing();
    const bool last = --depth_ == 0;
    if (last) ++releases_;
    mutex_.unlock();
    if (last && OnRelease) OnRelease();
}

// ---------------------------------------------------------------- TPort

TPort::TPort(int MaxDevices, kv::IConverterDriver* Driver, kv::IMainThread* Main)
    : CommPort(std::make_unique<TUSBPort>(MaxDevices, Driver)),
      main_(Main ? *Main : kv::MainThread()),
      rx_(static_cast<size_t>(std::max(MaxDevices, 1))),
      wake_(main_.CreateWake([this] { DispatchPackets(); })) {
    WireCommPort();
    // What an exchange kept beside its reply (an emergency stop) is cut while
    // the converters are still its own, and handed over at the main thread's
    // next turn; the port thread, which a busy machine may not run for a
    // while, is not waited for. An exchange that ends lets a port thread that
    // waits for it read again at once. One waiting for input is woken only
    // when the hold left it something to do: bytes kept beside a reply, or
    // converters opened or lost (to be raised, and waited on as they are
    // now). An exchange that read only its echo and reply leaves it nothing,
    // and input that came meanwhile ends its wait by itself.
    IOLock.OnReleasing = [this] {
        bool missing;
        const uint64_t open = OpenMask(missing);
        const int count = CommPort->ConverterCount();
        if (open != releasedOpen_ || count != releasedCount_) threadLookDue_ = true;
        releasedOpen_ = open;
        releasedCount_ = count;
        if (!std::exchange(strayKept_, false)) return;
        threadLookDue_ = true;
        if (ParseBuffer() > 0) handOverDue_ = true;
    };
    IOLock.OnRelease = [this] {
        if (std::this_thread::get_id() == portThread_.load()) return;
        if (handOverDue_.exchange(false)) wake_->Wake();
        EndWaitForRelease();
        if (threadLookDue_.exchange(false)) CommPort->WakeWait();
    };
}

void TPort::WireCommPort() {
    CommPort->OnStray = [this](const uint8_t* Bytes, int Count, int Index) { KeepStray(Bytes, Count, Index); };
    CommPort->OnEchoOwed = [this](const uint8_t* Bytes, int Count, int Index) { KeepOwedEcho(Bytes, Count, Index); };
    CommPort->OnEchoCame = [this](const uint8_t* Bytes, int Count, int Index) { EchoCame(Bytes, Count, Index); };
}

void TPort::UseCommPort(std::unique_ptr<TCommonPort> Port) {
    std::lock_guard io(IOLock);
    if (CommPort->Connected) CommPort->Close();
    CommPort = std::move(Port);
    WireCommPort();
}

TPort::~TPort() {
    if (thread_.joinable()) {
        thread_.request_stop();
        WakeThread();
        thread_.join();
    }
    IOLock.OnReleasing = nullptr;
    IOLock.OnRelease = nullptr;
    // A wake-up still pending on the main thread now never reaches this port.
    wake_.reset();
    std::lock_guard io(IOLock);
    if (CommPort->Connected) CommPort->Close();
}

bool TPort::Open() {
    {
        std::lock_guard io(IOLock);
        if (CommPort->Connected) return true;
        CommPort->Open();
    }
    Resume();
    return Connected();
}

bool TPort::Connected() { return CommPort->Connected; }

int TPort::ConverterCount() {
    std::lock_guard io(IOLock);
    return CommPort->ConverterCount();
}

int TPort::OpenConverterCount() {
    std::lock_guard io(IOLock);
    return CommPort->OpenCount();
}

std::vector<TPort::TConverterState> TPort::ConverterStates() {
    std::lock_guard io(IOLock);
    std::vector<TConverterState> states;
    states.reserve(static_cast<size_t>(CommPort->ConverterCount()));
    for (int i = 0; i < CommPort->ConverterCount(); ++i)
        states.push_back({CommPort->ConverterName(i), CommPort->IsOpen(i)});
    return states;
}

std::string TPort::ConverterName(int Index) {
    std::lock_guard io(IOLock);
    return CommPort->ConverterName(Index);
}

bool TPort::Reconnect() {
    std::lock_guard io(IOLock);
    CommPort->Reopen();
    // The caller shows what it opened: the port thread raises nothing for it.
    bool missing;
    raisedOpen_ = OpenMask(missing);
    raisedCount_ = CommPort->ConverterCount();
    return Connected();
}

void TPort::ClosePort() {
    std::lock_guard io(IOLock);
    if (CommPort->Connected) CommPort->Close();
}

void TPort::Resume() {
    if (!thread_.joinable()) thread_ = std::jthread([this](const std::stop_token& Stop) { Execute(Stop); });
}

std::vector<bool> TPort::EchoStates() {
    std::vector<bool> states(static_cast<size_t>(CommPort->ConverterCount()));
    for (size_t i = 0; i < states.size(); ++i) states[i] = CommPort->EchoLost(static_cast<int>(i));
    return states;
}

void TPort::RaiseEchoChanges(const std::vector<bool>& Before) {
    const std::vector<bool> after = EchoStates();
    for (size_t i = 0; i < after.size(); ++i) {
        const bool before = i < Before.size() && Before[i];
        if (after[i] == before) continue;
        const auto& event = after[i] ? OnEchoLost : OnEchoBack;
        if (!event) continue;
        try {
            event(static_cast<int>(i));
        } catch (...) {}
    }
}

int TPort::WritePacket(const TPacket& Packet, int Port) {
    uint8_t line[PacketLineSize];
    TPacket mapped = Packet;
    MapOutAddress(mapped);
    std::memcpy(line, mapped.data(), 6);
    line[6] = PacketCRC(mapped);
    const std::vector<bool> echoBefore = EchoStates();
    const int written = CommPort->Write(line, PacketLineSize, Port);
    if (OnSend) OnSend(Packet);
    // A converter that stops echoing slows every send and may not be
    // sending at all: the operator is told once, not at every send.
    RaiseEchoChanges(echoBefore);
    return written;
}

int TPort::SendPacket(const TPacket& Packet, int Port) {
    KV_STAMP(LockWait);
    int written = 0;
    {
        std::lock_guard io(IOLock);
        KV_STAMP(LockTaken);
        written = WritePacket(Packet, Port);
    }
    KV_STAMP(LockFreed);
    return written == PacketLineSize ? PortOk : written;
}

std::vector<int> TPort::MissedByLastSend() {
    std::lock_guard io(IOLock);
    return CommPort->MissedByLastWrite();
}

TPort::TConverterRx* TPort::RxOf(int Port) {
    if (Port < 0 || static_cast<size_t>(Port) >= rx_.size()) return nullptr;
    return &rx_[static_cast<size_t>(Port)];
}

void TPort::KeepStray(const uint8_t* Bytes, int Count, int Port) {
    strayKept_ = true;
    std::lock_guard rx(RxLock);
    TConverterRx* into = RxOf(Port);
    if (!into) return;
    const int kept = std::min(Count, RxBufferSize - into->Count);
    if (kept < Count) dropped_ += static_cast<unsigned long>(Count - kept);
    std::memcpy(into->Bytes.data() + into->Count, Bytes, static_cast<size_t>(kept));
    into->Count += kept;
    DropOwedEchoes(*into);
}

void TPort::KeepOwedEcho(const uint8_t* Bytes, int Count, int Port) {
    std::lock_guard rx(RxLock);
    TConverterRx* owing = RxOf(Port);
    if (!owing || Count != PacketLineSize) return;
    TConverterRx::TOwedEcho& owed = owing->Owed.emplace_back();
    std::copy_n(Bytes, PacketLineSize, owed.Bytes.begin());
    owed.Since = kv::GetTickCount();
    DropOwedEchoes(*owing);
}

void TPort::EchoCame(const uint8_t* Bytes, int Count, int Port) {
    std::lock_guard rx(RxLock);
    TConverterRx* owing = RxOf(Port);
    if (!owing || Count != PacketLineSize) return;
    const auto same = std::find_if(owing->Owed.begin(), owing->Owed.end(), [&](const TConverterRx::TOwedEcho& Echo) {
        return std::equal(Echo.Bytes.begin(), Echo.Bytes.end(), Bytes);
    });
    if (same == owing->Owed.end()) {
        owing->Owed.clear();
        return;
    }
    // Two polls of one console 2.5 s apart on a converter that echoes 2.5 s
    // late: what came is the first poll's echo, and the second's is to come.
    owing->Owed.erase(same);
    TConverterRx::TOwedEcho& owed = owing->Owed.emplace_back();
    std::copy_n(Bytes, PacketLineSize, owed.Bytes.begin());
    owed.Since = kv::GetTickCount();
}

void TPort::ForgetOwedStopCodes() {
    std::lock_guard rx(RxLock);
    for (TConverterRx& converter : rx_)
        std::erase_if(converter.Owed, [](const TConverterRx::TOwedEcho& Echo) {
            return Echo.Bytes[0] == enc::CodeTimeCode && Echo.Bytes[3] == 0;
        });
}

void TPort::DropOwedEchoes(TConverterRx& Rx) {
    const uint32_t now = kv::GetTickCount();
    std::erase_if(Rx.Owed, [now](const TConverterRx::TOwedEcho& Echo) { return now - Echo.Since > OwedEchoMs; });
    // Oldest first: of two owed with the same bytes (two polls of one
    // console) the earlier write's echo comes first.
    for (auto e = Rx.Owed.begin(); e != Rx.Owed.end();) {
        uint8_t* const end = Rx.Bytes.data() + Rx.Count;
        uint8_t* const at = std::search(Rx.Bytes.data(), end, e->Bytes.begin(), e->Bytes.end());
        if (at == end) {
            ++e;
            continue;
        }
        // The station's own packet come back late: never one from the line.
        std::memmove(at, at + PacketLineSize, static_cast<size_t>(end - at - PacketLineSize));
        Rx.Count -= PacketLineSize;
        e = Rx.Owed.erase(e);
    }
}

int TPort::ReplyWindow(uint8_t ReplyCode, TPacket& Reply, int& Port, bool AnyConverter, int ReplyBus) {
    const int result = ReadReplyWindow(ReplyCode, Reply, Port, AnyConverter, ReplyBus);
    // After the strays: the handler may start an exchange of its own.
    if (result == PortOk && OnReceive) OnReceive(Reply);
    return result;
}

// Every byte read beside the reply goes to its own converter's buffer: the
// converters are cut apart, so bytes that two converters deliver mixed in one
// window still make whole packets each.
int TPort::ReadReplyWindow(uint8_t ReplyCode, TPacket& Reply, int& Port, bool AnyConverter, int ReplyBus) {
    const uint32_t start = kv::GetTickCount();
    auto open = [&] { return kv::GetTickCount() - start <= static_cast<uint32_t>(Timeout); };
    const int asked = Port;
    int listening = Port;
    uint8_t line[PacketLineSize];
    for (;;) {
        bool gotCode = false;
        do {
            int n;
            if (AnyConverter || listening == -1)
                n = CommPort->ReadAny(line, 1, listening);
            else
                n = CommPort->Read(line, 1, listening);
            if (n == 1) {
                if (line[0] == ReplyCode)
                    gotCode = true;
                else
                    KeepStray(line, 1, listening);
            }
        } while (!gotCode && open());
        Port = listening;
        if (!gotCode) return PortNoReply;

        // The rest is read at least once, also when the code came at the window's end.
        int got = 1;
        do {
            const int n = CommPort->Read(line + got, PacketLineSize - got, listening);
            if (n > 0) got += n;
        } while (got < PacketLineSize && open());
        TPacket packet;
        std::memcpy(packet.data(), line, 6);
        if (got < PacketLineSize || PacketCRC(packet) != line[6]) {
            // Not the reply: the code byte may have been the data of another
            // packet, which then lies in these bytes. The cutter gets them, so
            // a packet in them (an emergency stop) still reaches OnPacket.
            KeepStray(line, got, listening);
            return PortWriteFailed;
        }
        MapInAddress(packet);
        if (ReplyBus == AnyBus || packet[5] == ReplyBus) {
            Reply = packet;
            return PortOk;
        }
        // Another device's reply is not this exchange's: it goes to the parser
        // as it came, and the window goes on, on any converter that was asked.
        KeepStray(line, PacketLineSize, listening);
        listening = asked;
        if (!open()) return PortNoReply;
    }
}

int TPort::ExchangeWindows(const TPacket& Packet, uint8_t ReplyCode, TPacket& Reply, int& Port, int LinkTag,
                           bool AnyConverter, int ReplyBus) {
    const int written = WritePacket(Packet, Port);
    if (written != PacketLineSize) return written == PortNotOpen ? PortNotOpen : PortWriteFailed;
    int attempts = 3;
    const int sendPort = Port;
    for (;;) {
        int listening = sendPort;
        const int result = ReplyWindow(ReplyCode, Reply, listening, AnyConverter, ReplyBus);
        Port = listening;
        if (result == PortOk || LinkTag == -1) return result;
        if (--attempts == 0) return result;
        if (attempts > 1) WritePacket(Packet, sendPort);  // the repeat's own result does not count
    }
}

int TPort::Transact(const TPacket& Packet, uint8_t ReplyCode, TPacket& Reply, int Port, int LinkTag, int ReplyBus) {
    std::lock_guard io(IOLock);
    return ExchangeWindows(Packet, ReplyCode, Reply, Port, LinkTag, false, ReplyBus);
}

int TPort::TransactAny(const TPacket& Packet, uint8_t ReplyCode, TPacket& Reply, int& Port, int ReplyBus) {
    Port = -1;
    std::lock_guard io(IOLock);
    return ExchangeWindows(Packet, ReplyCode, Reply, Port, -1, true, ReplyBus);
}

// ---------------------------------------------------------------- thread body

bool TPort::PollConverters() {
    // While an exchange holds the converters it is their only reader, and
    // what it reads beside its reply it keeps in the receive buffers. The
    // thread does not queue up behind it: long operations run one exchange
    // after the other and would keep it waiting for the whole operation, with
    // a stop from the line unparsed in the buffer. It parses what is there.
    std::unique_lock io(IOLock, std::try_to_lock);
    if (!io.owns_lock()) return true;
    if (!Listen) return CommPort->Connected;
    // Each converter on its own: one that is gone is closed, and only it;
    // the others are read as ever.
    for (int i = 0; i < CommPort->ConverterCount(); ++i) {
        if (!CommPort->IsOpen(i)) continue;
        const int waiting = CommPort->InQueueOf(i);
        if (waiting < 0) {
            CommPort->Lose(i);
            continue;
        }
        TConverterRx* into = RxOf(i);
        if (waiting == 0 || !into) continue;
        // Never more than the buffer has room for: the rest waits in the
        // converter. Only what it holds: the read waits for nothing.
        const int room = RxBufferSize - into->Count;
        if (room <= 0) continue;
        const int n = CommPort->Read(into->Bytes.data() + into->Count, std::min(waiting, room), i);
        if (n <= 0) continue;
        std::lock_guard rx(RxLock);
        into->Count += n;
        DropOwedEchoes(*into);
    }
    return CommPort->Connected;
}

bool TPort::RetryMissing() {
    std::lock_guard io(IOLock);
    bool missing;
    OpenMask(missing);
    if (!missing && CommPort->ConverterCount() > 0) return false;
    CommPort->Reopen();
    return true;
}

uint64_t TPort::OpenMask(bool& Missing) {
    uint64_t mask = 0;
    Missing = false;
    for (int i = 0; i < CommPort->ConverterCount() && i < 64; ++i) {
        if (CommPort->IsOpen(i))
            mask |= uint64_t{1} << i;
        else
            Missing = true;
    }
    return mask;
}

int TPort::RxCount() {
    std::lock_guard rx(RxLock);
    int total = 0;
    for (const TConverterRx& converter : rx_) total += converter.Count;
    return total;
}

int TPort::Queued() {
    std::lock_guard rx(RxLock);
    return queueCount_;
}

bool TPort::AnyQueued(const std::function<bool(const TPacket&)>& Match) {
    std::lock_guard rx(RxLock);
    for (int k = 0; k < queueCount_; ++k)
        if (Match(queue_[static_cast<size_t>((queueHead_ + k) % QueueSize)])) return true;
    return false;
}

int TPort::CutIntoQueue() {
    int cut = 0;
    for (size_t port = 0; port < rx_.size(); ++port) {
        TConverterRx& from = rx_[port];
        while (queueCount_ < QueueSize && from.Count >= PacketLineSize) {
            // The free room from the tail on, up to the ring's end: the rest of
            // it, from the ring's start, in the next round.
            const int tail = (queueHead_ + queueCount_) % QueueSize;
            const int room = std::min(QueueSize - queueCount_, QueueSize - tail);
            const int n = CutPackets(from.Bytes.data(), from.Count, static_cast<int32_t>(port), queue_.data() + tail,
                                     queuePorts_.data() + tail, room);
            queueCount_ += n;
            cut += n;
            if (n < room) break;  // nothing more to cut
        }
    }
    return cut;
}

int TPort::ParseBuffer() {
    std::lock_guard rx(RxLock);
    return CutIntoQueue();
}

bool TPort::TakeQueued(TPacket& Packet, int32_t& Port) {
    std::lock_guard rx(RxLock);
    if (queueCount_ == 0) return false;
    Packet = queue_[static_cast<size_t>(queueHead_)];
    Port = queuePorts_[static_cast<size_t>(queueHead_)];
    queueHead_ = (queueHead_ + 1) % QueueSize;
    --queueCount_;
    if (roomWanted_ && queueCount_ <= QueueSize / 2) {
        roomWanted_ = false;
        threadWait_.notify_all();
    }
    return true;
}

void TPort::DispatchPackets() {
    // One at a time: a handler that hands over itself (HandOverKept) raises
    // the packets after this one, after this one.
    TPacket packet;
    int32_t port;
    while (TakeQueued(packet, port))
        if (!IsRepeat(packet, port)) RaisePacket(packet, port);
}

bool TPort::IsRepeat(const TPacket& Packet, int32_t Port) {
    // Only what stations broadcast: two consoles with one number on two
    // segments are two devices, and each is heard.
    if (Packet[5] != enc::StationBus && Packet[0] != enc::CodeTimeCode) return false;
    const uint32_t now = kv::GetTickCount();
    while (!handedOver_.empty() && now - handedOver_.front().Tick > RepeatWindowMs) handedOver_.pop_front();
    // Only from another converter: a device that says the same twice on one
    // segment (a remote control's repeated stop) is heard twice.
    const bool repeat = std::any_of(handedOver_.begin(), handedOver_.end(), [&](const THandedOver& Earlier) {
        return Earlier.Packet == Packet && Earlier.Port != Port;
    });
    if (!repeat) handedOver_.push_back({Packet, Port, now});
    return repeat;
}

void TPort::HandOverKept() {
    // What the port thread queued comes first, then what is kept in the
    // receive buffers. The I/O lock too: the port thread's poll appends to the
    // receive buffers under it, not under RxLock alone.
    DispatchPackets();
    {
        std::lock_guard io(IOLock);
        ParseBuffer();
    }
    DispatchPackets();
}

void TPort::WaitForRoom(const std::stop_token& Stop) {
    std::unique_lock rx(RxLock);
    if (queueCount_ < QueueSize) return;
    roomWanted_ = true;
    threadWait_.wait(rx, Stop, [&] { return queueCount_ <= QueueSize / 2; });
    roomWanted_ = false;
}

void TPort::AddPacketListener(TPortPacketEvent Listener) { listeners_.push_back(std::move(Listener)); }

namespace {

// Calls Handler; a failure costs only that call, never the packet's other
// handlers, the packets after it, or the port thread, and is logged with the
// packet it failed on.
template <typename THandler>
void CallHandler(const TPacket& Packet, THandler&& Handler) {
    try {
        Handler();
    } catch (const std::exception& error) {
        Log("Ошибка обработки пакета " + enc::HexBytes(Packet.data(), static_cast<int>(Packet.size())) + ": " +
                error.what(),
            1);
    } catch (...) {
        Log("Ошибка обработки пакета " + enc::HexBytes(Packet.data(), static_cast<int>(Packet.size())), 1);
    }
}

}  // namespace

void TPort::RaisePacket(const TPacket& Packet, int32_t Port) {
    if (OnReceive) CallHandler(Packet, [&] { OnReceive(Packet); });
    if (OnPacket) CallHandler(Packet, [&] { OnPacket(Packet, Port); });
    for (const TPortPacketEvent& listener : listeners_) CallHandler(Packet, [&] { listener(Packet, Port); });
}

void TPort::RaiseEvent(const TPlainEvent& Event) {
    if (!Event) return;
    try {
        Event();
    } catch (...) {}
}

void TPort::HandOverThen(const TPlainEvent& Event, const std::stop_token& Stop) {
    // Connections are rare: the synchronous call serves them. The packets
    // that came before keep their place ahead of the event.
    main_.Synchronize(
        [&] {
            DispatchPackets();
            RaiseEvent(Event);
        },
        Stop);
}

void TPort::DoDisconnect(const std::stop_token& Stop) { HandOverThen(OnDisconnect, Stop); }

void TPort::DoConnect(const std::stop_token& Stop) { HandOverThen(OnConnect, Stop); }

void TPort::RaiseConverterChanges(const std::stop_token& Stop) {
    bool lost, back;
    {
        std::unique_lock io(IOLock, std::try_to_lock);
        if (!io.owns_lock()) return;  // the next pass
        bool missing;
        const uint64_t open = OpenMask(missing);
        const int count = CommPort->ConverterCount();
        // Lost: open before and not now, or listed since and not open.
        const uint64_t listedSince = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        const uint64_t before = raisedCount_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << raisedCount_) - 1;
        lost = (raisedOpen_ & ~open) != 0 || (listedSince & ~before & ~open) != 0;
        back = (open & ~raisedOpen_) != 0;
        raisedOpen_ = open;
        raisedCount_ = count;
    }
    // No lock is held while the main thread runs the events.
    if (lost) DoDisconnect(Stop);
    if (back) DoConnect(Stop);
}

void TPort::EndWaitForRelease() {
    {
        std::lock_guard rx(RxLock);
        ++wakeUps_;
    }
    threadWait_.notify_all();
}

void TPort::WakeThread() {
    EndWaitForRelease();
    CommPort->WakeWait();
}

void TPort::WaitForWork(const std::stop_token& Stop, bool Polled, bool Missing, uint32_t NextRetryMs,
                        unsigned WakeUps) {
    // An idle converter costs no wake-up: the thread sleeps in the driver
    // until input comes, and wakes for a retry only while one is missing.
    constexpr uint32_t IdleMs = 250;
    const uint32_t longest = Missing ? std::min(NextRetryMs, IdleMs) : IdleMs;
    if (Polled && Listen && CommPort->Connected) {
        // Input that an exchange is about to read ends this wait too; the
        // poll then finds the converters taken and waits below for their
        // release.
        CommPort->WaitForInput(longest);
        return;
    }
    // An exchange holds the converters, Listen is off, or none is open: the
    // end of the exchange, a wake-up, a stop or the next retry, whichever
    // comes first. With Listen off there is input to leave alone: a short
    // pause then.
    const uint32_t ms = Listen ? longest : 5;
    std::unique_lock rx(RxLock);
    threadWait_.wait_for(rx, Stop, std::chrono::milliseconds(ms), [&] { return wakeUps_ != WakeUps; });
}

namespace {
// The steady clock, not the program's: the retries are for a converter to
// come back on the real machine.
uint32_t SteadyMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

void TPort::Execute(const std::stop_token& Stop) {
    portThread_ = std::this_thread::get_id();
    {
        std::lock_guard io(IOLock);
        bool missing;
        raisedOpen_ = OpenMask(missing);
        raisedCount_ = CommPort->ConverterCount();
    }
    if (!Connected()) DoDisconnect(Stop);
    uint32_t lastRetry = SteadyMs();  // the converters were just opened
    while (!Stop.stop_requested()) {
        unsigned wakeUps;
        {
            std::lock_guard rx(RxLock);
            wakeUps = wakeUps_;
        }
        const uint32_t now = SteadyMs();
        bool missing = false;
        bool polled = false;
        {
            std::unique_lock io(IOLock, std::try_to_lock);
            if (io.owns_lock()) {
                KV_STAMP(PortLock);
                polled = true;
                OpenMask(missing);
                missing |= CommPort->ConverterCount() == 0;
                // Only the missing ones: the open ones go on being read.
                if (missing && now - lastRetry >= ReconnectPause && RetryMissing()) lastRetry = now;
                PollConverters();
                OpenMask(missing);  // the poll may have lost one
                missing |= CommPort->ConverterCount() == 0;
            }
        }
        RaiseConverterChanges(Stop);
        // One wake-up per batch, and none while one is pending; the thread
        // does not wait for the main thread. With the queue full it cuts no
        // more (the bytes wait in the receive buffers) until there is room.
        if (ParseBuffer() > 0) wake_->Wake();
        WaitForRoom(Stop);
        if (Stop.stop_requested()) break;
        WaitForWork(Stop, polled, missing, ReconnectPause - std::min(ReconnectPause, SteadyMs() - lastRetry), wakeUps);
    }
}

// ---------------------------------------------------------------- TPortProto

TPortProto::TPortProto(int MaxDevices, kv::IConverterDriver* Driver, kv::IMainThread* Main)
    : TPort(MaxDevices, Driver, Main) {}

void CreatePortProto(int MaxDevices) {
    if (!PortProto) PortProto = new TPortProto(MaxDevices);
}
