#pragma once
// Scenario files and cue lists. A scenario is a Windows-1251 text file with one
// cue per line: time, console, then a channel or a motor command, then an
// optional comment. In memory it is a TProjectList sorted by time, cues of
// equal time in file order; the control station keeps eight of them, its
// project slots (TProjects).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// TProjectItem::Kind: fire a channel, or one of the motor commands.
inline constexpr int32_t KindFire = 0;
inline constexpr int32_t KindMotorCentre = 50;  // "#C"
inline constexpr int32_t KindMotorLeft = 51;    // "#L"
inline constexpr int32_t KindMotorRight = 52;   // "#R"
inline constexpr int32_t KindRotateLeft = 53;   // "#LT"
inline constexpr int32_t KindRotateRight = 54;  // "#RT"

// A console has at most this many channels; a cue names one of 1 to 512.
inline constexpr int32_t ScenarioChannelCount = 512;
// Channel of a motor cue: it fires no channel, and -1 lies outside every
// per-channel table of a console.
inline constexpr int32_t NoChannel = -1;

inline constexpr size_t MaxTimeTextLength = 32;  // characters
inline constexpr size_t MaxCommentLength = 255;  // characters

struct TProjectItem {
    std::string TimeText;  // the time field as written, its first 32 characters
    int32_t Time = 0;      // ms from the start of the show
    int32_t Console = 0;   // bus number of the console, as written
    int32_t Channel = 0;   // 0-based; NoChannel for a motor cue
    int32_t Kind = KindFire;
    // Motor cues only, each 0 to 255: kinds 50 to 52 speed (Param2 0); kinds
    // 53 and 54 duration in tenths of a second and speed.
    int32_t Param1 = 0;
    int32_t Param2 = 0;
    std::string Comment;  // at most 255 characters
};

class TProjectList {
public:
    // The scenario's file name without its folder; empty while nothing is
    // loaded and after a failed load.
    std::string Name;

    // Replaces the contents with the cues of the file, sorted by time. A file
    // that cannot be opened or read, or is no regular file, throws TFileError
    // (utils/Files.h; the list is empty then). A line that cannot be read
    // empties the list and its name and shows "Ошибка загрузки сценария
    // (строка: N)." through ShowCoreMessage; the call then returns normally.
    void LoadFromFile(const std::string& FileName);
    // Replaces the cues by Cues, sorted by time; the name stays as it is.
    void Assign(std::vector<TProjectItem> Cues);
    // Empties the list and its name.
    void Clear();
    // Stable sort by Time.
    void SortByTime();

    int Count() const { return static_cast<int>(items_.size()); }
    // The cue at Index; an index outside the list throws std::out_of_range.
    TProjectItem& GetItem(int Index);
    const TProjectItem& GetItem(int Index) const;
    // Appends a cue and returns its index.
    int Add(TProjectItem Item);
    // Time of the last cue, 0 for an empty list; on a sorted list the latest.
    int32_t EndTime() const;

private:
    size_t CheckedIndex(int Index) const;

    std::vector<TProjectItem> items_;
};

// The station's project slots "1" to "8" (indexes 0 to 7), each an empty cue
// list at first. The lists keep their addresses while the slots live.
class TProjects {
public:
    static constexpr int SlotCount = 8;

    TProjects();
    int Count() const { return static_cast<int>(projects_.size()); }
    // An index outside 0 to 7 throws std::out_of_range.
    TProjectList& GetProject(int Index);

private:
    std::vector<std::unique_ptr<TProjectList>> projects_;
};

// Reads the cues of scenario text (the file's Windows-1251 bytes) in file
// order, appending them to Cues. Returns 0 when every line reads, else the
// 1-based number of the first line that does not (empty lines count); the
// cues of the lines before it are left in Cues.
int ReadScenarioText(std::string_view Cp1251Text, std::vector<TProjectItem>& Cues);
// The same for the scenario file FileName. Only a regular file is read (a
// FIFO or a device is refused unread), and the memory taken is a small
// multiple of the file's size. Throws TFileError when the file cannot be read.
int ReadScenarioFile(const std::string& FileName, std::vector<TProjectItem>& Cues);

// Cuts the first field off Line: TABs and spaces in front are skipped, the
// word runs to the next TAB or space, and Line keeps what follows the word and
// the one separator after it.
std::string_view ExtractWord(std::string_view& Line);

// A whole-second time to ms: "90" (seconds, signed), "1:30" (minutes and
// seconds), "0:01:30" (hours, minutes, seconds, each in its range). Nothing
// for text it cannot read or a time beyond the 32-bit ms range.
std::optional<int32_t> HmsToMs(std::string_view Text);

// A cue time with an optional fraction ("0:01:30.5", "0.123") to ms. Reads as
// far as it can and never fails: an unreadable whole part or first fraction
// digit gives 0, a bad second or third digit the value read before it.
int32_t CueTimeToMs(std::string_view Text);
// The same conversion, but nothing when the whole part or the first fraction
// digit does not read, or the time leaves the 32-bit ms range: the loader
// refuses such a time instead of firing its cue at the show's start.
std::optional<int32_t> ReadCueTime(std::string_view Text);
