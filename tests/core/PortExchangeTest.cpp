// Exchanges over the simulated line in virtual time, byte by byte: echo check,
// reply windows, link-tag retries and the stray bytes kept for the cutter.
#include "tests/core/PortTestFixture.h"

namespace {

using kv::TScriptedAnswer;

const TPacket Request = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket Answer = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x01});
const TPacket Unsolicited = Pkt({0x55, 0x01, 0x02, 0x03, 0x04, 0x07});

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PacketCrc, KnownValues) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(BytesCRC(text, sizeof text), 0xA1);
    EXPECT_EQ(PacketCRC(Request), 0x21);
    EXPECT_EQ(PacketCRC(Pkt({0, 0, 0, 0, 0, 0})), 0);
}

TEST(PacketCrc, BytesToPacketCopiesInOrder) {
    TPacket p;
    const uint8_t bytes[] = {9, 8, 7, 6, 5, 4};
    BytesToPacket(bytes, p);
    EXPECT_EQ(p, (TPacket{9, 8, 7, 6, 5, 4}));
}

using PortExchange = PortFixture;

TEST_F(PortExchange, PromptReplyGoesOnTheLineAsSevenBytes) {
    ASSERT_TRUE(OpenConverters());
    Device().Answer(TScriptedAnswer::Reply(Answer));
    TPacket reply{};
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    EXPECT_EQ(reply, Answer);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Answer);
    auto frames = FramesFromPc();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Bytes, (std::vector<uint8_t>{0x80, 0x00, 0x01, 0x02, 0x03, 0x01, 0x21}));
    // 2 ms pause, then the request on the wire: it starts 2 ms after the call.
    EXPECT_EQ(frames[0].StartUs, (start + 2) * 1000ull);
    // 2 ms + echo (7 bytes) + 3 ms device delay + reply (7 bytes), on a ms clock.
    EXPECT_LE(kv::GetTickCount() - start, 2u + 4u + 3u + 4u + 1u);
    EXPECT_EQ(Device().Requests().size(), 1u);
    EXPECT_EQ(port->RxCount(), 0);
}

TEST_F(PortExchange, NotOpenReturnsAtOnceButRaisesOnSend) {
    const uint32_t start = kv::GetTickCount();
    TPacket reply{};
    EXPECT_EQ(port->SendPacket(Request, 0), PortNotOpen);
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, 0), PortNotOpen);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(kv::GetTickCount(), start);
    EXPECT_TRUE(line.Frames().empty());
}

// Echo faults: the write fails, no reply window runs, nothing is repeated.
struct TEchoCase {
    const char* Name;
    kv::TSimConverterFaults Faults;
};

class PortEcho : public PortFixture, public ::testing::WithParamInterface<TEchoCase> {};

