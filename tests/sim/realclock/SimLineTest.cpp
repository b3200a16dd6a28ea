// The simulated line: every endpoint hears every byte, the sender included,
// at 0.52 ms a byte; the recorder; virtual and real time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/kv_ports.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"

namespace {

// An endpoint that only listens: each byte the line delivers to it is kept with its arrival time
// and the sender's id, so a test can check who heard what and when.
struct TEar final : kv::ISimEndpoint {
    struct THeard {
        uint8_t Byte;
        uint64_t AtUs;
        int Sender;
    };
    // Kept in order of delivery; when this endpoint transmits, its own bytes land here too.
    std::vector<THeard> Heard;
    void OnByte(kv::TSimLine&, uint8_t Byte, uint64_t AtUs, int Sender) override {
        Heard.push_back({Byte, AtUs, Sender});
    }
};

TEST(SimLine, EveryEndpointOfTheSegmentHearsEveryByteInTime) {
    // The clock starts at 100 ticks, which the line reads as 100000 µs, so a transmission set for
    // Now() + 1000 begins at 101000.
    kv::TVirtualClock clock(100);
    kv::TSimLine line(clock);
    const int seg = line.AddSegment(), other = line.AddSegment();
    TEar a, b, c;
    const int ida = line.Attach(seg, a, "a");
    line.Attach(seg, b, "b");
    line.Attach(other, c, "c");
    line.Transmit(ida, {1, 2, 3}, line.Now() + 1000);
    line.Run(10000);
    ASSERT_EQ(a.Heard.size(), 3u);  // the sender too: the echo
    ASSERT_EQ(b.Heard.size(), 3u);
    EXPECT_TRUE(c.Heard.empty());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b.Heard[i].Byte, i + 1);
        EXPECT_EQ(b.Heard[i].Sender, ida);
        // A byte is heard when its wire time is over: the third arrives at 101000 + 3 * SimByteUs.
        EXPECT_EQ(b.Heard[i].AtUs, 100000 + 1000 + (i + 1) * kv::SimByteUs);
    }
    EXPECT_EQ(clock.TickCount(), 100u + 10u);
}

TEST(SimLine, TransmissionsQueueBehindABusySegmentAndAreRecorded) {
    kv::TVirtualClock clock;
    kv::TSimLine line(clock);
    const int seg = line.AddSegment();
    TEar a, b;
    const int ida = line.Attach(seg, a, "pc"), idb = line.Attach(seg, b, "device");
    // On an idle segment at time 0 this frame starts at once and holds the segment for 7 byte
    // times.
    line.TransmitNow(ida, std::vector<uint8_t>(7, 0x11));
    line.TransmitNow(idb, {0x22});
    // Both frames are listed without any Run: each is entered when queued, with its start already
    // fixed.
    const auto frames = line.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].SenderName, "pc");
    EXPECT_EQ(frames[0].StartUs, 0u);
    EXPECT_EQ(frames[0].EndUs, 7 * kv::SimByteUs);
    // The device's single byte waits behind the seven of the pc, so it starts where the first
    // frame ends.
    EXPECT_EQ(frames[1].StartUs, 7 * kv::SimByteUs);
    EXPECT_EQ(frames[1].Sender, idb);
}

TEST(SimLine, FollowsTheVirtualClockWhenOthersSleep) {
    kv::TVirtualClock clock(50);
    kv::TSimLine line(clock);
    // From 50000 µs, 1500 µs on gives 51500 µs: one and a half ticks, of which the clock counts
    // one whole tick.
    line.Run(1500);
    EXPECT_EQ(line.Now(), 51500u);
    clock.Advance(2);  // a sleep elsewhere keeps the half millisecond the line ran
    EXPECT_EQ(line.Now(), 53500u);
    // 50 ticks, plus one whole tick from the run and two from the sleep.
    EXPECT_EQ(clock.TickCount(), 53u);
}

