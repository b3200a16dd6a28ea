/*
 * Tests how scenario text is read into cue records. It covers single lines, whole texts with their
 * line numbering, the word and time helpers, loading files into a TProjectList with sorting and
 * error reporting, and the eight slots of TProjects. Lines are written in UTF-8 and converted to
 * Windows-1251 before reading, because the reader takes that encoding and returns comments as
 * UTF-8. The file tests each work in their own temporary folder. They collect core messages
 * through the ShowCoreMessage hook instead of showing them.
 */
#include "core/CommonFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "core/CoreMessages.h"
#include "tests/UnreadableFile.h"
#include "utils/Cp1251.h"
#include "utils/Files.h"
#include "utils/Localizer.h"

namespace {

// One line read on its own: the cue it gives, or failure.
struct LineCase {
    // The defaults describe a plain fire cue on console 1, channel 0, with no comment, so each row
    // gives only what differs.
    LineCase(std::string Line, bool Reads, int32_t Time = 0, int32_t Console = 1, int32_t Channel = 0,
             int32_t Kind = KindFire, int32_t Param1 = 0, int32_t Param2 = 0, std::string Comment = "")
        : line(std::move(Line)),
          reads(Reads),
          time(Time),
          console(Console),
          channel(Channel),
          kind(Kind),
          param1(Param1),
          param2(Param2),
          comment(std::move(Comment)) {}

    std::string line;  // UTF-8; written to the text in Windows-1251
    // Whether the line should read; when it is false, the cue fields are not checked.
    bool reads;
    int32_t time, console, channel, kind, param1, param2;
    std::string comment;
};

void ExpectLineCases(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        SCOPED_TRACE("line: " + c.line);
        std::vector<TProjectItem> cues;
        // ReadScenarioText returns the number of the first line that fails, or 0 when every line
        // reads, so a single bad line gives 1.
        const int failed = ReadScenarioText(Utf8ToCp1251(c.line), cues);
        if (!c.reads) {
            EXPECT_EQ(failed, 1);
            EXPECT_TRUE(cues.empty());
            continue;
        }
        ASSERT_EQ(failed, 0);
        ASSERT_EQ(cues.size(), 1u);
        const TProjectItem& cue = cues[0];
        EXPECT_EQ(cue.Time, c.time);
        EXPECT_EQ(cue.Console, c.console);
        EXPECT_EQ(cue.Channel, c.channel);
        EXPECT_EQ(cue.Kind, c.kind);
        EXPECT_EQ(cue.Param1, c.param1);
        EXPECT_EQ(cue.Param2, c.param2);
        EXPECT_EQ(cue.Comment, c.comment);
    }
}

TEST(ScenarioLineTest, FieldsAndSeparators) {
    // The channel is written counting from 1 and stored counting from 0, so "12" gives 11; the
    // time 0:01:30.5 gives 90500 ms.
    ExpectLineCases({
        {"0:01:30.5\t3\t12\tBig one", true, 90500, 3, 11, KindFire, 0, 0, "Big one"},
        // Runs of TABs and spaces separate, leading ones are skipped.
        {"  \t 90 \t  3\t\t 12", true, 90000, 3, 11},
        {"90 1 1", true, 90000, 1, 0},
        // The console takes a sign and is not range-checked.
        {"90 -3 1", true, 90000, -3, 0},
        {"90 +7 1", true, 90000, 7, 0},
        {"90 300 1", true, 90000, 300, 0},
        {"90 1", false},
        {"90 x 1", false},
        {"90 +-1 1", false},
        {"90 1.5 1", false},
        {"   ", false},
        {"\t", false},
    });
}