TEST_P(PortEcho, FailsWithoutWindowOrRepeat) {
    ASSERT_TRUE(OpenConverters());
    driver.SetFaults(0, GetParam().Faults);
    EXPECT_EQ(port->SendPacket(Request, 0), PortWriteFailed);
    TPacket reply{};
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, 0), PortWriteFailed);
    EXPECT_EQ(sent.size(), 2u);
    // The echo wait is 50 ms, the read under way at its end adds at most 20.
    EXPECT_LE(kv::GetTickCount() - start, 2u + 50u + 20u);
    EXPECT_TRUE(received.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, PortEcho,
                         ::testing::Values(TEchoCase{"NoEcho", {.NoEcho = true}},
                                           TEchoCase{"SixOfSeven", {.ShortEcho = 1}},
                                           TEchoCase{"WrongFirstByte", {.WrongEcho = true}},
                                           TEchoCase{"WrongFifthByte", {.WrongEchoAt = 4}},
                                           TEchoCase{"WriteFails", {.WriteFails = true}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A packet that reaches the converter around a write (an emergency stop) is
// never taken for the echo nor thrown away, whatever the echo does: before the
// write, overlapping it, or during the wait for an echo.
struct TAroundWriteCase {
    const char* Name;
    kv::TSimConverterFaults Faults;
    int Result;
};

class PortWriteKeepsPackets : public PortFixture, public ::testing::WithParamInterface<TAroundWriteCase> {};

TEST_P(PortWriteKeepsPackets, PacketArrivingAroundTheWriteReachesThePacketEvent) {
    const TPacket stop = Pkt({0x90, 0x00, 0x05, 0x00, 0x00, 0x00});
    for (const int64_t sentUs : {-10000, 1000, 8000}) {
        SCOPED_TRACE(sentUs);
        packets.clear();
        ASSERT_TRUE(OpenConverters());
        driver.SetFaults(0, GetParam().Faults);
        if (sentUs < 0) {
            Device().Send(kv::SimFrame(stop));
            line.Run(static_cast<uint64_t>(-sentUs));
        } else {
            Device().Send(kv::SimFrame(stop), static_cast<uint64_t>(sentUs));
        }
        EXPECT_EQ(port->SendPacket(Request, 0), GetParam().Result);
        line.Run(20000);
        port->PollConverters();
        ParseAndDispatch();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].Packet, stop);
        driver.SetFaults(0, {});
    }
}

INSTANTIATE_TEST_SUITE_P(Echoes, PortWriteKeepsPackets,
                         ::testing::Values(TAroundWriteCase{"Echoed", {}, PortOk},
                                           TAroundWriteCase{"NoEcho", {.NoEcho = true}, PortWriteFailed},
                                           TAroundWriteCase{"SixOfSeven", {.ShortEcho = 1}, PortWriteFailed},
                                           TAroundWriteCase{"FourOfSeven", {.ShortEcho = 3}, PortWriteFailed},
                                           TAroundWriteCase{"WrongFirstByte", {.WrongEcho = true}, PortWriteFailed},
                                           TAroundWriteCase{"WrongFifthByte", {.WrongEchoAt = 4}, PortWriteFailed}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PortExchange, EchoThatStopsAndReturnsIsReportedOnceEach) {
    ASSERT_TRUE(OpenConverters());
    int lost = 0, back = 0;
    port->OnEchoLost = [&](int Port) { lost += Port == 0; };
    port->OnEchoBack = [&](int Port) { back += Port == 0; };
    EXPECT_EQ(port->SendPacket(Request, 0), PortOk);
    EXPECT_EQ(lost + back, 0);
    driver.SetFaults(0, {.NoEcho = true});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(port->SendPacket(Request, -1), PortWriteFailed);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(back, 0);
    driver.SetFaults(0, {});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(port->SendPacket(Request, 0), PortOk);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(back, 1);
    // A reopen leaves an open converter as it is, its echo state too: once
    // until its echo is good again.
    driver.SetFaults(0, {.ShortEcho = 2});
    EXPECT_EQ(port->SendPacket(Request, 0), PortWriteFailed);
    EXPECT_EQ(lost, 2);
    ASSERT_TRUE(port->Reconnect());
    EXPECT_EQ(port->SendPacket(Request, 0), PortWriteFailed);
    EXPECT_EQ(lost, 2);
}

// Reply windows: what the device does, the link tag, and what comes of it.
struct TWindowCase {
    const char* Name;
    std::vector<TScriptedAnswer> Answers;
    int LinkTag;
    int Result;
    size_t Sends;
    uint32_t MinMs, MaxMs;  // the whole exchange in virtual time
};

class PortWindows : public PortFixture, public ::testing::WithParamInterface<TWindowCase> {};

// A silent window reads in 20 ms steps until more than 70 ms have passed: 80 ms.
// Each send costs 2 ms plus a 7-byte echo (3.64 ms).
const std::vector<TWindowCase> WindowCases = {
    {"SilentOneWindow", {}, -1, PortNoReply, 1, 2 + 3 + 80, 2 + 4 + 80 + 1},
    {"SilentTwoSendsThreeWindows", {}, 0, PortNoReply, 2, 2 * (2 + 3) + 3 * 80, 2 * (2 + 4) + 3 * 80 + 2},
    {"AnyTagButMinusOneRetries", {}, 0x1234, PortNoReply, 2, 2 * (2 + 3) + 3 * 80, 2 * (2 + 4) + 3 * 80 + 2},
    {"ReplyInSecondWindow",
     {TScriptedAnswer::Silence(), TScriptedAnswer::Reply(Answer)},
     0,
     PortOk,
     2,
     2 * (2 + 3) + 80 + 3 + 3,
     2 * (2 + 4) + 80 + 3 + 4 + 1},
    {"ReplyInThirdWindowWithoutThirdSend",
     {TScriptedAnswer::Silence(), TScriptedAnswer::Reply(Answer, 100000)},
     0,
     PortOk,
     2,
     2 * (2 + 3) + 80 + 100,
     2 * (2 + 4) + 80 + 100 + 4 + 1},
    // The code comes during the read under way at the window's end: the rest is still read.
    {"CodeDuringTheLastRead", {TScriptedAnswer::Reply(Answer, 75000)}, -1, PortOk, 1, 2 + 3 + 75, 2 + 4 + 75 + 4 + 1},
    {"ReplyTooLate", {TScriptedAnswer::Reply(Answer, 100000)}, -1, PortNoReply, 1, 2 + 3 + 80, 2 + 4 + 80 + 1},
    // The code byte ends the first read; the rest is read in 20 ms steps until the window is over.
    {"CutReply", {TScriptedAnswer::Cut(Answer, 5)}, -1, PortWriteFailed, 1, 2 + 3 + 70, 2 + 4 + 3 + 4 + 80 + 1},
    {"CutReplyRetried", {TScriptedAnswer::Cut(Answer, 5), TScriptedAnswer::Reply(Answer)}, 0, PortOk, 2, 0, 200},
    {"BadCrc", {TScriptedAnswer::BadCrc(Answer)}, -1, PortWriteFailed, 1, 2 + 3 + 3, 2 + 4 + 3 + 4 + 1},
    // The third window has no send of its own: its result, -3, is the exchange's.
    {"BadCrcTwiceThenNothing",
     {TScriptedAnswer::BadCrc(Answer), TScriptedAnswer::BadCrc(Answer)},
     0,
     PortNoReply,
     2,
     80,
     2 * (2 + 4) + 2 * (3 + 4) + 80 + 2},
    {"JunkThenReply", {TScriptedAnswer::Raw(Concat({0x00, 0x13, 0xFF}, kv::SimFrame(Answer)))}, -1, PortOk, 1, 0, 20},
};

TEST_P(PortWindows, SendsWindowsAndResult) {
    ASSERT_TRUE(OpenConverters());
    for (const auto& a : GetParam().Answers) Device().Answer(a);
    TPacket reply{};
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, GetParam().LinkTag), GetParam().Result);
    const uint32_t took = kv::GetTickCount() - start;
    EXPECT_GE(took, GetParam().MinMs);
    EXPECT_LE(took, GetParam().MaxMs);
    EXPECT_EQ(sent.size(), GetParam().Sends);
    EXPECT_EQ(FramesFromPc().size(), GetParam().Sends);
    EXPECT_EQ(Device().Requests().size(), GetParam().Sends);
    if (GetParam().Result == PortOk) {
        EXPECT_EQ(reply, Answer);
        EXPECT_EQ(received.size(), 1u);
    } else {
        EXPECT_TRUE(received.empty());
    }
    // A failed reply never turns into a packet for the cutter.
    line.Run(200000);
    port->PollConverters();
    ParseAndDispatch();
    if (std::string(GetParam().Name) != "ReplyTooLate") {
        EXPECT_TRUE(packets.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortWindows, ::testing::ValuesIn(WindowCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PortExchange, SecondWindowStartsAfterTheRepeatedSendsHandler) {
    ASSERT_TRUE(OpenConverters());
    TPacket reply{};
    port->Transact(Request, 0x81, reply, 0, 0);
    ASSERT_EQ(sendTimes.size(), 2u);
    // One window (80 ms) and the repeat's pause and echo lie between the sends.
    EXPECT_GE(sendTimes[1] - sendTimes[0], 80u + 2u + 3u);
    EXPECT_LE(sendTimes[1] - sendTimes[0], 80u + 2u + 4u + 1u);
}

TEST_F(PortExchange, TimeoutIsReadAfreshForEachWindow) {
    ASSERT_TRUE(OpenConverters());
    // The handler of the repeated send widens the window: the late reply then fits.
    Device().Answer(TScriptedAnswer::Silence());
    Device().Answer(TScriptedAnswer::Reply(Answer, 150000));
    port->OnSend = [this](const TPacket&) {
        sent.push_back({});
        if (sent.size() == 2) port->Timeout = 200;
    };
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, 0), PortOk);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(PortExchange, LateReplyReachesOnPacketThroughTheCutter) {
    ASSERT_TRUE(OpenConverters());
    Device().Answer(TScriptedAnswer::Reply(Answer, 100000));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortNoReply);
    line.Run(50000);
    EXPECT_TRUE(port->PollConverters());
    EXPECT_EQ(ParseAndDispatch(), 1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Packet, Answer);
}

TEST_F(PortExchange, PacketBeforeTheReplyIsKeptForTheCutter) {
    ASSERT_TRUE(OpenConverters());
    Device().Answer(TScriptedAnswer::Raw(Concat(kv::SimFrame(Unsolicited), kv::SimFrame(Answer))));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    EXPECT_EQ(reply, Answer);
    // Cut as the exchange let go of the converters, and handed over at the
    // main thread's next turn: no pass of the port thread is needed.
    EXPECT_EQ(port->RxCount(), 0);
    EXPECT_EQ(port->Queued(), 1);
    EXPECT_TRUE(mainThread.Pump());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Packet, Unsolicited);
    EXPECT_EQ(packets[0].Port, 0);
    // OnReceive saw both: the reply from the exchange, the other from the hand-over.
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(PortExchange, PacketHiddenBehindAFalseReplyCodeIsNotLost) {
    ASSERT_TRUE(OpenConverters());
    // A stray byte equal to the reply code, then an emergency stop: the exchange
    // takes the stop's first six bytes as the rest of its reply and fails.
    const TPacket stop = Pkt({0x66, 0x00, 0x00, 0x00, 0x00, 0x00});
    Device().Answer(TScriptedAnswer::Raw(Concat({0x81}, kv::SimFrame(stop))));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortWriteFailed);
    line.Run(10000);
    port->PollConverters();
    EXPECT_EQ(ParseAndDispatch(), 1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Packet, stop);
}

