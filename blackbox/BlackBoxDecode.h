#pragma once
// The meaning of a console's black-box entries, as the viewer shows them: one
// row per entry of the event memory, in the order the console recorded them.
// Knows nothing of the window; the viewer puts the rows into its grid.
//
// An entry is 4 bytes: a code character and three data bytes. The memory is a
// ring whose oldest entry sits at the record's write address. Dates and modes
// carry from row to row until a date entry or a mode entry replaces them.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/BlackBox.h"

// Bytes of the event memory the entries cover (0x400 to 0x7FFF).
inline constexpr int BlackBoxAreaSize = 4 * BlackBoxEntryCount;  // 31744
inline constexpr int BlackBoxAreaStart = 0x400;

// Looks up numbered text Index, Default when the language file has none.
using TTextLookup = std::function<std::string(int Index, const std::string& Default)>;

// The viewer's built-in texts 0 to 17, by number; empty beyond them.
std::string BlackBoxDefaultText(int Index);

// The text Index through Lookup with its built-in default (Lookup unset: the default).
std::string BlackBoxText(const TTextLookup& Lookup, int Index);

// Whether Raw (one whole record of a file, its entries complete) is a record a
// station could have written: a console's bus number (1 to 199) and 0 to 512
// channels. The reserved block is not looked at: a station need not write it,
// so a genuine file may hold anything there. A file of records that are none
// of these is no black-box file.
bool IsStationRecord(std::span<const uint8_t, BlackBoxRecordSize> Raw);

// The value of a two-digit BCD byte, digits unchecked: 0x99 gives 99, 0xFF 165.
int BcdToInt(uint8_t B);

// A console's version as the console list shows it: upper-case hexadecimal,
// at least three digits (0x148 gives "148").
std::string BlackBoxVersionText(int32_t Version);

// One grid row: the six columns.
struct TBlackBoxRow {
    std::string Address;      // "0400h".."7FFFh"
    std::string Data;         // "44h 15h 06h 09h"
    std::string Date;         // the carried date
    std::string Time;         // this entry's time text
    std::string Mode;         // the carried mode
    std::string Description;  // empty for an unknown code
};

// The byte offset into the entries of row I (0-based) for write address
// WriteAddress: the ring starts at the write address; an address below the
// area wraps to its end, one beyond it wraps too.
int BlackBoxRowOffset(int32_t WriteAddress, int I);

// Every row of Record (BlackBoxEntryCount of them), oldest first. An entry
// whose date or time does not exist shows only its address and bytes and
// leaves the carried date and mode as they were. A write address that is not
// a multiple of 4 makes entries straddle two memory words; their bytes wrap
// around the area, so no read leaves the record.
std::vector<TBlackBoxRow> DecodeBlackBoxRows(const TBlackBoxRecord& Record, const TTextLookup& Lookup);
