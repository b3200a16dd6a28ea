// The packet cutter and the receive buffer's bounds.
#include <numeric>
#include <stdexcept>
#include <string>

#include "tests/core/PortTestFixture.h"
#include "utils/Logs.h"

namespace {

// Returns the packet's six bytes followed by its CRC byte as they go on the line, so one frame is
// seven bytes long.
std::vector<uint8_t> Frame(const TPacket& p) { return kv::SimFrame(p); }

// Holds what one pass of the cutter leaves: the packets in the order they were cut, the converter
// each was tagged with, and the bytes still in the buffer for the next pass.
struct TCut {
    std::vector<TPacket> Packets;
    std::vector<int32_t> Ports;
    std::vector<uint8_t> Left;
};

// Runs the cutter over Bytes received from converter Port.
TCut Cut(const std::vector<uint8_t>& Bytes, int32_t Port = 0, int MaxQueue = 128) {
    // CutPackets rewrites the buffer in place and lowers count to the bytes it keeps, so it gets a
    // copy, and Left is read from the copy's first count bytes afterwards.
    std::vector<uint8_t> buf(Bytes);
    std::vector<TPacket> queue(static_cast<size_t>(MaxQueue));
    std::vector<int32_t> queuePorts(static_cast<size_t>(MaxQueue));
    int count = static_cast<int>(buf.size());
    // n is the number of packets written to the queue, never more than MaxQueue.
    const int n = CutPackets(buf.data(), count, Port, queue.data(), queuePorts.data(), MaxQueue);
    TCut out;
    out.Packets.assign(queue.begin(), queue.begin() + n);
    out.Ports.assign(queuePorts.begin(), queuePorts.begin() + n);
    out.Left.assign(buf.begin(), buf.begin() + count);
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const TPacket A = Pkt({0x80, 0x00, 0x01, 0x02, 0x03, 0x01});
const TPacket B = Pkt({0x41, 0x09, 0x08, 0x07, 0x06, 0x05});

TEST(PacketCutter, ZeroAndFFCodesAreNoPackets) {
    // Seven zero bytes have a valid CRC, and so does an FF run with its CRC.
    EXPECT_TRUE(Cut(std::vector<uint8_t>(7, 0)).Packets.empty());
    // A packet whose first byte is FF is refused even with a correct CRC; its last six bytes stay
    // in the buffer because they might begin a packet.
    const TPacket ff = Pkt({0xFF, 1, 2, 3, 4, 5});
    const TCut cut = Cut(Join({Frame(ff)}));
    EXPECT_TRUE(cut.Packets.empty());
    EXPECT_EQ(cut.Left.size(), 6u);
}

TEST(PacketCutter, JunkBeforeAPacketIsDroppedInTheSamePass) {
    // Three junk bytes, then A's seven: the junk and A both leave in one call, so nothing is left
    // over.
    const TCut cut = Cut(Join({{0x13, 0x00, 0x99}, Frame(A)}));
    ASSERT_EQ(cut.Packets.size(), 1u);
    EXPECT_EQ(cut.Packets[0], A);
    EXPECT_TRUE(cut.Left.empty());
}

TEST(PacketCutter, WithoutPacketOnlyTheLastSixStayAndCompleteLater) {
    std::vector<uint8_t> frame = Frame(A);
    // Eight junk bytes plus A's first six give fourteen bytes and no packet; only the last six are
    // kept, which are exactly A's start, so one more byte completes it.
    const TCut first = Cut(Join({{1, 2, 3, 4, 5, 6, 7, 8}, {frame.begin(), frame.begin() + 6}}));
    EXPECT_TRUE(first.Packets.empty());
    EXPECT_EQ(first.Left, std::vector<uint8_t>(frame.begin(), frame.begin() + 6));
    const TCut second = Cut(Join({first.Left, {frame[6]}}));
    ASSERT_EQ(second.Packets.size(), 1u);
    EXPECT_EQ(second.Packets[0], A);
}

TEST(PacketCutter, BackToBackPacketsInOrderWithTheirConverter) {
    // The two leading bytes are skipped, and the single trailing 0x44 is kept as the possible
    // start of a next packet.
    const std::vector<uint8_t> bytes = Join({{0x07, 0x07}, Frame(A), Frame(B), {0x44}});
    const TCut cut = Cut(bytes, 3);
    ASSERT_EQ(cut.Packets.size(), 2u);
    EXPECT_EQ(cut.Packets[0], A);
    EXPECT_EQ(cut.Ports[0], 3);
    EXPECT_EQ(cut.Packets[1], B);
    EXPECT_EQ(cut.Ports[1], 3);
    EXPECT_EQ(cut.Left, std::vector<uint8_t>{0x44});
}

TEST(PacketCutter, InAddressMapAppliesToCutPackets) {
    // InAddressMap is global and is indexed by the packet's last byte (A's is 0x01). The old value
    // is put back before any ASSERT can return early, so later tests see the map unchanged.
    const uint8_t saved = InAddressMap[0x01];
    InAddressMap[0x01] = 0x42;
    const TCut cut = Cut(Frame(A));
    InAddressMap[0x01] = saved;
    ASSERT_EQ(cut.Packets.size(), 1u);
    EXPECT_EQ(cut.Packets[0][5], 0x42);
}

TEST(PacketCutter, AFullQueueKeepsTheRestForTheNextPass) {
    std::vector<uint8_t> bytes;
    // Builds 130 frames of seven bytes (910 bytes). Byte 1 carries the frame's index, so the
    // second pass can show which frames were held back.
    for (int i = 0; i < 130; ++i) {
        auto f = Frame(Pkt({0x41, static_cast<uint8_t>(i), 0, 0, 0, 1}));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    const TCut first = Cut(bytes);
    EXPECT_EQ(first.Packets.size(), 128u);
    // 128 packets fill the queue; the two frames left over are 2 × 7 = 14 bytes.
    EXPECT_EQ(first.Left.size(), 14u);
    const TCut second = Cut(first.Left);
    ASSERT_EQ(second.Packets.size(), 2u);
    EXPECT_EQ(second.Packets[0][1], 128);
    EXPECT_EQ(second.Packets[1][1], 129);
}

using PortBuffer = PortFixture;

TEST_F(PortBuffer, HandOverRaisesOnReceiveThenOnPacketPerPacket) {
    ASSERT_TRUE(OpenConverters());
    std::vector<std::string> order;
    port->OnReceive = [&](const TPacket& p) { order.push_back("R" + std::to_string(p[0])); };
    port->OnPacket = [&](const TPacket& p, int) { order.push_back("P" + std::to_string(p[0])); };
    Device().Send(Join({Frame(A), Frame(B)}));
    line.Run(20000);
    EXPECT_TRUE(port->PollConverters());
    EXPECT_EQ(ParseAndDispatch(), 2);
    // Each label holds p[0] in decimal: A starts with 0x80 (128) and B with 0x41 (65). The order
    // shows that both events run for one packet before the next packet starts.
    EXPECT_EQ(order, (std::vector<std::string>{"R128", "P128", "R65", "P65"}));
}

// Every handler and listener is called on its own: one that throws costs only
// its call, and is logged with the packet it failed on.
TEST_F(PortBuffer, AHandlerThatThrowsCostsOnlyItsCall) {
    ASSERT_TRUE(OpenConverters());
    std::vector<std::string> logged;
    kv::SetDebugOutputSink([&](const std::string& Line) { logged.push_back(Line); });
    std::vector<std::string> order;
    port->OnReceive = [](const TPacket&) { throw std::runtime_error("log failed"); };
    port->OnPacket = [&](const TPacket& p, int Port) {
        packets.push_back({p, Port});
        // The packet is recorded before the throw, so the count of two proves that a throwing
        // handler still saw it.
        if (p == A) throw std::runtime_error("handler failed");
    };
    port->AddPacketListener([&](const TPacket& p, int) {
        order.push_back("first " + std::to_string(p[0]));
        // Throwing something that is not a std::exception gives a log line with the packet bytes
        // and no message, which is the fourth expected line.
        if (p == B) throw 7;  // not even an exception
    });
    port->AddPacketListener([&](const TPacket& p, int) { order.push_back("second " + std::to_string(p[0])); });
    Device().Send(Join({Frame(A), Frame(B)}));
    line.Run(20000);
    port->PollConverters();
    EXPECT_EQ(ParseAndDispatch(), 2);
    kv::SetDebugOutputSink(nullptr);
    EXPECT_EQ(packets.size(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"first 128", "second 128", "first 65", "second 65"}));
    EXPECT_EQ(logged, (std::vector<std::string>{"Ошибка обработки пакета 80 00 01 02 03 01: log failed",
                                                "Ошибка обработки пакета 80 00 01 02 03 01: handler failed",
                                                "Ошибка обработки пакета 41 09 08 07 06 05: log failed",
                                                "Ошибка обработки пакета 41 09 08 07 06 05"}));
}

// On one converter a poll takes what has come and waits for nothing: a byte
// of noise does not hold the converter, and the next fire's send, for the
// read timeout.
TEST_F(PortBuffer, PollOnOneConverterWaitsForNothing) {
    ASSERT_TRUE(OpenConverters());
    // Two noise bytes that begin no packet: the poll must take them and return within the same
    // virtual millisecond.
    Device().Send({0x5A, 0x13});
    line.Run(20000);
    const uint32_t start = kv::GetTickCount();
    EXPECT_TRUE(port->PollConverters());
    EXPECT_EQ(kv::GetTickCount() - start, 0u);
    EXPECT_EQ(port->RxCount(), 2);
}

TEST_F(PortBuffer, PollReadsNoMoreThanTheFreeRoom) {
    ASSERT_TRUE(OpenConverters());
    // Fill the buffer to seven bytes short of full with stray bytes from exchanges.
    std::vector<uint8_t> junk(TPort::RxBufferSize - 7, 0x11);
    {
        // Stray bytes arrive through the exchange's window; feed them straight in.
        Device().Send(junk);
        // Lets the line run long enough for every junk byte to arrive, with 1 ms to spare.
        line.Run(static_cast<uint64_t>(junk.size()) * kv::SimByteUs + 1000);
        // One poll may not bring in everything the converter holds, so polling repeats until the
        // count is reached or a poll returns false.
        while (port->RxCount() < static_cast<int>(junk.size()) && port->PollConverters()) {}
    }
    ASSERT_EQ(port->RxCount(), TPort::RxBufferSize - 7);
    Device().Send(Join({Frame(A), Frame(B)}));
    line.Run(20000);
    // Only 7 bytes of room are free, so this poll takes A's frame and leaves B's seven bytes in
    // the converter.
    EXPECT_TRUE(port->PollConverters());
    EXPECT_EQ(port->RxCount(), TPort::RxBufferSize);
    EXPECT_EQ(driver.Pending(0), 7u);  // B waits in the converter
    EXPECT_EQ(ParseAndDispatch(), 1);
    // Parsing A freed the buffer, so this poll can now read B.
    EXPECT_TRUE(port->PollConverters());
    EXPECT_EQ(ParseAndDispatch(), 1);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Packet, A);
    EXPECT_EQ(packets[1].Packet, B);
}

TEST_F(PortBuffer, AStrayByteThatFindsTheBufferFullIsDroppedAndCounted) {
    ASSERT_TRUE(OpenConverters());
    std::vector<uint8_t> junk(TPort::RxBufferSize, 0x11);
    Device().Send(junk);
    line.Run(static_cast<uint64_t>(junk.size()) * kv::SimByteUs + 1000);
    while (port->RxCount() < TPort::RxBufferSize && port->PollConverters()) {}
    ASSERT_EQ(port->RxCount(), TPort::RxBufferSize);
    Device().Answer(kv::TScriptedAnswer::Raw({0x22, 0x23}));
    TPacket reply{};
    // The full buffer has no room for 0x22 and 0x23, and neither is the reply code 0x81. Both are
    // dropped and counted, and the window ends with no reply.
    EXPECT_EQ(port->Transact(A, 0x81, reply, 0, -1), PortNoReply);
    EXPECT_EQ(port->DroppedBytes(), 2u);
}

TEST_F(PortBuffer, ListenOffReadsNothingButStillParses) {
    ASSERT_TRUE(OpenConverters());
    Device().Send(Frame(A));
    line.Run(10000);
    // A is read in while listening is still on, so it is in the buffer before Listen is turned
    // off.
    port->PollConverters();
    port->Listen = false;
    Device().Send(Frame(B));
    line.Run(10000);
    driver.Unplug(0);
    // With Listen off the poll does not touch the converter, so it returns true, B stays in the
    // converter, and the unplug is not noticed. The parser still yields A.
    EXPECT_TRUE(port->PollConverters());  // a lost converter goes unnoticed
    EXPECT_EQ(ParseAndDispatch(), 1);
    port->Listen = true;
    // Once listening is back on, the poll finds converter 0 gone and returns false.
    EXPECT_FALSE(port->PollConverters());
}

}  // namespace
