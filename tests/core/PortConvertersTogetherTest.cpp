// Reply windows on several converters at once, over the simulated line in
// virtual time: the converters are listened to together, so a window costs
// the same whatever their number, the first converter to deliver is heard,
// and what the others deliver meanwhile still reaches the packet event.
#include <algorithm>

#include "core/kv_encodings.h"
#include "tests/core/PortTestFixture.h"

namespace {

using kv::TScriptedAnswer;

const TPacket Request = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket Answer = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x01});
const TPacket OtherAnswer = Pkt({0x81, 0x11, 0x22, 0x33, 0x44, 0x02});
const TPacket Announcement = Pkt({0x70, 0x01, 0x02, 0x03, 0x04, 17});
const TPacket Stop = req::StopTimeCode(0);
constexpr uint8_t ReplyCode = 0x81;

// How the request goes out and the reply is listened for.
enum class TListen { FirstToDeliver, Any };  // Transact on converter -1, TransactAny

const char* Name(TListen Listen) { return Listen == TListen::Any ? "TransactAny" : "TransactOnAll"; }

class PortTogether : public PortFixture {
protected:
    explicit PortTogether(int Converters) : PortFixture(Converters) {
        // The window begins when the request's last write and its handler are done.
        port->OnSend = [this](const TPacket& p) {
            sent.push_back(p);
            windowStart = kv::GetTickCount();
            if (onWindow) onWindow();
        };
    }
    int Exchange(TListen Listen, TPacket& Reply, int& From) {
        From = -1;
        if (Listen == TListen::Any) return port->TransactAny(Request, ReplyCode, Reply, From);
        return port->Transact(Request, ReplyCode, Reply, -1, -1);
    }
    // Lets the line run on and drains every converter as the port thread does.
    void DrainToThePacketEvent() {
        line.Run(50000);
        for (int i = 0; i < 2 * static_cast<int>(devices.size()); ++i) port->PollConverters();
        while (ParseAndDispatch() > 0) {}
    }
    bool PacketCame(const TPacket& Packet, int Port) {
        return std::any_of(packets.begin(), packets.end(),
                           [&](const TGot& g) { return g.Packet == Packet && g.Port == Port; });
    }

    uint32_t windowStart = 0;
    std::function<void()> onWindow;  // at the window's start
};

// ---------------------------------------------------------------- a reply on converter k

struct TReplyCase {
    int Converters;
    int Replying;
    TListen Listen;
};

class PortReplyOnAnyConverter : public PortTogether, public ::testing::WithParamInterface<TReplyCase> {
protected:
    PortReplyOnAnyConverter() : PortTogether(GetParam().Converters) {}
};

TEST_P(PortReplyOnAnyConverter, IsHeardAsSoonAsItComes) {
    ASSERT_TRUE(OpenConverters());
    const int k = GetParam().Replying;
    Device(k).Answer(TScriptedAnswer::Reply(Answer, 3000));
    TPacket reply{};
    int from = -1;
    EXPECT_EQ(Exchange(GetParam().Listen, reply, from), PortOk);
    const uint32_t took = kv::GetTickCount() - windowStart;
    EXPECT_EQ(reply, Answer);
    if (GetParam().Listen == TListen::Any) {
        EXPECT_EQ(from, k);
    }
    for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i]->Requests().size(), 1u) << "converter " << i;
    // At most the device's 3 ms and the reply's 3.64 ms on the wire, whatever k
    // is: converters read in turn cost one read timeout (20 ms) each before it.
    EXPECT_LE(took, 3u + 4u + 1u);
}

INSTANTIATE_TEST_SUITE_P(Converters, PortReplyOnAnyConverter,
                         ::testing::Values(TReplyCase{2, 1, TListen::Any}, TReplyCase{4, 3, TListen::FirstToDeliver},
                                           TReplyCase{16, 0, TListen::Any}, TReplyCase{16, 7, TListen::FirstToDeliver},
                                           TReplyCase{16, 15, TListen::Any},
                                           TReplyCase{16, 15, TListen::FirstToDeliver}),
                         [](const auto& info) {
                             return std::string(Name(info.param.Listen)) + "_" + std::to_string(info.param.Converters) +
                                    "Converters_ReplyOn" + std::to_string(info.param.Replying);
                         });

