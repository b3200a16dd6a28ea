#include "core/BlackBox.h"

#include <bit>
#include <cstring>
#include <system_error>

#include "utils/Files.h"

namespace {

// Days from 1 January 1970 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Year, int Month, int Day) {
    Year -= Month <= 2;
    const int64_t era = (Year >= 0 ? Year : Year - 399) / 400;
    const int64_t yearOfEra = Year - era * 400;
    const int64_t dayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void PutI32(uint8_t* At, int32_t Value) {
    const auto u = static_cast<uint32_t>(Value);
    for (int i = 0; i < 4; ++i) At[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetI32(const uint8_t* At) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(At[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

void PutF64(uint8_t* At, double Value) {
    const auto u = std::bit_cast<uint64_t>(Value);
    for (int i = 0; i < 8; ++i) At[i] = static_cast<uint8_t>(u >> (8 * i));
}

double GetF64(const uint8_t* At) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(At[i]) << (8 * i);
    return std::bit_cast<double>(u);
}

}  // namespace

double DateTimeToOleDate(const kv::TDateTimeParts& When) {
    const int64_t days = DaysFromCivil(When.Year, When.Month, When.Day) - DaysFromCivil(1899, 12, 30);
    const double ms = ((When.Hour * 60.0 + When.Minute) * 60.0 + When.Second) * 1000.0 + When.MSec;
    return static_cast<double>(days) + ms / 86400000.0;
}

void EncodeBlackBoxRecord(const TBlackBoxRecord& Record, std::span<uint8_t, BlackBoxRecordSize> Out) {
    uint8_t* p = Out.data();
    p[0] = Record.Number;
    PutI32(p + 1, Record.Version);
    PutI32(p + 5, Record.ChannelCount);
    PutF64(p + 9, Record.ReadTime);
    PutF64(p + 17, Record.ReadTime2);
    PutI32(p + 25, Record.WriteAddress);
    std::memset(p + BlackBoxReservedOffset, 0, BlackBoxReservedSize);
    for (int j = 0; j < BlackBoxEntryCount; ++j)
        std::memcpy(p + BlackBoxEntriesOffset + 4 * static_cast<size_t>(j), Record.Entries[j].data(), 4);
}

TBlackBoxRecord DecodeBlackBoxRecord(std::span<const uint8_t, BlackBoxRecordSize> In) {
    const uint8_t* p = In.data();
    TBlackBoxRecord record;
    record.Number = p[0];
    record.Version = GetI32(p + 1);
    record.ChannelCount = GetI32(p + 5);
    record.ReadTime = GetF64(p + 9);
    record.ReadTime2 = GetF64(p + 17);
    record.WriteAddress = GetI32(p + 25);
    for (int j = 0; j < BlackBoxEntryCount; ++j)
        std::memcpy(record.Entries[j].data(), p + BlackBoxEntriesOffset + 4 * static_cast<size_t>(j), 4);
    return record;
}

int BlackBoxRecordCount(size_t DataSize) { return static_cast<int>(DataSize / BlackBoxRecordSize); }

std::vector<TBlackBoxRecord> DecodeBlackBoxRecords(std::span<const uint8_t> Data) {
    std::vector<TBlackBoxRecord> records;
    const int count = BlackBoxRecordCount(Data.size());
    records.reserve(count);
    for (int r = 0; r < count; ++r)
        records.push_back(DecodeBlackBoxRecord(
            Data.subspan(static_cast<size_t>(r) * BlackBoxRecordSize).first<BlackBoxRecordSize>()));
    return records;
}

void WriteBlackBoxFile(const std::string& FileName, std::span<const uint8_t> Records) {
    std::string bytes(BlackBoxMarkSize, '\0');
    PutI32(reinterpret_cast<uint8_t*>(bytes.data()), BlackBoxFileMark);
    bytes.append(reinterpret_cast<const char*>(Records.data()), Records.size());
    WriteWholeFile(FileName, bytes);
}

std::error_code BlackBoxTooShortError() {
    class TTooShortCategory final : public std::error_category {
    public:
        const char* name() const noexcept override { return "black box"; }
        std::string message(int) const override { return "shorter than the black-box file's mark"; }
    };
    static const TTooShortCategory category;
    return {1, category};
}

std::vector<uint8_t> ReadBlackBoxFile(const std::string& FileName) {
    const std::string bytes = ReadRegularFile(FileName);
    if (bytes.size() < BlackBoxMarkSize) throw TFileError(TFileAction::Read, FileName, BlackBoxTooShortError());
    return std::vector<uint8_t>(bytes.begin() + BlackBoxMarkSize, bytes.end());
}
