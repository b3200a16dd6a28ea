// The port thread on the real clock over a real-time simulated line: drain,
// cut, hand-over, the disconnection path and shutdown. Waits are bounded and
// end as soon as what they wait for has happened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/kv_ports.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"

namespace {

using namespace std::chrono;
using kv::TScriptedAnswer;

// Builds a packet from raw bytes with BytesToPacket; the constants below are built with it.
TPacket Pkt(std::initializer_list<uint8_t> Bytes) {
    TPacket p;
    BytesToPacket(Bytes, p);
    return p;
}

// A and B differ in their first byte, so the tests can tell them apart when they arrive
// interleaved.
const TPacket A = Pkt({0x41, 1, 2, 3, 4, 5});
const TPacket B = Pkt({0x42, 6, 7, 8, 9, 10});
// Answer's first byte 0x81 is the code Transact is told to wait for, so Request's reply is
// recognised by that byte.
const TPacket Request = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket Answer = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x01});

// Concatenates each packet's simulated frame in the given order, so one Send puts several packets
// on the segment back to back; {A, B} yields A's frame followed by B's.
std::vector<uint8_t> Frames(std::initializer_list<TPacket> Packets) {
    std::vector<uint8_t> all;
    for (const auto& p : Packets) {
        auto f = kv::SimFrame(p);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// Two converters, each with a scripted device on its own segment, under a port that hands packets
// to a pumped main thread. The constructor does not start the port thread; Open starts it.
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
    // Destroys the port before the other members go, so its thread has stopped before the packets
    // vector and counters its callbacks write to are destroyed (they are declared after the port).
    ~PortThread() override {
        port.reset();
    }

    // Pumps the main thread until Done() or 3 s have passed.
    template <class Pred>
    bool PumpUntil(Pred Done) {
        // A bounded wait: a false return makes the ASSERT fail instead of hanging the run. Each
        // pass pumps the main thread for 5 ms, so pending hand-overs run here.
        const auto deadline = steady_clock::now() + seconds(3);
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
    // Only the pumped callbacks touch it, and they run on the test thread inside PumpFor, so no
    // lock is needed.
    std::vector<TGot> packets;  // main thread only
    int disconnects = 0, connects = 0;
};

TEST_F(PortThread, DrainsCutsAndHandsOverFromEveryConverter) {
    EXPECT_FALSE(port->Running());
    ASSERT_TRUE(port->Open());
    EXPECT_TRUE(port->Running());
    devices[0]->Send(Frames({A, B}));
    // Converter 0's two packets are expected before converter 1's B, and each packet carries the
    // index of the converter it came from.
    devices[1]->Send(Frames({B}), 2000);
    ASSERT_TRUE(PumpUntil([&] { return packets.size() == 3; }));
    EXPECT_EQ(packets[0].Packet, A);
    EXPECT_EQ(packets[0].Port, 0);
    EXPECT_EQ(packets[1].Packet, B);
    EXPECT_EQ(packets[1].Port, 0);
    EXPECT_EQ(packets[2].Packet, B);
    EXPECT_EQ(packets[2].Port, 1);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(PortThread, ExchangesOnTheMainThreadWhileThePortThreadPolls) {
    ASSERT_TRUE(port->Open());
    for (int i = 0; i < 5; ++i) {
        // Device 0 answers the request with the stray A before Answer. Transact must return Answer
        // and still pass A on to OnPacket.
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
    // With both converters gone, Open fails, yet the disconnection is reported and the port keeps
    // trying to reopen.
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
    // Only converter 1 is present, so it is listed first and its packets carry index 0.
    EXPECT_EQ(packets[0].Port, 0);  // now the only converter listed
}

TEST_F(PortThread, UnplugTakesTheDisconnectionPathAndKeepsTheBuffer) {
    ASSERT_TRUE(port->Open());
    // Half a packet in the buffer before the converter goes.
    const std::vector<uint8_t> frame = kv::SimFrame(A);
    // Four bytes of A's frame, too few to cut a packet. The loop below busy-waits for the port
    // thread to take them into the receive buffer.
    devices[0]->Send({frame.begin(), frame.begin() + 4});
    const auto start = steady_clock::now();
    while (port->RxCount() < 4 && steady_clock::now() - start < seconds(3)) std::this_thread::yield();
    ASSERT_EQ(port->RxCount(), 4);
    driver.Unplug(0);
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return connects == 1; }));  // converter 1 is still there
    EXPECT_EQ(port->ConverterCount(), 1);
    // The partial packet survives the disconnection; the count may have grown since.
    EXPECT_GE(port->RxCount(), 4);
}

// Every handler call throws. The second packet still arriving shows that delivery goes on after a
// throw.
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
    // The reset runs on another thread so that a deadlock shows as a timeout instead of hanging
    // the test.
    auto done = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(done.wait_for(seconds(3)), std::future_status::ready);
    EXPECT_FALSE(main.Waiting());
    // The stopped hand-over left no call queued, and its handler never ran.
    EXPECT_FALSE(main.Pump());
    EXPECT_TRUE(packets.empty());
}

TEST_F(PortThread, ShutdownDuringTheReconnectLoop) {
    driver.Unplug(0);
    driver.Unplug(1);
    port->Open();
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    // Destruction must also end the reopen loop within 3 s.
    auto done = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(done.wait_for(seconds(3)), std::future_status::ready);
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
    // Stopping the worker's stop token must end the wait. Synchronize then returns false and
    // leaves nothing for Pump to run.
    worker.request_stop();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(main.Pump());
    EXPECT_FALSE(ran);
}

}  // namespace
