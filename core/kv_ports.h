#pragma once
// Packets and their transport: the byte port over the converters, and the port
// thread that drains the converters, cuts packets out of what they receive and
// hands them to the main thread, with the blocking exchanges every command is
// built on.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/USBport.h"
#include "platform/ConverterDriver.h"
#include "platform/MainThread.h"

// One packet: code, four data bytes, bus number. On the line it is followed by
// its CRC.
using TPacket = std::array<uint8_t, 6>;
inline constexpr int PacketLineSize = 7;

using TPacketEvent = std::function<void(const TPacket&)>;
using TPortPacketEvent = std::function<void(const TPacket&, int Port)>;
using TPlainEvent = std::function<void()>;

// CRC-8/MAXIM of bytes 0..5.
uint8_t PacketCRC(const TPacket& Packet);
// CRC-8/MAXIM of any bytes.
uint8_t BytesCRC(const uint8_t* Bytes, size_t Count);
// Copies the bytes in order into the packet (at most six; the rest stays zero).
void BytesToPacket(std::initializer_list<uint8_t> Bytes, TPacket& Packet);
void BytesToPacket(std::span<const uint8_t> Bytes, TPacket& Packet);

// Bus numbers are mapped through these on the way out and in (identity).
extern std::array<uint8_t, 256> OutAddressMap;
extern std::array<uint8_t, 256> InAddressMap;

// This station's number in station messages, random 1..255, set at start.
extern uint8_t OwnStationId;

// Result codes of the transport.
inline constexpr int PortOk = 0;
inline constexpr int PortNotOpen = -1;
inline constexpr int PortWriteFailed = -2;
inline constexpr int PortNoReply = -3;

// A reply from whichever device sends it (the transport's own rule: code and CRC).
inline constexpr int AnyBus = -1;

// An abstract byte port over one or more converters. A converter keeps its
// index (its slot) for the whole run; one that is lost keeps it, not open.
class TCommonPort {
public:
    virtual ~TCommonPort() = default;
    std::atomic<bool> Connected{false};  // at least one converter is open

    // Lists the converters and opens every one that is not open; the open
    // ones are left as they are. Result: Connected.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // As Open: a reopen never closes, purges or renumbers an open converter.
    virtual bool Reopen() = 0;
    // The converters listed so far, open or not: their slots.
    virtual int ConverterCount() = 0;
    virtual int OpenCount() = 0;
    virtual bool IsOpen(int Index) = 0;
    // What the operator knows converter Index by (its path); empty outside the list.
    virtual std::string ConverterName(int Index) = 0;
    virtual int InQueue() = 0;
    // Bytes waiting in one open converter; -1 when it is not open or its query fails.
    virtual int InQueueOf(int Index) = 0;
    // Closes a converter that is gone; it keeps its slot and is retried by Reopen.
    virtual void Lose(int Index) = 0;
    // Waits at most TimeoutMs for input on any open converter, without
    // holding the converters: its index, -1 when none or when woken.
    virtual int WaitForInput(uint32_t TimeoutMs) = 0;
    // Ends the WaitForInput under way on another thread, or the next one.
    virtual void WakeWait() = 0;
    virtual int Read(uint8_t* Buf, int Count, int Index) = 0;
    virtual int ReadAny(uint8_t* Buf, int Count, int& Index) = 0;
    virtual int Write(const uint8_t* Buf, int Count, int Index) = 0;
    // Converter Index's last write did not come back as its echo.
    virtual bool EchoLost(int Index) const = 0;
    // The converters (slots) the last write did not put its bytes out on:
    // missing, refused, or not connected at all.
    virtual std::vector<int> MissedByLastWrite() const = 0;

    // Bytes a write read from converter Index that were not its echo: what
    // had arrived unread before it, and what came in ahead of the echo.
    // They belong to the packet parser.
    std::function<void(const uint8_t* Bytes, int Count, int Index)> OnStray;
    // A write to converter Index whose echo did not come back whole within
    // the echo wait: its bytes are still owed, and when they come, however
    // late, they are the station's own, not a packet from the line.
    std::function<void(const uint8_t* Bytes, int Count, int Index)> OnEchoOwed;
    // A write to converter Index came back as its echo within the wait: its
    // bytes came, whichever write of those bytes they were the echo of.
    std::function<void(const uint8_t* Bytes, int Count, int Index)> OnEchoCame;
};

