// The pure half of the reminders: the checked interval, the scan of the stored events' occurrences,
// and the texts of a notice. Times are signed Unix seconds; every sum saturates.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "calendar/declined.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_core/text.hpp"
#include "reminders/reminders.hpp"

namespace tovik_mail_desktop_lib::reminders {

namespace ical = mail_core::ical;
using mail_core::text::sat_add;
using mail_core::text::sat_mul;
using mail_core::text::sat_sub;

namespace {

// An optional sign, then one or more digits, nothing else, within 64 bits.
std::optional<std::int64_t> read_instant(std::string_view s) {
    // The digits are checked apart from the sign because from_chars takes a minus itself: "+-5"
    // would otherwise lose its plus and be read as -5.
    const std::string_view digits = (s.starts_with('+') || s.starts_with('-')) ? s.substr(1) : s;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    const std::string_view number = s.starts_with('+') ? digits : s;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    // The characters are known to be digits by now, so this mainly catches numbers too large for
    // 64 bits.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return v;
}

} // namespace

// Reads `instant` as a wall-clock time in the zone and gives the moment when the clocks there show
// it. In a zone two hours ahead of UTC, 86400 (2 January 1970, 00:00) becomes 79200. When the zone
// gives no such moment, or converting back does not yield the same reading, `instant` is returned
// unchanged.
std::int64_t local_midnight(const ical::ZoneChoice& zone, std::int64_t instant) {
    const auto at = ical::local_to(zone, ical::LocalTime{instant});
    if (!at) return instant;
    const auto offset = ical::offset_at(zone, *at);
    // A reading in a gap comes back shifted: its clock shows another time.
    if (!offset || sat_add<std::int64_t>(*at, offset->seconds) != instant) return instant;
    return *at;
}

std::int64_t local_midnight(std::int64_t instant) {
    return local_midnight(ical::local_zone(), instant);
}

// The start of the interval to check. A stored time is used only if it is readable and not later
// than `now`, and it is moved up to at most CATCH_UP_LIMIT ago, so a long pause does not bring
// back every old reminder. Anything else counts as a first check.
std::int64_t from_of(const std::optional<std::string>& stored, std::int64_t now) {
    if (stored)
        if (const auto last = read_instant(*stored); last && *last <= now)
            return std::max(*last, sat_sub(now, CATCH_UP_LIMIT));
    return sat_sub(now, FIRST_CHECK_WINDOW);
}

std::string when_text(std::int64_t start, std::int64_t now) {
    // The added 30 seconds round to the nearest minute: a start 89 seconds away gives 119 and "In
    // 1 minute", one 90 seconds away gives 120 and "In 2 minutes". A start already past falls
    // under 60 and reads "Now".
    const std::int64_t lead = sat_add<std::int64_t>(sat_sub(start, now), 30);
    const std::int64_t mins = lead / 60;
    if (lead < 60) return "Now";
    if (lead < 120) return "In 1 minute";
    if (lead < 3'600) return fmt::format("In {} minutes", mins);
    if (lead < 5'400) return "In 1 hour";
    // Adding half an hour rounds to the nearest hour. A lead of 5400 is 90 minutes, and (90 + 30)
    // / 60 gives 2, so the text continues correctly from "In 1 hour".
    if (lead < 86'400) return fmt::format("In {} hours", (mins + 30) / 60);
    if (lead < 172'800) return "Tomorrow";
    // Rounded by half a day in the same way: 3600 minutes, two and a half days, give 3.
    return fmt::format("In {} days", (mins + 720) / 1'440);
}

std::string clock_time(const ical::ZoneChoice& zone, std::int64_t instant) {
    const auto offset = ical::offset_at(zone, instant);
    if (!offset) return {};
    const std::int64_t local = sat_add<std::int64_t>(instant, offset->seconds);
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again: -3600 becomes 82800, shown as 23:00.
    const std::int64_t of_day = ((local % 86'400) + 86'400) % 86'400;
    return fmt::format("{:02}:{:02}", of_day / 3'600, of_day % 3'600 / 60);
}

Due compose(const ical::Occurrence& o, std::int64_t start, std::int64_t end, std::int64_t now,
            const ical::ZoneChoice& zone) {
    // A range is shown only when the end lies after the start; an event without length shows its
    // start alone.
    std::string time;
    if (o.all_day)
        time = "all day";
    else if (end > start)
        time = fmt::format("{}\u2013{}", clock_time(zone, start), clock_time(zone, end));
    else
        time = clock_time(zone, start);
    std::string body = fmt::format("{} \u00b7 {}", when_text(start, now), time);
    if (const auto place = mail_core::text::trim(o.location); !place.empty())
        body += fmt::format(" \u00b7 {}", place);
    // A title of nothing but white space is empty after trimming and gets the placeholder as well.
    const auto title = mail_core::text::trim(o.title);
    return {title.empty() ? std::string("(No title)") : std::string(title), std::move(body)};
}

std::vector<Due> due(const std::vector<mail_store::calendar::StoredEvent>& events,
                     const std::vector<mail_store::calendar::Calendar>& calendars,
                     const std::vector<mail_store::accounts::Account>& accounts, const Scan& scan) {
    // The window follows `now`, not `scan.from`, so an event that has just arrived can be checked
    // further back than the others.
    const std::int64_t window_from = sat_sub(scan.now, CATCH_UP_LIMIT);
    const std::int64_t window_to = sat_add(scan.now, EVENT_LOOK_AHEAD);
    std::vector<Due> out;
    for (const auto& event : events) {
        // The previous scans could not have seen a newly arrived event, so its reminders count
        // from the start of the whole window.
        const std::int64_t from =
            scan.arrived.contains(event.id) ? std::min(scan.from, window_from) : scan.from;
        const auto own = calendar::own_address(event.calendar_id, calendars, accounts);
        for (const auto& o : ical::occurrences(event.ics, window_from, window_to)) {
            if (calendar::declined(o, own)) continue;
            // All-day bounds are calendar readings and must become moments in the zone before they
            // are compared with `now`.
            const std::int64_t start = o.all_day ? local_midnight(scan.zone, o.start) : o.start;
            const std::int64_t end = o.all_day ? local_midnight(scan.zone, o.end) : o.end;
            // Occurrences that are over give no notice; one still running does. The later of the
            // two times decides, so an end before the start does not hide an event still to come.
            if (std::max(start, end) <= scan.now) continue;
            for (const std::uint32_t minutes : o.reminders) {
                const std::int64_t moment = sat_sub(start, sat_mul<std::int64_t>(60, minutes));
                // The interval excludes `from` and includes `now`, so scans that continue where
                // the last one ended neither repeat nor miss a moment. A start of 10000 with 15
                // minutes gives 9100: due when `now` is 9100, not again when `from` is 9100.
                if (moment > from && moment <= scan.now) {
                    out.push_back(compose(o, start, end, scan.now, scan.zone));
                    // One notice per occurrence is enough, even when several of its reminders fall
                    // in the interval, since the text depends on `now` and not on the reminder.
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace tovik_mail_desktop_lib::reminders
