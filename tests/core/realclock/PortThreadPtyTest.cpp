// The real port thread over a pseudo-terminal through the tty driver. The
// scripted peer on the master side echoes what it reads, as the RS485 line
// does, and answers requests; closing it is an unplug.
//
// Pty numbers are shared by every process on the machine and handed out
// again as soon as one is free, so another program whose converter path
// still names a freed /dev/pts/N (a station left running after its line
// simulator, another test) opens and locks the pty this test just made. The
// peer therefore holds its own lock on the pty from the moment it exists and
// lets go of it only as the port opens it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "core/kv_ports.h"
#include "platform/AudioOutput.h"
#include "platform/Timer.h"
#include "platform/TtyConverterDriver.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimDevices.h"
#include "sim/SimLateEcho.h"
#include "sim/SimLine.h"
#include "tests/HeldTimer.h"
#include "tests/PtyPair.h"
#include "tests/TtyDriverDecorator.h"
#include "utils/Logs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TPacket Pkt(std::initializer_list<uint8_t> Bytes) { return kv::SimPacket(Bytes); }
std::vector<uint8_t> Frame(const TPacket& p) { return kv::SimFrame(p); }

// Locks the slave of a new pty at once, before another program can take it;
// returns the slave's path.
std::string ReserveSlave(const kv_test::TPtyPair& Pty, int& Reservation) {
    Reservation = ::open(Pty.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Reservation < 0 || ::flock(Reservation, LOCK_EX | LOCK_NB) != 0)
        ADD_FAILURE() << Pty.Slave << " was taken by another program as soon as it existed";
    return Pty.Slave;
}

const TPacket Request = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket Answer = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x01});
const TPacket Announce = Pkt({0x55, 0x01, 0x02, 0x03, 0x04, 0x07});

// The line and a device behind the pty master.
class TPtyPeer {
public:
    TPtyPeer() {
        Slave = ReserveSlave(pty_, reservation_);
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~TPtyPeer() {
        Unplug();
        if (reservation_ >= 0) ::close(reservation_);
    }
    // The descriptor holding the lock, for the one who lets go of it.
    int TakeReservation() { return std::exchange(reservation_, -1); }
    void Unplug() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        pty_.Close();
    }
    void Send(const std::vector<uint8_t>& Bytes) {
        std::lock_guard guard(mutex_);
        outbox_.insert(outbox_.end(), Bytes.begin(), Bytes.end());
    }
    // Bytes another device sends while this one thinks about the next
    // request: they come inside that exchange, before its answer.
    void SendDuringNextRequest(const std::vector<uint8_t>& Bytes) {
        std::lock_guard guard(mutex_);
        meanwhile_.insert(meanwhile_.end(), Bytes.begin(), Bytes.end());
    }
    std::string Slave;
    std::atomic<int> Requests{0};

private:
    void Run(std::stop_token stop) {
        std::vector<uint8_t> heard;
        while (!stop.stop_requested()) {
            pollfd p{pty_.Master, POLLIN, 0};
            ::poll(&p, 1, 1);
            uint8_t buf[256];
            const ssize_t n = ::read(pty_.Master, buf, sizeof buf);
            if (n > 0) {
                Write(buf, static_cast<size_t>(n));  // the echo
                heard.insert(heard.end(), buf, buf + n);
                while (heard.size() >= 7) {
                    TPacket p;
                    std::copy_n(heard.begin(), 6, p.begin());
                    if (p == Request && heard[6] == PacketCRC(p)) {
                        ++Requests;
                        heard.erase(heard.begin(), heard.begin() + 7);
                        std::vector<uint8_t> meanwhile;
                        {
                            std::lock_guard guard(mutex_);
                            meanwhile.swap(meanwhile_);
                        }
                        if (!meanwhile.empty()) Write(meanwhile.data(), meanwhile.size());
                        std::this_thread::sleep_for(milliseconds(3));  // the device thinks
                        const auto f = Frame(Answer);
                        Write(f.data(), f.size());
                    } else {
                        heard.erase(heard.begin());
                    }
                }
            }
            std::vector<uint8_t> out;
            {
                std::lock_guard guard(mutex_);
                out.swap(outbox_);
            }
            if (!out.empty()) Write(out.data(), out.size());
        }
    }
    void Write(const uint8_t* Bytes, size_t Count) {
        while (Count > 0) {
            const ssize_t n = ::write(pty_.Master, Bytes, Count);
            if (n <= 0) return;
            Bytes += n;
            Count -= static_cast<size_t>(n);
        }
    }
    kv_test::TPtyPair pty_;
    int reservation_ = -1;
    std::mutex mutex_;
    std::vector<uint8_t> outbox_;
    std::vector<uint8_t> meanwhile_;
    std::jthread thread_;
};

