#include "core/kv_ports.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/Clock.h"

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
bool IsPacketAt(const uint8_t* Bytes) {
    return Bytes[0] != 0x00 && Bytes[0] != 0xFF && BytesCRC(Bytes, 6) == Bytes[6];
}

// The bytes still missing of the last packet that Bytes, read from one
// converter, may have begun: none when they end with a packet. The receive
// buffer is cut as one stream, so a packet read in two parts with another
// converter's bytes between them would be found by nobody.
int MissingOfPacketUnderWay(const uint8_t* Bytes, int Count) {
    int afterLast = 0;
    for (int p = 0; p + PacketLineSize <= Count;) {
        if (IsPacketAt(Bytes + p)) {
            p += PacketLineSize;
            afterLast = p;
        } else {
            ++p;
        }
    }
    const int begun = std::min(Count - afterLast, PacketLineSize - 1);
    return begun > 0 ? PacketLineSize - begun : 0;
}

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
    Converters = std::make_unique<TUSBPortFT>(driver_);
    Converters->MaxDevices = MaxDevices;
    Converters->Devices.Refresh();
    Converters->DataBits = 8;
    Converters->StopBits = 1;
    Converters->Parity = 0;
    Converters->ReadTimeout = ConverterTimeoutMs;
    Converters->WriteTimeout = ConverterTimeoutMs;
    Converters->Open();
    Converters->PurgeRx();
    Converters->PurgeTx();
    if (SetsModemLines) {
        Converters->SetDtr();
        Converters->ClrRts();
    }
    Connected = Converters->Devices.Count() > 0;
    echoLost_.assign(static_cast<size_t>(Converters->Devices.Count()), false);
    started_.assign(static_cast<size_t>(Converters->Devices.Count()), false);
    if (!Connected) {
        Converters->Close();
        Converters.reset();
    }
    return Connected;
}

void TUSBPort::Close() {
    if (!Connected) return;
    Converters->Close();
    Converters.reset();
    echoLost_.clear();
    started_.clear();
    Connected = false;
}

bool TUSBPort::Reopen() {
    if (Connected) Close();
    return Open();
}

int TUSBPort::ConverterCount() { return Converters ? Converters->Devices.Count() : 0; }

int TUSBPort::InQueue() {
    if (!Connected) return 0;
    int total = 0;
    return Converters->GetQueueStatus(total) == kv::ConverterOk ? total : -1;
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
    // No whole echo: what came may be anything, a packet among it.
    Stray(got, have, Index);
    return false;
}

bool TUSBPort::StartWrite(const uint8_t* Buf, int Count, int Index) {
    // What has arrived unread is not thrown away: it may be an emergency stop.
    HandOverUnread(Index);
    return Converters->Write(Index, Buf, Count) >= Count;
}

bool TUSBPort::FinishWrite(const uint8_t* Buf, int Count, int Index) {
    // The converter echoes every byte it puts on the line: read it back.
    const bool echoed = ReadEcho(Buf, Count, Index);
    echoLost_[static_cast<size_t>(Index)] = !echoed;
    return echoed;
}

bool TUSBPort::EchoLost() const { return std::find(echoLost_.begin(), echoLost_.end(), true) != echoLost_.end(); }

int TUSBPort::Write(const uint8_t* Buf, int Count, int Index) {
    if (!Connected) return PortNotOpen;
    if (Count > EchoBufferSize) return PortWriteFailed;
    kv::SleepAwake(2);
    if (Index >= 0) {
        if (Index >= ConverterCount()) return PortWriteFailed;
        return StartWrite(Buf, Count, Index) && FinishWrite(Buf, Count, Index) ? Count : PortWriteFailed;
    }
    // Each converter drives a segment of its own: all of them carry the bytes
    // at once, and the echoes are read after, so the last segment hears a
    // time code or a request as soon as the first. Every one must have
    // carried them: a failure on one is not hidden by the others' success.
    const int converters = Converters->Devices.Count();
    for (int i = 0; i < converters; ++i) started_[static_cast<size_t>(i)] = StartWrite(Buf, Count, i);
    bool failed = converters == 0;
    for (int i = 0; i < converters; ++i)
        failed |= !(started_[static_cast<size_t>(i)] && FinishWrite(Buf, Count, i));
    return failed ? PortWriteFailed : Count;
}

