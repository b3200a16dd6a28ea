// The port thread on the real clock over a real-time simulated line: drain,
// cut, hand-over, the disconnection path and shutdown. Waits are bounded and
// end as soon as what they wait for has happened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/kv_ports.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"
#include "tests/NestedDrain.h"

namespace {

using namespace std::chrono;
using kv::TScriptedAnswer;

TPacket Pkt(std::initializer_list<uint8_t> Bytes) {
    TPacket p;
    BytesToPacket(Bytes, p);
    return p;
}

const TPacket A = Pkt({0x41, 1, 2, 3, 4, 5});
const TPacket B = Pkt({0x42, 6, 7, 8, 9, 10});
const TPacket Request = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket Answer = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x01});

std::vector<uint8_t> Frames(std::initializer_list<TPacket> Packets) {
    std::vector<uint8_t> all;
    for (const auto& p : Packets) {
        auto f = kv::SimFrame(p);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

class PortThread : public ::testing::Test {
protected:
    PortThread() {
        for (int i = 0; i < 2; ++i) {
            driver.AddConverter();
            devices.push_back(std::make_unique<kv::TScriptedEndpoint>(line, driver.Segment(i)));
        }
        port = std::make_unique<TPortProto>(16, &driver, &main);
        port->OnPacket = [this](const TPacket& p, int Port) { packets.push_back({p, Port}); };
        port->OnDisconnect = [this] { ++disconnects; };
        port->OnConnect = [this] { ++connects; };
    }
    ~PortThread() override { port.reset(); }

    // Pumps the main thread until Done() or Limit has passed.
    template <class Pred>
    bool PumpUntil(Pred Done, steady_clock::duration Limit = seconds(3)) {
        const auto deadline = steady_clock::now() + Limit;
        while (!Done()) {
            if (steady_clock::now() > deadline) return false;
            main.PumpFor(5);
        }
        return true;
    }

    kv::TSimLine line;  // real time
    kv::TSimConverterDriver driver{line};
    kv::TPumpedMainThread main;
    std::vector<std::unique_ptr<kv::TScriptedEndpoint>> devices;
    std::unique_ptr<TPortProto> port;
    struct TGot {
        TPacket Packet;
        int Port;
    };
    std::vector<TGot> packets;  // main thread only
    int disconnects = 0, connects = 0;
};

TEST_F(PortThread, DrainsCutsAndHandsOverFromEveryConverter) {
    EXPECT_FALSE(port->Running());
    ASSERT_TRUE(port->Open());
    EXPECT_TRUE(port->Running());
    devices[0]->Send(Frames({A, B}));
    devices[1]->Send(Frames({B}), 2000);
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 3; }));
    // Each converter's packets in their order, with their converter.
    std::vector<TPacket> from[2];
    for (const TGot& got : packets) from[got.Port].push_back(got.Packet);
    EXPECT_EQ(from[0], (std::vector<TPacket>{A, B}));
    EXPECT_EQ(from[1], (std::vector<TPacket>{B}));
    EXPECT_EQ(disconnects, 0);
}

TEST_F(PortThread, ExchangesOnTheMainThreadWhileThePortThreadPolls) {
    ASSERT_TRUE(port->Open());
    for (int i = 0; i < 5; ++i) {
        devices[0]->Answer(TScriptedAnswer::Raw(Frames({A, Answer})));
        devices[1]->Send(Frames({B}), 1000);
        TPacket reply{};
        EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
        EXPECT_EQ(reply, Answer);
        main.PumpFor(5);
    }
    // Nothing lost: every A (stray in the exchange) and every B (the thread's) arrives.
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 10; }));
    int as = 0;
    for (auto& g : packets) as += g.Packet == A;
    EXPECT_EQ(as, 5);
}

TEST_F(PortThread, OpenWithoutConverterReconnectsWhenOneIsPluggedIn) {
    driver.Unplug(0);
    driver.Unplug(1);
    EXPECT_FALSE(port->Open());
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    EXPECT_EQ(connects, 0);
    const auto plugged = steady_clock::now();
    driver.Replug(1);
    ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));
    EXPECT_LT(steady_clock::now() - plugged, milliseconds(1000));  // the reopen loop runs every 100 ms
    EXPECT_TRUE(port->Connected());
    EXPECT_EQ(port->ConverterCount(), 1);
    devices[1]->Send(Frames({A}));
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 1; }));
    EXPECT_EQ(packets[0].Port, 0);  // now the only converter listed
}

