#include "core/CommonFiles.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "core/CoreMessages.h"
#include "utils/Cp1251.h"
#include "utils/Files.h"
#include "utils/Localizer.h"
#include "utils/SystemUtils.h"

namespace {

constexpr std::string_view Separators = " \t";

bool InMsRange(int64_t Ms) {
    return Ms >= std::numeric_limits<int32_t>::min() && Ms <= std::numeric_limits<int32_t>::max();
}

std::optional<int32_t> ReadDigit(char C) {
    if (C < '0' || C > '9') return std::nullopt;
    return C - '0';
}

// A decimal integer with an optional sign, the whole text and nothing else.
std::optional<int32_t> ReadInteger(std::string_view Text) {
    if (!Text.empty() && Text.front() == '+') {
        Text.remove_prefix(1);
        if (Text.empty() || !ReadDigit(Text.front())) return std::nullopt;  // "+-1"
    }
    int32_t value = 0;
    const char* end = Text.data() + Text.size();
    const auto [stop, error] = std::from_chars(Text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// An unsigned decimal field of a time of day, at most Limit.
std::optional<int32_t> ReadTimePart(std::string_view Text, int32_t Limit) {
    uint32_t value = 0;
    const char* end = Text.data() + Text.size();
    const auto [stop, error] = std::from_chars(Text.data(), end, value);
    if (Text.empty() || error != std::errc() || stop != end || value > static_cast<uint32_t>(Limit)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// "h:m:s" with hours 0 to 23, minutes and seconds 0 to 59, in ms.
std::optional<int32_t> ReadTimeOfDay(std::string_view Text) {
    const size_t first = Text.find(':');
    const size_t second = Text.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const auto hours = ReadTimePart(Text.substr(0, first), 23);
    const auto minutes = ReadTimePart(Text.substr(first + 1, second - first - 1), 59);
    const auto seconds = ReadTimePart(Text.substr(second + 1), 59);  // a third ':' fails here
    if (!hours || !minutes || !seconds) return std::nullopt;
    return ((*hours * 60 + *minutes) * 60 + *seconds) * 1000;
}

// The value of a cue time as far as it reads, and whether the whole part (and
// the first fraction digit, when there is a fraction) was read.
struct TCueTime {
    int32_t Ms = 0;
    bool Read = false;
};

TCueTime ConvertCueTime(std::string_view Text) {
    const size_t point = Text.find('.');
    if (point == std::string_view::npos || point + 1 == Text.size()) {
        const auto whole = HmsToMs(Text.substr(0, point));
        return whole ? TCueTime{*whole, true} : TCueTime{};
    }
    const auto whole = HmsToMs(Text.substr(0, point));
    const std::string_view fraction = Text.substr(point + 1);
    const auto tenths = ReadDigit(fraction[0]);
    if (!whole || !tenths) return {};
    // The result grows digit by digit; a bad digit ends it with what was read.
    int64_t ms = int64_t{*whole} + int64_t{100} * *tenths;
    const int64_t weights[] = {10, 1};
    for (size_t i = 1; i < fraction.size() && i <= 2; ++i) {
        const auto digit = ReadDigit(fraction[i]);
        if (!digit) break;
        ms += weights[i - 1] * *digit;
    }
    if (!InMsRange(ms)) return {};
    return {static_cast<int32_t>(ms), true};
}

// Speed in percent scaled to 0..255. Computed exactly in integers (the
// truncation of percent / 100 * 255) and held to what the command's byte
// carries, so 150 % is full speed rather than a wrapped slow one.
int32_t ScaleSpeed(int32_t Percent) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{Percent} * 255 / 100, 0, 255));
}

bool SameCommand(std::string_view Field, std::string_view Command) {
    return Field.size() == Command.size() &&
           std::equal(Field.begin(), Field.end(), Command.begin(), [](char FieldChar, char CommandChar) {
               const auto upper = [](char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; };
               return upper(FieldChar) == CommandChar;
           });
}

// The motor command after its '#': "LT", "RT", "C", "L" or "R" (any case), with
// its '#'-separated parameters. False for an unknown command or a parameter
// that must be an integer and is not.
bool ReadMotorCommand(std::string_view Text, TProjectItem& Cue) {
    // Fields F0, F1, F2, ... (empty ones kept); those after F2 are ignored.
    const TDivStrings fields(std::string(Text), '#');
    const size_t count = fields.size();
    const std::string_view name = fields[0];
    Cue.Channel = NoChannel;
    if (SameCommand(name, "LT") || SameCommand(name, "RT")) {
        Cue.Kind = SameCommand(name, "LT") ? KindRotateLeft : KindRotateRight;
        // Duration in tenths of a second, read like a cue time.
        Cue.Param1 = count < 2 ? 255 : std::clamp(CueTimeToMs(fields[1]) / 100, 0, 255);
        Cue.Param2 = 255;
        if (count >= 3) {
            const auto speed = ReadInteger(fields[2]);
            if (!speed) return false;
            Cue.Param2 = ScaleSpeed(*speed);
        }
        return true;
    }
    if (SameCommand(name, "C") || SameCommand(name, "L") || SameCommand(name, "R")) {
        Cue.Kind = SameCommand(name, "C") ? KindMotorCentre : SameCommand(name, "L") ? KindMotorLeft : KindMotorRight;
        Cue.Param1 = 255;
        Cue.Param2 = 0;
        if (count >= 2) {
            const auto speed = ReadInteger(fields[1]);
            if (!speed) return false;
            Cue.Param1 = ScaleSpeed(*speed);
        }
        return true;
    }
    return false;  // an unknown command would otherwise stay behind as a channel cue
}

// One non-empty line. False when it cannot be read: a time that does not read
// (it would fire at the show's start), a missing or non-integer console, a
// missing third field, a channel that is no integer or lies outside 1 to 512,
// an unknown motor command or a bad motor parameter.
bool ReadCue(std::string_view Line, TProjectItem& Cue) {
    const std::string_view timeField = ExtractWord(Line);
    Cue.TimeText = Cp1251ToUtf8(timeField.substr(0, MaxTimeTextLength));
    const auto time = ReadCueTime(timeField);
    if (!time) return false;
    Cue.Time = *time;

    const auto console = ReadInteger(ExtractWord(Line));
    if (!console) return false;
    Cue.Console = *console;

    const std::string_view third = ExtractWord(Line);
    if (third.empty()) return false;
    if (third.front() == '#') {
        if (!ReadMotorCommand(third.substr(1), Cue)) return false;
    } else {
        const auto channel = ReadInteger(third);
        if (!channel || *channel < 1 || *channel > ScenarioChannelCount) return false;
        Cue.Channel = *channel - 1;
    }

    // The comment: the rest after the leading separators, up to the next TAB.
    const size_t start = Line.find_first_not_of(Separators);
    if (start != std::string_view::npos) {
        const std::string_view comment = Line.substr(start, Line.find('\t', start) - start);
        Cue.Comment = Cp1251ToUtf8(comment.substr(0, MaxCommentLength));
    }
    return true;
}

// Visits each line of Text in order, empty ones included, until Visit
// returns false. A line ends with CR LF, LF or CR.
template <class TVisit>
void ForEachLine(std::string_view Text, TVisit Visit) {
    size_t pos = 0;
    while (pos < Text.size()) {
        const size_t end = std::min(Text.find_first_of("\r\n", pos), Text.size());
        const std::string_view line = Text.substr(pos, end - pos);
        pos = end + 1;
        if (end < Text.size() && Text[end] == '\r' && pos < Text.size() && Text[pos] == '\n') ++pos;
        if (!Visit(line)) return;
    }
}

std::string DecimalText(int Value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, Value);
    return std::string(digits, result.ptr);
}

}  // namespace