// ---------------------------------------------------------------- cutter

int CutPackets(uint8_t* Buf, int32_t* Ports, int& Count, TPacket* Queue, int32_t* QueuePorts, int MaxQueue) {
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
        QueuePorts[queued] = Ports[p];
        ++queued;
        start = p + PacketLineSize;
    }
    if (start > 0) {
        Count -= start;
        std::memmove(Buf, Buf + start, static_cast<size_t>(Count));
        std::memmove(Ports, Ports + start, static_cast<size_t>(Count) * sizeof(int32_t));
    }
    return queued;
}

// ---------------------------------------------------------------- TPort

TPort::TPort(int MaxDevices, kv::IConverterDriver* Driver, kv::IMainThread* Main)
    : CommPort(std::make_unique<TUSBPort>(MaxDevices, Driver)),
      main_(Main ? *Main : kv::MainThread()),
      wake_(main_.CreateWake([this] { DispatchPackets(); })) {
    CommPort->OnStray = [this](const uint8_t* Bytes, int Count, int Index) { KeepStray(Bytes, Count, Index); };
}

TPort::~TPort() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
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

bool TPort::Reconnect() {
    std::lock_guard io(IOLock);
    CommPort->Reopen();
    return Connected();
}

void TPort::ClosePort() {
    std::lock_guard io(IOLock);
    if (CommPort->Connected) CommPort->Close();
}