TEST(ScenarioLineTest, Times) {
    // A time is h:m:s, m:s or plain seconds, with up to three fraction digits kept, so "0.123456"
    // gives 123 ms. Minutes or seconds past 59 fail, and so do 24 hours. 2147484 s would be
    // 2147484000 ms, past the 32-bit maximum of 2147483647.
    ExpectLineCases({
        {"1:30 1 1", true, 90000},
        {"90 1 1", true, 90000},
        {"0:01:30 1 1", true, 90000},
        {"0.05 1 1", true, 50},
        {"0.123456 1 1", true, 123},
        {"90. 1 1", true, 90000},
        {"23:59:59.999 1 1", true, 86399999},
        {"-5 1 1", true, -5000},  // a sign is accepted; the writer warns about such cues
        {"+5.5 1 1", true, 5500},
        // A bad second or third fraction digit keeps what was read before it.
        {"90.5x 1 1", true, 90500},
        {"90.55x 1 1", true, 90550},
        // Times that do not read fail the line instead of firing at the start.
        {".5 1 1", false},
        {"90.x 1 1", false},
        {"Start 1 1", false},
        {"75:00 1 1", false},
        {"24:00:00 1 1", false},
        {"1:60 1 1", false},
        {"1:2:3:4 1 1", false},
        {"1:-5 1 1", false},
        {"1: 1 1", false},
        {"2147484 1 1", false},  // beyond the 32-bit ms range
        {"-2147484 1 1", false},
    });
}

TEST(ScenarioLineTest, ChannelsOutsideTheConsoleFail) {
    // Written channels 1 to 512 become 0 to 511. 4294967297 would wrap a 32-bit value to 1, and it
    // is refused instead.
    ExpectLineCases({
        {"0 1 1", true, 0, 1, 0},
        {"0 1 512", true, 0, 1, 511},
        {"0 1 +3", true, 0, 1, 2},
        {"0 1 0", false},
        {"0 1 513", false},
        {"0 1 -1", false},
        {"0 1 4294967297", false},
        {"0 1 x", false},
        {"0 1 12a", false},
    });
}

TEST(ScenarioLineTest, MotorCommands) {
    // Motor cues have no channel. Rotations take a duration in seconds stored in tenths (2.5 gives
    // 25) and a percent scaled to a byte (50 gives 127, since 50 × 255 / 100 = 127.5 is cut down).
    // L, R and C take only the percent (10 gives 25). A missing value becomes 255, except the
    // second parameter of L, R and C, which is 0.
    ExpectLineCases({
        {"0 1 #LT#2.5#50", true, 0, 1, NoChannel, KindRotateLeft, 25, 127},
        {"0 1 #rt", true, 0, 1, NoChannel, KindRotateRight, 255, 255},
        {"0 1 #Lt#1.5", true, 0, 1, NoChannel, KindRotateLeft, 15, 255},
        {"0 1 #C", true, 0, 1, NoChannel, KindMotorCentre, 255, 0},
        {"0 1 #L#10", true, 0, 1, NoChannel, KindMotorLeft, 25, 0},
        {"0 1 #r#100", true, 0, 1, NoChannel, KindMotorRight, 255, 0},
        {"0 1 #C#20", true, 0, 1, NoChannel, KindMotorCentre, 51, 0},  // exact, no float shortfall
        {"0 1 #C#50#junk#more", true, 0, 1, NoChannel, KindMotorCentre, 127, 0},
        {"0 1 #RT#1#20#junk", true, 0, 1, NoChannel, KindRotateRight, 10, 51},
        // A duration reads like a cue time and never fails.
        {"0 1 #LT##50", true, 0, 1, NoChannel, KindRotateLeft, 0, 127},
        {"0 1 #LT#x", true, 0, 1, NoChannel, KindRotateLeft, 0, 255},
        // Parameters are held to what a byte carries instead of wrapping.
        {"0 1 #R#150", true, 0, 1, NoChannel, KindMotorRight, 255, 0},
        {"0 1 #R#-10", true, 0, 1, NoChannel, KindMotorRight, 0, 0},
        {"0 1 #LT#60#50", true, 0, 1, NoChannel, KindRotateLeft, 255, 127},
        {"0 1 #LT#-5#300", true, 0, 1, NoChannel, KindRotateLeft, 0, 255},
        {"0 1 #C#2147483647", true, 0, 1, NoChannel, KindMotorCentre, 255, 0},
        {"0 1 #L#", false},
        {"0 1 #L#x", false},
        {"0 1 #LT#1#", false},
        {"0 1 #LT#1#5%", false},
        // An unknown command would be left behind as a channel cue.
        {"0 1 #X", false},
        {"0 1 #", false},
        {"0 1 #CENTRE", false},
        {"0 1 ##C", false},
    });
}