TEST_F(PortThread, UnplugTakesTheDisconnectionPathAndKeepsTheBuffer) {
    ASSERT_TRUE(port->Open());
    // Half a packet in the buffer before the converter goes.
    const std::vector<uint8_t> frame = kv::SimFrame(A);
    devices[0]->Send({frame.begin(), frame.begin() + 4});
    const auto start = steady_clock::now();
    while (port->RxCount() < 4 && steady_clock::now() - start < seconds(3)) std::this_thread::yield();
    ASSERT_EQ(port->RxCount(), 4);
    driver.Unplug(0);
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    // Converter 1 is still there, never lost, and converter 0 keeps its slot.
    EXPECT_TRUE(port->Connected());
    EXPECT_EQ(port->ConverterCount(), 2);
    EXPECT_EQ(port->OpenConverterCount(), 1);
    EXPECT_GE(port->RxCount(), 4);
    devices[1]->Send(Frames({B}));
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 1; }));
    EXPECT_EQ(packets[0].Port, 1);
    EXPECT_EQ(connects, 0);
}

TEST_F(PortThread, AThrowingHandlerDoesNotStopTheThread) {
    port->OnPacket = [this](const TPacket& p, int Port) {
        packets.push_back({p, Port});
        throw std::runtime_error("handler failed");
    };
    ASSERT_TRUE(port->Open());
    devices[0]->Send(Frames({A}));
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 1; }));
    devices[0]->Send(Frames({B}));
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 2; }));
}

TEST_F(PortThread, ShutdownWhileAHandOverWaitsDoesNotDeadlock) {
    ASSERT_TRUE(port->Open());
    devices[0]->Send(Frames({A}));
    const auto start = steady_clock::now();
    while (!main.Waiting() && steady_clock::now() - start < seconds(3)) std::this_thread::yield();
    ASSERT_TRUE(main.Waiting());
    auto done = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(done.wait_for(seconds(3)), std::future_status::ready);
    EXPECT_FALSE(main.Waiting());
    EXPECT_FALSE(main.Pump());
    EXPECT_TRUE(packets.empty());
}

TEST_F(PortThread, ShutdownDuringTheReconnectLoop) {
    driver.Unplug(0);
    driver.Unplug(1);
    port->Open();
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    auto done = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(done.wait_for(seconds(3)), std::future_status::ready);
}

// Waits without pumping until Done() or Limit has passed.
template <class Pred>
bool WaitUntil(Pred Done, steady_clock::duration Limit = seconds(5)) {
    const auto deadline = steady_clock::now() + Limit;
    while (!Done()) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Packet i of a numbered run.
TPacket Numbered(int i) { return Pkt({0x41, uint8_t(i), uint8_t(i >> 8), 0, 0, 7}); }

// A run of numbered packets on the line.
std::vector<uint8_t> NumberedFrames(int Count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < Count; ++i) {
        const auto frame = kv::SimFrame(Numbered(i));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// More packets than the queue holds, while the main thread is busy: the port
// thread fills the queue, asks for one hand-over for all of it, and cuts no
// more; the rest waits in the receive buffer and the converter. Once the main
// thread drains, the thread goes on, through the ring's wrap, and every
// packet arrives once, in order.
TEST_F(PortThread, AFullQueueWaitsForTheMainThreadAndLosesNothing) {
    constexpr int Count = TPort::QueueSize + 44;
    ASSERT_TRUE(port->Open());
    devices[0]->Send(NumberedFrames(Count));
    const int beyond = (Count - TPort::QueueSize) * PacketLineSize;
    ASSERT_TRUE(WaitUntil(
        [&] { return port->Queued() == TPort::QueueSize && port->RxCount() + int(driver.Pending(0)) == beyond; },
        seconds(10)));
    EXPECT_TRUE(main.Waiting());
    EXPECT_TRUE(packets.empty());

    // The one pending wake-up drains the whole queue: no wake-up per batch.
    ASSERT_TRUE(main.Pump());
    EXPECT_GE(packets.size(), size_t(TPort::QueueSize));
    ASSERT_TRUE(PumpUntil([&] { return packets.size() >= size_t(Count); }));
    ASSERT_EQ(packets.size(), size_t(Count));
    for (int i = 0; i < Count; ++i) EXPECT_EQ(packets[size_t(i)].Packet, Numbered(i)) << i;
    EXPECT_EQ(port->Queued(), 0);
}

TEST_F(PortThread, ShutdownWhileTheQueueIsFullDoesNotDeadlock) {
    ASSERT_TRUE(port->Open());
    devices[0]->Send(NumberedFrames(TPort::QueueSize + 10));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return port->Queued() == TPort::QueueSize &&
                   port->RxCount() + int(driver.Pending(0)) == 10 * PacketLineSize;
        },
        seconds(10)));
    auto done = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(done.wait_for(seconds(3)), std::future_status::ready);
    EXPECT_FALSE(main.Pump());  // the pending wake-up went with the port
    EXPECT_TRUE(packets.empty());
}