// The port over the USB-RS485 converters.
class TUSBPort : public TCommonPort {
public:
    // The driver the converters use: the installed one unless given.
    explicit TUSBPort(int MaxDevices, kv::IConverterDriver* Driver = nullptr);
    ~TUSBPort() override;

    std::unique_ptr<TUSBPortFT> Converters;  // made at the first Open, kept for the run
    int32_t MaxDevices;
    // Whether Open sets DTR and clears RTS on every converter it opens.
    bool SetsModemLines = true;

    bool Open() override;
    void Close() override;
    bool Reopen() override;
    int ConverterCount() override;
    int OpenCount() override;
    bool IsOpen(int Index) override;
    std::string ConverterName(int Index) override;
    // Bytes waiting in all open converters; 0 when none is open; -1 when a query fails.
    int InQueue() override;
    int InQueueOf(int Index) override;
    void Lose(int Index) override;
    int WaitForInput(uint32_t TimeoutMs) override;
    void WakeWait() override;
    // Index -1 reads as ReadAny does.
    int Read(uint8_t* Buf, int Count, int Index) override;
    // Waits at most one read timeout for input on any open converter and
    // reads it from the first that has some (the lowest index when several
    // have), no more than it holds; Index is that converter, -1 when none
    // delivered.
    int ReadAny(uint8_t* Buf, int Count, int& Index) override;
    // The write with echo check: Count on success, -2 on failure, -1 when
    // converter Index is not open. Index -1 writes to every open converter
    // and succeeds when one of them carried the bytes.
    int Write(const uint8_t* Buf, int Count, int Index) override;
    bool EchoLost(int Index) const override;
    std::vector<int> MissedByLastWrite() const override { return missed_; }

private:
    // A write in two halves, so that several converters write at once: the
    // unread input handed over and the bytes written; then the echo read.
    bool StartWrite(const uint8_t* Buf, int Count, int Index);
    bool FinishWrite(const uint8_t* Buf, int Count, int Index);
    // Reads what waits in the converter and hands it to OnStray.
    void HandOverUnread(int Index);
    // Reads until the bytes written have come back in order, within the echo
    // wait; whatever else arrives goes to OnStray.
    bool ReadEcho(const uint8_t* Buf, int Count, int Index);
    void Stray(const uint8_t* Bytes, int Count, int Index);
    // Closes the converter when its queue query fails too: it is gone.
    bool LoseIfGone(int Index);

    kv::IConverterDriver* driver_;
    std::vector<bool> echoLost_;  // per slot
    std::vector<bool> started_;   // per slot: the write on all converters got its bytes out
    std::vector<int> missed_;     // the slots the last write did not reach
};

// Cuts packets out of Buf (Count bytes received from converter Port): a
// packet is seven bytes whose last is the CRC of the six before and whose
// code is neither 00 nor FF. Each packet found, byte 5 mapped through
// InAddressMap, goes to Queue with Port in QueuePorts; the bytes before it
// are dropped. With no packet left, only the last six bytes stay. Stops when
// MaxQueue packets are queued, keeping the rest. Returns the number queued;
// Count and the front of Buf hold what stays. Allocates nothing.
int CutPackets(uint8_t* Buf, int& Count, int32_t Port, TPacket* Queue, int32_t* QueuePorts, int MaxQueue);

