#pragma once
// The date, time and number formats of the whole system: the Russian formats
// the program was written against, fixed here. Nothing in this unit reads the
// process locale (Qt sets it from the environment).
//   short date  "dd.MM.yyyy"   e.g. 14.12.2023
//   long time   "H:mm:ss"      e.g. 9:05:03
//   decimal separator ','
#include <chrono>
#include <cstdint>
#include <string>

namespace kv {

inline constexpr char DecimalSeparator = ',';

// A local date and time broken into its fields (Month 1..12, Day 1..31).
struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int MSec = 0;
};

// The local date and time of When (time zone from the system, not the locale).
TDateTimeParts LocalDateTime(std::chrono::system_clock::time_point When);
// The current local date and time.
TDateTimeParts NowLocal();

// The short date text: "dd.MM.yyyy".
std::string DateToStr(int Year, int Month, int Day);

// The long time text: "H:mm:ss".
std::string TimeToStr(int Hour, int Minute, int Second);

// The date, a blank and the time; at exactly midnight (every time field 0,
// milliseconds included) the time and the blank are left out.
std::string DateTimeToStr(const TDateTimeParts& When);

// The long time text of a time of day given as seconds after midnight. Whole
// days wrap away; a negative count shows its magnitude, as a negative date-time
// value does in the class library the system was written against.
std::string TimeOfDayToStr(int64_t Seconds);

}  // namespace kv
