/*
 * Tests the program log, with a fresh temporary file for each test. Each message becomes one
 * Windows-1251 line with a date-time stamp and CR LF. Repeats of the last message collapse into
 * one counted line, and every message that passes the level filter also goes to the debug sink,
 * which the fixture captures. The helpers split the file into lines and strip the stamps, so tests
 * compare message texts. The last tests fork processes and start threads that all write into one
 * file at once.
 */
#include "utils/Logs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a log file, each checked to end in CR LF and given without it.
std::vector<std::string> ReadLines(const fs::path& path) {
    const std::string bytes = ReadBytes(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        // A last line without CR LF fails the test and is dropped.
        EXPECT_NE(end, std::string::npos) << "unterminated line at byte " << start;
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The date-time stamp and ": " in front of every message.
const std::regex StampedLine(R"(^(\d\d\.\d\d\.\d{4}( \d{1,2}:\d\d:\d\d)?): (.*)$)");

std::string MessageOf(const std::string& line) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, StampedLine)) << "line: " << line;
    // On a mismatch the test has already failed; an empty message is returned so the caller's
    // comparison still runs.
    return match.size() > 3 ? match[3].str() : std::string();
}

std::vector<std::string> MessagesOf(const fs::path& path) {
    std::vector<std::string> messages;
    for (const auto& line : ReadLines(path)) messages.push_back(MessageOf(line));
    return messages;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's and creates the folder, so each test gets its own empty one.
        char pattern[] = "/tmp/kvlogtestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = dir_ / "run_0.log";
        LogFileName = file_.string();
        // At level 1, messages logged at level 2 are dropped, and level 0 is dropped at any
        // setting.
        LogLevel = 1;
        LogDisabled = false;
        // The repeat state is global and would otherwise carry a message over from the previous
        // test.
        ResetLogRepeatForTests();
        kv::SetDebugOutputSink([this](const std::string& m) { debug_.push_back(m); });
    }
    void TearDown() override {
        kv::SetDebugOutputSink(nullptr);
        LogFileName.clear();
        LogDisabled = false;
        LogLevel = 3;
        fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path file_;
    std::vector<std::string> debug_;
};

TEST_F(LogTest, WritesStampedLineInCp1251WithCrLf) {
    Log("Пуск, пульт: 7");
    const std::string bytes = ReadBytes(file_);
    // The expected tail is the message's bytes in the file's code page followed by CR LF.
    // Everything before it must be the stamp alone.
    const std::string tail = ": \xCF\xF3\xF1\xEA, \xEF\xF3\xEB\xFC\xF2: 7\r\n";
    ASSERT_GT(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_TRUE(std::regex_match(bytes.substr(0, bytes.size() - tail.size()),
                                 std::regex(R"(\d\d\.\d\d\.\d{4}( \d{1,2}:\d\d:\d\d)?)")))
        << bytes;
    EXPECT_EQ(bytes.find('\r'), bytes.size() - 2);
    EXPECT_EQ(debug_, std::vector<std::string>{"Пуск, пульт: 7"});
}

TEST_F(LogTest, RepeatsCollapseIntoTheLastLine) {
    // "A", "", "" gives two lines, the second empty and without a count. Messages that differ only
    // in letter case are not repeats.
    struct Case {
        std::vector<std::string> sent;
        std::vector<std::string> lines;
    } cases[] = {
        {{"A", "A", "A"}, {"A ( X 3 )"}}, {{"A", "B", "A"}, {"A", "B", "A"}}, {{"A", "A", "B"}, {"A ( X 2 )", "B"}},
        {{"A", "", ""}, {"A", ""}},       {{"A", "a"}, {"A", "a"}},  // case matters
    };
    for (const auto& c : cases) {
        fs::remove(file_);
        {
            // LastLogMessage is shared with Log, so it is changed under LogLock. The value is one
            // that no case sends, so each case's first message starts a new line.
            std::lock_guard guard(LogLock);
            LastLogMessage = std::string(1, '\x01');
        }
        for (const auto& m : c.sent) Log(m);
        EXPECT_EQ(MessagesOf(file_), c.lines) << "first message " << c.sent[0] << ", " << c.sent.size() << " sent";
    }
    EXPECT_FALSE(LogDisabled);
}

TEST_F(LogTest, LevelFilterDropsMessagesEverywhereWithoutBreakingARepeat) {
    Log("A");
    // Dropped messages reach neither the file nor the sink, and they do not end the run of "A", so
    // the second "A" counts as a repeat. The sink gets each message as it was sent, never
    // collapsed.
    Log("hidden", 2);
    Log("never", 0);
    Log("A");
    EXPECT_EQ(MessagesOf(file_), std::vector<std::string>{"A ( X 2 )"});
    EXPECT_EQ(debug_, (std::vector<std::string>{"A", "A"}));

    LogLevel = 255;
    Log("still never", 0);
    Log("now shown", 2);
    EXPECT_EQ(MessagesOf(file_), (std::vector<std::string>{"A ( X 2 )", "now shown"}));
}

// A deferred message waits for a flush, or for the next line logged from any
// thread, which then comes after it: the lines stay in the order logged.
TEST_F(LogTest, DeferredMessagesWaitForAFlushOrTheNextLineAndKeepTheirPlace) {
    LogDeferred("fired 1");
    // A deferred message still passes through the level filter, so "hidden" is never written or
    // sent.
    LogDeferred("hidden", 2);
    LogDeferred("fired 2");
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(debug_.empty());
    FlushDeferredLog();
    EXPECT_EQ(MessagesOf(file_), (std::vector<std::string>{"fired 1", "fired 2"}));

    LogDeferred("fired 3");
    LogDeferred("fired 3");
    // The other thread's Log first writes the two pending messages, collapsed into one counted
    // line, and then its own.
    std::thread([] { Log("stop heard"); }).join();
    FlushDeferredLog();  // nothing left
    const std::vector<std::string> all{"fired 1", "fired 2", "fired 3 ( X 2 )", "stop heard"};
    EXPECT_EQ(MessagesOf(file_), all);
    EXPECT_EQ(debug_, (std::vector<std::string>{"fired 1", "fired 2", "fired 3", "fired 3", "stop heard"}));
}

TEST_F(LogTest, AppendsToAnEarlierRunsFileWithoutMergingOrEmptyingIt) {
    const std::string earlier = "01.01.2024 1:00:00: A ( X 4 )\r\n";
    std::ofstream(file_, std::ios::binary) << earlier;
    Log("A");
    Log("A");
    const std::string bytes = ReadBytes(file_);
    ASSERT_EQ(bytes.substr(0, earlier.size()), earlier);
    // The earlier run's last line is kept as it is, and this run's repeats start a new count.
    EXPECT_EQ(MessagesOf(file_), (std::vector<std::string>{"A ( X 4 )", "A ( X 2 )"}));
}

TEST_F(LogTest, RepeatKeepsLinesAnotherWriterAppendedMeanwhile) {
    Log("A");
    std::ofstream(file_, std::ios::binary | std::ios::app) << "01.01.2024 1:00:00: other\r\n";
    Log("A");
    Log("A");
    // The first line of "A" is no longer last in the file, so it is left untouched, and the count
    // carries on in a new line after the foreign one.
    EXPECT_EQ(MessagesOf(file_), (std::vector<std::string>{"A", "other", "A ( X 3 )"}));
}

TEST_F(LogTest, OneMessageIsOneLineAndBrokenUtf8IsNoObstacle) {
    Log("name\r\nforged line");
    Log("bad \xC3 byte");
    // CR and LF each become a space and the invalid byte becomes '?', while the sink receives the
    // message unchanged.
    EXPECT_EQ(MessagesOf(file_), (std::vector<std::string>{"name  forged line", "bad ? byte"}));
    EXPECT_EQ(debug_[0], "name\r\nforged line");
}

TEST_F(LogTest, MissingFolderTurnsFileLoggingOffForTheRun) {
    LogFileName = (dir_ / "logs" / "run_0.log").string();
    // The logger does not create the folder, and the failed open sets LogDisabled for the rest of
    // the run.
    Log("first");
    EXPECT_TRUE(LogDisabled);
    EXPECT_FALSE(fs::exists(dir_ / "logs"));
    LogFileName = file_.string();  // even a good name later stays unused
    Log("second");
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(debug_, (std::vector<std::string>{"first", "second"}));
}

TEST_F(LogTest, FailedWriteTurnsFileLoggingOff) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail for lack of space, which turns file logging off.
    LogFileName = "/dev/full";
    Log("lost");
    EXPECT_TRUE(LogDisabled);
    Log("debug only");
    EXPECT_EQ(debug_.back(), "debug only");
}