// With the bus number it expects, an exchange leaves a reply that names
// another device to the parser and waits on in the same window.
TEST_F(PortExchange, ReplyFromAnotherBusNumberIsLeftAndTheWindowGoesOn) {
    ASSERT_TRUE(OpenConverters());
    const TPacket foreign = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x02});
    Device().Answer(TScriptedAnswer::Raw(Concat(kv::SimFrame(foreign), kv::SimFrame(Answer))));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1, 0x01), PortOk);
    EXPECT_EQ(reply, Answer);
    Device().Answer(TScriptedAnswer::Reply(foreign));
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1, 0x01), PortNoReply);
    EXPECT_GE(kv::GetTickCount() - start, 70u);  // the whole window was waited
    EXPECT_EQ(received.size(), 1u);
    ParseAndDispatch();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Packet, foreign);
    EXPECT_EQ(packets[1].Packet, foreign);
}

class PortTwoConverters : public PortFixture {
protected:
    PortTwoConverters() : PortFixture(2) {}
};

// A send on every converter is made when one segment carried it: a failed
// echo on one, or a converter that is missing, does not keep it from the
// others. It fails only when none carried it.
TEST_F(PortTwoConverters, SendOnAllIsMadeWhenOneConverterCarriedIt) {
    ASSERT_TRUE(OpenConverters());
    driver.SetFaults(0, {.NoEcho = true});
    EXPECT_EQ(port->SendPacket(Request, -1), PortOk);
    // Both converters carried the bytes, in list order.
    auto frames = line.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Sender, driver.EndpointId(0));
    EXPECT_EQ(frames[1].Sender, driver.EndpointId(1));
    driver.SetFaults(1, {.NoEcho = true});
    EXPECT_EQ(port->SendPacket(Request, -1), PortWriteFailed);
    driver.SetFaults(0, {});
    driver.SetFaults(1, {});
    driver.Unplug(0);
    EXPECT_TRUE(port->PollConverters());  // finds converter 0 gone, 1 still open
    EXPECT_FALSE(port->CommPort->IsOpen(0));
    line.ClearFrames();
    EXPECT_EQ(port->SendPacket(Request, -1), PortOk);
    frames = line.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Sender, driver.EndpointId(1));
    // On the missing converter alone nothing goes out, and the sender hears it.
    EXPECT_EQ(port->SendPacket(Request, 0), PortNotOpen);
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, 0), PortNotOpen);
    EXPECT_EQ(line.Frames().size(), 1u);
}

