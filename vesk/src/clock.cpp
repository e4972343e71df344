/*
 * Turns clock readings into the text and numbers vesk stores. utc_timestamp_now floors the system
 * clock's seconds into whole days and a second of the day, then maps the days to a calendar date
 * with civil_from_days. It formats every field through zero_padded. steady_nanoseconds only reads
 * the steady clock and clamps the count at zero.
 */
#include "clock.hpp"

#include <chrono>

namespace vesk {

namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's method);
// done by hand so that no thread-unsafe gmtime or newer calendar library is needed.
CivilDate civil_from_days(std::int64_t days) {
    // Worked through for days = 0: the shift gives 719468, then era 4, day_of_era 135080,
    // year_of_era 369, day_of_year 306 and shifted_month 10. That yields day 1, month 1 and year
    // 369 + 1600 + 1, so 1970-01-01.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string zero_padded(std::uint64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    // Wider values are not cut: zero_padded(12345, 2) is "12345".
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

std::string utc_timestamp_now() {
    using namespace std::chrono;
    const std::int64_t seconds =
        duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
    // Floor division, so an instant before the epoch still gets a second of day in 0..86399. For
    // example, seconds = -1 gives days = -1 and second_of_day = 86399.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const auto second_of_day = static_cast<std::uint64_t>(seconds - days * 86400);
    const CivilDate date = civil_from_days(days);

    return zero_padded(static_cast<std::uint64_t>(date.year), 4) + "-" + zero_padded(date.month, 2) + "-" +
           zero_padded(date.day, 2) + "T" + zero_padded(second_of_day / 3600, 2) + ":" +
           zero_padded(second_of_day / 60 % 60, 2) + ":" + zero_padded(second_of_day % 60, 2) + "Z";
}

std::uint64_t steady_nanoseconds() {
    using namespace std::chrono;
    const auto count = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

}  // namespace vesk
