// The tty converter driver: the sysfs listing against a fake tree, the
// KV_CONVERTERS listing, and reads, writes and hang-ups over pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/TtyConverterDriver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct TTempDir {
    fs::path Path;
    TTempDir() {
        char name[] = "/tmp/kv_tty_XXXXXX";
        Path = ::mkdtemp(name);
    }
    ~TTempDir() { fs::remove_all(Path); }
};

void WriteFile(const fs::path& Path, const std::string& Text) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path) << Text << "\n";
}

// A USB serial adapter in the fake tree: devices/usb1/<port>/<port>:1.0/<tty>.
void AddUsbTty(const fs::path& Sys, const std::string& Tty, const std::string& UsbPort, const std::string& Vendor,
               const std::string& Serial) {
    const fs::path usb = Sys / "devices" / "usb1" / UsbPort;
    WriteFile(usb / "idVendor", Vendor);
    WriteFile(usb / "serial", Serial);
    WriteFile(usb / "product", "USB-RS485 " + Serial);
    const fs::path port = usb / (UsbPort + ":1.0") / Tty;
    fs::create_directories(port);
    fs::create_directories(Sys / "class" / "tty" / Tty);
    fs::create_directory_symlink(port, Sys / "class" / "tty" / Tty / "device");
}

class ScopedEnv {
public:
    ScopedEnv(const char* Name, const std::string& Value) : name_(Name) {
        if (const char* old = ::getenv(Name)) old_ = old, had_ = true;
        ::setenv(Name, Value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(TtyListing, FindsFtdiConvertersInTtyNumberOrder) {
    TTempDir dir;
    const fs::path sys = dir.Path / "sys";
    AddUsbTty(sys, "ttyUSB10", "1-4", "0403", "FT10");
    AddUsbTty(sys, "ttyUSB2", "1-2", "0403", "FT02");
    AddUsbTty(sys, "ttyUSB1", "1-1", "10c4", "OTHER");  // not an FTDI chip
    fs::create_directories(sys / "class" / "tty" / "ttyS0");
    fs::create_directories(sys / "class" / "tty" / "ttyUSB3");  // no device link
    const auto list = kv::ListFtdiTtys(sys.string(), "/dev");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Path, "/dev/ttyUSB2");
    EXPECT_EQ(list[0].SerialNumber, "FT02");
    EXPECT_EQ(list[0].Description, "USB-RS485 FT02");
    EXPECT_EQ(list[1].Path, "/dev/ttyUSB10");

    ::unsetenv("KV_CONVERTERS");
    kv::TTtyConverterDriver driver(sys.string(), "/dev");
    uint32_t count = 0;
    EXPECT_EQ(driver.CountDevices(count), kv::ConverterOk);
    EXPECT_EQ(count, 2u);
    kv::TConverterText text{};
    EXPECT_EQ(driver.SerialNumber(1, text), kv::ConverterOk);
    EXPECT_STREQ(text.data(), "FT10");
    EXPECT_NE(driver.SerialNumber(2, text), kv::ConverterOk);
    kv::TConverterHandle handle = 7;
    EXPECT_NE(driver.Open(2, handle), kv::ConverterOk);
    EXPECT_EQ(handle, 0u);
}

TEST(TtyListing, MissingSysfsListsNothing) {
    kv::TTtyConverterDriver driver("/nonexistent/sys", "/dev");
    ::unsetenv("KV_CONVERTERS");
    uint32_t count = 9;
    EXPECT_EQ(driver.CountDevices(count), kv::ConverterOk);
    EXPECT_EQ(count, 0u);
}

// A pseudo-terminal pair; the slave stands for the converter.
struct TPty {
    int Master = -1;
    std::string Slave;
    TPty() {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::grantpt(Master);
        ::unlockpt(Master);
        Slave = ::ptsname(Master);
    }
    ~TPty() { Close(); }
    void Close() {
        if (Master >= 0) ::close(Master);
        Master = -1;
    }
};

class TtyPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(pty.Master, 0);
        uint32_t count = 0;
        ASSERT_EQ(driver.CountDevices(count), kv::ConverterOk);
        ASSERT_EQ(count, 2u);  // the missing path is not listed
        ASSERT_EQ(driver.Open(0, handle), kv::ConverterOk);
        ASSERT_EQ(driver.SetBaudRate(handle, 19200), kv::ConverterOk);
        ASSERT_EQ(driver.SetDataCharacteristics(handle, 8, kv::StopBits1, 0), kv::ConverterOk);
        ASSERT_EQ(driver.SetFlowControl(handle, kv::FlowNone, 0x11, 0x13), kv::ConverterOk);
        ASSERT_EQ(driver.SetTimeouts(handle, 20, 20), kv::ConverterOk);
    }
    void TearDown() override { driver.Close(handle); }

    TPty pty, other;
    ScopedEnv env{"KV_CONVERTERS", pty.Slave + "::/nonexistent/tty:" + other.Slave};
    kv::TTtyConverterDriver driver;
    kv::TConverterHandle handle = 0;
};