void TPort::Resume() {
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

int TPort::WritePacket(const TPacket& Packet, int Port) {
    uint8_t line[PacketLineSize];
    TPacket mapped = Packet;
    MapOutAddress(mapped);
    std::memcpy(line, mapped.data(), 6);
    line[6] = PacketCRC(mapped);
    const bool echoLostBefore = CommPort->EchoLost();
    const int written = CommPort->Write(line, PacketLineSize, Port);
    if (OnSend) OnSend(Packet);
    // A converter that stops echoing slows every send and may not be
    // sending at all: the operator is told once, not at every send.
    if (const bool echoLost = CommPort->EchoLost(); echoLost != echoLostBefore) RaiseEvent(echoLost ? OnEchoLost : OnEchoBack);
    return written;
}

int TPort::SendPacket(const TPacket& Packet, int Port) {
    std::lock_guard io(IOLock);
    const int written = WritePacket(Packet, Port);
    return written == PacketLineSize ? PortOk : written;
}

void TPort::AppendStrayLocked(uint8_t Byte, int32_t Port) {
    if (RxCount_ >= RxBufferSize) {
        ++dropped_;
        return;
    }
    RxBuffer[static_cast<size_t>(RxCount_)] = Byte;
    RxPorts[static_cast<size_t>(RxCount_)] = Port;
    ++RxCount_;
}

void TPort::KeepStray(const uint8_t* Bytes, int Count, int Port) {
    std::lock_guard rx(RxLock);
    for (int i = 0; i < Count; ++i) AppendStrayLocked(Bytes[i], Port);
}

void TPort::KeepStraysByConverter(const uint8_t* Bytes, const int32_t* Ports, int Count) {
    std::array<bool, WindowStrays> kept{};
    std::lock_guard rx(RxLock);
    auto keepAllOf = [&](int32_t Port) {
        for (int i = 0; i < Count; ++i)
            if (!kept[static_cast<size_t>(i)] && Ports[i] == Port) {
                AppendStrayLocked(Bytes[i], Port);
                kept[static_cast<size_t>(i)] = true;
            }
    };
    // The converter whose bytes end the buffer first: a packet that the last
    // window ended in the middle of goes on there.
    if (RxCount_ > 0) keepAllOf(RxPorts[static_cast<size_t>(RxCount_ - 1)]);
    for (int i = 0; i < Count; ++i)
        if (!kept[static_cast<size_t>(i)]) keepAllOf(Ports[i]);
}

// A window on every converter reads a byte at a time from whichever converter
// has one, so packets that two converters receive at once come in mixed; in
// the receive buffer, which the cutter reads as one stream, neither would be
// found (an emergency stop among them). Such a window keeps its strays here.
// When it ends, each converter's packet still under way is read to its end,
// and each converter's bytes go to the buffer together. A window on one
// converter keeps its strays at once.
class TPort::TWindowStrays {
public:
    TWindowStrays(TPort& Port, bool AnyConverter) : port_(Port), any_(AnyConverter) {}
    TWindowStrays(const TWindowStrays&) = delete;
    TWindowStrays& operator=(const TWindowStrays&) = delete;

    void Keep(const uint8_t* Bytes, int Count, int From) {
        if (!any_) return port_.KeepStray(Bytes, Count, From);
        for (int i = 0; i < Count; ++i) {
            if (count_ == WindowStrays) HandOver();
            bytes_[static_cast<size_t>(count_)] = Bytes[i];
            ports_[static_cast<size_t>(count_++)] = From;
        }
    }

    // Replied: the converter whose reply ended the window, -1 for none (its
    // reply came after its strays, so no packet of its own is under way).
    void Finish(int Replied) {
        if (!any_) return;
        // Every other converter that delivered strays, once each.
        std::array<int32_t, WindowStrays> froms;
        int fromCount = 0;
        const auto fromsEnd = [&] { return froms.begin() + fromCount; };
        for (int i = 0; i < count_; ++i) {
            const int32_t from = ports_[static_cast<size_t>(i)];
            if (from != Replied && std::find(froms.begin(), fromsEnd(), from) == fromsEnd())
                froms[static_cast<size_t>(fromCount++)] = from;
        }
        for (auto it = froms.begin(); it != fromsEnd(); ++it) {
            uint8_t rest[PacketLineSize];
            const int missing = MissingOfPacketUnderWay(*it);
            const int n = missing > 0 ? port_.CommPort->Read(rest, missing, *it) : 0;
            if (n > 0) Keep(rest, n, *it);
        }
        HandOver();
    }

private:
    void HandOver() {
        if (count_ > 0) port_.KeepStraysByConverter(bytes_.data(), ports_.data(), count_);
        count_ = 0;
    }
    // What the last packet that From's strays may have begun still lacks.
    int MissingOfPacketUnderWay(int32_t From) const {
        std::array<uint8_t, WindowStrays> run;
        int length = 0;
        for (int i = 0; i < count_; ++i)
            if (ports_[static_cast<size_t>(i)] == From) run[static_cast<size_t>(length++)] = bytes_[static_cast<size_t>(i)];
        return ::MissingOfPacketUnderWay(run.data(), length);
    }

    TPort& port_;
    const bool any_;
    std::array<uint8_t, WindowStrays> bytes_;
    std::array<int32_t, WindowStrays> ports_;
    int count_ = 0;
};

int TPort::ReplyWindow(uint8_t ReplyCode, TPacket& Reply, int& Port, bool AnyConverter, int ReplyBus) {
    TWindowStrays strays(*this, AnyConverter);
    const int result = ReadReplyWindow(ReplyCode, Reply, Port, AnyConverter, ReplyBus, strays);
    strays.Finish(result == PortOk ? Port : -1);
    // After the strays: the handler may start an exchange of its own.
    if (result == PortOk && OnReceive) OnReceive(Reply);
    return result;
}

int TPort::ReadReplyWindow(uint8_t ReplyCode, TPacket& Reply, int& Port, bool AnyConverter, int ReplyBus,
                           TWindowStrays& Strays) {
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
                    Strays.Keep(line, 1, listening);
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
            Strays.Keep(line, got, listening);
            return PortWriteFailed;
        }
        MapInAddress(packet);
        if (ReplyBus == AnyBus || packet[5] == ReplyBus) {
            Reply = packet;
            return PortOk;
        }
        // Another device's reply is not this exchange's: it goes to the parser
        // as it came, and the window goes on, on any converter that was asked.
        Strays.Keep(line, PacketLineSize, listening);
        listening = asked;
        if (!open()) return PortNoReply;
    }
}