// The port's I/O lock: a recursive mutex that counts each time it is let go
// of altogether, so that the port thread can wait for an exchange to end.
// lock, try_lock and unlock keep the standard's names, so that std::lock_guard and
// std::unique_lock take it.
class TIOLock {
public:
    void lock() {  // NOLINT(readability-identifier-naming)
        mutex_.lock();
        ++depth_;
    }
    bool try_lock() {  // NOLINT(readability-identifier-naming)
        if (!mutex_.try_lock()) return false;
        ++depth_;
        return true;
    }
    void unlock();  // NOLINT(readability-identifier-naming)
    // How often the lock was let go of altogether so far.
    unsigned Releases() const { return releases_.load(); }
    // Called as the holder lets go of it altogether: OnReleasing while it is
    // still held, OnRelease after, without the lock.
    std::function<void()> OnReleasing;
    std::function<void()> OnRelease;

private:
    std::recursive_mutex mutex_;
    int depth_ = 0;  // only the owner touches it
    std::atomic<unsigned> releases_{0};
};

// The transport thread with the exchanges.
//
// Threads: the main thread runs every exchange (SendPacket, Transact,
// TransactAny, Reconnect, HandOverKept) and every event handler; the port
// thread (Execute) polls the converters, retries the missing ones every
// ReconnectPause, cuts packets and asks the main thread to hand them over.
// The tty driver has a thread of its own that watches for input and hang-ups.
//
// Locks, taken in this order, none held while the main thread runs a
// hand-over for the port thread:
// - IOLock: every use of the converters: each exchange for its whole length,
//   the port thread's poll (queue queries and reads), every reopen, and the
//   slot list of CommPort (what is open, names). Recursive: a handler may
//   start an exchange. The port thread only ever tries it: while an exchange
//   holds it, the thread parses what the exchange kept and waits for its
//   release (IOLock's OnRelease wakes it). The main thread also cuts what an
//   exchange kept as it lets go (OnReleasing) and hands it over at its next
//   turn: a stop read inside a long operation never waits for the port
//   thread, which a busy machine can keep off the processor for a long time.
// - RxLock: each converter's receive buffer and owed echoes, the packet
//   queue, and the port thread's waits (threadWait_, wakeUps_). The poll
//   appends under IOLock and RxLock; the parse pass cuts under RxLock alone.
// - TUSBPortFT's lock: innermost, around the listing and each driver read
//   and write; its own small lock guards the handles the port thread waits on.
//
// The port thread waits for input in the driver without any of these locks
// (TUSBPortFT::WaitForInput), so a send never waits for that wait. The wait
// ends on input, on a converter that hangs up, and on a wake-up: a stop, a
// change of the converters, an exchange that kept bytes beside its reply.
class TPort {
public:
    static constexpr int RxBufferSize = 65536;
    // Packets cut out and not yet handed over: a ring that the port thread
    // fills and the main thread drains.
    static constexpr int QueueSize = 256;
    // Echoes still owed per converter: a converter whose echoes come late
    // owes one for every write since its last echo that came in time, however
    // many, each for at most OwedEchoMs. Bounded in time so, an echo that
    // never came cannot hide for long a packet from the line that has the
    // same bytes (another's stop with the same time).
    static constexpr uint32_t OwedEchoMs = 3000;
    // The same station message or time code from another converter within
    // this time is one packet heard on several segments (a station's
    // broadcast through segments it shares with this station): it is handed
    // over once. A broadcast goes out
    // on one converter after the other, a few ms each and up to the 50 ms
    // echo wait on a converter that gives no echo.
    static constexpr uint32_t RepeatWindowMs = 200;

    // Creates the port thread suspended; the converters stay closed. Driver and
    // Main default to the installed converter driver and main thread.
    explicit TPort(int MaxDevices, kv::IConverterDriver* Driver = nullptr, kv::IMainThread* Main = nullptr);
    virtual ~TPort();
    TPort(const TPort&) = delete;
    TPort& operator=(const TPort&) = delete;

    std::unique_ptr<TCommonPort> CommPort;
    // Puts Port in place of CommPort (closed first), its stray bytes and owed
    // echoes kept by this port as the first one's were. Before the port
    // thread starts.
    void UseCommPort(std::unique_ptr<TCommonPort> Port);
    std::mutex RxLock;
    TIOLock IOLock;
    std::atomic<bool> Listen{true};
    int32_t Timeout = 70;           // ms, each reply window
    uint32_t ReconnectPause = 100;  // ms between two reopens of the converters that are missing

