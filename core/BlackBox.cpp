#include "core/BlackBox.h"

#include <bit>
#include <cstring>
#include <system_error>

#include "utils/Files.h"

namespace {

// Days from 1 January 1970 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Year, int Month, int Day)
{
    Year -= Month <= 2;
    const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
    const int64_t YearOfEra = Year - Era * 400;
    const int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
    return Era * 146097 + DayOfEra - 719468;
}

void PutI32(uint8_t* At, int32_t Value)
{
    const auto U = static_cast<uint32_t>(Value);
    for (int i = 0; i < 4; ++i) At[i] = static_cast<uint8_t>(U >> (8 * i));
}

int32_t GetI32(const uint8_t* At)
{
    uint32_t U = 0;
    for (int i = 0; i < 4; ++i) U |= static_cast<uint32_t>(At[i]) << (8 * i);
    return static_cast<int32_t>(U);
}

void PutF64(uint8_t* At, double Value)
{
    const auto U = std::bit_cast<uint64_t>(Value);
    for (int i = 0; i < 8; ++i) At[i] = static_cast<uint8_t>(U >> (8 * i));
}

double GetF64(const uint8_t* At)
{
    uint64_t U = 0;
    for (int i = 0; i < 8; ++i) U |= static_cast<uint64_t>(At[i]) << (8 * i);
    return std::bit_cast<double>(U);
}

}  // namespace

double DateTimeToOleDate(const kv::TDateTimeParts& When)
{
    const int64_t Days = DaysFromCivil(When.Year, When.Month, When.Day) - DaysFromCivil(1899, 12, 30);
    const double Ms = ((When.Hour * 60.0 + When.Minute) * 60.0 + When.Second) * 1000.0 + When.MSec;
    return static_cast<double>(Days) + Ms / 86400000.0;
}

void EncodeBlackBoxRecord(const TBlackBoxRecord& Record, std::span<uint8_t, BlackBoxRecordSize> Out)
{
    uint8_t* P = Out.data();
    P[0] = Record.Number;
    PutI32(P + 1, Record.Version);
    PutI32(P + 5, Record.ChannelCount);
    PutF64(P + 9, Record.ReadTime);
    PutF64(P + 17, Record.ReadTime2);
    PutI32(P + 25, Record.WriteAddress);
    std::memset(P + BlackBoxReservedOffset, 0, BlackBoxReservedSize);
    for (int j = 0; j < BlackBoxEntryCount; ++j)
        std::memcpy(P + BlackBoxEntriesOffset + 4 * j, Record.Entries[j].data(), 4);
}

TBlackBoxRecord DecodeBlackBoxRecord(std::span<const uint8_t, BlackBoxRecordSize> In)
{
    const uint8_t* P = In.data();
    TBlackBoxRecord Record;
    Record.Number = P[0];
    Record.Version = GetI32(P + 1);
    Record.ChannelCount = GetI32(P + 5);
    Record.ReadTime = GetF64(P + 9);
    Record.ReadTime2 = GetF64(P + 17);
    Record.WriteAddress = GetI32(P + 25);
    for (int j = 0; j < BlackBoxEntryCount; ++j)
        std::memcpy(Record.Entries[j].data(), P + BlackBoxEntriesOffset + 4 * j, 4);
    return Record;
}

int BlackBoxRecordCount(size_t DataSize) { return static_cast<int>(DataSize / BlackBoxRecordSize); }

std::vector<TBlackBoxRecord> DecodeBlackBoxRecords(std::span<const uint8_t> Data)
{
    std::vector<TBlackBoxRecord> Records;
    const int Count = BlackBoxRecordCount(Data.size());
    Records.reserve(Count);
    for (int r = 0; r < Count; ++r)
        Records.push_back(DecodeBlackBoxRecord(
            Data.subspan(static_cast<size_t>(r) * BlackBoxRecordSize).first<BlackBoxRecordSize>()));
    return Records;
}

void WriteBlackBoxFile(const std::string& FileName, std::span<const uint8_t> Records)
{
    std::string Bytes(BlackBoxMarkSize, '\0');
    PutI32(reinterpret_cast<uint8_t*>(Bytes.data()), BlackBoxFileMark);
    Bytes.append(reinterpret_cast<const char*>(Records.data()), Records.size());
    WriteWholeFile(FileName, Bytes);
}

std::error_code BlackBoxTooShortError()
{
    class TTooShortCategory final : public std::error_category {
    public:
        const char* name() const noexcept override { return "black box"; }
        std::string message(int) const override { return "shorter than the black-box file's mark"; }
    };
    static const TTooShortCategory Category;
    return {1, Category};
}

std::vector<uint8_t> ReadBlackBoxFile(const std::string& FileName)
{
    const std::string Bytes = ReadRegularFile(FileName);
    if (Bytes.size() < BlackBoxMarkSize) throw TFileError(TFileAction::Read, FileName, BlackBoxTooShortError());
    return std::vector<uint8_t>(Bytes.begin() + BlackBoxMarkSize, Bytes.end());
}
