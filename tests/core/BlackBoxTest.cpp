// The black box: the record layout at its byte offsets, the file with its mark,
// and the reading of every console's event memory through the simulated line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "core/BlackBox.h"
#include "tests/core/TransferFixture.h"

namespace {

namespace fs = std::filesystem;

// Gives every header field a distinct value, including a negative one for the signed count. Entry
// j gets the bytes {low byte of j, high byte of j, 0xA5, 255 − j truncated to a byte}, so each
// offset can be told apart. The entries start at byte 157, and the last one, j = 7935, comes out
// as FF 1E A5 00.
TBlackBoxRecord SampleRecord() {
    TBlackBoxRecord record;
    record.Number = 17;
    record.Version = 0x46B;
    record.ChannelCount = -2;  // signed fields keep their sign
    record.ReadTime = 45640.5;
    record.ReadTime2 = 45640.75;
    record.WriteAddress = 0x1234;
    for (int j = 0; j < BlackBoxEntryCount; ++j)
        record.Entries[j] = {static_cast<uint8_t>(j), static_cast<uint8_t>(j >> 8), 0xA5,
                             static_cast<uint8_t>(255 - j)};
    return record;
}

TEST(BlackBoxRecordTest, FieldsSitAtTheirOffsetsLittleEndian) {
    // Filling the buffer with 0xEE first means any byte the encoder skipped would still read 0xEE,
    // so the zero checks on the reserved range prove that the encoder writes those bytes.
    std::vector<uint8_t> bytes(BlackBoxRecordSize, 0xEE);
    EncodeBlackBoxRecord(SampleRecord(), std::span(bytes).first<BlackBoxRecordSize>());
    // 31901 is the 157-byte header plus 7936 four-byte entries (31744 bytes), which makes the last
    // entry end exactly at the record's end.
    ASSERT_EQ(BlackBoxRecordSize, 31901);
    EXPECT_EQ(bytes[0], 17);
    // Bytes 1–8 hold Version 0x46B as a little-endian 32-bit value (6B 04 00 00), then
    // ChannelCount −2 in two's complement (FE FF FF FF).
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 9),
              (std::vector<uint8_t>{0x6B, 0x04, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}));
    // 45640.5 as an IEEE 754 double: 40 E6 49 10 00 00 00 00, stored low byte first.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 9, bytes.begin() + 17),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x10, 0x49, 0xE6, 0x40}));
    // WriteAddress sits at bytes 25–28, after the two doubles at 9–16 and 17–24; ReadTime2 is
    // checked only by the round trip below.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 25, bytes.begin() + 29), (std::vector<uint8_t>{0x34, 0x12, 0, 0}));
    // Bytes 29–156 are reserved and must be zero whatever the record holds.
    for (int i = 29; i < 157; ++i) ASSERT_EQ(bytes[i], 0) << "reserved byte " << i;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 157, bytes.begin() + 161), (std::vector<uint8_t>{0, 0, 0xA5, 255}));
    // The last entry is j = 7935 = 0x1EFF, which gives FF and 1E; 255 − 7935 = −7680, a multiple
    // of 256, so it truncates to 0.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0xFF, 0x1E, 0xA5, 0x00}));

    // Decoding the same bytes must give back every field. The doubles are compared exactly,
    // because the test expects them to pass through their eight bytes bit for bit.
    const TBlackBoxRecord back = DecodeBlackBoxRecord(std::span<const uint8_t>(bytes).first<BlackBoxRecordSize>());
    const TBlackBoxRecord sample = SampleRecord();
    EXPECT_EQ(back.Number, sample.Number);
    EXPECT_EQ(back.Version, sample.Version);
    EXPECT_EQ(back.ChannelCount, sample.ChannelCount);
    EXPECT_EQ(back.ReadTime, sample.ReadTime);
    EXPECT_EQ(back.ReadTime2, sample.ReadTime2);
    EXPECT_EQ(back.WriteAddress, sample.WriteAddress);
    EXPECT_EQ(back.Entries, sample.Entries);
}

