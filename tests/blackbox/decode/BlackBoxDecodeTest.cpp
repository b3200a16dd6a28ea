#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "blackbox/BlackBoxDecode.h"

namespace {

using TEntry = std::array<uint8_t, 4>;

// A record whose event memory holds Entries from the ring's start on.
TBlackBoxRecord RecordWith(const std::vector<TEntry>& Entries, int32_t WriteAddress = 0x400) {
    TBlackBoxRecord Record;
    Record.WriteAddress = WriteAddress;
    const int First = BlackBoxRowOffset(WriteAddress, 0) / 4;
    for (size_t i = 0; i < Entries.size(); ++i)
        Record.Entries[static_cast<size_t>(First + static_cast<int>(i)) % BlackBoxEntryCount] = Entries[i];
    return Record;
}

TEST(BlackBoxDecode, BcdAndVersionTexts) {
    const std::pair<uint8_t, int> Bcd[] = {{0x00, 0}, {0x09, 9}, {0x15, 15}, {0x99, 99}, {0x1A, 20}, {0xFF, 165}};
    for (const auto& [Byte, Value] : Bcd) EXPECT_EQ(BcdToInt(Byte), Value) << int(Byte);

    EXPECT_EQ(BlackBoxVersionText(0x148), "148");
    EXPECT_EQ(BlackBoxVersionText(0x46B), "46B");
    EXPECT_EQ(BlackBoxVersionText(5), "005");
    EXPECT_EQ(BlackBoxVersionText(0x1234), "1234");
    EXPECT_EQ(BlackBoxVersionText(-1), "FFFFFFFF");
}

struct TEntryCase {
    TEntry Entry;
    const char* Date;
    const char* Time;
    const char* Mode;
    const char* Description;
};

// Each entry alone at the ring's start, as the first row shows it.
TEST(BlackBoxDecode, EachCodeDecodes) {
    const TEntryCase Cases[] = {
        {{'D', 0x15, 0x06, 0x09}, "15.06.2009", "", "", "Дата: 15.06.2009"},
        {{'D', 0x29, 0x02, 0x08}, "29.02.2008", "", "", "Дата: 29.02.2008"},
        {{'D', 0x29, 0x02, 0x09}, "", "", "", ""},  // no 29 February in 2009
        {{'D', 0x01, 0x13, 0x09}, "", "", "", ""},  // month 13
        {{'D', 0x00, 0x06, 0x09}, "", "", "", ""},  // day 0
        {{'D', 0x31, 0x04, 0x09}, "", "", "", ""},  // 31 April
        {{'T', 0x09, 0x05, 0x03}, "", "9:05:03", "ПУСК", "Режим пуска: 9:05:03"},
        {{'t', 0x23, 0x59, 0x59}, "", "23:59:59", "ТЕСТ", "Режим теста: 23:59:59"},
        {{'W', 0x12, 0x00, 0x00}, "", "12:00:00", "", "Режим автономного пуска: 12:00:00"},
        {{'T', 0x24, 0x00, 0x00}, "", "", "", ""},  // hour 24
        {{'t', 0x10, 0x60, 0x00}, "", "", "", ""},  // minute 60
        {{'K', 7, 0x05, 0x12}, "", "--.05:12", "", "Запуск канала [7] - --.05:12 (прямой)"},
        {{'R', 200, 0x59, 0x00}, "", "--.59:00", "", "Запуск канала [200] - --.59:00 (ручной)"},
        {{'K', 7, 0x05, 0x6A}, "", "", "", ""},  // seconds 70
        {{'A', 12, 0x01, 0x2C}, "", "", "", "Запуск канала [12] - 0:00:30.00 (автомат)"},
        {{'A', 0, 0xFF, 0xFF}, "", "", "", "Запуск канала [0] - 1:49:13.50 (автомат)"},
        {{'U', 0x2F, 0xDA, 0x77}, "", "", "", "Uпит. = 12,25 v"},
        {{'u', 0x00, 0x0C, 0x00}, "", "", "", "Uпуск. = 0,01 v"},
        {{'U', 0x00, 0x00, 0x00}, "", "", "", "Uпит. = 0,00 v"},
        {{'I', 0x12, 0x34, 0xF6}, "", "", "", "Iпуск. = 1 / 2 / 3 / 4 / 15 / 6 A"},
        {{'|', 3, 0x00, 0x2D}, "", "", "", "R[3] = 4,5 Ом"},
        {{'|', 3, 0xFF, 0xFF}, "", "", "", "R[3] = 6553,5 Ом"},
        {{'C', '2', '5', ' '}, "", "", "", "t = 25 °C"},
        {{'C', '-', '5', 0xB0}, "", "", "", "t = -5°°C"},  // a Windows-1251 degree sign
        {{'X', 1, 2, 3}, "", "", "", ""},
        {{0x00, 0, 0, 0}, "", "", "", ""},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "", "", "", ""},
    };
    for (const TEntryCase& Case : Cases) {
        const std::vector<TBlackBoxRow> Rows = DecodeBlackBoxRows(RecordWith({Case.Entry}), {});
        ASSERT_EQ(Rows.size(), size_t(BlackBoxEntryCount));
        const TBlackBoxRow& Row = Rows[0];
        SCOPED_TRACE(Row.Data);
        EXPECT_EQ(Row.Address, "0400h");
        EXPECT_EQ(Row.Date, Case.Date);
        EXPECT_EQ(Row.Time, Case.Time);
        EXPECT_EQ(Row.Mode, Case.Mode);
        EXPECT_EQ(Row.Description, Case.Description);
    }
}

