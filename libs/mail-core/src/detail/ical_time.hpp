// Proleptic Gregorian arithmetic and the basic iCalendar date forms, shared by the occurrence
// expansion, the rule iterator's wall clock and the writers. Seconds here count on a clock (UTC or a
// zone's wall clock) from 1970-01-01 00:00:00; nothing here knows about zones.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mail_core::detail {

inline constexpr std::int64_t SECONDS_PER_DAY = 86'400;

struct Civil {
    std::int64_t year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

constexpr bool is_leap(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int days_in_month(std::int64_t year, int month) {
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

// Days from 1970-01-01 to the given date (valid dates only).
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The date and time of `seconds`; callers keep it within a few million years of 1970.
constexpr Civil civil(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, SECONDS_PER_DAY);
    const std::int64_t rest = seconds - days * SECONDS_PER_DAY;
    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0),
                 m,
                 d,
                 static_cast<int>(rest / 3'600),
                 static_cast<int>(rest % 3'600 / 60),
                 static_cast<int>(rest % 60)};
}

constexpr std::int64_t seconds_of(const Civil& c) {
    return days_from_civil(c.year, c.month, c.day) * SECONDS_PER_DAY + c.hour * 3'600 + c.minute * 60 +
           c.second;
}

// 0 for Sunday .. 6 for Saturday.
constexpr int weekday(std::int64_t y, int m, int d) {
    const std::int64_t days = days_from_civil(y, m, d);
    return static_cast<int>((days % 7 + 11) % 7);
}

// "%Y%m%d": exactly eight digits naming a real date.
std::optional<Civil> read_date(std::string_view text);
// "%Y%m%dT%H%M%S": exactly fifteen characters; seconds up to 60 (a leap second reads as the next
// minute's first).
std::optional<std::int64_t> read_date_time(std::string_view text);

// A SEQUENCE value: decimal digits with an optional leading plus, at most 4,294,967,295.
std::optional<std::uint32_t> read_sequence(std::string_view text);

} // namespace mail_core::detail