TEST_F(PortTwoConverters, EchoStaysLostWhileOneConverterFailsIt) {
    ASSERT_TRUE(OpenConverters());
    std::vector<int> lost, back;
    port->OnEchoLost = [&](int Port) { lost.push_back(Port); };
    port->OnEchoBack = [&](int Port) { back.push_back(Port); };
    driver.SetFaults(1, {.NoEcho = true});
    EXPECT_EQ(port->SendPacket(Request, -1), PortOk);
    EXPECT_EQ(port->SendPacket(Request, 0), PortOk);  // converter 0 is fine; 1 has not echoed since
    EXPECT_EQ(lost, std::vector<int>{1});
    EXPECT_TRUE(back.empty());
    driver.SetFaults(1, {});
    EXPECT_EQ(port->SendPacket(Request, 1), PortOk);
    EXPECT_EQ(back, std::vector<int>{1});
}

TEST_F(PortTwoConverters, AllConvertersListenToTheFirstThatDelivers) {
    ASSERT_TRUE(OpenConverters());
    Device(1).Answer(TScriptedAnswer::Reply(Answer));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, -1, -1), PortOk);
    EXPECT_EQ(Device(0).Requests().size(), 1u);
    EXPECT_EQ(Device(1).Requests().size(), 1u);
    // Once converter 0 delivered a stray byte, converter 1's reply goes unheard.
    Device(0).Answer(TScriptedAnswer::Raw({0x13}, 1000));
    Device(1).Answer(TScriptedAnswer::Reply(Answer, 4000));
    EXPECT_EQ(port->Transact(Request, 0x81, reply, -1, -1), PortNoReply);
}

