#pragma once
// The black box: one console's event memory as the station reads it, and the
// black-box file (*.dat) that the station writes and the viewer reads. Every
// number is put at its offset in little-endian order, never as a raw struct.
//
// Record (BlackBoxRecordSize bytes):
//   0 Number (1 byte)       1 Version (i32)        5 ChannelCount (i32)
//   9 ReadTime (f64)       17 ReadTime2 (f64)     25 WriteAddress (i32)
//  29 reserved, 128 bytes, written as zeros
// 157 Entries: 7936 x 4 bytes, event memory 0x400..0x7FFF in address order
// File: the mark (i32, written as 1; readers do not check it), then the records.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "utils/FormatSettings.h"

inline constexpr int BlackBoxEntryCount = 7936;
inline constexpr int BlackBoxEntriesOffset = 157;
inline constexpr int BlackBoxReservedOffset = 29;
inline constexpr int BlackBoxReservedSize = 128;
inline constexpr int BlackBoxRecordSize = BlackBoxEntriesOffset + 4 * BlackBoxEntryCount;  // 31901
inline constexpr int32_t BlackBoxFileMark = 1;
inline constexpr int BlackBoxMarkSize = 4;

struct TBlackBoxRecord {
    uint8_t Number = 0;
    int32_t Version = 0;
    int32_t ChannelCount = 0;
    double ReadTime = 0;   // local date and time as an OLE automation date
    double ReadTime2 = 0;  // the clock read again right after
    int32_t WriteAddress = 0;
    // Entry j: the four data bytes of the event-memory page at 0x400 + 4 * j.
    std::array<std::array<uint8_t, 4>, BlackBoxEntryCount> Entries{};
};

// Days since 30 December 1899 with the time of day as the fraction.
double DateTimeToOleDate(const kv::TDateTimeParts& When);

// Puts Record into Out (BlackBoxRecordSize bytes); the reserved block is zeroed.
void EncodeBlackBoxRecord(const TBlackBoxRecord& Record, std::span<uint8_t, BlackBoxRecordSize> Out);
TBlackBoxRecord DecodeBlackBoxRecord(std::span<const uint8_t, BlackBoxRecordSize> In);

// Complete records in Data (the file after its mark); a shorter tail is ignored.
int BlackBoxRecordCount(size_t DataSize);
std::vector<TBlackBoxRecord> DecodeBlackBoxRecords(std::span<const uint8_t> Data);

// Writes the mark and then Records (encoded records back to back), replacing
// the file. Throws TFileError (utils/Files.h) when the file cannot be created
// or written.
void WriteBlackBoxFile(const std::string& FileName, std::span<const uint8_t> Records);
// The bytes after the mark. Throws TFileError when the file cannot be opened
// or read, is no regular file, or is shorter than its mark (then with
// BlackBoxTooShortError()).
std::vector<uint8_t> ReadBlackBoxFile(const std::string& FileName);
// The error of a file shorter than the black-box file's mark.
std::error_code BlackBoxTooShortError();
