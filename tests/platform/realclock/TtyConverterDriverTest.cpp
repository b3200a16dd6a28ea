// The tty converter driver: the sysfs listing against a fake tree, the
// KV_CONVERTERS listing, and reads, writes and hang-ups over pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/TtyConverterDriver.h"
#include "tests/PtyPair.h"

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

// What the program goes without is told once in the run, however often the
// reconnect loop lists: a path of KV_CONVERTERS that names nothing yet (it
// keeps its place), the converters beyond the limit, by their paths, and a
// KV_CONVERTERS that names none.
TEST(TtyListing, MissingPathsAndConvertersBeyondTheLimitAreToldOnce) {
    using enum kv::TConverterNoticeKind;
    TTempDir dir;
    const std::string first = (dir.Path / "a").string(), second = (dir.Path / "b").string(),
                      third = (dir.Path / "c").string(), missing = (dir.Path / "gone").string();
    for (const std::string& path : {first, second, third}) WriteFile(path, "");
    ScopedEnv env{"KV_CONVERTERS", first + ":" + missing + ":" + second + ":" + third};
    kv::TTtyConverterDriver driver;
    driver.SetListLimit(3);
    std::vector<kv::TConverterNotice> told;
    for (int listing = 0; listing < 3; ++listing) {
        uint32_t count = 0;
        ASSERT_EQ(driver.CountDevices(count), kv::ConverterOk);
        EXPECT_EQ(count, 4u);
        for (kv::TConverterNotice& notice : driver.TakeNotices()) told.push_back(std::move(notice));
    }
    EXPECT_EQ(told, (std::vector<kv::TConverterNotice>{{Missing, missing, {}, 0}, {LeftOut, third, {}, 3}}));
    kv::TConverterIdentity identity;
    ASSERT_EQ(driver.Identity(1, identity), kv::ConverterOk);
    EXPECT_EQ(identity.Name, missing);
    kv::TConverterHandle handle = 7;
    EXPECT_NE(driver.Open(1, handle), kv::ConverterOk);
    EXPECT_EQ(handle, 0u);

    for (const char* none : {"", ":"}) {
        ScopedEnv empty{"KV_CONVERTERS", none};
        kv::TTtyConverterDriver unnamed;
        uint32_t count = 9;
        ASSERT_EQ(unnamed.CountDevices(count), kv::ConverterOk);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(unnamed.TakeNotices(), (std::vector<kv::TConverterNotice>{{NoneNamed, {}, {}, 0}})) << none;
    }
}

// A converter is bound by its serial number wherever it is plugged in; one
// without a serial, or sharing it with another, by the USB port it is in.
TEST(TtyListing, EachConverterIsKeyedByItsSerialOrItsUsbPort) {
    TTempDir dir;
    const fs::path sys = dir.Path / "sys";
    AddUsbTty(sys, "ttyUSB0", "1-1", "0403", "FT01");
    AddUsbTty(sys, "ttyUSB1", "1-2", "0403", "");
    AddUsbTty(sys, "ttyUSB2", "1-3", "0403", "CLONE");
    AddUsbTty(sys, "ttyUSB3", "1-4", "0403", "CLONE");
    const auto list = kv::ListFtdiTtys(sys.string(), "/dev");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Key, "serial:FT01");
    EXPECT_EQ(list[1].Key, "usb:1-2");
    EXPECT_EQ(list[2].Key, "usb:1-3");
    EXPECT_EQ(list[3].Key, "usb:1-4");

    ::unsetenv("KV_CONVERTERS");
    kv::TTtyConverterDriver driver(sys.string(), "/dev");
    uint32_t count = 0;
    ASSERT_EQ(driver.CountDevices(count), kv::ConverterOk);
    kv::TConverterIdentity identity;
    ASSERT_EQ(driver.Identity(0, identity), kv::ConverterOk);
    EXPECT_EQ(identity.Key, "serial:FT01");
    EXPECT_EQ(identity.Name, "/dev/ttyUSB0");
    EXPECT_NE(driver.Identity(4, identity), kv::ConverterOk);
    // In KV_CONVERTERS a converter is its path.
    ::setenv("KV_CONVERTERS", (dir.Path / "sys").c_str(), 1);
    ASSERT_EQ(driver.CountDevices(count), kv::ConverterOk);
    ASSERT_EQ(driver.Identity(0, identity), kv::ConverterOk);
    EXPECT_EQ(identity.Key, (dir.Path / "sys").string());
    EXPECT_EQ(identity.Name, identity.Key);
    ::unsetenv("KV_CONVERTERS");
}