TEST(ScenarioLineTest, Comments) {
    // A 300-character comment keeps 255 characters. 300 of 'Ж', one byte each in Windows-1251 but
    // two in UTF-8, also keep 255 characters, so the limit counts characters, not bytes.
    const std::string longComment(300, 'x');
    const std::string cyrillic = "Финал, залп";
    std::string longCyrillic;
    for (int i = 0; i < 300; ++i) longCyrillic += "Ж";
    std::string cut255;
    for (int i = 0; i < 255; ++i) cut255 += "Ж";
    ExpectLineCases({
        // Up to the next TAB; spaces inside belong to the comment.
        {"0 1 12   first shot\tlast", true, 0, 1, 11, KindFire, 0, 0, "first shot"},
        {"0 1 12\t\t  two  words \t", true, 0, 1, 11, KindFire, 0, 0, "two  words "},
        {"0 1 #C  note", true, 0, 1, NoChannel, KindMotorCentre, 255, 0, "note"},
        {"0 1 12 ", true, 0, 1, 11},
        {"0 1 12\t\tafter tabs", true, 0, 1, 11, KindFire, 0, 0, "after tabs"},
        {"0 1 12\t" + longComment, true, 0, 1, 11, KindFire, 0, 0, std::string(255, 'x')},
        // Windows-1251 bytes become UTF-8; the cut counts characters.
        {"0 1 12\t" + cyrillic, true, 0, 1, 11, KindFire, 0, 0, cyrillic},
        {"0 1 12\t" + longCyrillic, true, 0, 1, 11, KindFire, 0, 0, cut255},
    });
}

TEST(ScenarioLineTest, TimeTextKeepsTheFieldAsWrittenUpTo32Characters) {
    // CR LF separates the lines. TimeText keeps the time field as written, so the 40-character
    // field keeps its first 32 characters while its value still reads as 90 s.
    std::vector<TProjectItem> cues;
    const std::string longTime = std::string(38, '0') + "90";
    ASSERT_EQ(ReadScenarioText("0:01:30.5\t3\t12\r\n" + longTime + " 1 1", cues), 0);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].TimeText, "0:01:30.5");
    EXPECT_EQ(cues[1].TimeText, longTime.substr(0, 32));
    EXPECT_EQ(cues[1].Time, 90000);
}

TEST(ScenarioLineTest, ExtractWordTakesOneSeparatorAfterTheWord) {
    struct Case {
        std::string line, word, rest;
    } cases[] = {
        {"a \tb", "a", "\tb"},  {"\t\t a  b", "a", " b"}, {"word", "word", ""},
        {"word\t", "word", ""}, {" \t ", "", ""},         {"", "", ""},
    };
    // ExtractWord skips leading TABs and spaces, returns the word, and leaves the line after
    // exactly one separator, so "a  b" leaves " b".
    for (const Case& c : cases) {
        std::string_view line = c.line;
        EXPECT_EQ(ExtractWord(line), c.word) << c.line;
        EXPECT_EQ(line, c.rest) << c.line;
    }
}

TEST(ScenarioLineTest, CueTimeToMsReadsAsFarAsItCan) {
    struct Case {
        std::string text;
        int32_t ms;
        bool reads;
    } cases[] = {
        {"0:01:30.5", 90500, true}, {"90.5x", 90500, true}, {".5", 0, false},
        {"90.x", 0, false},         {"x", 0, false},        {"", 0, false},
    };
    // CueTimeToMs gives 0 where ReadCueTime gives no value, so a 0 from it cannot tell a failure
    // from a zero time.
    for (const Case& c : cases) {
        EXPECT_EQ(CueTimeToMs(c.text), c.ms) << c.text;
        EXPECT_EQ(ReadCueTime(c.text).has_value(), c.reads) << c.text;
    }
    // HmsToMs refuses trailing junk such as "90x".
    EXPECT_EQ(HmsToMs("1:30"), 90000);
    EXPECT_EQ(HmsToMs("90x"), std::nullopt);
}

