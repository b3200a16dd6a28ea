#include "blackbox/BlackBoxDecode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "utils/Cp1251.h"
#include "utils/FormatSettings.h"
#include "utils/VtMisc.h"

namespace {

// Texts 0 to 17 by number. In 11 to 13 the first letter is Latin.
constexpr std::array<const char*, 18> DefaultTexts = {
    "Адрес", "Данные", "Дата", "Время", "Режим", "Режим автономного пуска",
    "Режим пуска", "Режим теста", "ПУСК", "ТЕСТ", "Ом", "Uпит.",
    "Uпуск.", "Iпуск.", "Запуск канала", "прямой", "ручной", "автомат",
};

enum : int {
    TextDate = 2,
    TextAutonomousMode = 5, TextLaunchMode = 6, TextTestMode = 7, TextLaunch = 8, TextTest = 9,
    TextOhm = 10, TextSupply = 11, TextFiring = 12, TextCurrents = 13, TextChannelFire = 14,
    TextDirect = 15, TextManual = 16, TextAutomatic = 17,
};

bool IsLeapYear(int Year)
{
    return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

// The date text, or nothing for a date that does not exist.
std::optional<std::string> DateText(int Day, int Month, int Year)
{
    static constexpr int DaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Month < 1 || Month > 12 || Day < 1) return std::nullopt;
    const int Last = DaysIn[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
    if (Day > Last) return std::nullopt;
    return kv::DateToStr(Year, Month, Day);
}

// The time-of-day text, or nothing for a time that does not exist.
std::optional<std::string> TimeText(int Hour, int Minute, int Second)
{
    if (Hour > 23 || Minute > 59 || Second > 59) return std::nullopt;
    return kv::TimeToStr(Hour, Minute, Second);
}

// Value / 10^Decimals in fixed notation with the system's decimal separator,
// the last digit rounded half up (Value is never negative here).
std::string FixedText(int Value, int Scale, int Decimals)
{
    int Shown = Value;
    int Divisor = 1;
    for (int d = 0; d < Decimals; ++d) Divisor *= 10;
    if (Scale > Divisor) {  // drop the digits beyond Decimals, rounding half up
        const int Drop = Scale / Divisor;
        Shown = (Value + Drop / 2) / Drop;
    }
    std::string Fraction = std::to_string(Shown % Divisor);
    Fraction.insert(0, static_cast<size_t>(Decimals) - Fraction.size(), '0');
    return std::to_string(Shown / Divisor) + kv::DecimalSeparator + Fraction;
}

std::string Hex(unsigned Value, int Digits)
{
    char Buffer[16];
    std::snprintf(Buffer, sizeof Buffer, "%0*X", Digits, Value);
    return Buffer;
}

}  // namespace

std::string BlackBoxDefaultText(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(DefaultTexts.size())) return {};
    return DefaultTexts[static_cast<size_t>(Index)];
}

std::string BlackBoxText(const TTextLookup& Lookup, int Index)
{
    std::string Default = BlackBoxDefaultText(Index);
    return Lookup ? Lookup(Index, Default) : Default;
}

bool IsStationRecord(std::span<const uint8_t, BlackBoxRecordSize> Raw)
{
    constexpr int MaxChannels = 512;
    const TBlackBoxRecord Record = DecodeBlackBoxRecord(Raw);
    const auto Reserved = Raw.subspan<BlackBoxReservedOffset, BlackBoxReservedSize>();
    return Record.Number >= 1 && Record.Number <= 199 && Record.ChannelCount >= 0 &&
           Record.ChannelCount <= MaxChannels &&
           std::all_of(Reserved.begin(), Reserved.end(), [](uint8_t Byte) { return Byte == 0; });
}

int BcdToInt(uint8_t B)
{
    return (B / 16) * 10 + B % 16;
}

std::string BlackBoxVersionText(int32_t Version)
{
    return Hex(static_cast<uint32_t>(Version), 3);
}