// Day 0 is 30 December 1899 at midnight, and the fraction is the time of day: 1 January 1900 at
// 18:00 is two days on plus 0.75.
TEST(BlackBoxRecordTest, OleDateCountsDaysFromTheEndOf1899) {
    EXPECT_EQ(DateTimeToOleDate({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    EXPECT_EQ(DateTimeToOleDate({1900, 1, 1, 18, 0, 0, 0}), 2.75);
    EXPECT_EQ(DateTimeToOleDate({2024, 12, 14, 12, 0, 0, 0}), 45640.5);
    // The last two fields, 1 and 500, add 1.5 seconds. That is a fraction of 1.5 / 86400, which
    // has no exact binary form, so this case is compared with a tolerance.
    EXPECT_DOUBLE_EQ(DateTimeToOleDate({2024, 3, 1, 0, 0, 1, 500}), 45352 + 1.5 / 86400);
}

// Each run gets a directory named after its process id, so copies of the binary running side by
// side do not share files; the destructor removes the directory with everything in it.
class BlackBoxFileTest : public ::testing::Test {
protected:
    ~BlackBoxFileTest() override { fs::remove_all(dir); }
    fs::path dir = fs::temp_directory_path() / ("kv_blackbox_" + std::to_string(::getpid()));
    // Creates the directory on each call, so a test that never asks for a file leaves nothing
    // behind.
    std::string File(const char* Name) {
        fs::create_directories(dir);
        return (dir / Name).string();
    }
};

TEST_F(BlackBoxFileTest, FileIsTheMarkThenTheRecords) {
    // Only the first of the two records is encoded; the second stays all zero and so decodes with
    // Number 0.
    std::vector<uint8_t> records(2 * BlackBoxRecordSize);
    EncodeBlackBoxRecord(SampleRecord(), std::span(records).first<BlackBoxRecordSize>());
    const std::string name = File("two.dat");
    WriteBlackBoxFile(name, records);
    // The file is a 4-byte mark, 01 00 00 00, followed by the records as given: 4 + 2 × 31901
    // bytes.
    EXPECT_EQ(fs::file_size(name), 4u + 2 * 31901);
    std::ifstream in(name, std::ios::binary);
    char mark[4];
    in.read(mark, 4);
    EXPECT_EQ(std::vector<char>(mark, mark + 4), (std::vector<char>{1, 0, 0, 0}));

    // Reading strips the mark and returns the record bytes alone, equal to what was written.
    const std::vector<uint8_t> data = ReadBlackBoxFile(name);
    EXPECT_EQ(data, records);
    const auto decoded = DecodeBlackBoxRecords(data);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].Number, 17);
    EXPECT_EQ(decoded[1].Number, 0);

    // No console: the mark alone.
    WriteBlackBoxFile(name, {});
    EXPECT_EQ(fs::file_size(name), 4u);
    EXPECT_TRUE(ReadBlackBoxFile(name).empty());
}

// BlackBoxRecordCount divides by the record size and drops the remainder: 63902 + 100 bytes hold 2
// records, 31900 bytes hold none, and 63801 bytes decode to one.
TEST_F(BlackBoxFileTest, ATailShorterThanARecordIsIgnored) {
    EXPECT_EQ(BlackBoxRecordCount(31901 * 2 + 100), 2);
    EXPECT_EQ(BlackBoxRecordCount(31900), 0);
    EXPECT_EQ(DecodeBlackBoxRecords(std::vector<uint8_t>(31901 + 31900)).size(), 1u);
}

TEST_F(BlackBoxFileTest, UnreadableFilesThrow) {
    // A file that cannot be opened throws, and so does a two-byte file, which is too short to hold
    // the 4-byte mark.
    EXPECT_THROW(ReadBlackBoxFile(File("missing.dat")), std::system_error);
    const std::string shortFile = File("short.dat");
    std::ofstream(shortFile, std::ios::binary) << "ab";
    EXPECT_THROW(ReadBlackBoxFile(shortFile), std::system_error);
    // Writing throws when the target directory does not exist; File() creates only the test
    // directory itself, not "no/such".
    EXPECT_THROW(WriteBlackBoxFile((dir / "no" / "such" / "x.dat").string(), {}), std::system_error);
}

// --- reading the consoles ----------------------------------------------------------

class ReadBlackBoxTest : public TransferFixture {
protected:
    // Each record's entries hold its console's event memory in address order.
    static void ExpectEventMemories(const std::vector<TBlackBoxRecord>& Records,
                                    const std::vector<const kv::TSimConsole*>& Consoles) {
        // Records must come in the order of the consoles given. Entry j of record r is compared
        // with bytes 4j to 4j + 3 of that console's event memory.
        ASSERT_EQ(Records.size(), Consoles.size());
        for (size_t r = 0; r < Records.size(); ++r)
            for (int j = 0; j < BlackBoxEntryCount; ++j)
                ASSERT_TRUE(std::equal(Records[r].Entries[j].begin(), Records[r].Entries[j].end(),
                                       Consoles[r]->EventMemory.begin() + 4 * j))
                    << r << " " << j;
    }
};

TEST_F(ReadBlackBoxTest, EveryConsoleGivesOneCompleteRecord) {
    kv::TSimConsole& a = AddConsole(3, 0x46B, 16);
    // The radio module sits between the two consoles in the device list but yields no record, so
    // the buffer holds two records while the list holds three devices.
    kv::TSimRadioModule radio(line, segment0, 245, 0x120);
    ASSERT_NE(controls.AddDevice(245, converter0), nullptr);
    kv::TSimConsole& b = AddConsole(7, 0x150, 8);
    for (size_t i = 0; i < a.EventMemory.size(); ++i) {
        a.EventMemory[i] = static_cast<uint8_t>(i * 7);
        b.EventMemory[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    a.BlackBoxAddress = 0x1234;
    b.Faults.MuteCode = 0x8E;  // its address query goes unanswered: the reading goes on
    // The before and after times bracket the read, so both times of each record must fall between
    // them, with ReadTime no later than ReadTime2.
    const double before = DateTimeToOleDate(kv::NowLocal());
    StartRecording();
    std::vector<uint8_t> buffer;
    int32_t size = -1;
    ASSERT_EQ(controls.ReadBlackBox(buffer, size), 0);
    const double after = DateTimeToOleDate(kv::NowLocal());

    ASSERT_EQ(size, 2 * BlackBoxRecordSize);
    ASSERT_EQ(buffer.size(), static_cast<size_t>(size));
    const auto records = DecodeBlackBoxRecords(buffer);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Number, 3);
    EXPECT_EQ(records[0].Version, 0x46B);
    EXPECT_EQ(records[0].ChannelCount, 16);
    EXPECT_EQ(records[0].WriteAddress, 0x1234);
    EXPECT_EQ(records[1].Number, 7);
    // The unanswered address query leaves console 7's WriteAddress at 0 instead of failing the
    // read.
    EXPECT_EQ(records[1].WriteAddress, 0);
    for (const auto& record : records) {
        EXPECT_GE(record.ReadTime, before);
        EXPECT_LE(record.ReadTime, record.ReadTime2);
        EXPECT_LE(record.ReadTime2, after);
    }
    ExpectEventMemories(records, {&a, &b});
    // The reserved header bytes of each record in the buffer stay zero.
    for (size_t r = 0; r < 2; ++r)
        for (int i = 29; i < 157; ++i) ASSERT_EQ(buffer[r * BlackBoxRecordSize + i], 0);

    // Each console is read in 7936 page requests. Bytes 1–2 carry 0x0400 + 4 × page, big-endian,
    // so page 0 sends 04 00 and page 7935 sends 7F FC; the last byte is the console number.
    const auto pages = Sent(0x94);
    ASSERT_EQ(pages.size(), 2u * 7936);
    EXPECT_EQ(pages.front(), (TPacketBytes{0x94, 0x04, 0x00, 0, 0, 3}));
    EXPECT_EQ(pages[7935], (TPacketBytes{0x94, 0x7F, 0xFC, 0, 0, 3}));
    // One address query goes out per console, and it is not repeated for the console that stays
    // silent.
    EXPECT_EQ(Sent(0x8E).size(), 2u);
    // A progress call per page, no last call; D = 3 devices in the list.
    ASSERT_EQ(calls.size(), 2u * 7936);
    EXPECT_EQ(calls.front(), (ProgressCall{0, 0, 3, -1}));
    // The second field is the device's index in the list: 2 for console 7, behind the radio module
    // at 1. The percent runs over all three devices, so console 7's first page already shows 67.
    EXPECT_EQ(calls[7936], (ProgressCall{67, 2, 7, -1}));
    EXPECT_EQ(calls.back(), (ProgressCall{100, 2, 7, -1}));
}

TEST_F(ReadBlackBoxTest, AFailedPageEndsTheReadingBeforeTheNextConsole) {
    kv::TSimConsole& a = AddConsole(3, 0x46B, 16);
    AddConsole(7, 0x150, 8);
    // Console 3 goes silent once the hundredth progress call has been made, so the pages after
    // that get no answer.
    onProgress = [&](bool&) {
        if (calls.size() == 100) a.Faults.Silent = true;
    };
    StartRecording();
    std::vector<uint8_t> buffer;
    int32_t size = 0;
    // The read returns -3, and console 7 is never asked, yet the buffer is still sized for both
    // records.
    EXPECT_EQ(controls.ReadBlackBox(buffer, size), -3);
    EXPECT_EQ(calls.size(), 101u);
    EXPECT_TRUE(sims[1]->Requests.empty());
    EXPECT_EQ(buffer.size(), 2u * BlackBoxRecordSize);
}

// A reading of minutes survives a reply lost, corrupt or late on the line:
// the page is asked again, and each entry holds its own page.
TEST_F(ReadBlackBoxTest, AReplyLostInEachConsoleIsAskedAgainAndTheReadEndsComplete) {
    kv::TSimConsole& a = AddConsole(3, 0x46B, 16);
    kv::TSimConsole& b = AddConsole(7, 0x150, 8);
    for (size_t i = 0; i < a.EventMemory.size(); ++i) {
        a.EventMemory[i] = static_cast<uint8_t>(i * 7);
        b.EventMemory[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    // The faults are armed from the progress callback at fixed call counts. Call 100 falls within
    // console 3's pages, and the calls at 7936 + n fall within console 7's.
    onProgress = [&](bool&) {
        if (calls.size() == 100) a.Faults.IgnoreNext = 1;         // lost
        if (calls.size() == 7936 + 50) b.Faults.CorruptNext = 1;  // corrupt
        if (calls.size() == 7936 + 3000) {
            // After its window, while the next page is asked: not taken for that page's.
            b.Faults.LateNext = 1;
            b.Faults.LateUs = 100000;
        }
        if (calls.size() == 7936 + 5000) b.Faults.IgnoreNext = 2;  // lost twice
    };
    std::vector<uint8_t> buffer;
    int32_t size = 0;
    StartRecording();
    ASSERT_EQ(controls.ReadBlackBox(buffer, size), 0) << controls.Failure;
    EXPECT_EQ(controls.Failure, "");
    // There are five extra page requests: one for the lost reply, one for the corrupt one, one for
    // the late one and two for the reply lost twice.
    EXPECT_EQ(Sent(0x94).size(), 2u * 7936 + 5);
    // Despite the repeats, every entry holds the bytes of its own page.
    ExpectEventMemories(DecodeBlackBoxRecords(buffer), {&a, &b});
    EXPECT_EQ(calls.size(), 2u * 7936);  // one progress call a page, whatever it took
}

// Asked three times without an answer, the read fails and says which
// console and page, and what to do.
TEST_F(ReadBlackBoxTest, APageUnansweredThreeTimesFailsNamingTheConsoleAndPage) {
    kv::TSimConsole& a = AddConsole(3, 0x46B, 16);
    onProgress = [&](bool&) {
        // Three ignored replies use up all three asks for the page after the hundredth.
        if (calls.size() == 100) a.Faults.IgnoreNext = 3;
    };
    std::vector<uint8_t> buffer;
    int32_t size = 0;
    StartRecording();
    EXPECT_EQ(controls.ReadBlackBox(buffer, size), PortNoReply);
    // 100 pages are answered, then the failing page is asked three times. The message counts pages
    // from 1, so page index 100 is named as page 101.
    EXPECT_EQ(Sent(0x94).size(), 100u + 3);
    EXPECT_EQ(controls.Failure, "Пульт 3, страница 101: нет ответа. Прочитайте \"черный ящик\" снова (Ctrl+F9).");
}

TEST_F(ReadBlackBoxTest, NoConsoleGivesAnEmptyBuffer) {
    // The buffer starts with five bytes and size starts at −1, so the test can see both cleared:
    // with no consoles, size is 0, the buffer is empty and no progress call is made.
    std::vector<uint8_t> buffer(5);
    int32_t size = -1;
    EXPECT_EQ(controls.ReadBlackBox(buffer, size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(calls.empty());
}

}  // namespace
