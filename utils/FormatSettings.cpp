/*
 * Breaks a time point into local calendar fields and writes dates and times in the fixed
 * dd.MM.yyyy and H:mm:ss forms. AppendNumber does all the zero padding. DateTimeToStr joins the
 * two forms, and TimeOfDayToStr reduces a second count to clock fields before formatting.
 */
#include "utils/FormatSettings.h"

#include <chrono>
#include <ctime>

namespace kv {
namespace {

// Pads the magnitude and writes the sign before the zeros. For example, -5 with 2 digits gives
// "-05".
void AppendNumber(std::string& Out, int64_t Value, int MinDigits) {
    const std::string digits = std::to_string(Value < 0 ? -Value : Value);
    if (Value < 0) Out += '-';
    if (static_cast<int>(digits.size()) < MinDigits) Out.append(static_cast<size_t>(MinDigits) - digits.size(), '0');
    Out += digits;
}

}  // namespace

TDateTimeParts LocalDateTime(std::chrono::system_clock::time_point When) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(When);
    std::tm local{};
    // The fields come from the system time zone.
    localtime_r(&seconds, &local);
    const auto sinceEpoch = When.time_since_epoch();
    // The milliseconds within the second. Both casts truncate toward zero, so before the epoch
    // this can be negative (-1500 ms gives -1500 - (-1000) = -500); it is clamped to 0 below.
    const auto msec = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) -
                      std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    TDateTimeParts parts;
    // tm_year counts from 1900 and tm_mon from 0.
    parts.Year = local.tm_year + 1900;
    parts.Month = local.tm_mon + 1;
    parts.Day = local.tm_mday;
    parts.Hour = local.tm_hour;
    parts.Minute = local.tm_min;
    parts.Second = local.tm_sec;
    parts.MSec = static_cast<int>(msec.count() < 0 ? 0 : msec.count());
    return parts;
}

TDateTimeParts NowLocal() { return LocalDateTime(std::chrono::system_clock::now()); }

std::string DateToStr(int Year, int Month, int Day) {
    std::string out;
    AppendNumber(out, Day, 2);
    out += '.';
    AppendNumber(out, Month, 2);
    out += '.';
    AppendNumber(out, Year, 4);
    return out;
}

std::string TimeToStr(int Hour, int Minute, int Second) {
    std::string out;
    // The hour takes no leading zero: 9 gives "9".
    AppendNumber(out, Hour, 1);
    out += ':';
    AppendNumber(out, Minute, 2);
    out += ':';
    AppendNumber(out, Second, 2);
    return out;
}

std::string DateTimeToStr(const TDateTimeParts& When) {
    std::string out = DateToStr(When.Year, When.Month, When.Day);
    if (When.Hour != 0 || When.Minute != 0 || When.Second != 0 || When.MSec != 0)
        out += ' ' + TimeToStr(When.Hour, When.Minute, When.Second);
    return out;
}

std::string TimeOfDayToStr(int64_t Seconds) {
    constexpr int64_t SecondsPerDay = int64_t{24} * 60 * 60;
    // The remainder first, so that even INT64_MIN has a magnitude.
    int64_t ofDay = Seconds % SecondsPerDay;
    if (ofDay < 0) ofDay = -ofDay;
    return TimeToStr(static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60));
}

}  // namespace kv