// The tty driver, letting go of the plugged peer's lock just before it opens
// the pty: no other program can slip in between.
class TReservedPtyDriver final : public TTtyDriverDecorator {
public:
    std::atomic<int> Reservation{-1};
    ~TReservedPtyDriver() override { Release(); }
    void Release() {
        if (const int fd = Reservation.exchange(-1); fd >= 0) ::close(fd);
    }
    int Open(uint32_t Index, kv::TConverterHandle& Handle) override {
        Release();
        ++Opens;
        return TTtyDriverDecorator::Open(Index, Handle);
    }
    int Purge(kv::TConverterHandle Handle, uint32_t Mask) override {
        if (Mask & kv::PurgeRx) ++RxPurges;
        return TTtyDriverDecorator::Purge(Handle, Mask);
    }
    int Write(kv::TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) override {
        if (Count > 0 && Buf[0] == FireCode) ++FireWrites;
        return TTtyDriverDecorator::Write(Handle, Buf, Count, Written);
    }
    void WakeWait() override {
        ++Wakes;
        TTtyDriverDecorator::WakeWait();
    }
    static constexpr uint8_t FireCode = 0x84;
    std::atomic<int> Opens{0};
    std::atomic<int> RxPurges{0};
    std::atomic<int> FireWrites{0};
    std::atomic<int> Wakes{0};  // the port's wake-ups of the wait for input
};

class TtyPortThread : public ::testing::Test {
protected:
    TtyPortThread() {
        char name[] = "/tmp/kv_pty_XXXXXX";
        dir_ = ::mkdtemp(name);
        link_ = dir_ / "converter";
        ::setenv("KV_CONVERTERS", link_.c_str(), 1);
        // The driver tells of the converter busy at each replug: no log
        // file beside the tests, nothing on their output.
        LogDisabled = true;
        kv::SetDebugOutputSink([](const std::string&) {});
    }
    ~TtyPortThread() override {
        port.reset();
        kv::SetDebugOutputSink(nullptr);
        LogDisabled = false;
        ::unsetenv("KV_CONVERTERS");
        fs::remove_all(dir_);
    }
    // Points the converter path at the peer's pty, as plugging it in.
    template <class TPeer>
    void Plug(TPeer& Peer) {
        HandOverReservation(Peer);
        PointLinkAt(Peer);
    }
    // Pulls the converter out: the peer hangs up and its path goes, as a
    // device node does. A path left naming the freed pty would let the
    // port's retries take the next pty of that number before its peer can.
    template <class TPeer>
    void Unplug(TPeer& Peer) {
        std::error_code ec;
        fs::remove(link_, ec);
        Peer.Unplug();
    }
    // The converter shows up while the peer still holds it: listed, but no
    // open succeeds until the peer lets go.
    void PlugListedFirst(TPtyPeer& Peer) { PointLinkAt(Peer); }
    template <class TPeer>
    void HandOverReservation(TPeer& Peer) {
        if (const int fd = driver.Reservation.exchange(Peer.TakeReservation()); fd >= 0) ::close(fd);
    }
    template <class TPeer>
    void PointLinkAt(TPeer& Peer) {
        std::error_code ec;
        fs::remove(link_, ec);
        fs::create_symlink(Peer.Slave, link_);
    }
    template <class Pred>
    bool PumpUntil(Pred Done, steady_clock::duration Limit = seconds(5)) {
        const auto deadline = steady_clock::now() + Limit;
        while (!Done()) {
            if (steady_clock::now() > deadline) return false;
            main.PumpFor(5);
        }
        return true;
    }
    void MakePort() {
        port = std::make_unique<TPortProto>(16, &driver, &main);
        port->OnPacket = [this](const TPacket& p, int) { packets.push_back(p); };
        port->OnDisconnect = [this] { ++disconnects; };
        port->OnConnect = [this] { ++connects; };
    }