TEST(SimLine, AWaitEndsAtTheByteInVirtualTime) {
    kv::TVirtualClock clock;
    kv::TScopedClock scoped(clock);
    kv::TSimLine line(clock);
    kv::TSimConverterDriver driver(line);
    driver.AddConverter();
    kv::TScriptedEndpoint device(line, driver.Segment(0));
    uint32_t count = 0;
    // Open takes an index into the listing this count makes, so the count comes first.
    driver.CountDevices(count);
    kv::TConverterHandle h = 0;
    ASSERT_EQ(driver.Open(0, h), kv::ConverterOk);
    // A read timeout of 20 ms is 20000 µs of line time.
    driver.SetTimeouts(h, 20, 20);
    // The byte goes out 5000 µs from now and is heard one byte time later.
    device.Send({0x42}, 5000);
    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_EQ(driver.Read(h, &byte, 1, got), kv::ConverterOk);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(line.Now(), 5000u + kv::SimByteUs);  // not the whole 20 ms
    EXPECT_EQ(driver.Read(h, &byte, 1, got), kv::ConverterOk);
    // Nothing more comes: the read returns success with no bytes once its timeout has run out on
    // the line.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(line.Now(), 5000u + kv::SimByteUs + 20000u);
}

// The wait on several converters costs what a real one would: up to the
// first byte on any of them, or the whole timeout; a pulled-out converter
// never has input.
TEST(SimLine, AWaitOnSeveralConvertersEndsAtTheFirstByteInVirtualTime) {
    kv::TVirtualClock clock;
    kv::TScopedClock scoped(clock);
    kv::TSimLine line(clock);
    kv::TSimConverterDriver driver(line);
    std::vector<std::unique_ptr<kv::TScriptedEndpoint>> devices;
    for (int i = 0; i < 3; ++i) {
        driver.AddConverter();
        devices.push_back(std::make_unique<kv::TScriptedEndpoint>(line, driver.Segment(i)));
    }
    uint32_t count = 0;
    driver.CountDevices(count);
    std::vector<kv::TConverterHandle> handles(3);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(driver.Open(i, handles[i]), kv::ConverterOk);
    int ready = 7;
    // No device has sent anything, so the wait runs its full 20 ms and names no converter.
    EXPECT_EQ(driver.WaitForInput(handles, 20, ready), kv::ConverterOk);
    EXPECT_EQ(ready, -1);
    EXPECT_EQ(line.Now(), 20000u);

    // Delays count from the current 20000 µs: converter 2's byte ends at 25000 + SimByteUs,
    // converter 1's at 27000 + SimByteUs.
    devices[2]->Send({0x42}, 5000);
    devices[1]->Send({0x43}, 7000);
    EXPECT_EQ(driver.WaitForInput(handles, 20, ready), kv::ConverterOk);
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(line.Now(), 20000u + 5000u + kv::SimByteUs);
    line.Run(5000);  // both have input now: the lowest is named
    EXPECT_EQ(driver.WaitForInput(handles, 20, ready), kv::ConverterOk);
    EXPECT_EQ(ready, 1);
    // With input already waiting, the wait returns at once, leaving the time at 30000 + SimByteUs.
    EXPECT_EQ(line.Now(), 30000u + kv::SimByteUs);

    driver.Unplug(1);
    // Once a converter of the list is unplugged the wait fails, yet it still names converter 2,
    // whose byte was never read.
    EXPECT_NE(driver.WaitForInput(handles, 20, ready), kv::ConverterOk);
    EXPECT_EQ(ready, 2);
    driver.Unplug(2);
    // The trailing zero handle belongs to no converter.
    const kv::TConverterHandle none[] = {handles[1], handles[2], 0};
    // As a tty's hang-up, the unplug ends the next wait at once; then none
    // has input, and the wait is waited out, as a real wait is.
    const uint64_t unplugged = line.Now();
    EXPECT_NE(driver.WaitForInput(none, 20, ready), kv::ConverterOk);
    EXPECT_EQ(ready, -1);
    EXPECT_EQ(line.Now(), unplugged);
    EXPECT_NE(driver.WaitForInput(none, 20, ready), kv::ConverterOk);
    EXPECT_EQ(ready, -1);
    EXPECT_EQ(line.Now(), unplugged + 20000u);
}

