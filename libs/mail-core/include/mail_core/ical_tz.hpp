// Time zones of calendar texts: resolving TZID texts (IANA names, path-style identifiers, Windows
// names), turning wall-clock readings into instants, UTC stamps, and the VTIMEZONE block written with
// every event. Zone data comes from the system time-zone database; nothing here stores zone rules.
// The one dependence on the machine is its local zone, which tests replace with set_local_zone_for_tests.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/ical.hpp"

namespace date {
class time_zone;
}

namespace mail_core::ical {

// A zone of the time-zone database. Cheap to copy; valid for the life of the program.
class Zone {
public:
    // The database's own name for the zone ("Europe/Berlin").
    std::string_view name() const;
    bool operator==(const Zone&) const = default;

private:
    friend struct ZoneAccess;
    explicit Zone(const date::time_zone* tz) : tz_(tz) {}
    const date::time_zone* tz_;
};

// A zone, or absent for the computer's local zone as the operating system reports it at the time of
// the call.
using ZoneChoice = std::optional<Zone>;

// A wall-clock reading (date and time on a clock of some zone), counted in seconds from
// 1970-01-01 00:00:00 on that clock.
struct LocalTime {
    std::int64_t seconds = 0;
    auto operator<=>(const LocalTime&) const = default;
};

// The zone's total offset from UTC and its abbreviation at one instant.
struct ZoneOffset {
    std::int32_t seconds = 0;
    std::string abbreviation;
    bool operator==(const ZoneOffset&) const = default;
};

// The computer's local zone as the operating system reports it now, as a zone of the database;
// absent without one. Asking the system is slow, so a caller converting many readings in one call
// asks once.
std::optional<Zone> local_zone();

// The zone with exactly this IANA name (letter case counts).
std::optional<Zone> find_zone(std::string_view name);

// The zone a TZID text names: an IANA name, the last three or two segments of a path-style
// identifier, or one of the Windows names we know.
std::optional<Zone> zone_for(std::string_view tzid);

// The zone of a property's TZID parameter, given its raw parameter text.
std::optional<Zone> tz_of(std::string_view params);

// Whether a date-valued property holds a date rather than a date-time.
bool is_date(const Prop& prop);

// Offset and abbreviation in force at `instant`; absent outside the range the date library can
// represent.
std::optional<ZoneOffset> offset_at(const ZoneChoice& zone, std::int64_t instant);

// The instant of a wall-clock reading: the earlier one when clocks were set back; a reading in a gap
// is read with the offset in force before the gap, so it moves later by the gap's length; absent out
// of range.
std::optional<std::int64_t> local_to(const ZoneChoice& zone, LocalTime wall);

// "%Y%m%d", "%Y%m%dT%H%M%SZ" of an instant in UTC; instants out of range are written as the epoch.
std::string utc_date(std::int64_t instant);
std::string utc_stamp(std::int64_t instant);
// "%Y%m%dT%H%M%S" of a wall-clock reading; out of range as the epoch.
std::string local_stamp(LocalTime wall);

// The logical lines of one VTIMEZONE component describing the zone's offset changes from the start of
// year - 1 to the start of year + 2 (one block per change, or one STANDARD block when there is none).
std::vector<std::string> vtimezone(const Zone& zone, int year);

// Replaces the local zone for the whole process (absent restores the operating system's). For tests.
void set_local_zone_for_tests(const ZoneChoice& zone);

} // namespace mail_core::ical
