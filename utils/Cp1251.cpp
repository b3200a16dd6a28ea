/*
 * Converts text between Windows-1251 bytes and UTF-8, and folds or compares letter case. Decoding
 * UTF-8 goes through NextCodePoint and encoding through AppendUtf8. The 128-entry table serves
 * both directions: it is indexed by byte minus 0x80 when reading, and searched when writing.
 * FoldTextCase and SameTextIgnoringCase both lower each decoded character through LowerLetter.
 * FileNameToUtf8 checks a name with NextCodePoint and only falls back to the table when the name
 * is not valid UTF-8.
 */
#include "utils/Cp1251.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Characters of the bytes 0x80..0xFF; 0 where the code page defines none.
constexpr std::array<char32_t, 128> KHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Picks 1 to 4 bytes by the code point's range. For example, 0x0410 is below 0x800, so it becomes
// 0xC0|(0x410>>6) = 0xD0, then 0x80|(0x410&0x3F) = 0x90.
void AppendUtf8(std::string& Out, char32_t C) {
    if (C < 0x80) {
        Out += static_cast<char>(C);
    } else if (C < 0x800) {
        Out += static_cast<char>(0xC0 | (C >> 6));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += static_cast<char>(0xE0 | (C >> 12));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (C >> 18));
        Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    }
}

// Above 0x10FFFF, which NextCodePoint never returns for valid input, so it cannot be mistaken for
// a character.
constexpr char32_t KInvalid = 0xFFFFFFFF;

// Decodes the character at text[pos] and moves pos past it. An invalid,
// overlong or truncated sequence yields kInvalid and consumes one byte.
char32_t NextCodePoint(std::string_view Text, size_t& Pos) {
    const auto lead = static_cast<uint8_t>(Text[Pos]);
    if (lead < 0x80) {
        ++Pos;
        return lead;
    }
    // The lead byte's high bits give the length, its payload bits and the smallest value that
    // length may encode. For example, lead 0xD0 gives length 2, c = 0x10 and minimum 0x80.
    size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte (10xxxxxx) or 0xF8..0xFF in lead position.
        ++Pos;
        return KInvalid;
    }
    // A sequence cut off by the end of the text.
    if (Pos + length > Text.size()) {
        ++Pos;
        return KInvalid;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(Text[Pos + i]);
        // Only one byte is consumed, so this non-continuation byte is read again as the next lead.
        if ((next & 0xC0) != 0x80) {
            ++Pos;
            return KInvalid;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range and
    // surrogate halves.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++Pos;
        return KInvalid;
    }
    Pos += length;
    return c;
}

// A linear search over the 128 entries. Zero entries never match, because C is at least 0x80 here.
char ToCp1251Byte(char32_t C) {
    if (C < 0x80) return static_cast<char>(C);
    for (size_t i = 0; i < KHighHalf.size(); ++i) {
        if (KHighHalf[i] == C) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Only A..Z and the two Cyrillic capital ranges change; every other character, KInvalid included,
// is returned as it is.
char32_t LowerLetter(char32_t C) {
    if (C >= 'A' && C <= 'Z') return C + 0x20;
    if (C >= 0x0410 && C <= 0x042F) return C + 0x20;  // А..Я
    // This range sits 0x50 below its lower case. For example, 0x0401 becomes 0x0451.
    if (C >= 0x0400 && C <= 0x040F) return C + 0x50;  // Ѐ..Џ, Ё among them
    return C;
}

// Bytes of the UTF-8 form of a character.
size_t Utf8Length(char32_t C) { return C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4; }

}  // namespace

// Two passes: the first measures the exact UTF-8 length, the second copies.
std::string Cp1251ToUtf8(std::string_view Cp1251) {
    // Exactly the room the text needs: a short name or comment then fits in
    // the string itself, with no block of its own.
    size_t length = 0;
    for (const char ch : Cp1251) {
        const auto byte = static_cast<uint8_t>(ch);
        // An undefined byte counts 1, the length of the '?' written for it.
        length += byte < 0x80 ? 1 : KHighHalf[byte - 0x80] ? Utf8Length(KHighHalf[byte - 0x80]) : 1;
    }
    std::string out;
    out.reserve(length);
    // Runs of plain ASCII go across as they stand.
    size_t run = 0;
    for (size_t i = 0; i < Cp1251.size(); ++i) {
        const auto byte = static_cast<uint8_t>(Cp1251[i]);
        // For example, with "ab" followed by a high byte at i = 2, "ab" is copied (run 0, count
        // 2), the byte's character is appended, and run becomes 3.
        if (byte < 0x80) continue;
        out.append(Cp1251, run, i - run);
        const char32_t c = KHighHalf[byte - 0x80];
        AppendUtf8(out, c ? c : U'?');
        run = i + 1;
    }
    // The tail after the last high byte; for all-ASCII input, the whole text.
    out.append(Cp1251, run);
    return out;
}

std::string Utf8ToCp1251(std::string_view Utf8) {
    std::string out;
    // Output never exceeds input, since each character consumes at least one byte and yields
    // exactly one.
    out.reserve(Utf8.size());
    for (size_t pos = 0; pos < Utf8.size();) {
        const char32_t c = NextCodePoint(Utf8, pos);
        out += c == KInvalid ? '?' : ToCp1251Byte(c);
    }
    return out;
}

std::string FoldTextCase(std::string_view Text) {
    std::string folded(Text);
    // For ASCII, LowerLetter only changes A..Z, so lowering byte by byte gives the same fold as
    // the slow path.
    const bool ascii = std::all_of(folded.begin(), folded.end(), [](char C) { return static_cast<uint8_t>(C) < 0x80; });
    if (ascii) {  // most names are plain Latin
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
        return folded;
    }
    // folded held a copy of Text; it is rebuilt here from Text.
    folded.clear();
    for (size_t pos = 0; pos < Text.size();) {
        const char32_t c = NextCodePoint(Text, pos);
        // Invalid bytes all compare equal: one byte that no valid text holds.
        if (c == KInvalid)
            folded += '\xFF';
        else
            AppendUtf8(folded, LowerLetter(c));
    }
    return folded;
}

bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
    size_t i = 0;
    size_t j = 0;
    // One character from each text per step, so the two indexes may move by different byte counts.
    while (i < A.size() && j < B.size()) {
        if (LowerLetter(NextCodePoint(A, i)) != LowerLetter(NextCodePoint(B, j))) return false;
    }
    // Both must end together. For example, "ab" against "abc" stops at i = 2 and j = 2, and 2 != 3
    // gives false.
    return i == A.size() && j == B.size();
}

std::string FileNameToUtf8(std::string_view Name) {
    // A single invalid sequence anywhere sends the whole name through Cp1251ToUtf8. An ASCII name
    // comes out the same either way.
    for (size_t pos = 0; pos < Name.size();)
        if (NextCodePoint(Name, pos) == KInvalid) return Cp1251ToUtf8(Name);
    return std::string(Name);
}