    fs::path dir_, link_;
    TReservedPtyDriver driver;
    kv::TPumpedMainThread main;
    std::unique_ptr<TPortProto> port;
    std::vector<TPacket> packets;
    int disconnects = 0, connects = 0;
};

TEST_F(TtyPortThread, PacketsCrossTheTtyLayerAndAnUnplugReconnects) {
    auto peer = std::make_unique<TPtyPeer>();
    Plug(*peer);
    MakePort();
    ASSERT_TRUE(port->Open());

    peer->Send(Frame(Announce));
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 1; }));
    EXPECT_EQ(packets[0], Announce);

    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    EXPECT_EQ(reply, Answer);
    EXPECT_EQ(port->SendPacket(Announce, -1), PortOk);

    Unplug(*peer);
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortNotOpen);  // nothing to write to

    auto replacement = std::make_unique<TPtyPeer>();
    Plug(*replacement);
    ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    replacement->Send(Frame(Announce));
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 2; }));
    EXPECT_EQ(replacement->Requests, 1);
}

TEST_F(TtyPortThread, ExchangesFollowOneAnotherOverAPty) {
    auto peer = std::make_unique<TPtyPeer>();
    Plug(*peer);
    MakePort();
    ASSERT_TRUE(port->Open());
    // Each reply is the one to its own request: nothing of an exchange is
    // left over for the next. How fast they go is port_bench's figure.
    for (int i = 0; i < 5; ++i) {
        TPacket reply{};
        ASSERT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk) << "exchange " << i;
        EXPECT_EQ(reply, Answer) << "exchange " << i;
    }
    EXPECT_EQ(peer->Requests, 5);
}

// A segment of a real-time simulated line behind the pty master: what the
// port writes goes on the line, everything on the line comes back, the port's
// own bytes as the echo unless the converter fault says otherwise. It holds
// its own lock on the pty until the port opens it, as TPtyPeer does.
class TPtyLine final : public kv::ISimEndpoint {
public:
    TPtyLine(kv::TSimLine& Line, int Segment) : line_(Line) {
        Slave = ReserveSlave(pty_, reservation_);
        Id = Line.Attach(Segment, *this, "station");
        reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
        runner_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) line_.Run(2000);
        });
    }
    ~TPtyLine() override {
        reader_ = {};
        runner_ = {};
        line_.Detach(Id);
        pty_.Close();
        if (reservation_ >= 0) ::close(reservation_);
    }
    int TakeReservation() { return std::exchange(reservation_, -1); }
    void OnByte(kv::TSimLine&, uint8_t Byte, uint64_t, int Sender) override {
        if (Sender == Id && !echoPlan_.empty()) {
            const bool lost = echoPlan_.front();
            echoPlan_.pop_front();
            if (lost) return;
        }
        [[maybe_unused]] const ssize_t n = ::write(pty_.Master, &Byte, 1);
    }

    std::string Slave;
    int Id = 0;
    std::atomic<bool> NoEcho{false};
    std::atomic<int> ShortEcho{0};  // bytes missing at the end of each write's echo

private:
    void Read(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{pty_.Master, POLLIN, 0};
            if (::poll(&p, 1, 1) <= 0) continue;
            uint8_t buf[256];
            const ssize_t n = ::read(pty_.Master, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard guard(line_.Mutex());
            for (ssize_t i = 0; i < n; ++i) echoPlan_.push_back(NoEcho || i >= n - ShortEcho);
            line_.TransmitNow(Id, std::vector<uint8_t>(buf, buf + n));
        }
    }
    kv::TSimLine& line_;
    kv_test::TPtyPair pty_;
    int reservation_ = -1;
    std::deque<bool> echoPlan_;  // under the line's lock
    std::jthread reader_, runner_;
};

struct TLineFault {
    const char* Name;
    std::vector<uint8_t> Before;  // on the line just ahead of the stop
    bool NoEcho;
    int ShortEcho;
};

class TtyPortThreadStops : public TtyPortThread, public ::testing::WithParamInterface<TLineFault> {};