// ---------------------------------------------------------------- a silent number

struct TSilentCase {
    int Converters;
    TListen Listen;
};

class PortSilentWindow : public PortTogether, public ::testing::WithParamInterface<TSilentCase> {
protected:
    PortSilentWindow() : PortTogether(GetParam().Converters) {}
};

TEST_P(PortSilentWindow, CostsTheWindowAndOneReadStepWhateverTheCount) {
    ASSERT_TRUE(OpenConverters());
    TPacket reply{};
    int from = 5;
    EXPECT_EQ(Exchange(GetParam().Listen, reply, from), PortNoReply);
    const uint32_t took = kv::GetTickCount() - windowStart;
    EXPECT_EQ(from, -1);
    // 70 ms and the read under way at its end (20 ms): not 20 ms per converter.
    EXPECT_GE(took, 70u);
    EXPECT_LE(took, 70u + 20u);
}

INSTANTIATE_TEST_SUITE_P(Converters, PortSilentWindow,
                         ::testing::Values(TSilentCase{1, TListen::Any}, TSilentCase{2, TListen::FirstToDeliver},
                                           TSilentCase{16, TListen::Any}, TSilentCase{16, TListen::FirstToDeliver}),
                         [](const auto& info) {
                             return std::string(Name(info.param.Listen)) + "_" + std::to_string(info.param.Converters) +
                                    "Converters";
                         });

// ---------------------------------------------------------------- two answer

struct TTwoCase {
    const char* Name;
    uint64_t FirstAfterUs;   // converter 4's reply, from the window's start
    uint64_t SecondAfterUs;  // converter 9's
    int Heard;               // the converter whose reply the exchange takes
    TListen Listen;
};

class PortTwoAnswer : public PortTogether, public ::testing::WithParamInterface<TTwoCase> {
protected:
    PortTwoAnswer() : PortTogether(16) {}
};