TEST(ScenarioTextTest, FailingLineNumberCountsEveryLine) {
    struct Case {
        std::string text;
        int failedLine;
        size_t cuesBefore;
    } cases[] = {
        {"1 1 1\r\n2 1 1\r\n\r\nbad\r\n5 1 1\r\n", 4, 2},
        {"\r\n\r\n\r\n\r\n\r\n\r\n1 1\r\n", 7, 0},
        {"1 1 1\n\n2 1 x\n", 3, 1},  // LF line ends
        {"1 1 1\r\r2 1 #Q", 3, 1},   // CR line ends
        {"1 1 1\r\n \r\n", 2, 1},    // a line of blanks is not empty
        {"1 1 1\r\n2 1 1", 0, 2},    // no line end after the last line
        {"\r\n\r\n", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<TProjectItem> cues;
        EXPECT_EQ(ReadScenarioText(c.text, cues), c.failedLine) << c.text;
        EXPECT_EQ(cues.size(), c.cuesBefore) << c.text;
    }
}

class ScenarioFileTest : public ::testing::Test {
protected:
    // Each test gets its own folder, named after the test and the process id, and the localizer is
    // reset so texts set by another test do not carry over.
    void SetUp() override {
        ResetLocalizerForTests();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("kv_scenario_") + info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // Messages are collected here for the tests to check instead of being shown.
        ShowCoreMessage = [this](const std::string& text, const std::string& caption) {
            messages_.push_back({text, caption});
        };
    }
    void TearDown() override {
        // The hook captures this, so it is cleared before the fixture goes away.
        ShowCoreMessage = nullptr;
        ResetLocalizerForTests();
        std::filesystem::remove_all(dir_);
    }

    // Writes a scenario from UTF-8 lines in Windows-1251 with CR LF line ends.
    std::string WriteScenario(const std::string& name, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += Utf8ToCp1251(line) + "\r\n";
        const auto path = dir_ / name;
        // Binary mode keeps the CR LF line ends as written on every platform.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    struct Message {
        std::string text, caption;
    };
    std::filesystem::path dir_;
    std::vector<Message> messages_;
};

TEST_F(ScenarioFileTest, LoadsSortedByTimeWithEqualTimesInFileOrder) {
    TProjectList list;
    // Cues with equal times keep their file order, and EndTime is the latest cue's time in ms.
    list.LoadFromFile(WriteScenario("show.txt", {"5\t1\t1\tfirst five", "1\t1\t2\tone", "", "5\t1\t3\tsecond five"}));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetItem(0).Comment, "one");
    EXPECT_EQ(list.GetItem(1).Comment, "first five");
    EXPECT_EQ(list.GetItem(2).Comment, "second five");
    EXPECT_EQ(list.EndTime(), 5000);
    EXPECT_EQ(list.Name, "show.txt");
    EXPECT_TRUE(messages_.empty());
    EXPECT_THROW(list.GetItem(3), std::out_of_range);
    EXPECT_THROW(list.GetItem(-1), std::out_of_range);
}

