// The stored events of the calendar benchmarks, the same for the same seed: single events, weekly
// and weekday series, monthly series with exceptions and overrides, all-day events and yearly ones, in
// several zones, begun up to five years before a window that starts on 1 April 2025. Each is its own
// stored text, with its VTIMEZONE.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mail_core/ical_occurrences.hpp"
#include "mail_core/ical_tz.hpp"

namespace tovik_bench {

namespace event_mix {

namespace ical = mail_core::ical;

inline constexpr std::int64_t DAY = 86'400;
inline constexpr std::int64_t WINDOW_START = 1'743'465'600; // 2025-04-01 00:00 UTC
inline constexpr std::int64_t WINDOW_END = WINDOW_START + 30 * DAY;
inline constexpr int EVENTS = 2'000;

inline const char* const ZONES[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Australia/Sydney",
                                    "Europe/London"};

inline std::string wall(std::int64_t instant, const ical::Zone& zone) {
    return ical::local_stamp(ical::LocalTime{instant + ical::offset_at(zone, instant)->seconds});
}

inline std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// The i-th stored event of the mix.
struct EventMaker {
    std::mt19937 random{20'250'401};

    std::int64_t between(std::int64_t a, std::int64_t b) {
        return std::uniform_int_distribution<std::int64_t>(a, b)(random);
    }

    std::string event(int i) {
        const int kind = static_cast<int>(between(0, 99));
        const auto zone = *ical::find_zone(ZONES[between(0, 4)]);
        // Whole hours of the zone's clock, begun up to five years before the window.
        std::int64_t start = WINDOW_START - between(-40, 5 * 365) * DAY;
        start -= start % 3'600;
        const std::int64_t length = between(1, 4) * 1'800;
        const std::string tz(zone.name());
        const std::string uid = fmt::format("event-{}@bench.example", i);

        std::vector<std::string> lines{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Bench//EN"};
        std::vector<std::string> ev{"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20250101T000000Z",
                                    fmt::format("SUMMARY:Event {}", i), "LOCATION:Room 3"};
        std::vector<std::string> overrides;
        const auto timed = [&](std::int64_t at) {
            ev.push_back("DTSTART;TZID=" + tz + ":" + wall(at, zone));
            ev.push_back("DTEND;TZID=" + tz + ":" + wall(at + length, zone));
        };
        if (kind < 45) { // single events, most of them near the window
            start = WINDOW_START + between(-60, 90) * DAY + between(8, 18) * 3'600;
            timed(start);
        } else if (kind < 60) { // weekly, some with an exception
            timed(start);
            ev.emplace_back("RRULE:FREQ=WEEKLY");
            if (kind % 2 == 0) ev.push_back("EXDATE;TZID=" + tz + ":" + wall(start + 7 * DAY, zone));
        } else if (kind < 70) { // weekday stand-ups, some ending
            timed(start);
            ev.emplace_back(kind % 3 == 0 ? "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;UNTIL=20251231T235959Z"
                                          : "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR");
        } else if (kind < 82) { // monthly with exceptions and a moved instance
            timed(start);
            ev.emplace_back(kind % 2 == 0 ? "RRULE:FREQ=MONTHLY;BYDAY=2TU"
                                          : "RRULE:FREQ=MONTHLY;BYMONTHDAY=15");
            ev.push_back("EXDATE;TZID=" + tz + ":" + wall(start, zone));
            overrides = {"BEGIN:VEVENT",
                         "UID:" + uid,
                         "RECURRENCE-ID;TZID=" + tz + ":" + wall(start, zone),
                         "DTSTART;TZID=" + tz + ":" + wall(start + DAY, zone),
                         "DTEND;TZID=" + tz + ":" + wall(start + DAY + length, zone),
                         "SUMMARY:Moved",
                         "END:VEVENT"};
        } else if (kind < 94) { // all-day: single days and yearly birthdays
            const std::int64_t day =
                (kind % 2 == 0 ? WINDOW_START + between(-30, 60) * DAY : start) / DAY * DAY;
            ev.push_back("DTSTART;VALUE=DATE:" + ical::utc_date(day));
            ev.push_back("DTEND;VALUE=DATE:" + ical::utc_date(day + DAY));
            if (kind % 2 != 0) ev.emplace_back("RRULE:FREQ=YEARLY");
        } else { // daily, counted
            timed(start);
            ev.push_back(fmt::format("RRULE:FREQ=DAILY;COUNT={}", between(5, 400)));
        }
        ev.emplace_back("BEGIN:VALARM");
        ev.emplace_back("ACTION:DISPLAY");
        ev.emplace_back("TRIGGER:-PT15M");
        ev.emplace_back("END:VALARM");
        ev.emplace_back("END:VEVENT");

        const bool all_day = kind >= 82 && kind < 94;
        if (!all_day) {
            const auto zone_lines = ical::vtimezone(zone, 2025);
            lines.insert(lines.end(), zone_lines.begin(), zone_lines.end());
        }
        lines.insert(lines.end(), ev.begin(), ev.end());
        lines.insert(lines.end(), overrides.begin(), overrides.end());
        lines.emplace_back("END:VCALENDAR");
        return join(lines);
    }
};

} // namespace event_mix

using event_mix::EventMaker;

} // namespace tovik_bench
