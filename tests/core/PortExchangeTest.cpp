// Exchanges over the simulated line in virtual time.
#include "tests/core/PortTestFixture.h"

namespace {

const TPacket Request = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket Answer = Pkt({0x81, 0x10, 0x20, 0x30, 0x40, 0x01});

TEST(PacketCrc, KnownValues) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(BytesCRC(text, sizeof text), 0xA1);
    EXPECT_EQ(PacketCRC(Request), 0x21);
    EXPECT_EQ(PacketCRC(Pkt({0, 0, 0, 0, 0, 0})), 0);
}

using PortExchange = PortFixture;

TEST_F(PortExchange, PromptReplyArrives) {
    ASSERT_TRUE(OpenConverters());
    Device().Answer(kv::TScriptedAnswer::Reply(Answer));
    TPacket reply{};
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortOk);
    EXPECT_EQ(reply, Answer);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(received.size(), 1u);
    auto frames = FramesFromPc();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Bytes, (std::vector<uint8_t>{0x80, 0x00, 0x01, 0x02, 0x03, 0x01, 0x21}));
}

TEST_F(PortExchange, SilentDeviceOneWindowWithoutLinkTag) {
    ASSERT_TRUE(OpenConverters());
    TPacket reply{};
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, -1), PortNoReply);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(FramesFromPc().size(), 1u);
    // 2 ms pause, the echo, then one 70 ms window read in 20 ms steps.
    EXPECT_GE(kv::GetTickCount() - start, 72u);
    EXPECT_LE(kv::GetTickCount() - start, 2u + 4u + 90u);
}

TEST_F(PortExchange, SilentDeviceTwoSendsThreeWindowsWithLinkTag) {
    ASSERT_TRUE(OpenConverters());
    TPacket reply{};
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port->Transact(Request, 0x81, reply, 0, 0), PortNoReply);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(FramesFromPc().size(), 2u);
    EXPECT_GE(kv::GetTickCount() - start, 3u * 70u);
}

}  // namespace
