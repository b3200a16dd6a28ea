// kvlinesim as a program: the converter paths it prints are links of its own
// in a private folder, they lead to its terminals, and they are gone once it
// stops, so a station still configured for them finds no converter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TtyConverterDriver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// kvlinesim started with TMPDIR in a folder of the test's own, its standard
// output read through a pipe.
class TLineSim {
public:
    explicit TLineSim(const fs::path& TmpDir) {
        // Everything the child needs is made before the fork: after it, only
        // calls that allocate nothing.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 7) != "TMPDIR=") env.emplace_back(*e);
        env.push_back("TMPDIR=" + TmpDir.string());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(KV_LINESIM), nullptr};
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execve(KV_LINESIM, argv, envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~TLineSim() {
        if (pid_ > 0) Stop(SIGKILL);
        if (out_ >= 0) ::close(out_);
    }
    // The value of the KV_CONVERTERS line, or empty when none came within 5 s.
    std::string Converters() {
        std::string text;
        const auto deadline = steady_clock::now() + seconds(5);
        while (steady_clock::now() < deadline) {
            const size_t at = text.find("KV_CONVERTERS=");
            if (at != std::string::npos) {
                const size_t end = text.find('\n', at);
                if (end != std::string::npos) return text.substr(at + 14, end - at - 14);
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        return {};
    }
    // Sends Signal and waits up to 5 s for the end; true when it exited normally.
    bool Stop(int Signal) {
        ::kill(pid_, Signal);
        const auto deadline = steady_clock::now() + seconds(5);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(2000);
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::vector<std::string> Split(const std::string& List) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = List.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(List.substr(start, colon - start));
    parts.push_back(List.substr(start));
    return parts;
}

// The converters of List a station could open (one named that is gone is
// listed all the same, and does not open).
uint32_t ConvertersOpening(const std::string& List) {
    ::setenv("KV_CONVERTERS", List.c_str(), 1);
    kv::TTtyConverterDriver driver;
    uint32_t count = 0, opening = 0;
    driver.CountDevices(count);
    for (uint32_t i = 0; i < count; ++i) {
        kv::TConverterHandle handle = 0;
        if (driver.Open(i, handle) != kv::ConverterOk) continue;
        ++opening;
        driver.Close(handle);
    }
    ::unsetenv("KV_CONVERTERS");
    return opening;
}

class LineSimProgram : public ::testing::Test {
protected:
    LineSimProgram() {
        char name[] = "/tmp/kv_linesim_XXXXXX";
        tmp = ::mkdtemp(name);
    }
    ~LineSimProgram() override { fs::remove_all(tmp); }
    fs::path tmp;
};

TEST_F(LineSimProgram, PrintsLinksOfItsOwnAndRemovesThemWhenItStops) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TLineSim sim(tmp);
        const std::string converters = sim.Converters();
        ASSERT_FALSE(converters.empty());
        const std::vector<std::string> paths = Split(converters);
        ASSERT_EQ(paths.size(), 2u);  // the default installation has two segments
        const fs::path folder = fs::path(paths[0]).parent_path();
        EXPECT_EQ(folder.parent_path(), tmp);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        for (const std::string& path : paths) {
            EXPECT_EQ(fs::path(path).parent_path(), folder);
            ASSERT_TRUE(fs::is_symlink(path)) << path;
            EXPECT_EQ(fs::read_symlink(path).parent_path(), "/dev/pts") << path;
        }
        // A station opens them as converters.
        ::setenv("KV_CONVERTERS", converters.c_str(), 1);
        {
            kv::TTtyConverterDriver driver;
            uint32_t count = 0;
            ASSERT_EQ(driver.CountDevices(count), kv::ConverterOk);
            ASSERT_EQ(count, 2u);
            kv::TConverterHandle handle = 0;
            EXPECT_EQ(driver.Open(1, handle), kv::ConverterOk);
            driver.Close(handle);
        }
        ::unsetenv("KV_CONVERTERS");

        EXPECT_TRUE(sim.Stop(signal)) << "signal " << signal;
        EXPECT_FALSE(fs::exists(folder)) << "signal " << signal;
        EXPECT_EQ(ConvertersOpening(converters), 0u) << "signal " << signal;
    }
}

}  // namespace
