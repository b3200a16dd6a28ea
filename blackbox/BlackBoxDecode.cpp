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
    "Адрес", "Данные", "Дата",  "Время",  "Режим",  "Режим автономного пуска", "Режим пуска", "Режим теста", "ПУСК",
    "ТЕСТ",  "Ом",     "Uпит.", "Uпуск.", "Iпуск.", "Запуск канала",           "прямой",      "ручной",      "автомат",
};

enum : int {
    TextDate = 2,
    TextAutonomousMode = 5,
    TextLaunchMode = 6,
    TextTestMode = 7,
    TextLaunch = 8,
    TextTest = 9,
    TextOhm = 10,
    TextSupply = 11,
    TextFiring = 12,
    TextCurrents = 13,
    TextChannelFire = 14,
    TextDirect = 15,
    TextManual = 16,
    TextAutomatic = 17,
};

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// The date text, or nothing for a date that does not exist.
std::optional<std::string> DateText(int Day, int Month, int Year) {
    static constexpr int DaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Month < 1 || Month > 12 || Day < 1) return std::nullopt;
    const int last = DaysIn[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
    if (Day > last) return std::nullopt;
    return kv::DateToStr(Year, Month, Day);
}

// The time-of-day text, or nothing for a time that does not exist.
std::optional<std::string> TimeText(int Hour, int Minute, int Second) {
    if (Hour > 23 || Minute > 59 || Second > 59) return std::nullopt;
    return kv::TimeToStr(Hour, Minute, Second);
}

// Value / 10^Decimals in fixed notation with the system's decimal separator,
// the last digit rounded half up (Value is never negative here).
std::string FixedText(int Value, int Scale, int Decimals) {
    int shown = Value;
    int divisor = 1;
    for (int d = 0; d < Decimals; ++d) divisor *= 10;
    if (Scale > divisor) {  // drop the digits beyond Decimals, rounding half up
        const int drop = Scale / divisor;
        shown = (Value + drop / 2) / drop;
    }
    std::string fraction = std::to_string(shown % divisor);
    fraction.insert(0, static_cast<size_t>(Decimals) - fraction.size(), '0');
    return std::to_string(shown / divisor) + kv::DecimalSeparator + fraction;
}

std::string Hex(unsigned Value, int Digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", Digits, Value);
    return buffer;
}

}  // namespace

std::string BlackBoxDefaultText(int Index) {
    if (Index < 0 || Index >= static_cast<int>(DefaultTexts.size())) return {};
    return DefaultTexts[static_cast<size_t>(Index)];
}

std::string BlackBoxText(const TTextLookup& Lookup, int Index) {
    std::string fallback = BlackBoxDefaultText(Index);
    return Lookup ? Lookup(Index, fallback) : fallback;
}

bool IsStationRecord(std::span<const uint8_t, BlackBoxRecordSize> Raw) {
    constexpr int MaxChannels = 512;
    const TBlackBoxRecord record = DecodeBlackBoxRecord(Raw);
    return record.Number >= 1 && record.Number <= 199 && record.ChannelCount >= 0 && record.ChannelCount <= MaxChannels;
}

int BcdToInt(uint8_t B) { return (B / 16) * 10 + B % 16; }

std::string BlackBoxVersionText(int32_t Version) { return Hex(static_cast<uint32_t>(Version), 3); }

int BlackBoxRowOffset(int32_t WriteAddress, int I) {
    const int64_t raw = static_cast<int64_t>(WriteAddress) - BlackBoxAreaStart + 4 * static_cast<int64_t>(I);
    return static_cast<int>(((raw % BlackBoxAreaSize) + BlackBoxAreaSize) % BlackBoxAreaSize);
}

std::vector<TBlackBoxRow> DecodeBlackBoxRows(const TBlackBoxRecord& Record, const TTextLookup& Lookup) {
    const auto text = [&Lookup](int Index) { return BlackBoxText(Lookup, Index); };
    const auto byteAt = [&Record](int Offset) {
        const int at = Offset % BlackBoxAreaSize;
        return Record.Entries[static_cast<size_t>(at / 4)][static_cast<size_t>(at % 4)];
    };

    std::vector<TBlackBoxRow> rows(BlackBoxEntryCount);
    std::string date;
    std::string mode;
    for (int i = 0; i < BlackBoxEntryCount; ++i) {
        const int offset = BlackBoxRowOffset(Record.WriteAddress, i);
        const std::array<uint8_t, 4> b = {byteAt(offset), byteAt(offset + 1), byteAt(offset + 2), byteAt(offset + 3)};
        TBlackBoxRow& row = rows[static_cast<size_t>(i)];

        const std::string channel = std::to_string(b[1]);
        const int word = b[2] * 256 + b[3];
        switch (static_cast<char>(b[0])) {
            case 'D':
                if (auto newDate = DateText(BcdToInt(b[1]), BcdToInt(b[2]), 2000 + BcdToInt(b[3]))) {
                    date = *newDate;
                    row.Description = text(TextDate) + ": " + date;
                }
                break;
            case 'T':
            case 't':
            case 'W':
                if (auto time = TimeText(BcdToInt(b[1]), BcdToInt(b[2]), BcdToInt(b[3]))) {
                    row.Time = *time;
                    const int described = b[0] == 'T'   ? TextLaunchMode
                                          : b[0] == 't' ? TextTestMode
                                                        : TextAutonomousMode;
                    if (b[0] == 'T') mode = text(TextLaunch);
                    if (b[0] == 't') mode = text(TextTest);
                    row.Description = text(described) + ": " + row.Time;
                }
                break;
            case 'K':
            case 'R':
                if (auto time = TimeText(0, BcdToInt(b[2]), BcdToInt(b[3]))) {
                    row.Time = "--." + time->substr(2);
                    row.Description = text(TextChannelFire) + " [" + channel + "] - " + row.Time + " (" +
                                      text(b[0] == 'K' ? TextDirect : TextManual) + ")";
                }
                break;
            case 'A':
                row.Description = text(TextChannelFire) + " [" + channel + "] - " + MSecToTimeStr(word * 100, 2) +
                                  " (" + text(TextAutomatic) + ")";
                break;
            case 'U':
            case 'u':
                row.Description =
                    text(b[0] == 'U' ? TextSupply : TextFiring) + " = " + FixedText(b[1] * 256 + b[2], 1000, 2) + " v";
                break;
            case 'I': {
                std::string currents;
                for (int n = 1; n <= 3; ++n) {
                    if (n > 1) currents += " / ";
                    currents += std::to_string(b[static_cast<size_t>(n)] >> 4) + " / " +
                                std::to_string(b[static_cast<size_t>(n)] & 0x0F);
                }
                row.Description = text(TextCurrents) + " = " + currents + " A";
                break;
            }
            case '|': row.Description = "R[" + channel + "] = " + FixedText(word, 10, 1) + " " + text(TextOhm); break;
            case 'C':
                row.Description =
                    "t = " + Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(&b[1]), 3)) + "°C";
                break;
            default: break;
        }

        row.Address = Hex(static_cast<unsigned>(BlackBoxAreaStart + offset), 4) + "h";
        row.Data = Hex(b[0], 2) + "h " + Hex(b[1], 2) + "h " + Hex(b[2], 2) + "h " + Hex(b[3], 2) + "h";
        row.Date = date;
        row.Mode = mode;
    }
    return rows;
}