TEST(SimLine, RealTimeBytesTakeTheirWireTime) {
    // Without a virtual clock the line runs on real time.
    kv::TSimLine line;
    const int seg = line.AddSegment();
    TEar a;
    const int id = line.Attach(seg, a, "a");
    const auto start = std::chrono::steady_clock::now();
    line.TransmitNow(id, std::vector<uint8_t>(20, 1));
    // The deadline is one second of line time; the wait returns true once the predicate holds.
    EXPECT_TRUE(line.WaitUntil([&] { return a.Heard.size() == 20; }, line.Now() + 1000000));
    // Twenty bytes cannot all be heard before their wire time has passed in real time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(20 * kv::SimByteUs));
}

TEST(SimConverter, UnplugKillsOpenHandlesAndReplugNeedsAReopen) {
    kv::TVirtualClock clock;
    kv::TSimLine line(clock);
    kv::TSimConverterDriver driver(line);
    driver.AddConverter();
    driver.AddConverter();
    uint32_t count = 0;
    driver.CountDevices(count);
    kv::TConverterHandle h = 0;
    // Index 1 of the first listing is converter 1.
    ASSERT_EQ(driver.Open(1, h), kv::ConverterOk);
    driver.Unplug(0);
    uint32_t n = 0;
    EXPECT_EQ(driver.GetQueueStatus(h, n), kv::ConverterOk);  // the other one is fine
    driver.Unplug(1);
    EXPECT_EQ(driver.GetQueueStatus(h, n), kv::ConverterIoError);
    driver.Replug(1);
    // Plugging the converter back in does not revive the handle opened before the unplug.
    EXPECT_EQ(driver.GetQueueStatus(h, n), kv::ConverterIoError);
    EXPECT_EQ(driver.CountDevices(count), kv::ConverterOk);
    // Only converter 1 came back; converter 0 is still out, so the listing holds one.
    EXPECT_EQ(count, 1u);
    kv::TConverterHandle again = 0;
    ASSERT_EQ(driver.Open(0, again), kv::ConverterOk);  // converter 1, first in the new listing
    EXPECT_EQ(driver.GetQueueStatus(again, n), kv::ConverterOk);
}

TEST(SimScripted, AnswersInOrderAndHearsOnlyOthers) {
    kv::TVirtualClock clock;
    kv::TSimLine line(clock);
    const int seg = line.AddSegment();
    TEar pc;
    const int idpc = line.Attach(seg, pc, "pc");
    kv::TScriptedEndpoint device(line, seg);
    // Only frames that start with this code take an answer from the script.
    device.RequestCode = 0x80;
    TPacket answer{0x81, 1, 2, 3, 4, 5}, request{0x80, 0, 0, 0, 0, 1}, other{0x70, 0, 0, 0, 0, 1};
    // Answers are used in order, one per request: the first request gets silence, the second a
    // reply 2000 µs after it ends.
    device.Answer(kv::TScriptedAnswer::Silence());
    device.Answer(kv::TScriptedAnswer::Reply(answer, 2000));
    line.TransmitNow(idpc, kv::SimFrame(request));
    line.TransmitNow(idpc, kv::SimFrame(other));
    line.TransmitNow(idpc, kv::SimFrame(request));
    line.Run(50000);
    // All three frames the pc sent are kept as requests, the 0x70 one included; the device's own
    // reply is not.
    EXPECT_EQ(device.Requests().size(), 3u);
    const auto frames = line.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].Sender, device.Id());
    EXPECT_EQ(frames[3].Bytes, kv::SimFrame(answer));
    // Each framed packet is 7 bytes on the line, so the pc's three frames end at 21 byte times;
    // the reply, for the third frame, starts 2000 µs later.
    EXPECT_EQ(frames[3].StartUs, 3 * 7 * kv::SimByteUs + 2000);
}

}  // namespace
