// The converters as the port opens and uses them, over the simulated driver.
#include "tests/core/PortTestFixture.h"

namespace {

class PortConverters : public kv_test::VirtualRigFixture {
protected:
    PortConverters() : VirtualRigFixture(5000) {}

    // Attaches n simulated converters to the fixture's driver. Tests call it before constructing
    // the port, so Open finds them when it lists.
    void Add(int n) {
        for (int i = 0; i < n; ++i) driver.AddConverter();
    }
};

TEST_F(PortConverters, OnlyConvertersBelowMaxDevicesAreListedAndOpened) {
    struct TCase {
        int Attached, Max, Listed;
    };
    // Each case is attached converters, Max devices and the expected listed count. For example,
    // with {17, 16, 16} only the first 16 are listed and opened, and the 17th stays closed. With
    // {0, 16, 0}, Open returns false because nothing is listed.
    for (const TCase c : {TCase{2, 1, 1}, TCase{17, 16, 16}, TCase{3, 16, 3}, TCase{0, 16, 0}}) {
        kv::TSimConverterDriver local{line};
        for (int i = 0; i < c.Attached; ++i) local.AddConverter();
        TUSBPort port(c.Max, &local);
        EXPECT_EQ(port.Open(), c.Listed > 0);
        EXPECT_EQ(port.ConverterCount(), c.Listed);
        for (int i = 0; i < c.Attached; ++i) EXPECT_EQ(local.IsOpen(i), i < c.Listed) << i;
        port.Close();
        EXPECT_EQ(port.OpenCount(), 0);
        // Close drops every open handle, but the listed count is unchanged.
        EXPECT_EQ(port.ConverterCount(), c.Listed);  // closed, they keep their numbers
    }
}

TEST_F(PortConverters, OpenConfiguresEveryConverter) {
    Add(2);
    TUSBPort port(16, &driver);
    ASSERT_TRUE(port.Open());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(driver.Baud(i), 19200u);
        EXPECT_EQ(driver.ReadTimeoutMs(i), 20u);
    }
    EXPECT_EQ(driver.Calls("SetDtr"), 2);
    EXPECT_EQ(driver.Calls("ClrRts"), 2);
    // Purge runs twice per converter at open, so two converters give four calls.
    EXPECT_EQ(driver.Calls("Purge"), 4);
}

TEST_F(PortConverters, QueueStatusSumsAndFailsWithALostConverter) {
    Add(2);
    kv::TScriptedEndpoint a(line, driver.Segment(0)), b(line, driver.Segment(1));
    TUSBPort port(16, &driver);
    ASSERT_TRUE(port.Open());
    a.Send(std::vector<uint8_t>(7, 1));
    b.Send(std::vector<uint8_t>(3, 2));
    // Runs the simulated line long enough for both sends to land in the converters' receive queues
    // before they are queried.
    line.Run(10000);
    int total = -1;
    EXPECT_EQ(port.Converters->GetQueueStatus(total), 0);
    EXPECT_EQ(total, 10);
    EXPECT_EQ(port.InQueue(), 10);
    driver.Unplug(1);
    // Unplugging converter 1 makes the query fail, yet total still holds converter 0's 7 bytes.
    // InQueue reports the failure as -1 instead of a sum.
    EXPECT_NE(port.Converters->GetQueueStatus(total), 0);
    EXPECT_EQ(total, 7);
    EXPECT_EQ(port.InQueue(), -1);
}

// A converter that is listed but does not open keeps its slot without a
// handle; the one that opened is queried as ever.
TEST_F(PortConverters, ListedButUnopenableConverterKeepsItsSlotNotOpen) {
    Add(2);
    driver.SetFaults(1, {.WontOpen = true});
    TUSBPort port(16, &driver);
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(port.ConverterCount(), 2);
    EXPECT_EQ(port.OpenCount(), 1);
    // A zero handle marks the slot that was listed but not opened.
    EXPECT_EQ(port.Converters->Devices.GetItem(1)->Handle, 0u);
    // The unopened slot is left out of the total; asked for directly, it reports -1.
    EXPECT_EQ(port.InQueue(), 0);
    EXPECT_EQ(port.InQueueOf(0), 0);
    EXPECT_EQ(port.InQueueOf(1), -1);
}

TEST_F(PortConverters, ReadReturnsWhatArrivedAfterTheReadTimeout) {
    Add(1);
    kv::TScriptedEndpoint device(line, driver.Segment(0));
    TUSBPort port(16, &driver);
    ASSERT_TRUE(port.Open());
    device.Send({1, 2, 3});
    uint8_t buf[7];
    const uint32_t start = kv::GetTickCount();
    EXPECT_EQ(port.Read(buf, 7, 0), 3);
    // Only 3 of the 7 requested bytes arrive, so Read waits out the 20 ms read timeout set at open
    // before returning them.
    EXPECT_EQ(kv::GetTickCount() - start, 20u);
    // Ahead of time when all are there.
    device.Send({1, 2, 3, 4, 5, 6, 7});
    const uint32_t again = kv::GetTickCount();
    EXPECT_EQ(port.Read(buf, 7, 0), 7);
    // With all 7 bytes already queued, Read returns without waiting for the timeout.
    EXPECT_LE(kv::GetTickCount() - again, 4u);
}