TEST_F(TtyPty, ReadReturnsAsSoonAsTheBytesAreThere) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    // A read that sat out its 20 ms timeout would show in every run; the best
    // of three keeps a busy machine's hiccups out.
    steady_clock::duration best = seconds(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::write(pty.Master, bytes, 7), 7);
        uint8_t buf[7];
        uint32_t got = 0;
        const auto start = steady_clock::now();
        EXPECT_EQ(driver.Read(handle, buf, 7, got), kv::ConverterOk);
        best = std::min(best, steady_clock::now() - start);
        EXPECT_EQ(got, 7u);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), std::vector<uint8_t>(bytes, bytes + 7));
    }
    EXPECT_LT(best, milliseconds(15));
}

TEST_F(TtyPty, ShortReadWaitsTheReadTimeout) {
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(::write(pty.Master, bytes, 3), 3);
    uint8_t buf[7];
    uint32_t got = 0;
    const auto start = steady_clock::now();
    EXPECT_EQ(driver.Read(handle, buf, 7, got), kv::ConverterOk);
    EXPECT_EQ(got, 3u);
    EXPECT_GE(steady_clock::now() - start, milliseconds(19));
}

TEST_F(TtyPty, QueueStatusWriteAndPurge) {
    const uint8_t bytes[] = {9, 8, 7};
    ASSERT_EQ(::write(pty.Master, bytes, 3), 3);
    uint32_t waiting = 0;
    for (int i = 0; i < 100 && waiting < 3; ++i) {
        ASSERT_EQ(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);
        if (waiting < 3) ::usleep(1000);
    }
    EXPECT_EQ(waiting, 3u);
    EXPECT_EQ(driver.Purge(handle, kv::PurgeRx | kv::PurgeTx), kv::ConverterOk);
    EXPECT_EQ(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);
    EXPECT_EQ(waiting, 0u);
    uint32_t written = 0;
    EXPECT_EQ(driver.Write(handle, bytes, 3, written), kv::ConverterOk);
    EXPECT_EQ(written, 3u);
    uint8_t back[3] = {};
    ssize_t n = -1;
    for (int i = 0; i < 100 && n != 3; ++i) {
        n = ::read(pty.Master, back, 3);
        if (n != 3) ::usleep(1000);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(back[0], 9);
}

constexpr uint32_t QueryFailed = 0xFFFFFFFF;

// Waits (bounded) until the queue query of Handle reports Want bytes (or
// fails: QueryFailed); the bytes reported last.
uint32_t QueueReaches(kv::TTtyConverterDriver& Driver, kv::TConverterHandle Handle, uint32_t Want) {
    uint32_t waiting = 0;
    const auto deadline = steady_clock::now() + seconds(2);
    while (steady_clock::now() < deadline) {
        if (Driver.GetQueueStatus(Handle, waiting) != kv::ConverterOk) return QueryFailed;
        if (waiting == Want) break;
        ::usleep(500);
    }
    return waiting;
}

TEST_F(TtyPty, QueueQueriesOfSeveralConvertersSeeFreshInput) {
    kv::TConverterHandle second = 0;
    ASSERT_EQ(driver.Open(1, second), kv::ConverterOk);
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(::write(other.Master, bytes, 3), 3);
    EXPECT_EQ(QueueReaches(driver, second, 3), 3u);
    uint32_t waiting = 9;
    EXPECT_EQ(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);
    EXPECT_EQ(waiting, 0u);
    // Input that comes after a query is seen by the next one.
    ASSERT_EQ(::write(pty.Master, bytes, 2), 2);
    EXPECT_EQ(QueueReaches(driver, handle, 2), 2u);
    EXPECT_EQ(QueueReaches(driver, second, 3), 3u);
    other.Close();
    EXPECT_EQ(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);
    EXPECT_NE(driver.GetQueueStatus(second, waiting), kv::ConverterOk);
    driver.Close(second);
}

// Whether the tty at Path refuses other openers (root is let past, so the
// mark itself is read).
bool MarkedExclusive(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = -1;
    if (fd >= 0) ::ioctl(fd, TIOCGEXCL, &exclusive);
    if (fd >= 0) ::close(fd);
    return exclusive == 1;
}

TEST_F(TtyPty, OpenIsExclusive) {
    kv::TTtyConverterDriver second;
    uint32_t count = 0;
    second.CountDevices(count);
    kv::TConverterHandle h = 0;
    EXPECT_NE(second.Open(0, h), kv::ConverterOk);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(MarkedExclusive(pty.Slave));
    EXPECT_EQ(second.Open(1, h), kv::ConverterOk);  // the other one is free
    EXPECT_TRUE(MarkedExclusive(other.Slave));
    second.Close(h);
}

// A pseudo-terminal keeps its exclusive mark while its master lives: a close,
// or an open that fails on the lock, must not leave it behind, or every later
// open by an ordinary user is refused until the pty is gone.
TEST_F(TtyPty, NoExclusiveMarkOutlivesTheDriversDescriptor) {
    driver.Close(handle);
    EXPECT_FALSE(MarkedExclusive(pty.Slave));

    const int holder = ::open(pty.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_NE(driver.Open(0, handle), kv::ConverterOk);
    EXPECT_FALSE(MarkedExclusive(pty.Slave));
    ::close(holder);
    EXPECT_EQ(driver.Open(0, handle), kv::ConverterOk);  // closed again by the fixture
}

// Input that arrives right after a query found the converter empty is seen by
// a later query, however the two fall: round after round, never lost.
TEST_F(TtyPty, InputAfterAnEmptyQueryIsNeverMissed) {
    for (int round = 0; round < 300; ++round) {
        uint32_t waiting = 9;
        ASSERT_EQ(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);
        ASSERT_EQ(waiting, 0u) << "round " << round;
        const uint8_t byte = static_cast<uint8_t>(round);
        ASSERT_EQ(::write(pty.Master, &byte, 1), 1);
        ASSERT_EQ(QueueReaches(driver, handle, 1), 1u) << "round " << round;
        uint8_t got = 0;
        uint32_t n = 0;
        ASSERT_EQ(driver.Read(handle, &got, 1, n), kv::ConverterOk);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(got, byte);
    }
}

TEST_F(TtyPty, HangUpFailsTheStatusCalls) {
    uint32_t waiting = 9;
    ASSERT_EQ(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);  // idle: nothing new
    ASSERT_EQ(waiting, 0u);
    pty.Close();
    // The hang-up is noticed by a query within a moment, and by every one after.
    EXPECT_EQ(QueueReaches(driver, handle, QueryFailed), QueryFailed);
    EXPECT_NE(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);
    EXPECT_NE(driver.GetQueueStatus(handle, waiting), kv::ConverterOk);
    uint8_t buf[7];
    uint32_t got = 0;
    EXPECT_NE(driver.Read(handle, buf, 7, got), kv::ConverterOk);
    EXPECT_EQ(got, 0u);
}

// Both pseudo-terminals open, for the wait on several converters.
class TtyPtyPair : public TtyPty {
protected:
    void SetUp() override {
        TtyPty::SetUp();
        ASSERT_EQ(driver.Open(1, second), kv::ConverterOk);
        both = {handle, second};
    }
    void TearDown() override {
        driver.Close(second);
        TtyPty::TearDown();
    }
    // Waits on both; sets ready and how long it took.
    int Wait(uint32_t TimeoutMs) {
        ready = 7;
        const auto start = steady_clock::now();
        const int status = driver.WaitForInput(both, TimeoutMs, ready);
        took = steady_clock::now() - start;
        return status;
    }

    kv::TConverterHandle second = 0;
    std::array<kv::TConverterHandle, 2> both{};
    const uint8_t byte = 0x42;
    int ready = 7;
    steady_clock::duration took{};
};

// The first with input is named (the lowest when several have), as soon as
// its byte is there; without input the wait lasts its timeout.
TEST_F(TtyPtyPair, WaitForInputNamesTheFirstConverterWithInput) {
    EXPECT_EQ(Wait(20), kv::ConverterOk);
    EXPECT_EQ(ready, -1);
    EXPECT_GE(took, milliseconds(19));

    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(5));
        EXPECT_EQ(::write(other.Master, &byte, 1), 1);
    });
    EXPECT_EQ(Wait(5000), kv::ConverterOk);
    writer.join();
    EXPECT_EQ(ready, 1);
    EXPECT_LT(took, milliseconds(2500));  // ended by the byte, not by the timeout

    ASSERT_EQ(::write(pty.Master, &byte, 1), 1);
    ASSERT_EQ(QueueReaches(driver, handle, 1), 1u);
    EXPECT_EQ(Wait(20), kv::ConverterOk);
    EXPECT_EQ(ready, 0);
}