    TPacketEvent OnReceive;
    TPacketEvent OnSend;
    TPortPacketEvent OnPacket;
    // Each packet handed over goes to OnReceive, OnPacket, and then every
    // listener in the order they were added, each called on its own: one
    // that throws is logged with the packet, and the others still get it.
    // Main thread only, and never from inside a listener.
    void AddPacketListener(TPortPacketEvent Listener);
    // A converter was lost (or listed and refused), and one came back:
    // raised by the port thread when the converters open change. The line is
    // disconnected (Connected false) only when none is open.
    TPlainEvent OnDisconnect;
    TPlainEvent OnConnect;
    // Converter Port's echo stopped coming back, and came back again: raised
    // once each, on the thread of the write that noticed it.
    std::function<void(int Port)> OnEchoLost;
    std::function<void(int Port)> OnEchoBack;

    // Opens the converters unless connected and starts the thread.
    bool Open();
    // At least one converter is open.
    bool Connected();
    // The converters listed so far (their slots), open or not.
    int ConverterCount();
    int OpenConverterCount();
    // Converter Index as the operator knows it, and whether it is open.
    struct TConverterState {
        std::string Name;
        bool Open = false;
    };
    std::vector<TConverterState> ConverterStates();
    std::string ConverterName(int Index);
    // Opens the converters that are missing under IOLock, new ones included;
    // the open ones stay as they are. Raises no event.
    bool Reconnect();
    void ClosePort();
    // Starts the port thread (once; later calls do nothing).
    void Resume();
    bool Running() const { return thread_.joinable(); }

    int SendPacket(const TPacket& Packet, int Port);
    // The converters (slots) the last send or exchange did not reach.
    std::vector<int> MissedByLastSend();
    // This station has started a show and sends no stop time code while it
    // runs: a stop time code from the line is from now on never taken for
    // an echo that it still owes, so that a stop is not lost to the guess
    // that it might be one.
    void ForgetOwedStopCodes();
    // ReplyBus: the bus number the reply must carry (after InAddressMap) when
    // the request addressed one device whose replies carry it; a reply with
    // the right code and CRC from another device (a late one, one answering
    // for it) is then left to the parser and the window goes on.
    int Transact(const TPacket& Packet, uint8_t ReplyCode, TPacket& Reply, int Port, int LinkTag,
                 int ReplyBus = AnyBus);
    int TransactAny(const TPacket& Packet, uint8_t ReplyCode, TPacket& Reply, int& Port, int ReplyBus = AnyBus);

    // The steps of the thread body. Tests run them on their own thread while
    // the port thread is not started, so that every wait is virtual.
    // One poll: reads what each open converter holds into its receive
    // buffer, and closes the ones whose query fails (they keep their slot);
    // reads nothing while an exchange on another thread holds them. False
    // when no converter is open.
    bool PollConverters();
    // Reopens the converters that are missing, if one is (true then), under
    // IOLock; the open ones are left as they are.
    bool RetryMissing();
    // One parse pass of the thread body: cuts packets into the queue's free
    // room; returns the packets queued.
    int ParseBuffer();
    // Raises OnReceive, OnPacket and the listeners for every queued packet, in order, until
    // the queue is empty; the port thread's hand-over runs it on the main
    // thread.
    void DispatchPackets();
    // On the main thread, between two sends: raises the packets queued or
    // kept in the receive buffer now, without waiting for the port thread's
    // hand-over, so that a stop that came in during a send is acted on
    // before the next one goes out.
    void HandOverKept();

    // Bytes received and not yet parsed, from every converter.
    int RxCount();
    // Packets cut out and not yet handed over.
    int Queued();
    // Whether a packet cut out and not yet handed over matches.
    bool AnyQueued(const std::function<bool(const TPacket&)>& Match);
    // Stray bytes that found the receive buffer full.
    unsigned long DroppedBytes() const { return dropped_.load(); }

