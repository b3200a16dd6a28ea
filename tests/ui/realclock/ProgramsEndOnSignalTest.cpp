// The station and the writer, started as programs on a simulated line served
// on a pseudo-terminal, ended by SIGTERM in the middle of a long operation or
// at a prompt: the process ends by the signal within 2 s, sends at most the
// request it was about to send, leaves its converter to the next program,
// and the station's log ends with its exit lines, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/TtyConverterDriver.h"
#include "sim/SimDevices.h"
#include "sim/SimLine.h"
#include "sim/SimPtyEndpoint.h"
#include "sim/SimPtyServer.h"
#include "utils/Cp1251.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Bounds a loaded machine meets: the operation's start takes seconds (the
// writer searches every bus number first), its end after the signal must not.
constexpr auto StartBound = seconds(60);
constexpr auto EndBound = seconds(2);

// One console on a real-time line served on a pseudo-terminal.
class TServedLine {
public:
    TServedLine() {
        segment_ = line.AddSegment();
        pty_ = std::make_unique<kv::TSimPtyEndpoint>(line, segment_);
        console = std::make_unique<kv::TSimConsole>(line, segment_, 1, kv::TSimConsoleKind::Ordinary, 0x268, 512);
        server_ = std::thread([this] { kv::ServePtys(line, {pty_.get()}, stop_); });
    }
    ~TServedLine() {
        stop_ = true;
        server_.join();
    }
    const std::string& Path() const { return pty_->Path(); }
    // Frames the program sent, from StartUs on.
    int SentSince(uint64_t StartUs) {
        const auto frames = line.Frames();
        return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](const kv::TSimFrame& Frame) {
            return Frame.Sender == pty_->Id() && Frame.StartUs >= StartUs;
        }));
    }

    kv::TSimLine line;  // real time
    std::unique_ptr<kv::TSimConsole> console;

private:
    int segment_ = 0;
    std::unique_ptr<kv::TSimPtyEndpoint> pty_;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// A program started with the line's terminal as its converter, its standard