// A converter that hung up is left out of the wait: it neither ends the wait
// early nor hides the others, the status says it failed, and its reads and
// queue queries fail as they did.
TEST_F(TtyPtyPair, WaitForInputLeavesAHungUpConverterOut) {
    pty.Close();
    EXPECT_NE(Wait(30), kv::ConverterOk);
    EXPECT_EQ(ready, -1);
    EXPECT_GE(took, milliseconds(29));

    ASSERT_EQ(::write(other.Master, &byte, 1), 1);
    EXPECT_NE(Wait(5000), kv::ConverterOk);
    EXPECT_EQ(ready, 1);
    EXPECT_LT(took, milliseconds(2500));
    const kv::TConverterHandle withClosed[] = {0, second};
    EXPECT_EQ(driver.WaitForInput(withClosed, 20, ready), kv::ConverterInvalidHandle);
    EXPECT_EQ(ready, 1);

    uint8_t buf[7];
    uint32_t got = 0;
    EXPECT_NE(driver.Read(handle, buf, 7, got), kv::ConverterOk);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(QueueReaches(driver, handle, QueryFailed), QueryFailed);
}

TEST_F(TtyPty, ClosedHandleIsInvalid) {
    driver.Close(handle);
    uint32_t waiting = 0;
    EXPECT_EQ(driver.GetQueueStatus(handle, waiting), kv::ConverterInvalidHandle);
    EXPECT_EQ(driver.Close(handle), kv::ConverterInvalidHandle);
}

}  // namespace