// A stop time code from a remote control at a random moment of a show, on the
// real port thread over a pty, with a fault on the line: every stop is acted
// on, and once it is, nothing more is fired. How soon it is acted on is
// stop_latency_bench's figure.
TEST_P(TtyPortThreadStops, EveryStopIsActedOnWithALineFault) {
    using Clock = std::chrono::steady_clock;
    kv::SetTimerFactory([] { return std::make_unique<THeldTimer>(); });
    kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
    LogDisabled = true;
    kv::SetDebugOutputSink([](const std::string&) {});
    {
        kv::TSimLine line;
        const int segment = line.AddSegment();
        kv::TSimConsole console(line, segment, 5, kv::TSimConsoleKind::Ordinary, 0x268, 64);
        kv::TScriptedEndpoint remote(line, segment, "remote control");
        TPtyLine pty(line, segment);
        Plug(pty);
        MakePort();
        TControls controls(*port);
        TExtPlayer player(*port, controls);
        TProjectList scenario;
        for (int i = 0; i < 20; ++i) {
            TProjectItem cue;
            cue.Time = 100 + 50 * i;
            cue.Console = 5;
            cue.Channel = i;
            scenario.Add(cue);
        }
        player.Scenario = &scenario;
        int remoteStops = 0;
        int firesWhenStopped = 0;
        player.OnRemoteStop = [&] {
            ++remoteStops;
            firesWhenStopped = driver.FireWrites;
        };
        port->OnPacket = [&](const TPacket& Packet, int From) {
            controls.HandlePacket(Packet, From);
            player.HandlePacket(Packet);
        };
        ASSERT_TRUE(port->Open());
        ASSERT_NE(controls.AddDevice(5, 0), nullptr);
        pty.NoEcho = GetParam().NoEcho;
        pty.ShortEcho = GetParam().ShortEcho;

        std::mt19937 random(7);
        for (int stop = 0; stop < 3; ++stop) {
            SCOPED_TRACE(stop);
            line.ClearFrames();
            const auto stopAt =
                Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 900)(random));
            bool sent = false;
            player.Play(0);
            auto nextTick = Clock::now();
            const auto giveUp = Clock::now() + std::chrono::seconds(4);
            while (player.IsRunning() && Clock::now() < giveUp) {
                if (!sent && Clock::now() >= stopAt) {
                    std::vector<uint8_t> bytes = GetParam().Before;
                    const auto frame = Frame(Pkt({0x90, 0, 4, 0, 0, 0}));
                    bytes.insert(bytes.end(), frame.begin(), frame.end());
                    remote.Send(bytes);
                    sent = true;
                }
                if (Clock::now() >= nextTick) {
                    player.TimerTick();
                    nextTick += std::chrono::milliseconds(TCommonPlayer::TimerInterval);
                }
                main.PumpFor(1);
            }
            ASSERT_TRUE(sent) << "the show ended before the stop";
            EXPECT_FALSE(player.IsRunning());
            EXPECT_EQ(remoteStops, stop + 1) << "the show ended by itself, not by the stop";
            EXPECT_EQ(driver.FireWrites, firesWhenStopped) << "a fire after the stop was acted on";
            int fires = 0;
            for (const kv::TSimFrame& frame : line.Frames())
                if (frame.Sender == pty.Id && frame.Bytes[0] == TReservedPtyDriver::FireCode) ++fires;
            EXPECT_GT(fires, 0) << "the show fired nothing before the stop";
        }
        port.reset();
    }
    kv::SetDebugOutputSink(nullptr);
    kv::SetAudioOutputFactory(nullptr);
    kv::SetTimerFactory(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, TtyPortThreadStops,
                         ::testing::Values(TLineFault{"Clean", {}, false, 0},
                                           TLineFault{"Garbage", {0x00, 0x13, 0xFF, 0x90, 0x77}, false, 0},
                                           TLineFault{"CrcError", {0x90, 0, 4, 0, 0, 0, 0x5A}, false, 0},
                                           TLineFault{"LateReply", {0x7C, 0, 0, 0, 120, 5, 0xA0}, false, 0},
                                           TLineFault{"NoEcho", {}, true, 0}, TLineFault{"ShortEcho", {}, false, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The station's own stop time code echoed late by its converter, through
// the tty driver and the real port thread, while the station polls its
// console every 250 ms (each poll owing its echo too): no stop from the line
// is heard and one stop code goes out; a real stop in the same moment, with
// another time, is acted on.
TEST_F(TtyPortThread, ALateEchoOfTheStationsOwnStopIsNoStopFromTheLine) {
    kv::SetTimerFactory([] { return std::make_unique<THeldTimer>(); });
    kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
    for (uint64_t lateMs : {60, 200, 2000, 2500}) {
        SCOPED_TRACE(lateMs);
        kv::TSimLine line;
        const int segment = line.AddSegment();
        kv::TSimConsole console(line, segment, 5, kv::TSimConsoleKind::Ordinary, 0x268, 64);
        kv::TScriptedEndpoint remote(line, segment, "remote control");
        TPtyLine pty(line, segment);
        pty.NoEcho = true;
        kv::TSimLateEcho late(line, segment, pty.Id, lateMs * 1000);
        Plug(pty);
        MakePort();
        TControls controls(*port);
        TExtPlayer player(*port, controls);
        TProjectList scenario;
        player.Scenario = &scenario;
        int remoteStops = 0;
        player.OnRemoteStop = [&] { ++remoteStops; };
        port->OnPacket = [&](const TPacket& Packet, int From) {
            controls.HandlePacket(Packet, From);
            player.HandlePacket(Packet);
        };
        ASSERT_TRUE(port->Open());
        TCommonDevice* device = controls.AddDevice(5, 0);
        ASSERT_NE(device, nullptr);
        player.Play(0);
        line.ClearFrames();
        player.Stop(TSoundOnStop::KeepPlaying);
        // The main thread's hand-overs, for Ms of real time.
        const auto serve = [&](uint64_t Ms) {
            const auto until = steady_clock::now() + std::chrono::milliseconds(Ms);
            while (steady_clock::now() < until) main.PumpFor(5);
        };
        for (uint64_t waited = 0; waited < lateMs + 400; waited += 250) {
            device->ReadStatus();
            serve(250);
        }
        EXPECT_EQ(remoteStops, 0);
        size_t ownStops = 0;
        for (const kv::TSimFrame& frame : line.Frames())
            ownStops += frame.Sender == pty.Id && frame.Bytes[0] == 0x90 && frame.Bytes[3] == 0;
        EXPECT_EQ(ownStops, 1u);

        // Stopped and echoed late again, with the remote control's stop
        // arriving as the echo does.
        player.Play(0);
        player.Stop(TSoundOnStop::KeepPlaying);
        serve(lateMs - 5);
        remote.Send(Frame(Pkt({0x90, 0x10, 0x92, 0, 0, 0})));
        EXPECT_TRUE(PumpUntil([&] { return remoteStops == 1; }));
        port.reset();
    }
    kv::SetAudioOutputFactory(nullptr);
    kv::SetTimerFactory(nullptr);
}

// A converter that is listed but cannot be opened is one disconnection until
// it opens, not a connect that every next poll takes back.
TEST_F(TtyPortThread, AListedConverterThatDoesNotOpenStaysOneDisconnection) {
    auto peer = std::make_unique<TPtyPeer>();
    PlugListedFirst(*peer);
    MakePort();
    port->ReconnectPause = 5;
    port->Open();
    ASSERT_TRUE(PumpUntil([&] { return driver.Opens >= 10; }));
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(connects, 0);

    HandOverReservation(*peer);
    ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    EXPECT_EQ(disconnects, 1);
}

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Unplug and replug, with the new converter listed a moment before it can be
// opened: every cycle is one disconnection and one connection, after which
// the port works; nothing piles up.
TEST_F(TtyPortThread, ThousandReplugsEachReconnectAndLeaveNothingBehind) {
    auto peer = std::make_unique<TPtyPeer>();
    Plug(*peer);
    MakePort();
    port->ReconnectPause = 1;  // many reopens, each a chance to catch the converter half plugged
    // The peer's thread may answer late on a loaded machine: the cycles are
    // about reconnecting, not about the reply window.
    const TTimeoutGuard patientReplies(*port, 1000);
    // Nor about the echo wait, which a peer woken late misses: the port works
    // again when one of a few exchanges goes through.
    const auto exchangeGoesThrough = [&] {
        TPacket reply{};
        int result = PortWriteFailed;
        for (int attempt = 0; attempt < 3 && result != PortOk; ++attempt)
            result = port->Transact(Request, 0x81, reply, 0, -1);
        return result;
    };
    ASSERT_TRUE(port->Open());
    constexpr int Cycles = 1000, WarmUp = 50;
    int descriptors = 0;
    size_t heap = 0;
    for (int cycle = 1; cycle <= Cycles; ++cycle) {
        if (cycle == WarmUp) {
            descriptors = OpenDescriptors();
            heap = ::mallinfo2().uordblks;
        }
        Unplug(*peer);
        ASSERT_TRUE(PumpUntil([&] { return disconnects == cycle; })) << "cycle " << cycle;
        peer = std::make_unique<TPtyPeer>();
        PlugListedFirst(*peer);
        const int opens = driver.Opens;
        ASSERT_TRUE(PumpUntil([&] { return driver.Opens >= opens + cycle % 3; })) << "cycle " << cycle;
        HandOverReservation(*peer);
        ASSERT_TRUE(PumpUntil([&] { return connects == cycle; })) << "cycle " << cycle;
        ASSERT_EQ(exchangeGoesThrough(), PortOk) << "cycle " << cycle;
        ASSERT_EQ(disconnects, cycle) << "cycle " << cycle;
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // Allocator slack, not a leak: a lost converter list per cycle would be 1000 times more.
    EXPECT_LT(::mallinfo2().uordblks, heap + 64 * 1024);
}

// A long operation runs one exchange after the other on the main thread and
// lets it handle events after each. A packet that arrives inside one of them
// (an emergency stop) reaches OnPacket right after that exchange, not after
// the whole operation, and without waiting for the port thread: a busy
// machine can leave that thread unrun for dozens of exchanges.
TEST_F(TtyPortThread, APacketInsideAnOperationIsHandedOverAfterItsExchange) {
    auto peer = std::make_unique<TPtyPeer>();
    Plug(*peer);
    MakePort();
    ASSERT_TRUE(port->Open());
    const TPacket stop = Pkt({0x90, 0x00, 0x00, 0x00, 0x00, 0x00});
    // A few stops, each 20 exchanges into a run of them. The peer sends it
    // before that exchange's reply, so the exchange has read it by its end.
    for (int round = 1; round <= 5; ++round) {
        constexpr int StopAt = 20;
        for (int i = 0; i <= StopAt; ++i) {
            if (i == StopAt) peer->SendDuringNextRequest(Frame(stop));
            TPacket reply{};
            ASSERT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk) << "exchange " << i;
            while (main.Pump()) {}
        }
        ASSERT_EQ(packets.size(), static_cast<size_t>(round)) << "round " << round;
        EXPECT_EQ(packets.back(), stop);
    }
}

}  // namespace

namespace {

// Four converters on four pseudo-terminals, as KV_CONVERTERS names them.
class TtyPortThreadFour : public TtyPortThread {
protected:
    static constexpr int Count = 4;
    TtyPortThreadFour() {
        std::string list;
        for (int i = 0; i < Count; ++i) {
            links_[i] = dir_ / ("converter" + std::to_string(i));
            list += (i ? ":" : "") + links_[i].string();
        }
        ::setenv("KV_CONVERTERS", list.c_str(), 1);
        for (auto& peer : peers_) peer = std::make_unique<TPtyPeer>();
    }
    void Point(int i) {
        std::error_code ec;
        fs::remove(links_[i], ec);
        fs::create_symlink(peers_[i]->Slave, links_[i]);
    }
    // Plugged and free to open: the peer lets go of its lock.
    void PlugFree(int i) {
        Point(i);
        if (const int fd = peers_[i]->TakeReservation(); fd >= 0) ::close(fd);
    }
    void UnplugPeer(int i) {
        std::error_code ec;
        fs::remove(links_[i], ec);
        peers_[i]->Unplug();
    }
    // Sends Packet from peer i and pumps until it has reached OnPacket: the
    // time it took, or -1.
    long Delivered(int i, const TPacket& Packet) {
        const size_t before = packets.size();
        const auto sent = steady_clock::now();
        peers_[i]->Send(Frame(Packet));
        if (!PumpUntil([&] { return packets.size() > before; }, seconds(2))) return -1;
        return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - sent).count());
    }
    std::array<fs::path, Count> links_;
    std::array<std::unique_ptr<TPtyPeer>, Count> peers_;
};

TPacket StopCode(int Time) { return Pkt({0x90, uint8_t(Time >> 16), uint8_t(Time >> 8), 0, uint8_t(Time), 0}); }

// Converter 2 listed but held by another program: the other three open and
// stay open, every stop on converter 1 is heard, and the retries reopen only
// the busy one, purging nothing on the others. How soon the stops are heard
// is converter_fault_bench's figure.
TEST_F(TtyPortThreadFour, ABusyConverterNeverCostsTheOthersAStop) {
    for (int i : {0, 2, 3}) PlugFree(i);
    Point(1);  // listed, still locked by its holder
    MakePort();
    ASSERT_TRUE(port->Open());
    EXPECT_EQ(port->OpenConverterCount(), 3);
    const int purges = driver.RxPurges, opens = driver.Opens;
    for (int stop = 0; stop < 10; ++stop) {
        EXPECT_GE(Delivered(0, StopCode(stop)), 0) << "stop " << stop;
        EXPECT_EQ(packets.back(), StopCode(stop));
        std::this_thread::sleep_for(milliseconds(37));  // across the retries
    }
    EXPECT_EQ(driver.RxPurges, purges);
    EXPECT_GT(driver.Opens, opens);  // the busy one was retried
    EXPECT_EQ(port->OpenConverterCount(), 3);
    EXPECT_EQ(disconnects, 0);  // refused from the start: the station shows that from its first look
}

// The port thread waits for input in the driver. An exchange that reads only
// its echo and reply leaves that wait alone: input that comes meanwhile ends
// it by itself. One that kept bytes beside its reply, and a reopen that adds
// a converter to wait on, end it, so that the thread looks at once.
TEST_F(TtyPortThreadFour, OnlyAHoldThatLeavesTheThreadWorkWakesIt) {
    PlugFree(0);
    Point(1);  // listed, still held by another program
    MakePort();
    port->ReconnectPause = 3'600'000;  // no retries of the thread's own: the reopen below is the only one
    ASSERT_TRUE(port->Open());
    ASSERT_EQ(port->OpenConverterCount(), 1);
    TPacket reply{};
    const int woken = driver.Wakes;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk) << "exchange " << i;
    EXPECT_EQ(driver.Wakes, woken);

    peers_[0]->SendDuringNextRequest(Frame(StopCode(1)));
    ASSERT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    EXPECT_GT(driver.Wakes, woken);
    ASSERT_TRUE(PumpUntil([&] { return !packets.empty(); }));
    EXPECT_EQ(packets.back(), StopCode(1));

    const int beforeReopen = driver.Wakes;
    if (const int fd = peers_[1]->TakeReservation(); fd >= 0) ::close(fd);
    ASSERT_TRUE(port->Reconnect());
    ASSERT_EQ(port->OpenConverterCount(), 2);
    EXPECT_GT(driver.Wakes, beforeReopen);
    EXPECT_GE(Delivered(1, Announce), 0);
    EXPECT_EQ(packets.back(), Announce);
}

