/*
 * Builds the 28-column console status line by overwriting fields of a fixed template, counting
 * columns in UTF-8 characters rather than bytes. SplitChars cuts a text into characters;
 * OverwriteStr and CharCount rest on it, and WriteRight places a value so it ends at a given
 * column. BuildStatusLine writes the bus number and channel count once, then the fields a poll
 * refreshes; RefreshStatusLine rewrites only those on a line already built. StatusLineColor picks
 * the panel colour from the console's error and mode.
 */
#include "station/StatusLine.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kv_controls.h"
#include "utils/VtMisc.h"

namespace {

// The characters of a UTF-8 text, each with its bytes: a character starts at
// every byte that is no continuation byte.
std::vector<std::string_view> SplitChars(std::string_view Text) {
    std::vector<std::string_view> chars;
    size_t start = 0;
    // The loop runs up to Text.size() so that the last character is closed at the end. An empty
    // text gives no characters, so CharCount("") is 0. The first byte always starts a character,
    // even when it is a continuation byte.
    for (size_t i = 1; i <= Text.size(); ++i) {
        if (i == Text.size() || (static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80) {
            chars.push_back(Text.substr(start, i - start));
            start = i;
        }
    }
    return chars;
}

// Writes Value so that its last character lands in column LastColumn.
void WriteRight(std::string& Line, int LastColumn, const std::string& Value) {
    // The start column is LastColumn + 1 − length, so " 5,50" (5 characters) ending at 14 starts
    // at column 10. A value longer than LastColumn gets a start below 1, and OverwriteStr drops
    // its leading characters.
    OverwriteStr(Line, LastColumn + 1 - CharCount(Value), Value);
}

// Volts with two decimals and the given separator.
std::string VoltsText(double Volts, char DecimalSeparator) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, Volts, std::chars_format::fixed, 2);
    // If the conversion fails, the field reads "?" instead of holding a partial buffer.
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("?");
    for (char& c : text)
        if (c == '.') c = DecimalSeparator;
    return text;
}

// The fields a poll refreshes, shared by a fresh build and a refresh so that both write the same
// columns.
void WriteRefreshedFields(std::string& Line, const TCommonControl& Console, char DecimalSeparator) {
    WriteRight(Line, 14, " " + VoltsText(Console.SupplyVoltage, DecimalSeparator));
    WriteRight(Line, 21, "  " + std::to_string(Console.LinkQuality()));
    // This comes after the link quality, whose two leading blanks cover column 17; written
    // earlier, the mark would be blanked.
    OverwriteStr(Line, 17, Console.ForcingOff == 0 ? "+" : " ");
    if (Console.Kind == KindHV) {
        WriteRight(Line, 28, "  " + std::to_string(RoundHalfUp(Console.OutputVoltage)) + "v");
    } else if (Console.Version >= FwTemperature) {
        // The sign is written apart and only the magnitude is rounded.
        const char* sign = Console.Temperature >= 0 ? "+" : "-";
        WriteRight(Line, 28,
                   std::string(" ") + sign + std::to_string(RoundHalfUp(std::fabs(Console.Temperature))) + "°C");
    }
}

}  // namespace

int CharCount(const std::string& Text) { return static_cast<int>(SplitChars(Text).size()); }

void OverwriteStr(std::string& Text, int Column, const std::string& Value) {
    std::vector<std::string_view> text = SplitChars(Text);
    const std::vector<std::string_view> value = SplitChars(Value);
    const int length = static_cast<int>(text.size());
    for (int i = 0; i < static_cast<int>(value.size()); ++i) {
        const int index = Column - 1 + i;
        // An index outside the line is skipped, so Text keeps its character count.
        if (index >= 0 && index < length) text[static_cast<size_t>(index)] = value[static_cast<size_t>(i)];
    }
    std::string result;
    for (std::string_view c : text) result += c;
    Text = std::move(result);
}

std::string BuildStatusLine(const TCommonControl& Console, char DecimalSeparator) {
    std::string line = StatusLineTemplate;
    WriteRight(line, 3, std::to_string(Console.Number));
    OverwriteStr(line, 6, std::to_string(Console.ChannelCount));
    WriteRefreshedFields(line, Console, DecimalSeparator);
    return line;
}

void RefreshStatusLine(std::string& Line, const TCommonControl& Console, char DecimalSeparator) {
    WriteRefreshedFields(Line, Console, DecimalSeparator);
}

TStatusColor StatusLineColor(const TCommonControl& Console) {
    // A failed last exchange wins over any mode.
    if (Console.LastError != 0) return TStatusColor::ErrorRed;
    switch (Console.TestMode) {
        case 0: return TStatusColor::LaunchLime;
        case 1: return TStatusColor::TestWhite;
        case 2: return TStatusColor::UnknownYellow;
        default: return TStatusColor::Unchanged;
    }
}