    static void MapOutAddress(TPacket& Packet) { Packet[5] = OutAddressMap[Packet[5]]; }
    static void MapInAddress(TPacket& Packet) { Packet[5] = InAddressMap[Packet[5]]; }

protected:
    void Execute(const std::stop_token& Stop);
    void DoDisconnect(const std::stop_token& Stop);
    void DoConnect(const std::stop_token& Stop);
    // For commands that check whose reply came: one more reply window without
    // a send, and bytes handed back to the parser.
    int ReplyWindow(uint8_t ReplyCode, TPacket& Reply, int& Port, bool AnyConverter, int ReplyBus = AnyBus);
    // Hands CommPort's stray bytes and owed echoes to this port.
    void WireCommPort();
    void KeepStray(const uint8_t* Bytes, int Count, int Port);

private:
    // What one converter has received and not yet parsed, and the echoes it
    // still owes: each converter is cut apart from the others, so that a
    // packet on one is never split by another's bytes.
    struct TConverterRx {
        std::array<uint8_t, RxBufferSize> Bytes{};
        int Count = 0;
        struct TOwedEcho {
            std::array<uint8_t, PacketLineSize> Bytes{};
            uint32_t Since = 0;  // tick count of the write
        };
        std::deque<TOwedEcho> Owed;  // in the order written
    };
    // A packet handed over lately, to know it again from another converter.
    struct THandedOver {
        TPacket Packet{};
        int32_t Port = 0;
        uint32_t Tick = 0;
    };

    int WritePacket(const TPacket& Packet, int Port);
    int ExchangeWindows(const TPacket& Packet, uint8_t ReplyCode, TPacket& Reply, int& Port, int LinkTag,
                        bool AnyConverter, int ReplyBus);
    int ReadReplyWindow(uint8_t ReplyCode, TPacket& Reply, int& Port, bool AnyConverter, int ReplyBus);
    // Under RxLock.
    TConverterRx* RxOf(int Port);
    void KeepOwedEcho(const uint8_t* Bytes, int Count, int Port);
    // Removes from the converter's bytes every echo it owed that has come
    // whole, the oldest owed first, and forgets those owed too long.
    static void DropOwedEchoes(TConverterRx& Rx);
    // The bytes of a write came back in its echo wait. A converter gives its
    // bytes back in the order they were written: unless an earlier write of
    // the same bytes is owed (then they are, in order, that one's late echo,
    // and this write's is owed in its place), every echo owed from before
    // has come, or never will.
    void EchoCame(const uint8_t* Bytes, int Count, int Port);
    // The same packet came from another converter within RepeatWindowMs.
    // Main thread only.
    bool IsRepeat(const TPacket& Packet, int32_t Port);
    // Raises OnEchoLost or OnEchoBack for each converter whose echo changed.
    void RaiseEchoChanges(const std::vector<bool>& Before);
    std::vector<bool> EchoStates();
    void RaiseEvent(const TPlainEvent& Event);
    void RaisePacket(const TPacket& Packet, int32_t Port);
    // Raises OnDisconnect and OnConnect for what changed in the converters
    // open since the last time they were raised.
    void RaiseConverterChanges(const std::stop_token& Stop);
    // Under IOLock: the converters open now, one bit each, and whether any
    // listed one is not open.
    uint64_t OpenMask(bool& Missing);
    // Hands the packets cut so far over and then raises Event, in that order.
    void HandOverThen(const TPlainEvent& Event, const std::stop_token& Stop);
    // Under RxLock: cuts into the queue's free room; takes the oldest packet.
    int CutIntoQueue();
    bool TakeQueued(TPacket& Packet, int32_t& Port);
    // The port thread with a full queue: waits until the main thread has
    // drained half of it, or a stop.
    void WaitForRoom(const std::stop_token& Stop);
    // The port thread between two polls: waits for input, for an exchange to
    // let the converters go, for the next retry of a missing converter, or a
    // stop, whichever comes first.
    void WaitForWork(const std::stop_token& Stop, bool Polled, bool Missing, uint32_t NextRetryMs, unsigned WakeUps);
    // Ends the port thread's wait at once.
    void WakeThread();
    // Ends its wait for the converters' release, not its wait for input.
    void EndWaitForRelease();