int TPort::ExchangeWindows(const TPacket& Packet, uint8_t ReplyCode, TPacket& Reply, int& Port, int LinkTag,
                           bool AnyConverter, int ReplyBus) {
    const int written = WritePacket(Packet, Port);
    if (written != PacketLineSize) return Connected() ? PortWriteFailed : PortNotOpen;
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
    // what it reads beside its reply it keeps in the receive buffer. The
    // thread does not queue up behind it: long operations run one exchange
    // after the other and would keep it waiting for the whole operation, with
    // a stop from the line unparsed in the buffer. It parses what is there.
    std::unique_lock io(IOLock, std::try_to_lock);
    if (!io.owns_lock()) return true;
    if (!CommPort->Connected) return false;
    if (!Listen) return true;
    const int waiting = CommPort->InQueue();
    if (waiting < 0) return false;
    if (waiting == 0) return true;
    // Never more than the buffer has room for: the rest waits in the converter.
    const int room = RxBufferSize - RxCount_;
    if (room <= 0) return true;
    int index = -1;
    uint8_t* const into = RxBuffer.data() + RxCount_;
    int n = CommPort->ReadAny(into, std::min(waiting, room), index);
    if (n <= 0) return true;
    // A packet caught on its way in is read to its end before another
    // converter's bytes can come between its parts. With one converter none
    // can, and the poll does not hold the converter (a fire's send behind it)
    // for bytes that may be noise and never come.
    if (const int missing = MissingOfPacketUnderWay(into, n);
        missing > 0 && missing <= room - n && CommPort->ConverterCount() > 1)
        n += std::max(CommPort->Read(into + n, missing, index), 0);
    std::lock_guard rx(RxLock);
    std::fill_n(RxPorts.begin() + RxCount_, n, index);
    RxCount_ += n;
    return true;
}

int TPort::RxCount() {
    std::lock_guard rx(RxLock);
    return RxCount_;
}

int TPort::Queued() {
    std::lock_guard rx(RxLock);
    return QueueCount;
}

int TPort::CutIntoQueue() {
    int cut = 0;
    while (QueueCount < QueueSize) {
        // The free room from the tail on, up to the ring's end: the rest of
        // it, from the ring's start, in the next round.
        const int tail = (QueueHead + QueueCount) % QueueSize;
        const int room = std::min(QueueSize - QueueCount, QueueSize - tail);
        const int n = CutPackets(RxBuffer.data(), RxPorts.data(), RxCount_, Queue.data() + tail, QueuePorts.data() + tail,
                                 room);
        QueueCount += n;
        cut += n;
        if (n < room) break;  // nothing more to cut
    }
    return cut;
}

int TPort::ParseBuffer() {
    std::lock_guard rx(RxLock);
    return CutIntoQueue();
}