TEST_P(PortTwoAnswer, TheFirstToDeliverIsHeardAndTheOtherReachesThePacketEvent) {
    ASSERT_TRUE(OpenConverters());
    const TTwoCase& c = GetParam();
    onWindow = [&] {
        Device(4).Send(kv::SimFrame(OtherAnswer), c.FirstAfterUs);
        Device(9).Send(kv::SimFrame(Answer), c.SecondAfterUs);
    };
    TPacket reply{};
    int from = -1;
    EXPECT_EQ(Exchange(c.Listen, reply, from), PortOk);
    EXPECT_EQ(reply, c.Heard == 4 ? OtherAnswer : Answer);
    if (c.Listen == TListen::Any) {
        EXPECT_EQ(from, c.Heard);
    }
    DrainToThePacketEvent();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Packet, c.Heard == 4 ? Answer : OtherAnswer);
    EXPECT_EQ(packets[0].Port, c.Heard == 4 ? 9 : 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortTwoAnswer,
                         ::testing::Values(TTwoCase{"HigherFirstAny", 8000, 5000, 9, TListen::Any},
                                           TTwoCase{"HigherFirstOnAll", 8000, 5000, 9, TListen::FirstToDeliver},
                                           TTwoCase{"TogetherLowestIndexAny", 5000, 5000, 4, TListen::Any},
                                           TTwoCase{"TogetherLowestIndexOnAll", 5000, 5000, 4,
                                                    TListen::FirstToDeliver}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- what else comes

class PortTogether16 : public PortTogether {
protected:
    PortTogether16() : PortTogether(16) {}
};

// Two packets at the same moment on two converters while the window reads a
// byte at a time from whichever has one: each still reaches the packet event
// whole, with its converter, the stop among them.
TEST_F(PortTogether16, PacketsOnOtherConvertersDuringTheWindowReachThePacketEvent) {
    for (const TPacket& p : {Stop, Announcement}) {
        const auto frame = kv::SimFrame(p);
        ASSERT_EQ(std::count(frame.begin(), frame.end(), ReplyCode), 0) << "a byte would pass for the reply code";
    }
    ASSERT_TRUE(OpenConverters());
    onWindow = [&] {
        Device(3).Send(kv::SimFrame(Stop), 1000);
        Device(5).Send(kv::SimFrame(Announcement), 1000);
        Device(12).Send(kv::SimFrame(Answer), 3000);  // while the two are still coming
    };
    TPacket reply{};
    int from = -1;
    EXPECT_EQ(Exchange(TListen::Any, reply, from), PortOk);
    EXPECT_EQ(from, 12);
    EXPECT_EQ(reply, Answer);
    DrainToThePacketEvent();
    EXPECT_TRUE(PacketCame(Stop, 3));
    EXPECT_TRUE(PacketCame(Announcement, 5));
    EXPECT_EQ(packets.size(), 2u);
}

// A stop that arrives during a silent window on every converter, on either
// kind of exchange, is acted on once the exchange is over.
TEST_F(PortTogether16, StopDuringASilentWindowReachesThePacketEvent) {
    ASSERT_TRUE(OpenConverters());
    for (TListen listen : {TListen::Any, TListen::FirstToDeliver}) {
        packets.clear();
        onWindow = [&] { Device(3).Send(kv::SimFrame(Stop), 30000); };
        TPacket reply{};
        int from = -1;
        EXPECT_EQ(Exchange(listen, reply, from), PortNoReply) << Name(listen);
        DrainToThePacketEvent();
        ASSERT_EQ(packets.size(), 1u) << Name(listen);
        EXPECT_EQ(packets[0].Packet, Stop);
        EXPECT_EQ(packets[0].Port, 3);
    }
}

// The port thread's poll reads the first converter that has input, whatever
// its index: a packet it catches on its way in is read to its end, so the
// packet that a lower converter begins to receive meanwhile does not split it.
TEST_F(PortTogether16, APacketCaughtOnItsWayInIsNotSplitByAnotherConverter) {
    ASSERT_TRUE(OpenConverters());
    Device(9).Send(kv::SimFrame(Stop));
    line.Run(2000);  // three of its bytes are in
    Device(2).Send(kv::SimFrame(Announcement));
    ASSERT_TRUE(port->PollConverters());
    DrainToThePacketEvent();
    EXPECT_TRUE(PacketCame(Stop, 9));
    EXPECT_TRUE(PacketCame(Announcement, 2));
    EXPECT_EQ(packets.size(), 2u);
}

}  // namespace

// A poll reads from each converter what it holds, and takes no time on the
// line. Waiting there for more would hold the converters (a fire's send
// behind it) for the whole read timeout.
TEST_F(PortTogether16, APollReadsWhatTheConverterHoldsWithoutWaiting) {
    ASSERT_TRUE(OpenConverters());
    Device(2).Send(kv::SimFrame(Stop));
    Device(7).Send(kv::SimFrame(Announcement));
    line.Run(20000);  // both packets are in
    const uint32_t start = kv::GetTickCount();
    ASSERT_TRUE(port->PollConverters());
    EXPECT_LE(kv::GetTickCount() - start, 1u);
    EXPECT_EQ(port->RxCount(), 2 * PacketLineSize);
    DrainToThePacketEvent();
    EXPECT_TRUE(PacketCame(Stop, 2));
    EXPECT_TRUE(PacketCame(Announcement, 7));
}

// A send on every converter puts the bytes on every segment at once and reads
// the echoes after: it costs the pause and one packet's wire time whatever the
// number of converters. A converter whose echo fails does not fail it: the
// others carried it.
TEST_F(PortTogether16, ASendOnEveryConverterReachesEverySegmentAtOnce) {
    ASSERT_TRUE(OpenConverters());
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port->SendPacket(Stop, -1), PortOk);
    EXPECT_LE(kv::GetTickCount() - start, 2u + 4u + 1u);  // the pause, 7 bytes at 19200 baud
    const auto frames = line.Frames();
    ASSERT_EQ(frames.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(frames[static_cast<size_t>(i)].Sender, driver.EndpointId(i));
        EXPECT_EQ(frames[static_cast<size_t>(i)].StartUs, frames[0].StartUs) << "converter " << i;
        EXPECT_EQ(frames[static_cast<size_t>(i)].Bytes, kv::SimFrame(Stop));
    }
    driver.SetFaults(9, {.NoEcho = true});
    EXPECT_EQ(port->SendPacket(Stop, -1), PortOk);
    EXPECT_EQ(line.Frames().size(), 32u);  // every segment carried it all the same
}