    kv::IMainThread& main_;
    std::vector<TConverterRx> rx_;  // one per converter slot, made at construction
    // The queue, under RxLock: queueCount_ packets from queueHead_ on, wrapping.
    std::array<TPacket, QueueSize> queue_{};
    std::array<int32_t, QueueSize> queuePorts_{};
    int queueHead_ = 0;
    int queueCount_ = 0;
    bool roomWanted_ = false;                  // the port thread waits for room
    std::deque<THandedOver> handedOver_;       // main thread: the last RepeatWindowMs
    std::vector<TPortPacketEvent> listeners_;  // main thread
    unsigned wakeUps_ = 0;                     // under RxLock: WakeThread calls so far
    std::atomic<std::thread::id> portThread_{};
    bool strayKept_ = false;                // under IOLock: the exchange kept bytes beside its reply
    std::atomic<bool> handOverDue_{false};  // the main thread cut packets as it let go of IOLock
    // The last hold left the port thread something to look at (kept bytes,
    // converters opened or lost); what was open as IOLock was last let go of
    // (under IOLock).
    std::atomic<bool> threadLookDue_{false};
    uint64_t releasedOpen_ = 0;
    int releasedCount_ = 0;
    // The converters open when OnDisconnect or OnConnect was last raised, or
    // when Reconnect opened them (under IOLock).
    uint64_t raisedOpen_ = 0;
    int raisedCount_ = 0;
    // The port thread's waits: for room in the queue, for an exchange to end,
    // the pause before a retry (all under RxLock).
    std::condition_variable_any threadWait_;
    std::atomic<unsigned long> dropped_{0};
    std::unique_ptr<kv::IMainThreadWake> wake_;  // runs DispatchPackets on the main thread
    std::jthread thread_;                        // last: stopped first
};

// A port with the command set.
// Raises the port's reply window for one operation and puts the old one back
// on every path out of it.
class TTimeoutGuard {
public:
    TTimeoutGuard(TPort& Port, int32_t Ms) : port_(Port), old_(Port.Timeout) { Port.Timeout = Ms; }
    ~TTimeoutGuard() { port_.Timeout = old_; }
    TTimeoutGuard(const TTimeoutGuard&) = delete;
    TTimeoutGuard& operator=(const TTimeoutGuard&) = delete;

private:
    TPort& port_;
    int32_t old_;
};

class TPortProto : public TPort {
public:
    explicit TPortProto(int MaxDevices, kv::IConverterDriver* Driver = nullptr, kv::IMainThread* Main = nullptr);

    // The command set. Each returns the result code: 0, -1 (port not open, a
    // reply whose content does not match, a value the packet cannot carry), -2
    // (write, echo, cut or corrupt reply), -3 (no reply). Out-values are set
    // only on success unless a command presets them.

    // Identity and status.
    int ReadVersion(int Number, int& Version, int Port, int LinkTag);
    int ReadClock(int Number, int& Clock, uint8_t& Model, int Port, int LinkTag);
    int ReadChannelCount(int Number, int& Count, int Port, int LinkTag);
    int Ping(int Number, int Port);
    // LinkTag is an output: the tag of the trailer, -1 without one.
    int Identify(int Number, int& Count, int Port, int& LinkTag);
    int ReadVoltages(int Number, double& OutputVoltage, double& SupplyVoltage, uint8_t& Mode, int Port, int LinkTag);
    int ReadVoltagesHV(int Number, double& OutputVoltage, double& SupplyVoltage, uint8_t& Mode, int Port, int LinkTag);
    int ReadTemperature(int Number, double& Temperature, int Port, int LinkTag);

    // Channels, firing and modes.
    int MeasureChannel(int Number, int Channel, double& Value, int Port, int LinkTag);
    int FireChannel(int Number, int Channel, int Port, int LinkTag);
    int FireWithCharge(int Number, int Channel, int Voltage, int Port, int LinkTag);
    int Charge(int Number, int Voltage, int Port, int LinkTag);
    int SetMode(int Number, uint8_t TestMode, uint8_t ForcingOff, int Port, int LinkTag);
    int StopHV(int Number, int Port, int LinkTag);

