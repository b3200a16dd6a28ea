// Feeds arbitrary bytes, as a black-box file after its mark, to the record
// reader and the entry decoder the viewer shows, and checks that every record
// gives one well-formed row per entry whatever its write address and bytes.
// An input shorter than a record starts one whose remaining memory is erased
// (0xFF), so small inputs reach the decoder too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "blackbox/BlackBoxDecode.h"
#include "core/BlackBox.h"

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

bool IsHexByteText(const std::string& Text, size_t At) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return At + 3 <= Text.size() && hex(Text[At]) && hex(Text[At + 1]) && Text[At + 2] == 'h';
}

void CheckRows(const TBlackBoxRecord& Record) {
    const std::vector<TBlackBoxRow> rows = DecodeBlackBoxRows(Record, nullptr);
    Require(rows.size() == static_cast<size_t>(BlackBoxEntryCount));
    for (int i = 0; i < BlackBoxEntryCount; ++i) {
        const int offset = BlackBoxRowOffset(Record.WriteAddress, i);
        Require(offset >= 0 && offset < BlackBoxAreaSize);
        const TBlackBoxRow& row = rows[static_cast<size_t>(i)];
        Require(row.Address.size() == 5 && row.Address.back() == 'h');
        const long address = std::strtol(row.Address.c_str(), nullptr, 16);
        Require(address >= BlackBoxAreaStart && address < BlackBoxAreaStart + BlackBoxAreaSize);
        Require(row.Data.size() == 15);
        for (size_t at = 0; at < row.Data.size(); at += 4) Require(IsHexByteText(row.Data, at));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::span<const uint8_t> data(Data, Size);
    const std::vector<TBlackBoxRecord> records = DecodeBlackBoxRecords(data);
    Require(records.size() == Size / BlackBoxRecordSize &&
            records.size() == static_cast<size_t>(BlackBoxRecordCount(Size)));
    for (const TBlackBoxRecord& record : records) CheckRows(record);
    if (records.empty()) {
        std::vector<uint8_t> padded(BlackBoxRecordSize, 0xFF);
        std::copy(data.begin(), data.end(), padded.begin());
        CheckRows(DecodeBlackBoxRecord(std::span<const uint8_t, BlackBoxRecordSize>(padded)));
    }
    return 0;
}
