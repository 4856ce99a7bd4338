// Time zones over Howard Hinnant's date/tz and the system zone database: zone look-up (IANA,
// path-style and Windows names), offsets, wall clock to instant, UTC stamps, VTIMEZONE blocks and the
// local zone with its test override. Every call into the date library is caught here.
#include "mail_core/ical_tz.hpp"

#include <date/tz.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <utility>

#include "mail_core/text.hpp"

namespace mail_core::ical {

struct ZoneAccess {
    static Zone make(const date::time_zone* tz) { return Zone(tz); }
    static const date::time_zone* tz(const Zone& zone) { return zone.tz_; }
};

namespace {

constexpr std::int64_t DAY = 86'400;
constexpr std::int64_t HOUR = 3'600;
constexpr std::int64_t SCAN_STEP = 900;

// The date library's years run from -32767 to 32767; instants outside them are not representable.
constexpr std::int64_t MIN_INSTANT =
    std::int64_t{date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count()} * DAY;
constexpr std::int64_t MAX_INSTANT =
    std::int64_t{date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count()} * DAY +
    DAY - 1;

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> WINDOWS_ZONES{{
    {"UTC", "UTC"},
    {"Coordinated Universal Time", "UTC"},
    {"Greenwich Standard Time", "UTC"},
    {"GMT Standard Time", "Europe/London"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Egypt Standard Time", "Africa/Cairo"},
    {"South Africa Standard Time", "Africa/Johannesburg"},
    {"W. Central Africa Standard Time", "Africa/Lagos"},
    {"E. Africa Standard Time", "Africa/Nairobi"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"India Standard Time", "Asia/Kolkata"},
    {"China Standard Time", "Asia/Shanghai"},
    {"Eastern Standard Time", "America/New_York"},
    {"Central Standard Time", "America/Chicago"},
    {"Pacific Standard Time", "America/Los_Angeles"},
}};

std::atomic<const date::time_zone*> local_override{nullptr};

bool representable(std::int64_t instant) {
    return instant >= MIN_INSTANT && instant <= MAX_INSTANT;
}

const date::time_zone* utc_tz() {
    try {
        return date::locate_zone("UTC");
    } catch (const std::exception&) {}
    return nullptr;
}

// The zone a set TZ names, read as the C library reads it: an optional leading colon, then a zone name
// or the path of a zone file (a name is taken from the part after "zoneinfo/"); an empty value is UTC,
// and so is one that names no zone we know, where the C library falls back to UTC too.
const date::time_zone* tz_variable(std::string_view value) {
    if (value.starts_with(':')) value.remove_prefix(1);
    if (value.starts_with('/')) {
        constexpr std::string_view DIRECTORY = "zoneinfo/";
        const auto at = value.rfind(DIRECTORY);
        value = at == std::string_view::npos ? std::string_view() : value.substr(at + DIRECTORY.size());
    }
    if (value.empty() || value == "localtime") return utc_tz();
    try {
        return date::locate_zone(value);
    } catch (const std::exception&) {}
    return utc_tz();
}

// The local zone as the C library and the web view take it: the TZ variable when it is set, else the
// system's zone (/etc/localtime); UTC when the system reports none. Null only without any zone
// database, and then every zone operation reads as UTC.
const date::time_zone* local_tz() {
    if (const auto* tz = local_override.load(std::memory_order_acquire)) return tz;
    // Nothing in the program sets TZ, so reading it races with no writer.
    if (const char* variable = std::getenv("TZ")) return tz_variable(variable);
    try {
        return date::current_zone();
    } catch (const std::exception&) {}
    return utc_tz();
}

const date::time_zone* tz_of_choice(const ZoneChoice& zone) {
    return zone ? ZoneAccess::tz(*zone) : local_tz();
}

struct Period {
    std::int32_t offset = 0;
    std::string abbreviation;
    std::int64_t until = 0; // first instant after the period
};

std::optional<Period> period_at(const date::time_zone* tz, std::int64_t instant) {
    if (!representable(instant)) return std::nullopt;
    if (tz == nullptr) return Period{0, "UTC", MAX_INSTANT};
    try {
        const auto info = tz->get_info(date::sys_seconds{std::chrono::seconds{instant}});
        return Period{static_cast<std::int32_t>(info.offset.count()), info.abbrev,
                      static_cast<std::int64_t>(info.end.time_since_epoch().count())};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string year_text(int year) {
    return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
}

// "%Y%m%d" or "%Y%m%dT%H%M%S" of seconds read as UTC; the epoch when out of range.
std::string basic_form(std::int64_t seconds, bool with_time) {
    if (!representable(seconds)) seconds = 0;
    const std::int64_t days = seconds >= 0 ? seconds / DAY : -((-seconds + DAY - 1) / DAY);
    const std::int64_t rest = seconds - days * DAY;
    const date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(days)}}};
    std::string out = fmt::format("{}{:02}{:02}", year_text(static_cast<int>(ymd.year())),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    if (with_time) out += fmt::format("T{:02}{:02}{:02}", rest / HOUR, rest % HOUR / 60, rest % 60);
    return out;
}

std::optional<std::int64_t> new_year(std::int64_t year) {
    if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max()))
        return std::nullopt;
    const date::sys_days day{date::year{static_cast<int>(year)} / date::January / 1};
    return std::int64_t{day.time_since_epoch().count()} * DAY;
}

// +0100, -0500, +0530, +001530.
std::string offset_text(std::int32_t offset) {
    const std::int64_t abs = offset < 0 ? -std::int64_t{offset} : std::int64_t{offset};
    std::string out = fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', abs / HOUR, abs % HOUR / 60);
    if (abs % 60 != 0) out += fmt::format("{:02}", abs % 60);
    return out;
}

struct Change {
    std::int64_t point;
    std::int32_t before;
    std::int32_t after;
    std::string abbreviation;
};

// The offset changes seen at 15-minute steps from `start` to `end`. A period's points all share its
// offset, so the scan jumps to the first step at or after the period's end instead of visiting each:
// the result is that of visiting every step.
std::vector<Change> scan_changes(const date::time_zone* tz, std::int64_t start, std::int64_t end,
                                 const Period& first) {
    std::vector<Change> changes;
    Period current = first;
    std::int64_t point = start;
    while (point < end) {
        std::int64_t next = point + SCAN_STEP;
        if (current.until > next)
            next = start + (current.until - start + SCAN_STEP - 1) / SCAN_STEP * SCAN_STEP;
        if (next > end) break;
        point = next;
        auto at = period_at(tz, point);
        if (!at) break;
        if (at->offset != current.offset)
            changes.push_back({point, current.offset, at->offset, at->abbreviation});
        current = std::move(*at);
    }
    return changes;
}

void add_block(std::vector<std::string>& out, std::string_view kind, const std::string& dtstart,
               std::int32_t from, std::int32_t to, std::string_view abbreviation) {
    out.push_back(fmt::format("BEGIN:{}", kind));
    out.push_back("DTSTART:" + dtstart);
    out.push_back("TZOFFSETFROM:" + offset_text(from));
    out.push_back("TZOFFSETTO:" + offset_text(to));
    out.push_back(fmt::format("TZNAME:{}", abbreviation));
    out.push_back(fmt::format("END:{}", kind));
}

} // namespace