std::string_view ExtractWord(std::string_view& Line) {
    const size_t start = std::min(Line.find_first_not_of(Separators), Line.size());
    const size_t stop = std::min(Line.find_first_of(Separators, start), Line.size());
    const std::string_view word = Line.substr(start, stop - start);
    Line.remove_prefix(std::min(stop + 1, Line.size()));
    return word;
}

std::optional<int32_t> HmsToMs(std::string_view Text) {
    switch (std::count(Text.begin(), Text.end(), ':')) {
        case 0: {
            const auto seconds = ReadInteger(Text);
            if (!seconds || !InMsRange(int64_t{*seconds} * 1000)) return std::nullopt;
            return *seconds * 1000;
        }
        case 1: return ReadTimeOfDay("00:" + std::string(Text));
        default: return ReadTimeOfDay(Text);
    }
}

int32_t CueTimeToMs(std::string_view Text) { return ConvertCueTime(Text).Ms; }

std::optional<int32_t> ReadCueTime(std::string_view Text) {
    const TCueTime time = ConvertCueTime(Text);
    if (!time.Read) return std::nullopt;
    return time.Ms;
}

int ReadScenarioText(std::string_view Cp1251Text, std::vector<TProjectItem>& Cues) {
    // Room for one cue per line that holds one, taken once: a list that grew
    // by doubling would hold up to twice that while it is copied.
    size_t cueLines = 0;
    ForEachLine(Cp1251Text, [&cueLines](std::string_view Line) {
        cueLines += Line.empty() ? 0 : 1;
        return true;
    });
    Cues.reserve(Cues.size() + cueLines);
    int lineNumber = 0;
    int failedLine = 0;
    ForEachLine(Cp1251Text, [&](std::string_view Line) {
        ++lineNumber;
        if (Line.empty()) return true;
        TProjectItem cue;
        if (!ReadCue(Line, cue)) {
            failedLine = lineNumber;
            return false;
        }
        Cues.push_back(std::move(cue));
        return true;
    });
    return failedLine;
}