TEST_F(PortTwoConverters, TransactAnyTakesTheReplyFromAnyConverter) {
    ASSERT_TRUE(OpenConverters());
    Device(0).Answer(TScriptedAnswer::Reply(Unsolicited, 1000));
    Device(1).Answer(TScriptedAnswer::Reply(Answer, 2000));
    TPacket reply{};
    int from = -5;
    EXPECT_EQ(port->TransactAny(Request, 0x81, reply, from), PortOk);
    EXPECT_EQ(from, 1);
    EXPECT_EQ(reply, Answer);
    EXPECT_EQ(sent.size(), 1u);
    line.Run(10000);
    port->PollConverters();
    ParseAndDispatch();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Packet, Unsolicited);
    EXPECT_EQ(packets[0].Port, 0);
}

TEST_F(PortTwoConverters, TransactAnySilentGivesNoPort) {
    ASSERT_TRUE(OpenConverters());
    TPacket reply{};
    int from = 7;
    EXPECT_EQ(port->TransactAny(Request, 0x81, reply, from), PortNoReply);
    EXPECT_EQ(from, -1);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(PortExchange, OnSendSeesThePacketBeforeMapping) {
    ASSERT_TRUE(OpenConverters());
    const uint8_t saved = OutAddressMap[0x01];
    OutAddressMap[0x01] = 0x09;
    port->SendPacket(Request, 0);
    OutAddressMap[0x01] = saved;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Request);
    TPacket mapped = Request;
    mapped[5] = 0x09;
    EXPECT_EQ(FramesFromPc()[0].Bytes, kv::SimFrame(mapped));
}

TEST_F(PortExchange, HandlerMayStartAnExchangeOnTheSameThread) {
    ASSERT_TRUE(OpenConverters());
    Device().Answer(TScriptedAnswer::Reply(Answer));
    Device().Answer(TScriptedAnswer::Reply(Answer));
    int inner = 1;
    port->OnReceive = [&](const TPacket&) {
        port->OnReceive = nullptr;
        TPacket r{};
        inner = port->Transact(Request, 0x81, r, 0, -1);
    };
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    EXPECT_EQ(inner, PortOk);
}

}  // namespace
