/*
 * Parses and formats numbers, times and file names, and reads version stamps. The number parsers
 * check characters one at a time and hand only normalized text to from_chars. Both roundings end
 * in TruncEps, and every long double that becomes an integer passes through SaturatedInt64 first.
 * The version routines rely on kv::ReadFileVersionStamp, and GetProgramVersionStr keeps its result
 * for the run.
 */
#include "utils/VtMisc.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/ProgramPath.h"
#include "platform/ProgramVersion.h"
#include "utils/Cp1251.h"
#include "utils/FormatSettings.h"

namespace {

// t (already whole) as a 64-bit integer, clamped to the range.
int64_t SaturatedInt64(long double T) {
    // 2^63 is exact in binary floating point; anything from it up exceeds the maximum, while -2^63
    // itself still fits, so only values below it clamp.
    constexpr long double Limit = 9223372036854775808.0L;  // 2^63
    if (T >= Limit) return std::numeric_limits<int64_t>::max();
    if (T < -Limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(T);
}

// The -1 for a non-hex character makes StrToIntZero reject the text, while HexToInt adds it as a
// digit value.
int HexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

}  // namespace

std::string IntToStrZero(int64_t Value, int Width) {
    std::string text = std::to_string(Value);
    if (Width <= 0) return text;
    // A Width above 15 acts as 15: 42 with Width 20 gives thirteen zeros then "42".
    const size_t padded = static_cast<size_t>(Width < 15 ? Width : 15);
    if (text.size() >= padded) return text;
    return std::string(padded - text.size(), '0') + text;
}

int64_t TruncEps(long double X) {
    if (std::isnan(X)) return 0;
    // Example: 2.999999 becomes 3.000009 and truncates to 3; -2.999999 becomes -3.000009 and gives
    // -3.
    return SaturatedInt64(std::trunc(X >= 0 ? X + 0.00001L : X - 0.00001L));
}

std::string MSecToTimeStr(int MSec, int Digits) {
    const int r = MSec % 1000;  // carries the sign of MSec
    std::string fraction;
    // Example: MSec 3723456 with Digits 2 gives r 456, r/10 is 45, so ".45"; with Digits 3 and r 7
    // two zeros are added, giving ".007".
    if (Digits == 1) {
        fraction = "." + std::to_string(r / 100);
    } else if (Digits == 2) {
        const std::string t = std::to_string(r / 10);
        fraction = (t.size() == 1 ? ".0" : ".") + t;
    } else if (Digits == 3) {
        const std::string t = std::to_string(r);
        fraction = (t.size() == 1 ? ".00" : t.size() == 2 ? ".0" : ".") + t;
    }
    // MSec/1000 truncates, so the whole seconds and the fraction above split MSec without overlap.
    return kv::TimeOfDayToStr(MSec / 1000) + fraction;
}

int64_t RoundHalfUp(long double X) {
    if (std::isnan(X)) return 0;
    const long double scaled = X * 10000.0L;
    // Beyond the 64-bit range of the four-decimal step there are no decimals
    // left to round away.
    if (!(std::fabs(scaled) < 9.2e18L)) return SaturatedInt64(std::round(X));
    const int64_t t = std::llrint(scaled);  // ties to even, the default rounding
    const long double y = static_cast<long double>(t) / 10000.0L;
    // Example: 2.49999 scales to 24999.9, t is 25000, y is 2.5 and fraction 0.5, so
    // TruncEps(2.5)+1 gives 3.
    const long double fraction = y - std::trunc(y);
    if (t >= 0) return fraction >= 0.5L ? TruncEps(y) + 1 : TruncEps(y);
    // Example: -2.5 gives fraction -0.5; TruncEps(-2.5) is -2, and subtracting 1 gives -3.
    return fraction <= -0.5L ? TruncEps(y) - 1 : TruncEps(y);
}

std::string ForceFileExt(const std::string& FileName, const std::string& Ext) {
    const size_t dot = FileName.rfind('.');
    const size_t slash = FileName.rfind('/');
    // A dot before the last slash belongs to a folder, so "d.x/file" has no extension; the
    // extension keeps its dot, so "a.TXT" with ".txt" stays and "a.dat" becomes "a.dat.txt".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string_view current = hasExt ? std::string_view(FileName).substr(dot) : std::string_view();
    return SameTextIgnoringCase(current, Ext) ? FileName : FileName + Ext;
}

int StrToIntZero(const std::string& S) {
    const size_t n = S.size();
    size_t i = 0;
    while (i < n && S[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (S[i] == '-' || S[i] == '+')) negative = S[i++] == '-';

    const bool hex = i < n && (S[i] == '$' || S[i] == 'x' || S[i] == 'X' ||
                               (S[i] == '0' && i + 1 < n && (S[i + 1] == 'x' || S[i + 1] == 'X')));
    if (hex) {
        // "0x" skips two characters, '$', 'x' or 'X' one; a prefix with no digits after it gives
        // 0.
        i += S[i] == '0' ? 2 : 1;
        if (i == n) return 0;
        uint32_t value = 0;
        for (; i < n; ++i) {
            const int digit = HexDigitValue(S[i]);
            // A value above 0x0FFFFFFF would lose top bits on the next shift, so a ninth
            // significant digit rejects the text; leading zeros keep the value 0 and pass.
            if (digit < 0 || value > 0x0FFFFFFFu) return 0;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        // 32 bits taken as signed, the sign applied in the same width.
        return static_cast<int32_t>(negative ? 0u - value : value);
    }

    if (i == n) return 0;
    uint64_t value = 0;
    for (; i < n; ++i) {
        if (!IsDigit(S[i])) return 0;
        value = value * 10 + static_cast<uint64_t>(S[i] - '0');
        // 2^31 is let through for "-2147483648"; the check after the loop rejects it when there is
        // no minus.
        if (value > uint64_t{1} << 31) return 0;
    }
    // Negating in 64 bits keeps -2^31 from overflowing before it is narrowed.
    if (negative) return static_cast<int>(-static_cast<int64_t>(value));
    return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? 0 : static_cast<int>(value);
}

std::string GetFileVersionStr(const std::string& FileName) {
    return kv::ReadFileVersionStamp(FileName).value_or("0.0.0.0");
}

std::string GetProgramVersionStr() {
    // The running program's file cannot change under it, so it is read once.
    static const std::string version = GetFileVersionStr(kv::ProgramFilePath());
    return version;
}

long double StrToFloatAnySep(const std::string& S) {
    // The text is checked here and handed to from_chars with '.' as the
    // separator, so the process locale plays no part.
    const size_t n = S.size();
    size_t i = 0;
    while (i < n && S[i] == ' ') ++i;
    std::string number;
    // std::from_chars takes no leading '+', so only a '-' is passed on.
    if (i < n && (S[i] == '-' || S[i] == '+')) {
        if (S[i] == '-') number += '-';
        ++i;
    }
    size_t digits = 0;
    bool separator = false;
    for (; i < n; ++i) {
        if (IsDigit(S[i])) {
            number += S[i];
            ++digits;
        } else if ((S[i] == ',' || S[i] == '.') && !separator) {
            // Either separator becomes '.', and a second one ends the number, so "1.2.3" fails the
            // end check and gives 0.
            number += '.';
            separator = true;
        } else {
            break;
        }
    }
    // A sign or separator alone, as "-" or ",", has no digits and gives 0.
    if (digits == 0) return 0;
    if (i < n && (S[i] == 'e' || S[i] == 'E')) {
        number += 'e';
        ++i;
        if (i < n && (S[i] == '-' || S[i] == '+')) number += S[i++];
        size_t exponentDigits = 0;
        for (; i < n && IsDigit(S[i]); ++i, ++exponentDigits) number += S[i];
        // "1e" or "1e+" has no exponent digits and gives 0, not 1.
        if (exponentDigits == 0) return 0;
    }
    while (i < n && S[i] == ' ') ++i;
    // Example: "  -1,5e3 " becomes "-1.5e3" here and gives -1500.
    if (i != n) return 0;

    long double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return 0;
    return value;
}

int64_t HexToInt(const std::string& S) {
    int64_t result = 0;
    unsigned k = 0;  // position from the right, counted in characters
    // k counts characters already read, so a ninth character from the right is never looked at.
    for (auto it = S.rbegin(); it != S.rend() && k < 8; ++it) {
        // A UTF-8 continuation byte belongs to the character whose lead byte
        // comes next, which counts once.
        if ((static_cast<unsigned char>(*it) & 0xC0) == 0x80) continue;
        const int32_t v = HexDigitValue(*it);
        // The product is formed in 32 bits and wraps there.
        const uint32_t product = static_cast<uint32_t>(v) * (uint32_t{1} << (4 * k));
        result += static_cast<int32_t>(product);
        ++k;
    }
    return result;
}
