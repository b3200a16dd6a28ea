#pragma once
// A pseudo-terminal pair for the tests and benchmarks: the master side stands
// for the line, the slave's path for a converter. A pair that cannot be made
// throws std::system_error naming the call that failed (posix_openpt, grantpt,
// unlockpt or ptsname): a test reports it as its failure, a benchmark ends
// with it, and nothing goes on with a terminal that nobody can open.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kv_test {

// The slave's path of the master side Master, granted and unlocked.
inline std::string UnlockedSlavePath(int Master) {
    const auto fail = [](const char* Call) { throw std::system_error(errno, std::generic_category(), Call); };
    if (::grantpt(Master) != 0) fail("grantpt");
    if (::unlockpt(Master) != 0) fail("unlockpt");
    const char* slave = ::ptsname(Master);
    if (!slave) fail("ptsname");
    return slave;
}

struct TPtyPair {
    explicit TPtyPair(int Flags = O_RDWR | O_NOCTTY | O_NONBLOCK) : Master(::posix_openpt(Flags)) {
        if (Master < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
        try {
            Slave = UnlockedSlavePath(Master);
        } catch (...) {
            Close();
            throw;
        }
    }
    ~TPtyPair() { Close(); }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    // Closes the master side: the slave hangs up, as an unplugged converter does.
    void Close() {
        if (Master >= 0) ::close(Master);
        Master = -1;
    }

    int Master = -1;
    std::string Slave;
};

}  // namespace kv_test