// One of four unplugged: each other converter's packets still come in with
// its number, and a send to the lost one fails; plugged back, it is open in
// its old slot within a second and reached.
TEST_F(TtyPortThreadFour, AnUnpluggedConverterComesBackIntoItsSlot) {
    for (int i = 0; i < Count; ++i) PlugFree(i);
    MakePort();
    ASSERT_TRUE(port->Open());
    ASSERT_EQ(port->OpenConverterCount(), Count);
    UnplugPeer(2);
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    for (int i : {0, 1, 3}) {
        EXPECT_GE(Delivered(i, Announce), 0) << "converter " << i;
        TPacket reply{};
        EXPECT_EQ(port->Transact(Request, 0x81, reply, i, -1), PortOk) << "converter " << i;
    }
    std::set<int> from;
    port->OnPacket = [&](const TPacket& p, int Port) {
        packets.push_back(p);
        from.insert(Port);
    };
    for (int i : {0, 1, 3}) EXPECT_GE(Delivered(i, Announce), 0);
    EXPECT_EQ(from, (std::set<int>{0, 1, 3}));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 2, -1), PortNotOpen);

    peers_[2] = std::make_unique<TPtyPeer>();
    const auto plugged = steady_clock::now();
    PlugFree(2);
    ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));
    EXPECT_LT(steady_clock::now() - plugged, seconds(1));
    EXPECT_EQ(port->ConverterCount(), Count);
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 2, -1), PortOk);
    EXPECT_EQ(peers_[2]->Requests, 1);
    from.clear();
    EXPECT_GE(Delivered(2, Announce), 0);
    EXPECT_EQ(from, std::set<int>{2});
}

}  // namespace