TEST_F(ScenarioFileTest, FailedLineEmptiesTheListAndReportsItsNumber) {
    TProjectList list;
    list.LoadFromFile(WriteScenario("good.txt", {"1 1 1"}));
    ASSERT_EQ(list.Count(), 1);

    list.LoadFromFile(WriteScenario("bad.txt", {"1 1 1", "2 1 2 Финал", "", "3 1 #SPIN", "4 1 4"}));
    EXPECT_EQ(list.Count(), 0);  // the scenario loaded before is gone too
    EXPECT_EQ(list.Name, "");
    EXPECT_EQ(list.EndTime(), 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Ошибка загрузки сценария (строка: 4).");
    EXPECT_EQ(messages_[0].caption, "Ошибка");
}

TEST_F(ScenarioFileTest, ErrorTextsComeFromTheLanguageFile) {
    // Entries 91 and 94 give the caption and the start of the message; the loader adds the line
    // number and a closing bracket to entry 94.
    LocalizedStrings.assign(95, "");
    LocalizedStrings[91] = "Error";
    LocalizedStrings[94] = "Scenario load error (line:";
    TProjectList list;
    list.LoadFromFile(WriteScenario("bad.txt", {"1 1 600"}));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Scenario load error (line: 1).");
    EXPECT_EQ(messages_[0].caption, "Error");
}

TEST_F(ScenarioFileTest, FailedLoadWithoutAMessageHookStillEmptiesTheList) {
    // With no hook, the failure is reported nowhere, yet the list still empties.
    ShowCoreMessage = nullptr;
    TProjectList list;
    list.LoadFromFile(WriteScenario("bad.txt", {"x 1 1"}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Name, "");
}

// Only a regular file is read: a device would be read without end, a FIFO
// would hold the window until someone writes to it.
TEST_F(ScenarioFileTest, FileThatCannotBeReadThrowsItsNameAndReasonWithTheListEmpty) {
    // MakeUnreadable makes a folder with a file's name, and a file whose read fails with an I/O
    // error.
    kv_test::MakeUnreadable(dir_ / "folder.txt", kv_test::TUnreadable::Folder);
    kv_test::MakeUnreadable(dir_ / "broken.txt", kv_test::TUnreadable::IoError);
    struct {
        std::string Name;
        std::error_code Code;
    } cases[] = {
        {(dir_ / "missing.txt").string(), std::make_error_code(std::errc::no_such_file_or_directory)},
        {(dir_ / "folder.txt").string(), std::make_error_code(std::errc::is_a_directory)},
        {(dir_ / "broken.txt").string(), std::make_error_code(std::errc::io_error)},
        {"/dev/zero", NotRegularFileError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TProjectList list;
        list.LoadFromFile(WriteScenario("good.txt", {"1 1 1"}));
        ASSERT_EQ(list.Count(), 1);
        // Each failure throws TFileError carrying the name as given and the system error. The list
        // loaded just before still ends up empty and without a name, and no message is shown.
        try {
            list.LoadFromFile(c.Name);
            ADD_FAILURE() << "loaded";
        } catch (const TFileError& error) {
            EXPECT_EQ(error.FileName, c.Name);
            EXPECT_EQ(error.code(), c.Code);
        }
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.Name, "");
    }
    EXPECT_TRUE(messages_.empty());
}

// The list takes one cue record per cue line, whatever the empty lines around
// them, and no working copy for a scenario already in time order.
TEST_F(ScenarioFileTest, TakesRoomForItsCuesOnly) {
    // Ten thousand empty lines come before the two cues; a capacity of at most 16 shows the cue
    // vector was not sized by the line count.
    std::vector<std::string> lines(10000, "");
    lines.push_back("1 1 1");
    lines.push_back("2 1 2");
    std::vector<TProjectItem> cues;
    EXPECT_EQ(ReadScenarioFile(WriteScenario("sparse.txt", lines), cues), 0);
    EXPECT_EQ(cues.size(), 2u);
    EXPECT_LE(cues.capacity(), 16u);  // no room taken for the empty lines
}

TEST(ProjectsTest, EightIndependentSlots) {
    TProjects projects;
    // There are eight fixed slots. GetProject returns a reference to the same slot each time and
    // throws out_of_range past either end.
    ASSERT_EQ(projects.Count(), 8);
    projects.GetProject(7).Add(TProjectItem{});
    projects.GetProject(7).Name = "seven";
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(projects.GetProject(i).Count(), 0) << i;
        EXPECT_EQ(projects.GetProject(i).Name, "") << i;
    }
    EXPECT_EQ(&projects.GetProject(7), &projects.GetProject(7));
    EXPECT_THROW(projects.GetProject(8), std::out_of_range);
    EXPECT_THROW(projects.GetProject(-1), std::out_of_range);
}

}  // namespace
