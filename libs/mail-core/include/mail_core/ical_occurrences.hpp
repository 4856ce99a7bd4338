// Event occurrences: the instances of a stored calendar text that fall into a time window, the event
// itself (its master), its UID and the span the store indexes, and the building blocks the writers
// share: value and duration reading, attendees, an event's base record, the editor's repeat choice,
// and recurrence sets with their expansion over libical's rule iterator. Pure functions; unreadable
// parts are skipped, never reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/ical.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_core/ical_tz.hpp"

namespace mail_core::ical {

// The expansion window is clamped to these instants (0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC).
inline constexpr std::int64_t EARLIEST_WINDOW_START = -62'135'596'800;
inline constexpr std::int64_t LATEST_WINDOW_END = 253'402'300'799;
// Most instants taken from one series in one call.
inline constexpr std::size_t INSTANCE_LIMIT = 1'000;
// The end of an all-day event without a usable end.
inline constexpr std::int64_t ALL_DAY_LENGTH = 86'400;
// Reminders further ahead than this many minutes are dropped.
inline constexpr std::int64_t LONGEST_REMINDER = 40'320;
// Most candidate times the rule iterator may examine for one series in one call: a dense rule
// (SECONDLY with a huge COUNT) or a start decades before the window stops here instead of spinning.
inline constexpr std::size_t MAX_RULE_STEPS = 20'000;
// Most series one call tries to expand: a stored event is one series with its overrides, and a
// hostile text of thousands of series must not multiply the cap above. Later series count as their
// start alone (as a refused rule does).
inline constexpr std::size_t MAX_EXPANDED_SERIES = 16;

// An instant and the zone it was read in; the zone is the one a series starting there is expanded
// in. Values written in UTC (a trailing Z) and dates are read in UTC. A value read on a zone's clock
// also keeps that reading: one in a gap names a time the clock never showed, and a series started
// there keeps it on its later instances.
struct ZonedTime {
    std::int64_t instant = 0;
    ZoneChoice zone;
    std::optional<LocalTime> wall;
    bool operator==(const ZonedTime&) const = default;
};

// One event as stored: its occurrence fields (no recurrence id), its start with the zone its
// series is expanded in, and its length (never negative).
struct BaseRecord {
    Occurrence occurrence;
    ZonedTime start;
    std::int64_t duration = 0;
    bool operator==(const BaseRecord&) const = default;
};

// A repeat rule anchored at a start, with excluded and added instants and optional inclusive bounds
// on the instants wanted. `all_day` series repeat whole days (UTC midnights).
struct RecurrenceSet {
    ZonedTime start;
    bool all_day = false;
    std::string rule; // the RRULE value the expander accepted for this start
    std::vector<std::int64_t> excluded;
    std::vector<std::int64_t> added;
    std::optional<std::int64_t> lower;
    std::optional<std::int64_t> upper;
};

struct Expansion {
    std::vector<std::int64_t> instants; // ascending, no repeats
    bool limited = false;               // cut by the limit or by MAX_RULE_STEPS: more may follow
};

// The earliest start of a text's events and, when every series ends, the latest end.
struct Span {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
    bool operator==(const Span&) const = default;
};

// A DATE ("%Y%m%d", also taken when `date` is set or the value is 8 characters long), a UTC
// date-time ("...Z") or a wall-clock date-time read in `zone`.
std::optional<ZonedTime> parse_value(std::string_view value, bool date, const ZoneChoice& zone);

// An iCalendar duration ("-PT15M", "P1DT2H") in seconds.
std::optional<std::int64_t> parse_duration(std::string_view text);

// An ORGANIZER or ATTENDEE property as a person; absent without a usable address.
std::optional<Person> person(const Prop& prop);

// One VEVENT as stored; absent without a readable DTSTART.
std::optional<BaseRecord> base(const Component& vevent);

// The editor's choice for an RRULE value: daily, weekly, monthly, yearly or custom.
Repeat repeat_of(std::string_view rrule);

// The first RRULE of an event's props with its EXDATE and RDATE instants, anchored at `start`;
// absent without an RRULE or when the expander refuses it.
std::optional<RecurrenceSet> rule_set(std::span<const Prop> props, const ZonedTime& start);

// The set's instants within its bounds, at most `limit` of them.
Expansion expand(const RecurrenceSet& set, std::size_t limit);

// The instances of a text's events overlapping [from, to), sorted by start, then end.
std::vector<Occurrence> occurrences(std::string_view text, std::int64_t from, std::int64_t to);

// The event itself: the first event without RECURRENCE-ID, else the first event.
std::optional<Occurrence> master(std::string_view text);

// The UID of the text's first event; absent when missing or empty.
std::optional<std::string> uid_of(std::string_view text);

std::optional<Span> span(std::string_view text);

} // namespace mail_core::ical