int ReadScenarioFile(const std::string& FileName, std::vector<TProjectItem>& Cues) {
    // The text goes as soon as its cues are read.
    return ReadScenarioText(ReadRegularFile(FileName), Cues);
}

void TProjectList::LoadFromFile(const std::string& FileName) {
    Clear();
    std::vector<TProjectItem> cues;
    const int failedLine = ReadScenarioFile(FileName, cues);
    if (failedLine != 0) {
        if (ShowCoreMessage) {
            ShowCoreMessage(
                GetLocalizedString(94, "Ошибка загрузки сценария (строка:") + " " + DecimalText(failedLine) + ").",
                GetLocalizedString(91, "Ошибка"));
        }
        return;
    }
    Assign(std::move(cues));
    // The name as the operator reads it, also when it was made on Windows.
    Name = FileNameToUtf8(std::filesystem::path(FileName).filename().string());
}

void TProjectList::Assign(std::vector<TProjectItem> Cues) {
    items_ = std::move(Cues);
    SortByTime();
}

void TProjectList::Clear() {
    items_.clear();
    Name.clear();
}

void TProjectList::SortByTime() {
    const auto earlier = [](const TProjectItem& A, const TProjectItem& B) { return A.Time < B.Time; };
    // Most scenarios are written in time order: they need no sort and none of
    // the sort's working memory.
    if (std::is_sorted(items_.begin(), items_.end(), earlier)) return;
    std::stable_sort(items_.begin(), items_.end(), earlier);
}

TProjectItem& TProjectList::GetItem(int Index) { return items_[CheckedIndex(Index)]; }

const TProjectItem& TProjectList::GetItem(int Index) const { return items_[CheckedIndex(Index)]; }

size_t TProjectList::CheckedIndex(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("cue index " + DecimalText(Index));
    return static_cast<size_t>(Index);
}

int TProjectList::Add(TProjectItem Item) {
    items_.push_back(std::move(Item));
    return Count() - 1;
}

int32_t TProjectList::EndTime() const { return items_.empty() ? 0 : items_.back().Time; }

TProjects::TProjects() {
    for (int i = 0; i < SlotCount; ++i) projects_.push_back(std::make_unique<TProjectList>());
}

TProjectList& TProjects::GetProject(int Index) {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("project slot " + DecimalText(Index));
    return *projects_[static_cast<size_t>(Index)];
}