std::string_view Zone::name() const {
    return tz_->name();
}

std::optional<Zone> local_zone() {
    const auto* tz = local_tz();
    if (tz == nullptr) return std::nullopt;
    return ZoneAccess::make(tz);
}

std::optional<Zone> find_zone(std::string_view name) {
    // The zone directory's "localtime" is the machine's own zone under a name no calendar can share.
    if (name.empty() || name == "localtime") return std::nullopt;
    try {
        const auto* tz = date::locate_zone(name);
        // Loads the zone's data now, so a damaged file means "no such zone" rather than a later fault.
        (void)tz->get_info(date::sys_seconds{});
        return ZoneAccess::make(tz);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Zone> zone_for(std::string_view tzid) {
    std::string_view name = text::trim(tzid);
    while (name.starts_with('"')) name.remove_prefix(1);
    while (name.ends_with('"')) name.remove_suffix(1);
    if (auto zone = find_zone(name)) return zone;

    // Path-style identifiers: a vendor prefix, then region/city or region/subregion/city.
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const auto slash = name.find('/', start);
        segments.push_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (const std::size_t n : {3U, 2U}) {
        if (segments.size() < n) continue;
        std::string joined;
        for (std::size_t i = segments.size() - n; i < segments.size(); ++i) {
            if (i > segments.size() - n) joined.push_back('/');
            joined.append(segments[i]);
        }
        if (auto zone = find_zone(joined)) return zone;
    }

    for (const auto& [windows, iana] : WINDOWS_ZONES)
        if (windows == name) return find_zone(iana);
    return std::nullopt;
}

std::optional<Zone> tz_of(std::string_view params) {
    const auto tzid = param(params, "TZID");
    if (!tzid) return std::nullopt;
    return zone_for(*tzid);
}

bool is_date(const Prop& prop) {
    if (const auto value = prop.param("VALUE"); value && text::iequals(*value, "date")) return true;
    return text::char_count(text::trim(prop.value)) == 8;
}

std::optional<ZoneOffset> offset_at(const ZoneChoice& zone, std::int64_t instant) {
    auto period = period_at(tz_of_choice(zone), instant);
    if (!period) return std::nullopt;
    return ZoneOffset{period->offset, std::move(period->abbreviation)};
}

std::optional<std::int64_t> local_to(const ZoneChoice& zone, LocalTime wall) {
    const auto* tz = tz_of_choice(zone);
    const std::int64_t reading = wall.seconds;
    if (!representable(reading)) return std::nullopt;
    if (tz == nullptr) return reading;
    date::local_info info;
    try {
        info = tz->get_info(date::local_seconds{std::chrono::seconds{reading}});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // `first` is the period in force before a change: for a reading the clock shows twice it gives the
    // earlier instant, and a reading in a gap keeps the offset it had before the clocks jumped, so it
    // lands as far past the gap's start as it was written past it (an hour, half an hour, a whole day).
    return reading - info.first.offset.count();
}

std::string utc_date(std::int64_t instant) {
    return basic_form(instant, false);
}

std::string utc_stamp(std::int64_t instant) {
    return basic_form(instant, true) + "Z";
}

std::string local_stamp(LocalTime wall) {
    return basic_form(wall.seconds, true);
}

std::vector<std::string> vtimezone(const Zone& zone, int year) {
    const auto* tz = ZoneAccess::tz(zone);
    const std::int64_t start = new_year(std::int64_t{year} - 1).value_or(0);
    const std::int64_t end = new_year(std::int64_t{year} + 2).value_or(0);
    const Period first = period_at(tz, start).value_or(Period{0, "UTC", MAX_INSTANT});
    const auto changes = scan_changes(tz, start, end, first);

    std::vector<std::string> out{"BEGIN:VTIMEZONE", fmt::format("TZID:{}", zone.name())};
    if (changes.empty()) {
        add_block(out, "STANDARD", "19700101T000000", first.offset, first.offset, first.abbreviation);
    } else {
        const std::int32_t lowest =
            std::min_element(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
                return a.after < b.after;
            })->after;
        for (const auto& c : changes) {
            const std::int64_t shifted = c.point + c.before;
            add_block(out, c.after > lowest ? "DAYLIGHT" : "STANDARD",
                      local_stamp(LocalTime{representable(shifted) ? shifted : c.point}), c.before, c.after,
                      c.abbreviation);
        }
    }
    out.push_back("END:VTIMEZONE");
    return out;
}

void set_local_zone_for_tests(const ZoneChoice& zone) {
    local_override.store(zone ? ZoneAccess::tz(*zone) : nullptr, std::memory_order_release);
}

} // namespace mail_core::ical