// Between two sends the main thread hands over what came meanwhile: what the
// port thread had queued (here a full queue, so that it cannot cut more)
// before what an exchange kept in the receive buffer.
TEST_F(PortThread, HandOverKeptRaisesTheQueueFirstThenWhatWasKept) {
    ASSERT_TRUE(port->Open());
    devices[0]->Send(NumberedFrames(TPort::QueueSize));
    ASSERT_TRUE(WaitUntil([&] { return port->Queued() == TPort::QueueSize; }));
    devices[0]->Answer(TScriptedAnswer::Raw(Frames({B, Answer})));
    TPacket reply{};
    ASSERT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    port->HandOverKept();
    ASSERT_EQ(packets.size(), size_t(TPort::QueueSize + 1));
    for (int i = 0; i < TPort::QueueSize; ++i) EXPECT_EQ(packets[size_t(i)].Packet, Numbered(i)) << i;
    EXPECT_EQ(packets.back().Packet, B);
    while (main.Pump()) {}
    EXPECT_EQ(packets.size(), size_t(TPort::QueueSize + 1));  // the pending wake-up finds nothing left
}

// Voluntary context switches of one thread of this process so far.
long VoluntarySwitches(pid_t Thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(Thread) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Disconnected, the port thread sleeps each reconnect pause in one wait: it
// wakes about once per reopen (each one lists the converters once), not in
// steps through the pause.
TEST_F(PortThread, TheReconnectPauseIsOneWakeUpPerReopen) {
    driver.Unplug(0);
    driver.Unplug(1);
    kv::TDirectMainThread direct;  // OnDisconnect runs on the port thread itself
    std::atomic<pid_t> thread{0};
    TPortProto own(16, &driver, &direct);
    own.OnDisconnect = [&] { thread = ::gettid(); };
    own.Open();
    ASSERT_TRUE(WaitUntil([&] { return thread != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return driver.Calls("CountDevices") >= 2; }));  // inside the loop
    const int lists0 = driver.Calls("CountDevices");
    const long switches0 = VoluntarySwitches(thread);
    ASSERT_GE(switches0, 0);
    ASSERT_TRUE(WaitUntil([&] { return driver.Calls("CountDevices") >= lists0 + 8; }, seconds(10)));
    const long switches = VoluntarySwitches(thread) - switches0;
    const int reopens = driver.Calls("CountDevices") - lists0;
    // Steps of 10 ms through the 100 ms pause would be ten per reopen.
    EXPECT_LE(switches, 3 * reopens) << switches << " wake-ups for " << reopens << " reopens";
}

TEST_F(PortThread, AStopEndsTheReconnectPauseAtOnce) {
    driver.Unplug(0);
    driver.Unplug(1);
    port->ReconnectPause = 600000;
    port->Open();
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    const auto start = steady_clock::now();
    auto done = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(done.wait_for(seconds(3)), std::future_status::ready);
    EXPECT_LT(steady_clock::now() - start, seconds(1));
}

TEST(PortThreadHandOver, PumpedCallRunsOnThePumpingThread) {
    kv::TPumpedMainThread main;
    std::thread::id ranOn;
    std::jthread worker([&](std::stop_token stop) {
        EXPECT_TRUE(main.Synchronize([&] { ranOn = std::this_thread::get_id(); }, stop));
    });
    const auto deadline = steady_clock::now() + seconds(3);
    while (!main.Pump() && steady_clock::now() < deadline) std::this_thread::yield();
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(PortThreadHandOver, StopEndsTheWaitWithoutRunningTheCall) {
    kv::TPumpedMainThread main;
    std::atomic<bool> ran{false}, result{true};
    std::jthread worker([&](std::stop_token stop) { result = main.Synchronize([&] { ran = true; }, stop); });
    const auto deadline = steady_clock::now() + seconds(3);
    while (!main.Waiting() && steady_clock::now() < deadline) std::this_thread::yield();
    worker.request_stop();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(main.Pump());
    EXPECT_FALSE(ran);
}

}  // namespace

namespace {

// As on the station's loop: a pump inside the drain does not enter it again,
// and what was handed over meanwhile is drained after it.
TEST(PortThreadHandOver, APumpInsideTheDrainMakesItGoRoundAgain) {
    kv::TPumpedMainThread main;
    kv_test::TNestedDrain drain(main, [&] { EXPECT_FALSE(main.Pump()); });
    drain.Wake();
    EXPECT_TRUE(main.Pump());
    EXPECT_EQ(drain.Drains, 2);
    EXPECT_EQ(drain.Deepest, 1);
    EXPECT_FALSE(main.Waiting());
}

}  // namespace
