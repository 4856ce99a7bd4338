// Test helpers for calendar tests: wall-clock readings written as iCalendar stamps, zones by name, and
// a guard that puts the computer's local zone back when a test that replaced it ends.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mail_core/ical_tz.hpp"

namespace ical_testing {

inline std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// "YYYYMMDD" or "YYYYMMDDTHHMMSS" read on a clock, as seconds from 1970-01-01 00:00:00 on that clock
// (for UTC, the instant).
inline std::int64_t clock(std::string_view t) {
    const auto num = [&](std::size_t at, std::size_t len) {
        return std::stoi(std::string(t.substr(at, len)));
    };
    std::int64_t s = days_from_civil(num(0, 4), num(4, 2), num(6, 2)) * 86'400;
    if (t.size() > 8) s += num(9, 2) * 3'600 + num(11, 2) * 60 + num(13, 2);
    return s;
}

inline mail_core::ical::Zone zone(std::string_view name) {
    auto z = mail_core::ical::find_zone(name);
    if (!z) throw std::runtime_error("zone missing from the database: " + std::string(name));
    return *z;
}

// The instant of a wall-clock reading in a zone.
inline std::int64_t in_zone(std::string_view zone_name, std::string_view t) {
    return *mail_core::ical::local_to(zone(zone_name), mail_core::ical::LocalTime{clock(t)});
}

struct LocalZoneGuard {
    explicit LocalZoneGuard(std::string_view name) { mail_core::ical::set_local_zone_for_tests(zone(name)); }
    ~LocalZoneGuard() { mail_core::ical::set_local_zone_for_tests(std::nullopt); }
    LocalZoneGuard(const LocalZoneGuard&) = delete;
    LocalZoneGuard& operator=(const LocalZoneGuard&) = delete;
};

} // namespace ical_testing