TEST(TtyListing, MissingSysfsListsNothing) {
    kv::TTtyConverterDriver driver("/nonexistent/sys", "/dev");
    ::unsetenv("KV_CONVERTERS");
    uint32_t count = 9;
    EXPECT_EQ(driver.CountDevices(count), kv::ConverterOk);
    EXPECT_EQ(count, 0u);
}

// A pseudo-terminal pair; the slave stands for the converter.
using TPty = kv_test::TPtyPair;

class TtyPty : public ::testing::Test {
protected:
    void SetUp() override {
        uint32_t count = 0;
        ASSERT_EQ(driver.CountDevices(count), kv::ConverterOk);
        ASSERT_EQ(count, 3u);  // the missing path keeps its place, last
        ASSERT_EQ(driver.Open(0, handle), kv::ConverterOk);
        ASSERT_EQ(driver.SetBaudRate(handle, 19200), kv::ConverterOk);
        ASSERT_EQ(driver.SetDataCharacteristics(handle, 8, kv::StopBits1, 0), kv::ConverterOk);
        ASSERT_EQ(driver.SetFlowControl(handle, kv::FlowNone, 0x11, 0x13), kv::ConverterOk);
        ASSERT_EQ(driver.SetTimeouts(handle, 20, 20), kv::ConverterOk);
    }
    void TearDown() override { driver.Close(handle); }

    TPty pty, other;
    ScopedEnv env{"KV_CONVERTERS", pty.Slave + "::" + other.Slave + ":/nonexistent/tty"};
    kv::TTtyConverterDriver driver;
    kv::TConverterHandle handle = 0;
};

TEST_F(TtyPty, ReadReturnsAsSoonAsTheBytesAreThere) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    // With a 3 s read timeout, a read that sat it out cannot pass for one
    // that a loaded machine was slow to wake for.
    ASSERT_EQ(driver.SetTimeouts(handle, 3000, 20), kv::ConverterOk);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::write(pty.Master, bytes, 7), 7);
        uint8_t buf[7];
        uint32_t got = 0;
        const auto start = steady_clock::now();
        EXPECT_EQ(driver.Read(handle, buf, 7, got), kv::ConverterOk);
        EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
        EXPECT_EQ(got, 7u);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), std::vector<uint8_t>(bytes, bytes + 7));
    }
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