TEST_F(PortConverters, WriteHandsUnreadInputOnBeforeItWrites) {
    Add(1);
    kv::TScriptedEndpoint device(line, driver.Segment(0));
    TUSBPort port(16, &driver);
    ASSERT_TRUE(port.Open());
    std::vector<uint8_t> stray;
    std::vector<int> from;
    size_t linesAtHandOver = 0;
    port.OnStray = [&](const uint8_t* Bytes, int Count, int Index) {
        stray.insert(stray.end(), Bytes, Bytes + Count);
        from.push_back(Index);
        // Records how many frames were on the line when the stray input was handed on. A count of
        // 1, the device's frame only, shows the write had not gone out yet.
        linesAtHandOver = line.Frames().size();
    };
    const auto stop = kv::SimFrame(Pkt({0x90, 0, 5, 0, 0, 0}));
    device.Send(stop);
    line.Run(10000);
    const uint8_t bytes[] = {0x80, 0, 1, 2, 3, 1, 0x21};
    EXPECT_EQ(port.Write(bytes, 7, 0), 7);
    EXPECT_EQ(stray, stop);
    EXPECT_EQ(from, std::vector<int>{0});
    EXPECT_EQ(linesAtHandOver, 1u);  // handed on before the write went out
    EXPECT_EQ(driver.Pending(0), 0u);
    // The write purges only the transmit side, so one purge is added to the two made at open.
    EXPECT_EQ(driver.Calls("Purge"), 2 + 1);  // the open's two, then the write's transmit purge only
}

// The port is never opened. Reads and writes return -1 and ReadAny leaves index untouched, while
// InQueue reports 0.
TEST_F(PortConverters, ClosedPortRefusesEverything) {
    TUSBPort port(16, &driver);
    uint8_t buf[7] = {};
    int index = 3;
    EXPECT_EQ(port.Read(buf, 7, 0), -1);
    EXPECT_EQ(port.ReadAny(buf, 7, index), -1);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(port.Write(buf, 7, 0), -1);
    EXPECT_EQ(port.InQueue(), 0);
}

TEST(ConverterText, BufferToStrStopsAtZeroOrTheEnd) {
    kv::TConverterText text{};
    std::copy_n("FT12AB", 6, text.begin());
    EXPECT_EQ(BufferToStr(text), "FT12AB");
    text.fill('x');
    // The buffer is filled with no zero, so conversion stops at its end and gives all 64
    // characters.
    EXPECT_EQ(BufferToStr(text), std::string(64, 'x'));
}

}  // namespace

namespace {

using PortReconnect = PortFixture;

TEST_F(PortReconnect, ReconnectReopensWithoutEventsAndClosePortCloses) {
    int events = 0;
    port->OnConnect = [&] { ++events; };
    port->OnDisconnect = [&] { ++events; };
    driver.Unplug(0);
    // Reconnect fails while the converter is unplugged and succeeds once it is replugged. Neither
    // outcome fires the connect or disconnect handlers.
    EXPECT_FALSE(port->Reconnect());
    EXPECT_FALSE(port->Connected());
    driver.Replug(0);
    EXPECT_TRUE(port->Reconnect());
    EXPECT_EQ(port->ConverterCount(), 1);
    EXPECT_EQ(port->SendPacket(Pkt({0x80, 0, 0, 0, 0, 1}), 0), PortOk);
    port->ClosePort();
    EXPECT_FALSE(port->Connected());
    EXPECT_EQ(port->SendPacket(Pkt({0x80, 0, 0, 0, 0, 1}), 0), PortNotOpen);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(port->Running());
}

TEST(PortProtoGlobal, CreatedOnceOverTheInstalledDriverAndMainThread) {
    kv_test::TVirtualRig rig;
    rig.Driver.AddConverter();
    rig.Driver.AddConverter();
    kv::TScopedConverterDriver installed(rig.Driver);
    ASSERT_EQ(PortProto, nullptr);
    CreatePortProto(1);
    TPortProto* first = PortProto;
    // A second call leaves the existing global in place, so its limit of 16 is ignored and the
    // count stays at one.
    CreatePortProto(16);
    EXPECT_EQ(PortProto, first);
    EXPECT_TRUE(PortProto->Reconnect());
    EXPECT_EQ(PortProto->ConverterCount(), 1);  // created for one converter
    EXPECT_EQ(PortProto->Timeout, 70);
    EXPECT_TRUE(PortProto->Listen);
    // Deletes and clears the global so that later checks find it null again.
    delete PortProto;
    PortProto = nullptr;
}

}  // namespace