// output on a pipe.
class TProgram {
public:
    TProgram(const std::string& Path, const std::vector<std::string>& Args, const std::string& Converter) {
        ::setenv("KV_CONVERTERS", Converter.c_str(), 1);
        std::vector<std::string> all{Path};
        all.insert(all.end(), Args.begin(), Args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, Path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~TProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    bool Started() const { return pid_ > 0; }
    bool Alive() { return pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == 0; }
    void Signal(int Signal) { ::kill(pid_, Signal); }
    // Waits up to Bound for the end; the wait status, or -1 while it lives.
    int EndedWithin(steady_clock::duration Bound) {
        const auto deadline = steady_clock::now() + Bound;
        while (steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return status_;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return -1;
    }
    // What it printed so far.
    const std::string& Output() {
        Printed("\x01", milliseconds(0));
        return output_;
    }
    // Reads the standard output until it holds Text; false after Bound.
    bool Printed(const std::string& Text, steady_clock::duration Bound) {
        const auto deadline = steady_clock::now() + Bound;
        while (output_.find(Text) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                if (steady_clock::now() > deadline) return false;
                continue;
            }
            char buf[512];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    std::string output_;
};

// Waits until Done() holds, up to Bound.
template <class Done>
bool WaitFor(Done done, steady_clock::duration Bound) {
    const auto deadline = steady_clock::now() + Bound;
    while (!done()) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// The next program opens the converter as the programs open it.
bool ConverterFree(const std::string& Path) {
    ::setenv("KV_CONVERTERS", Path.c_str(), 1);
    kv::TTtyConverterDriver tty;
    uint32_t count = 0;
    kv::TConverterHandle handle = 0;
    if (tty.CountDevices(count) != kv::ConverterOk || count != 1) return false;
    if (tty.Open(0, handle) != kv::ConverterOk) return false;
    tty.Close(handle);
    return true;
}

// The program ended by the signal, not otherwise, within the bound.
void ExpectEndedBySigterm(TProgram& Program) {
    const int status = Program.EndedWithin(EndBound);
    ASSERT_NE(status, -1) << "still alive 2 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
}

// Sends SIGTERM once the program has sent Frames frames; the line's time of it.
uint64_t SigtermAfter(TServedLine& Line, TProgram& Program, int Frames) {
    EXPECT_TRUE(WaitFor([&] { return Line.SentSince(0) >= Frames || !Program.Alive(); }, StartBound))
        << "the operation did not start; it printed: " << Program.Output();
    const uint64_t at = Line.line.Now();
    Program.Signal(SIGTERM);
    return at;
}

// The station's log of the run, its messages without the time stamps.
std::vector<std::string> LogMessages(const fs::path& Folder) {
    std::vector<std::string> messages;
    for (const auto& entry : fs::directory_iterator(Folder / "logs")) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::istringstream lines(Cp1251ToUtf8(text.str()));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // "dd.MM.yyyy H:mm:ss: message"
            const size_t stamp = line.find(": ", line.find(' ') + 1);
            messages.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
        }
    }
    return messages;
}

size_t IndexOf(const std::vector<std::string>& Lines, const std::string& Start) {
    return static_cast<size_t>(
        std::find_if(Lines.begin(), Lines.end(), [&](const std::string& Line) { return Line.starts_with(Start); }) -
        Lines.begin());
}

struct StationCase {
    const char* Operation;
    std::string Ended;  // the operation's own log line, as its cancel leaves it
};

class StationEndsOnSignal : public ::testing::TestWithParam<StationCase> {
protected:
    void SetUp() override { fs::create_directories(folder / "logs"); }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder = fs::temp_directory_path() / ("kvsignal-" + std::to_string(::getpid()));
};

TEST_P(StationEndsOnSignal, DuringALongOperation) {
    TServedLine line;
    TProgram station(KV_STATION_CHILD, {GetParam().Operation, folder.string() + "/"}, line.Path());
    ASSERT_TRUE(station.Started());
    // Well into an operation of hundreds or thousands of exchanges.
    const uint64_t at = SigtermAfter(line, station, 80);
    ExpectEndedBySigterm(station);
    // The exchange under way ends; at most the request that was going out
    // as the signal came follows it.
    EXPECT_LE(line.SentSince(at), 1);
    EXPECT_TRUE(ConverterFree(line.Path()));

    const std::vector<std::string> log = LogMessages(folder);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{std::string(44, '-'), "Выход из программы", std::string(44, '-')}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Выход из программы"), 1);
    const size_t signal = IndexOf(log, "Программа завершается по сигналу SIGTERM");
    const size_t ended = IndexOf(log, GetParam().Ended);
    ASSERT_LT(signal, log.size());
    ASSERT_LT(ended, log.size()) << GetParam().Ended;
    EXPECT_LT(signal, ended);
    EXPECT_LT(ended, log.size() - 3);
}

INSTANTIATE_TEST_SUITE_P(Operations, StationEndsOnSignal,
                         ::testing::Values(StationCase{"write", "Запись сценария в пульты... Операция прервана."},
                                           StationCase{"blackbox",
                                                       "Чтение показаний \"черного ящика\"... Операция прервана."},
                                           StationCase{"channeltest", "Тест каналов, пульт: 1, каналов: 512"}),
                         [](const auto& Info) { return std::string(Info.param.Operation); });

class WriterEndsOnSignal : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        std::ofstream show(scenario);
        for (int k = 0; k < 512; ++k) show << k + 1 << " 1 " << k % 256 + 1 << "\n";
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder = fs::temp_directory_path() / ("kvsignal-writer-" + std::to_string(::getpid()));
    std::string scenario = (folder / "show.txt").string();
};

// The connect prompt closed by the signal is no OK: nothing is searched.
TEST_F(WriterEndsOnSignal, AtItsConnectPrompt) {
    TServedLine line;
    TProgram writer(KV_WRITER_CHILD, {"prompt", scenario}, line.Path());
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(writer.Printed("box: Подключите пульты к компьютеру и включите их.", StartBound));
    const uint64_t at = line.line.Now();
    writer.Signal(SIGTERM);
    ExpectEndedBySigterm(writer);
    EXPECT_EQ(line.SentSince(at), 0);
    EXPECT_EQ(line.SentSince(0), 0);
    EXPECT_TRUE(ConverterFree(line.Path()));
}

TEST_F(WriterEndsOnSignal, DuringItsWrite) {
    TServedLine line;
    TProgram writer(KV_WRITER_CHILD, {"write", scenario}, line.Path());
    ASSERT_TRUE(writer.Started());
    // The search asks 255 bus numbers, the console's refresh a few more.
    const uint64_t at = SigtermAfter(line, writer, 255 + 80);
    ExpectEndedBySigterm(writer);
    EXPECT_LE(line.SentSince(at), 1);
    EXPECT_LT(line.console->Records.size(), 512u) << "the write went on to its end";
    EXPECT_TRUE(ConverterFree(line.Path()));
}

}  // namespace