    // Registers and motor.
    int ChangeNumber(int Number, uint8_t NewNumber, int Port, int LinkTag);
    int WriteEnergy(int Number, uint8_t Energy, int Port, int LinkTag);
    int ReadEnergy(int Number, int& Energy, int Port, int LinkTag);
    int MotorRotateLeft(int Number, uint8_t Speed, uint8_t Duration, int Port, int LinkTag);
    int MotorRotateRight(int Number, uint8_t Speed, uint8_t Duration, int Port, int LinkTag);
    int MotorLeft(int Number, uint8_t Speed, int Port, int LinkTag);
    int MotorRight(int Number, uint8_t Speed, int Port, int LinkTag);
    int MotorCenter(int Number, uint8_t Speed, int Port, int LinkTag);

    // Time code and station messages, on every converter.
    int SendRunTimeCode(int TimeMs);
    int SendStopTimeCode(int TimeMs);
    int SendStarted(int TimeMs);
    int SendStopped(int TimeMs);
    // Asks station StationId; on success StationId := the answering station.
    int QueryStation(int& StationId, int& PeerVersion, int Port);

    // Cue records, erase and black box.
    int WriteChannelTime(int Number, int Channel, int TimeMs, int Port, int LinkTag);
    int WriteCue(int Number, int Channel, int TimeMs, int Port, int LinkTag);
    int WriteCueFine(int Number, int Channel, int TimeMs, int Port, int LinkTag);
    int WriteMotorCue(int Number, int TimeMs, int Kind, int Param1, int Param2, int Port, int LinkTag);
    int ReadChannelTime(int Number, int Channel, int& TimeMs, int Port, int LinkTag);
    int ReadCue(int Number, int Index, int& Channel, int& TimeMs, int Port, int LinkTag);
    int ReadCueFine(int Number, int Index, int& Channel, int& TimeMs, int Port, int LinkTag);
    int ReadMotorCue(int Number, int Index, int& TimeMs, int& Kind, int& Param1, int& Param2, int Port, int LinkTag);
    int WriteRemoteCue(int Console, int Channel, int TimeMs, int Port, int LinkTag);
    // IndexChannel: the record index goes in, the channel comes out.
    int ReadRemoteCue(int& IndexChannel, int& Console, int& TimeMs, int Port, int LinkTag);
    int ClearMemory(int Number, int Port, int LinkTag);
    int ClearMemoryFast(int Number, int Port, int LinkTag);
    int ReadBlackBoxAddress(int Number, int& Address, int Port, int LinkTag);
    int ReadBlackBoxQuad(int Number, int Page, uint8_t& Byte1, uint8_t& Byte2, uint8_t& Byte3, uint8_t& Byte4, int Port,
                         int LinkTag);

private:
    // Transact expecting the reply from the device the request addresses.
    int Ask(const TPacket& Request, uint8_t ReplyCode, TPacket& Reply, int Port, int LinkTag);
    // The fire and mode packets: once, or three times with a link tag.
    int SendRepeated(const TPacket& Packet, int Port, int LinkTag);
    // A cue record sent once without a reply, then the 70 ms pause.
    int WriteUnanswered(const char* Command, const std::optional<TPacket>& Request, int Number, int Channel, int TimeMs,
                        int Port);
    // A cue record exchange whose reply must echo bytes 1..4.
    int WriteEchoed(const TPacket& Packet, int Port, int LinkTag);
    int ReadRecordReply(int Number, int Record, TPacket& Reply, int Port, int LinkTag);
    int ReadVoltagesScaled(int Number, double OutputScale, double& OutputVoltage, double& SupplyVoltage, uint8_t& Mode,
                           int Port, int LinkTag);
    int ReadCueAny(int Number, int Index, bool Fine, int& Channel, int& TimeMs, int Port, int LinkTag);
};

extern TPortProto* PortProto;
// Creates PortProto once for up to MaxDevices converters.
void CreatePortProto(int MaxDevices);