TEST_F(LogTest, DefaultNameIsTheProgramFileWithLogExtension) {
    LogFileName.clear();
    // With LogFileName empty, the name is the running program's path with its extension replaced
    // by .log, and GetAppDir ends with a slash.
    const std::string app = GetAppFileName();
    ASSERT_FALSE(app.empty());
    EXPECT_TRUE(fs::equivalent(app, "/proc/self/exe"));
    EXPECT_EQ(GetAppDir(), fs::path(app).parent_path().string() + "/");
    EXPECT_EQ(GetLogFileName(), (fs::path(app).replace_extension(".log")).string());
}

// Two programs logging into one file at once: every line stays whole and none
// is lost, also while one of them keeps collapsing a repeated message.
TEST_F(LogTest, TwoProcessesLoggingAtOnceKeepTheFileWhole) {
    constexpr int Count = 300;
    // The child gets its own silent sink and reports through its exit status whether file logging
    // was turned off.
    auto child = [&](bool repeating) {
        const pid_t pid = fork();
        if (pid == 0) {
            kv::SetDebugOutputSink([](const std::string&) {});
            for (int i = 0; i < Count; ++i) Log(repeating ? std::string("same") : "other " + std::to_string(i));
            _exit(LogDisabled ? 1 : 0);
        }
        return pid;
    };
    const pid_t a = child(true);
    const pid_t b = child(false);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<std::string> others;
    int lastRepeat = 0;
    // The repeating child's counts must rise strictly wherever its lines fall and must end at
    // Count, so no repeat was lost while the other process wrote in between. The other child's
    // lines must all be there, in order.
    for (const auto& message : MessagesOf(file_)) {
        if (message.rfind("other ", 0) == 0) {
            others.push_back(message);
            continue;
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(message, match, std::regex(R"(same( \( X (\d+) \))?)"))) << message;
        const int n = match[2].matched ? std::stoi(match[2].str()) : 1;
        EXPECT_GT(n, lastRepeat);
        lastRepeat = n;
    }
    EXPECT_EQ(lastRepeat, Count);
    ASSERT_EQ(others.size(), static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) EXPECT_EQ(others[static_cast<size_t>(i)], "other " + std::to_string(i));
}

TEST_F(LogTest, ThreadsOfOneProgramShareTheFileSafely) {
    constexpr int Count = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < Count; ++i) Log("t" + std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    // Each message is distinct, so none collapses and four threads give four times Count lines.
    EXPECT_EQ(MessagesOf(file_).size(), 4u * Count);
    EXPECT_FALSE(LogDisabled);
}

}  // namespace