TEST(BlackBoxDecode, DataColumnShowsTheFourBytes) {
    const auto Rows = DecodeBlackBoxRows(RecordWith({{0x44, 0x15, 0x06, 0x09}, {0xAB, 0x00, 0xFF, 0x0C}}), {});
    EXPECT_EQ(Rows[0].Data, "44h 15h 06h 09h");
    EXPECT_EQ(Rows[1].Data, "ABh 00h FFh 0Ch");
}

// The ring starts at the write address; rows always stay inside the area.
TEST(BlackBoxDecode, RingStartsAtTheWriteAddress) {
    struct TCase {
        int32_t WriteAddress;
        const char* First;
        const char* Second;
        const char* Last;
    };
    const TCase Cases[] = {
        {0x400, "0400h", "0404h", "7FFCh"},     {0x1000, "1000h", "1004h", "0FFCh"},
        {0, "7C00h", "7C04h", "7BFCh"},       // never read from the console
        {0x8000, "0400h", "0404h", "7FFCh"},  // just past the area wraps to its start
        {0x7FFC, "7FFCh", "0400h", "7FF8h"},    {-4, "7BFCh", "7C00h", "7BF8h"},
        {INT32_MIN, "7400h", "7404h", "73FCh"},  // the extremes wrap like any other address
        {INT32_MAX, "07FFh", "0803h", "07FBh"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.WriteAddress);
        const auto Rows = DecodeBlackBoxRows(RecordWith({}, Case.WriteAddress), {});
        EXPECT_EQ(Rows.front().Address, Case.First);
        EXPECT_EQ(Rows[1].Address, Case.Second);
        EXPECT_EQ(Rows.back().Address, Case.Last);
    }
}

// A write address off the word boundary: the entries straddle two words and
// the last one wraps to the start of the area instead of leaving the record.
TEST(BlackBoxDecode, UnalignedWriteAddressWrapsWithinTheArea) {
    TBlackBoxRecord Record;
    Record.WriteAddress = 0x402;
    Record.Entries[0] = {0x01, 0x02, 'T', 0x09};
    Record.Entries[1] = {0x05, 0x03, 0x00, 0x00};
    Record.Entries[BlackBoxEntryCount - 1] = {0xAA, 0xBB, 0xCC, 0xDD};
    const auto Rows = DecodeBlackBoxRows(Record, {});
    EXPECT_EQ(Rows[0].Address, "0402h");
    EXPECT_EQ(Rows[0].Data, "54h 09h 05h 03h");
    EXPECT_EQ(Rows[0].Description, "Режим пуска: 9:05:03");
    EXPECT_EQ(Rows.back().Address, "7FFEh");
    EXPECT_EQ(Rows.back().Data, "CCh DDh 01h 02h");
}

// The date and the mode carry down the rows until a valid entry replaces
// them; invalid entries and the empty memory after the last event keep them.
TEST(BlackBoxDecode, DateAndModeCarryDownTheRows) {
    const std::vector<TEntry> Entries = {
        {'U', 0x2F, 0xDA, 0},     // 0: before any date or mode
        {'T', 0x09, 0x00, 0x00},  // 1: launch mode
        {'D', 0x15, 0x06, 0x09},  // 2: date
        {'K', 1, 0x00, 0x05},     // 3
        {'D', 0x32, 0x06, 0x09},  // 4: 32 June: date kept
        {'T', 0x25, 0x00, 0x00},  // 5: hour 25: mode kept
        {'W', 0x10, 0x00, 0x00},  // 6: autonomous mode names no mode
        {'t', 0x10, 0x00, 0x01},  // 7: test mode
        {'D', 0x01, 0x01, 0x10},  // 8: next date
    };
    const auto Rows = DecodeBlackBoxRows(RecordWith(Entries), {});
    const char* Dates[] = {"",           "",           "15.06.2009", "15.06.2009", "15.06.2009",
                           "15.06.2009", "15.06.2009", "15.06.2009", "01.01.2010", "01.01.2010"};
    const char* Modes[] = {"", "ПУСК", "ПУСК", "ПУСК", "ПУСК", "ПУСК", "ПУСК", "ТЕСТ", "ТЕСТ", "ТЕСТ"};
    for (size_t r = 0; r < std::size(Dates); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(Rows[r].Date, Dates[r]);
        EXPECT_EQ(Rows[r].Mode, Modes[r]);
    }
    EXPECT_EQ(Rows[4].Description, "");
    EXPECT_EQ(Rows[5].Time, "");
    // The empty memory after the last event: raw zero bytes under the carried values.
    EXPECT_EQ(Rows.back().Data, "00h 00h 00h 00h");
    EXPECT_EQ(Rows.back().Description, "");
    EXPECT_EQ(Rows.back().Date, "01.01.2010");
    EXPECT_EQ(Rows.back().Mode, "ТЕСТ");
}

TEST(BlackBoxDecode, TextsComeFromTheLookup) {
    const TTextLookup English = [](int Index, const std::string& Default) -> std::string {
        switch (Index) {
            case 6: return "Launch mode";
            case 8: return "LAUNCH";
            case 14: return "Channel fire";
            case 16: return "manual";
            default: return Default;
        }
    };
    const auto Rows = DecodeBlackBoxRows(RecordWith({{'T', 0x09, 0x05, 0x03}, {'R', 4, 0x00, 0x07}}), English);
    EXPECT_EQ(Rows[0].Description, "Launch mode: 9:05:03");
    EXPECT_EQ(Rows[0].Mode, "LAUNCH");
    EXPECT_EQ(Rows[1].Description, "Channel fire [4] - --.00:07 (manual)");
    EXPECT_EQ(BlackBoxText(English, 0), "Адрес");
    EXPECT_EQ(BlackBoxText({}, 17), "автомат");
}

}  // namespace
