// Converters the program goes without, through the tty driver and the port's
// opening as the reconnect loop repeats it: one that the system's permissions
// refuse (the log names the device, the system's reason and the dialout
// group), one that another program holds, one beyond the limit; each is told
// once, not at every try.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/kv_ports.h"
#include "platform/TtyConverterDriver.h"
#include "tests/PtyPair.h"
#include "utils/Logs.h"

namespace {

// A pseudo-terminal pair; the slave stands for the converter.
using TPty = kv_test::TPtyPair;

// Takes from this thread, for the guard's life, the power to pass over file
// permissions and a terminal's exclusive mark, which root has: a refused or
// busy open is then refused for root too. Capabilities belong to the thread,
// so the rest of the test program keeps them.
class TNoPermissionOverride {
public:
    TNoPermissionOverride() {
        savedOk_ = ::syscall(SYS_capget, &header_, saved_) == 0;
        if (!savedOk_) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_SYS_ADMIN));
        ::syscall(SYS_capset, &header_, lowered);
    }
    ~TNoPermissionOverride() {
        if (savedOk_) ::syscall(SYS_capset, &header_, saved_);
    }
    TNoPermissionOverride(const TNoPermissionOverride&) = delete;
    TNoPermissionOverride& operator=(const TNoPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool savedOk_ = false;
};

class TtyConverterAccess : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KV_CONVERTERS",
                 (refused.Slave + ":" + busy.Slave + ":" + exclusive.Slave + ":" + working.Slave).c_str(), 1);
        LogDisabled = true;  // no log file; the debugger output is captured
        kv::SetDebugOutputSink([this](const std::string& Message) { logged.push_back(Message); });
        // One of our programs holds this converter (the lock)...
        holder = ::open(busy.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        // ... and another program this one (the exclusive mark: EBUSY).
        exclusiveHolder = ::open(exclusive.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(exclusiveHolder, 0);
        ASSERT_EQ(::ioctl(exclusiveHolder, TIOCEXCL), 0);
        Refuse(true);
        const int probe = ::open(refused.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe >= 0) ::close(probe);
        if (probe >= 0 || errno != EACCES)
            GTEST_SKIP() << "this system opens a terminal of mode 000 for this test: "
                         << std::generic_category().message(probe >= 0 ? 0 : errno);
    }
    void TearDown() override {
        port.Close();
        if (holder >= 0) ::close(holder);
        if (exclusiveHolder >= 0) ::close(exclusiveHolder);
        kv::SetDebugOutputSink(nullptr);
        LogDisabled = false;
        ::unsetenv("KV_CONVERTERS");
    }

    void Refuse(bool Refused) { ASSERT_EQ(::chmod(refused.Slave.c_str(), Refused ? 0 : 0600), 0); }

    // The lines that contain Text (by default: that tell of the refused converter).
    std::vector<std::string> Told(const std::string& Text = "Нет доступа") const {
        std::vector<std::string> told;
        std::copy_if(logged.begin(), logged.end(), std::back_inserter(told),
                     [&](const std::string& Line) { return Line.find(Text) != std::string::npos; });
        return told;
    }

    TPty refused, busy, exclusive, working;
    int holder = -1, exclusiveHolder = -1;
    std::vector<std::string> logged;
    TNoPermissionOverride asAnyUser;
    kv::TTtyConverterDriver driver;
    TUSBPort port{16, &driver};
};

TEST_F(TtyConverterAccess, ARefusedOrBusyConverterIsToldOnceWithItsPathAndTheReason) {
    for (int attempt = 0; attempt < 5; ++attempt) {  // as the reconnect loop reopens every 100 ms
        ASSERT_TRUE(port.Reopen());
        ASSERT_EQ(port.ConverterCount(), 4);
        EXPECT_EQ(port.Converters->Devices.GetItem(0)->Handle, 0u);
        EXPECT_EQ(port.Converters->Devices.GetItem(1)->Handle, 0u);
        EXPECT_EQ(port.Converters->Devices.GetItem(2)->Handle, 0u);
        EXPECT_NE(port.Converters->Devices.GetItem(3)->Handle, 0u);
    }
    const auto told = Told();
    ASSERT_EQ(told.size(), 1u);
    const std::string reason = std::generic_category().message(EACCES);
    EXPECT_EQ(told[0].rfind("Нет доступа к преобразователю " + refused.Slave + ": " + reason + ";", 0), 0u) << told[0];
    EXPECT_NE(told[0].find("sudo usermod -aG dialout $USER"), std::string::npos) << told[0];
    EXPECT_EQ(Told("занят"),
              (std::vector<std::string>{"Преобразователь " + busy.Slave + " занят другой программой",
                                        "Преобразователь " + exclusive.Slave + " занят другой программой"}));
    // The one that opened is not named.
    EXPECT_TRUE(Told(working.Slave).empty());
}

TEST_F(TtyConverterAccess, ConvertersBeyondTheLimitAreNamedOnce) {
    TUSBPort writer{1, &driver};  // the scenario writer's limit
    // Its one converter is the refused one: the port lists it and opens none.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(writer.Reopen());
        ASSERT_EQ(writer.ConverterCount(), 1);
    }
    writer.Close();
    const std::string notUsed = " не используется: программа работает не более чем с 1 преобразователем";
    EXPECT_EQ(Told("не используется"), (std::vector<std::string>{"Преобразователь " + busy.Slave + notUsed,
                                                                 "Преобразователь " + exclusive.Slave + notUsed,
                                                                 "Преобразователь " + working.Slave + notUsed}));
}

TEST_F(TtyConverterAccess, ARefusalAfterTheConverterOpenedIsToldAgain) {
    ASSERT_TRUE(port.Reopen());
    ASSERT_EQ(Told().size(), 1u);
    Refuse(false);
    ASSERT_TRUE(port.Reopen());
    EXPECT_NE(port.Converters->Devices.GetItem(0)->Handle, 0u);
    EXPECT_EQ(Told().size(), 1u);
    Refuse(true);
    port.Lose(0);  // a reopen leaves an open converter alone: it must be lost first
    ASSERT_TRUE(port.Reopen());
    ASSERT_TRUE(port.Reopen());
    EXPECT_EQ(port.Converters->Devices.GetItem(0)->Handle, 0u);
    EXPECT_EQ(Told().size(), 2u);
}

// A KV_CONVERTERS that names no converter is told, for the station's limit
// and the scenario writer's alike, once however often the port reopens; a
// path named that is not there yet, by its path.
TEST_F(TtyConverterAccess, AnEmptyListAndAMissingPathAreToldOnce) {
    ::setenv("KV_CONVERTERS", "", 1);
    for (int limit : {16, 1}) {
        logged.clear();
        kv::TTtyConverterDriver own;
        TUSBPort empty{limit, &own};
        for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(empty.Reopen());
        EXPECT_EQ(Told("KV_CONVERTERS"),
                  std::vector<std::string>{"KV_CONVERTERS задана, но не называет ни одного преобразователя"})
            << limit;
    }
    logged.clear();
    ::setenv("KV_CONVERTERS", (working.Slave + ":/nonexistent/kv-converter").c_str(), 1);
    kv::TTtyConverterDriver own;
    TUSBPort named{16, &own};
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_TRUE(named.Reopen());
    EXPECT_EQ(named.ConverterCount(), 2);
    EXPECT_FALSE(named.IsOpen(1));
    EXPECT_EQ(Told("KV_CONVERTERS"),
              std::vector<std::string>{"Преобразователь /nonexistent/kv-converter из KV_CONVERTERS не найден"});
}

}  // namespace