bool TPort::TakeQueued(TPacket& Packet, int32_t& Port) {
    std::lock_guard rx(RxLock);
    if (QueueCount == 0) return false;
    Packet = Queue[static_cast<size_t>(QueueHead)];
    Port = QueuePorts[static_cast<size_t>(QueueHead)];
    QueueHead = (QueueHead + 1) % QueueSize;
    --QueueCount;
    if (roomWanted_ && QueueCount <= QueueSize / 2) {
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
    while (TakeQueued(packet, port)) RaisePacket(packet, port);
}

void TPort::HandOverKept() {
    // What the port thread queued comes first, then what is kept in the
    // receive buffer. The I/O lock too: the port thread's poll appends to the
    // receive buffer under it, not under RxLock alone.
    DispatchPackets();
    {
        std::lock_guard io(IOLock);
        ParseBuffer();
    }
    DispatchPackets();
}

void TPort::WaitForRoom(std::stop_token Stop) {
    std::unique_lock rx(RxLock);
    if (QueueCount < QueueSize) return;
    roomWanted_ = true;
    threadWait_.wait(rx, Stop, [&] { return QueueCount <= QueueSize / 2; });
    roomWanted_ = false;
}

void TPort::RaisePacket(const TPacket& Packet, int32_t Port) {
    // A handler that fails costs only that call: never the packet's other
    // handler, the packets after it, or the port thread.
    try {
        if (OnReceive) OnReceive(Packet);
    } catch (...) {
    }
    try {
        if (OnPacket) OnPacket(Packet, Port);
    } catch (...) {
    }
}

void TPort::RaiseEvent(const TPlainEvent& Event) {
    if (!Event) return;
    try {
        Event();
    } catch (...) {
    }
}

void TPort::HandOverThen(const TPlainEvent& Event, std::stop_token Stop) {
    // Connections are rare: the synchronous call serves them. The packets
    // that came before keep their place ahead of the event.
    main_.Synchronize(
        [&] {
            DispatchPackets();
            RaiseEvent(Event);
        },
        Stop);
}

void TPort::DoDisconnect(std::stop_token Stop) { HandOverThen(OnDisconnect, Stop); }

void TPort::DoConnect(std::stop_token Stop) { HandOverThen(OnConnect, Stop); }

void TPort::PauseUnlessStopped(uint32_t Ms, std::stop_token Stop) {
    // One wait on the steady clock, which a stop request ends. Not the
    // program's clock: a virtual one cannot be woken by a stop, and the pause
    // is for a converter to come back on the real machine.
    std::unique_lock rx(RxLock);
    threadWait_.wait_for(rx, Stop, std::chrono::milliseconds(Ms), [] { return false; });
}

void TPort::ReconnectLoop(std::stop_token Stop) {
    DoDisconnect(Stop);
    while (!Stop.stop_requested()) {
        PauseUnlessStopped(ReconnectPause, Stop);
        if (Stop.stop_requested()) return;
        bool connected;
        {
            std::lock_guard io(IOLock);
            // Listed is not yet connected: a converter that is listed but
            // does not open fails every queue query. Until each one answers
            // its query the port stays disconnected, so such a converter
            // reads as one disconnection, not as a connect that the next
            // poll takes back ten times a second.
            connected = CommPort->Reopen() && CommPort->InQueue() >= 0;
        }
        if (connected) {
            DoConnect(Stop);
            return;
        }
    }
}

void TPort::Execute(std::stop_token Stop) {
    while (!Stop.stop_requested()) {
        if (!PollConverters()) {
            ReconnectLoop(Stop);
            continue;
        }
        kv::Sleep(3);
        if (RxCount() < PacketLineSize) continue;
        // One wake-up per batch, and none while one is pending; the thread
        // does not wait for the main thread. With the queue full it cuts no
        // more (the bytes wait in the receive buffer) until there is room.
        if (ParseBuffer() > 0) wake_->Wake();
        WaitForRoom(Stop);
        kv::Sleep(3);
    }
}

// ---------------------------------------------------------------- TPortProto

TPortProto::TPortProto(int MaxDevices, kv::IConverterDriver* Driver, kv::IMainThread* Main)
    : TPort(MaxDevices, Driver, Main) {}

void CreatePortProto(int MaxDevices) {
    if (!PortProto) PortProto = new TPortProto(MaxDevices);
}