// Our programs keep apart by the lock, and the one left out says why, once;
// a pseudo-terminal is never marked exclusive (see below).
TEST_F(TtyPty, ASecondProgramIsKeptOutAndToldTheConverterIsBusy) {
    kv::TTtyConverterDriver second;
    uint32_t count = 0;
    second.CountDevices(count);
    second.TakeNotices();  // the missing path of the fixture's list
    kv::TConverterHandle h = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {  // as the reconnect loop retries
        EXPECT_NE(second.Open(0, h), kv::ConverterOk);
        EXPECT_EQ(h, 0u);
    }
    EXPECT_EQ(second.TakeNotices(),
              (std::vector<kv::TConverterNotice>{{kv::TConverterNoticeKind::Busy, pty.Slave, {}, 0}}));
    EXPECT_FALSE(MarkedExclusive(pty.Slave));
    EXPECT_EQ(second.Open(1, h), kv::ConverterOk);  // the other one is free
    EXPECT_FALSE(MarkedExclusive(other.Slave));
    second.Close(h);
    EXPECT_TRUE(second.TakeNotices().empty());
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

// A hung-up tty reads as empty: the read fails however late its thread
// comes to look, here with its deadline already past when it starts.
TEST_F(TtyPty, AReadPastItsDeadlineStillFailsOnAHangUp) {
    ASSERT_EQ(driver.SetTimeouts(handle, 0, 0), kv::ConverterOk);
    uint8_t buf[7];
    uint32_t got = 9;
    EXPECT_EQ(driver.Read(handle, buf, 7, got), kv::ConverterOk);  // alive, nothing there
    EXPECT_EQ(got, 0u);
    pty.Close();
    EXPECT_EQ(driver.Read(handle, buf, 7, got), kv::ConverterIoError);
    EXPECT_EQ(got, 0u);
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

// A program that ends without closing (killed) leaves the terminal free for
// the next one, also while the terminal's other side lives on (kvlinesim
// holds both of its sides for the whole run).
TEST(TtyPtyAfterAKill, TheNextProgramOpensTheConverter) {
    TPty pty;
    const int peerHolder = ::open(pty.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peerHolder, 0);
    ScopedEnv env{"KV_CONVERTERS", pty.Slave};
    // The child opens the converter through the driver and is killed; this
    // process has no thread yet that the fork could catch in a lock.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kv::TTtyConverterDriver killed;
        uint32_t count = 0;
        kv::TConverterHandle handle = 0;
        if (killed.CountDevices(count) == kv::ConverterOk && count == 1 && killed.Open(0, handle) == kv::ConverterOk)
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child could not open the converter";

    EXPECT_FALSE(MarkedExclusive(pty.Slave));
    kv::TTtyConverterDriver next;
    uint32_t count = 0;
    kv::TConverterHandle handle = 0;
    ASSERT_EQ(next.CountDevices(count), kv::ConverterOk);
    EXPECT_EQ(next.Open(0, handle), kv::ConverterOk);
    EXPECT_TRUE(next.TakeNotices().empty());
    next.Close(handle);
    ::close(peerHolder);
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

// A wake-up that ends the same poll as a hang-up (the watch's own, for that
// hang-up) does not hide it: the wait still fails.
TEST_F(TtyPtyPair, AWakeUpBesideAHangUpDoesNotHideIt) {
    driver.WakeWait();
    pty.Close();
    EXPECT_NE(Wait(5000), kv::ConverterOk);
}

// A converter that hung up is left out of the wait: its hang-up ends one
// wait (the waiter hears of it at once), after that it neither ends a wait
// early nor hides the others, the status says it failed, and its reads and
// queue queries fail as they did.
TEST_F(TtyPtyPair, WaitForInputLeavesAHungUpConverterOut) {
    pty.Close();
    EXPECT_NE(Wait(5000), kv::ConverterOk);
    EXPECT_EQ(ready, -1);
    EXPECT_LT(took, milliseconds(2500));
    EXPECT_NE(Wait(30), kv::ConverterOk);
    EXPECT_EQ(ready, -1);
    EXPECT_GE(took, milliseconds(29));

    ASSERT_EQ(::write(other.Master, &byte, 1), 1);
    EXPECT_NE(Wait(5000), kv::ConverterOk);
    EXPECT_EQ(ready, 1);
    EXPECT_LT(took, milliseconds(2500));
    const kv::TConverterHandle withClosed[] = {handle + 1000, second};
    EXPECT_EQ(driver.WaitForInput(withClosed, 20, ready), kv::ConverterInvalidHandle);
    EXPECT_EQ(ready, 1);
    // 0 is a place without a converter: not waited on, and no failure.
    const kv::TConverterHandle withNone[] = {0, second};
    EXPECT_EQ(driver.WaitForInput(withNone, 20, ready), kv::ConverterOk);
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