int BlackBoxRowOffset(int32_t WriteAddress, int I)
{
    const int64_t Raw = static_cast<int64_t>(WriteAddress) - BlackBoxAreaStart + 4 * static_cast<int64_t>(I);
    return static_cast<int>(((Raw % BlackBoxAreaSize) + BlackBoxAreaSize) % BlackBoxAreaSize);
}

std::vector<TBlackBoxRow> DecodeBlackBoxRows(const TBlackBoxRecord& Record, const TTextLookup& Lookup)
{
    const auto Text = [&Lookup](int Index) { return BlackBoxText(Lookup, Index); };
    const auto ByteAt = [&Record](int Offset) {
        const int At = Offset % BlackBoxAreaSize;
        return Record.Entries[static_cast<size_t>(At / 4)][static_cast<size_t>(At % 4)];
    };

    std::vector<TBlackBoxRow> Rows(BlackBoxEntryCount);
    std::string Date;
    std::string Mode;
    for (int i = 0; i < BlackBoxEntryCount; ++i) {
        const int Offset = BlackBoxRowOffset(Record.WriteAddress, i);
        const std::array<uint8_t, 4> B = {ByteAt(Offset), ByteAt(Offset + 1), ByteAt(Offset + 2), ByteAt(Offset + 3)};
        TBlackBoxRow& Row = Rows[static_cast<size_t>(i)];

        const std::string Channel = std::to_string(B[1]);
        const int Word = B[2] * 256 + B[3];
        switch (static_cast<char>(B[0])) {
        case 'D':
            if (auto NewDate = DateText(BcdToInt(B[1]), BcdToInt(B[2]), 2000 + BcdToInt(B[3]))) {
                Date = *NewDate;
                Row.Description = Text(TextDate) + ": " + Date;
            }
            break;
        case 'T':
        case 't':
        case 'W':
            if (auto Time = TimeText(BcdToInt(B[1]), BcdToInt(B[2]), BcdToInt(B[3]))) {
                Row.Time = *Time;
                const int Described = B[0] == 'T' ? TextLaunchMode : B[0] == 't' ? TextTestMode : TextAutonomousMode;
                if (B[0] == 'T') Mode = Text(TextLaunch);
                if (B[0] == 't') Mode = Text(TextTest);
                Row.Description = Text(Described) + ": " + Row.Time;
            }
            break;
        case 'K':
        case 'R':
            if (auto Time = TimeText(0, BcdToInt(B[2]), BcdToInt(B[3]))) {
                Row.Time = "--." + Time->substr(2);
                Row.Description = Text(TextChannelFire) + " [" + Channel + "] - " + Row.Time + " (" +
                                  Text(B[0] == 'K' ? TextDirect : TextManual) + ")";
            }
            break;
        case 'A':
            Row.Description = Text(TextChannelFire) + " [" + Channel + "] - " + MSecToTimeStr(Word * 100, 2) +
                              " (" + Text(TextAutomatic) + ")";
            break;
        case 'U':
        case 'u':
            Row.Description = Text(B[0] == 'U' ? TextSupply : TextFiring) + " = " +
                              FixedText(B[1] * 256 + B[2], 1000, 2) + " v";
            break;
        case 'I': {
            std::string Currents;
            for (int n = 1; n <= 3; ++n) {
                if (n > 1) Currents += " / ";
                Currents += std::to_string(B[static_cast<size_t>(n)] >> 4) + " / " +
                            std::to_string(B[static_cast<size_t>(n)] & 0x0F);
            }
            Row.Description = Text(TextCurrents) + " = " + Currents + " A";
            break;
        }
        case '|':
            Row.Description = "R[" + Channel + "] = " + FixedText(Word, 10, 1) + " " + Text(TextOhm);
            break;
        case 'C':
            Row.Description = "t = " + Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(&B[1]), 3)) + "°C";
            break;
        default:
            break;
        }

        Row.Address = Hex(static_cast<unsigned>(BlackBoxAreaStart + Offset), 4) + "h";
        Row.Data = Hex(B[0], 2) + "h " + Hex(B[1], 2) + "h " + Hex(B[2], 2) + "h " + Hex(B[3], 2) + "h";
        Row.Date = Date;
        Row.Mode = Mode;
    }
    return Rows;
}
