// The tests' pseudo-terminal pair: usable as soon as it exists, and a
// terminal that cannot be granted or unlocked fails with the call named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "tests/PtyPair.h"

TEST(PtyPair, TheSlaveOpensAndHearsTheMaster) {
    kv_test::TPtyPair pty;
    const int slave = ::open(pty.Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // EIO while locked
    ASSERT_GE(slave, 0) << pty.Slave;
    ASSERT_EQ(::write(pty.Master, "ab\n", 3), 3);
    char got[8] = {};
    ssize_t n = -1;
    for (int tries = 0; tries < 1000 && n < 0; ++tries) {
        n = ::read(slave, got, sizeof got);
        if (n < 0) ::usleep(1000);
    }
    ::close(slave);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "ab\n");
}

TEST(PtyPair, ADescriptorThatIsNoTerminalFailsAtGrantpt) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    try {
        kv_test::UnlockedSlavePath(ends[0]);
        ADD_FAILURE() << "a pipe was taken for a pseudo-terminal";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("grantpt", 0), 0u) << error.what();
    }
    ::close(ends[0]);
    ::close(ends[1]);
}
