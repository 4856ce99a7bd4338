// What the program writes into the user's own calendar: a new event from the editor's input, an
// edit applied to a stored event (its own properties, repeat rule and alarms rewritten, every other
// line kept), and one instance of a series removed. Pure: "now" comes in as an argument, nothing
// fails with an error, and texts come out folded at 75 octets with CR LF line ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/ical_records.hpp"
#include "mail_core/ical_tz.hpp"

namespace mail_core::ical {

inline constexpr std::string_view PRODUCT_ID_LINE = "PRODID:-//Tovik Digital//Tovik Mail//EN";
inline constexpr std::string_view VERSION_LINE = "VERSION:2.0";
inline constexpr std::string_view CALSCALE_LINE = "CALSCALE:GREGORIAN";
inline constexpr std::string_view ALARM_DESCRIPTION_LINE = "DESCRIPTION:Reminder";
// An all-day event lasts at least this long.
inline constexpr std::int64_t SHORTEST_ALL_DAY = 86'400;
// Reminders of more minutes are not written.
inline constexpr std::uint32_t LARGEST_REMINDER = 40'320;
inline constexpr std::uint32_t NEW_EVENT_SEQUENCE = 0;
// The SEQUENCE of an edited event whose stored one does not read.
inline constexpr std::uint32_t FIRST_EDIT_SEQUENCE = 1;

// An event's own property lines, and the zone a VTIMEZONE must describe (absent for all-day events
// and events written in UTC).
struct FieldLines {
    std::vector<std::string> lines;
    std::optional<Zone> zone;
};

// The calendar text of a new event.
std::string new_event(std::string_view uid, const EventInput& input, std::int64_t now);

// The stored text with the edit applied to its master event (its first event when all are
// overrides); absent when the text holds no event.
std::optional<std::string> edit_event(std::string_view stored, const EventInput& input, std::int64_t now);

// The stored text without the instance that starts at `instant`: an EXDATE in the master and no
// override of that instance. Absent without a master event or its DTSTART, or when the instant has
// no wall-clock time in a local DTSTART's zone.
std::optional<std::string> skip_occurrence(std::string_view stored, std::int64_t instant);

FieldLines field_lines(const EventInput& input, std::int64_t now, std::uint32_t sequence);

// DTSTART and DTEND of a timed event on the zone's wall clock.
std::vector<std::string> time_lines(const Zone& zone, std::int64_t start, std::int64_t end);

// "NAME:value" with the value trimmed and escaped; absent when the value is blank.
std::optional<std::string> text_line(std::string_view name, std::string_view value);

// One VALARM per distinct reminder of at most LARGEST_REMINDER minutes, the earliest first.
std::vector<std::string> alarm_lines(std::span<const std::uint32_t> minutes);

} // namespace mail_core::ical
