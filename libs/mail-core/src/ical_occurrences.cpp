// Event occurrences: values, durations, attendees and alarms read from a VEVENT, its base record, and
// the instances of a text's events in a window (series expanded through ical_recurrence.cpp, then
// overrides and cancellations applied), the master event, its UID and the span the store indexes.
// Calls the component tree, the time-zone operations and the text helpers.
#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "detail/ical_time.hpp"
#include "detail/recurrence.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_core/text.hpp"

namespace mail_core::ical {
namespace {

// Looked up once, on first use, and then shared by reference for dates, values ending in Z and
// absolute alarm triggers.
const ZoneChoice& utc_zone() {
    static const ZoneChoice utc = find_zone("UTC");
    return utc;
}

// Compares lengths: if removing the controls shortened the text, it had some.
bool has_control(std::string_view s) {
    return text::remove_controls(s).size() != s.size();
}

std::optional<std::int64_t> duration_unit(char c) {
    switch (text::ascii_upper(c)) {
    case 'W':
        return 604'800;
    case 'D':
        return 86'400;
    case 'H':
        return 3'600;
    // M can only mean minutes, as iCalendar durations have no months. That lets parse_duration
    // skip the T without remembering which side of it a unit stands on.
    case 'M':
        return 60;
    case 'S':
        return 1;
    default:
        return std::nullopt;
    }
}

// The instant a date-valued property names, read with its own date flag and zone.
std::optional<std::int64_t> instant_of(const Prop& prop) {
    const auto value = parse_value(prop.value, is_date(prop), tz_of(prop.params));
    if (!value) return std::nullopt;
    return value->instant;
}

// Gives no value on overflow, where text::sat_add would clamp. It is used where an out-of-range
// sum must be dropped or replaced by a fallback.
std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// Minutes before the start of one alarm, when it is a shown or sounded alarm the calendar keeps.
std::optional<std::uint32_t> reminder_of(const Component& alarm, std::int64_t start, std::int64_t end) {
    // An alarm without ACTION is kept; one with another action, such as EMAIL, gives no reminder.
    if (const Prop* action = alarm.prop("ACTION")) {
        const std::string kind = text::ascii_upper(text::trim(action->value));
        if (kind != "DISPLAY" && kind != "AUDIO") return std::nullopt;
    }
    const Prop* trigger = alarm.prop("TRIGGER");
    if (trigger == nullptr) return std::nullopt;

    std::optional<std::int64_t> at;
    if (const auto type = trigger->param("VALUE"); type && text::iequals(*type, "DATE-TIME")) {
        // Absolute triggers are defined in UTC, so a value written without Z is read as UTC too
        // and not in the event's zone.
        if (const auto value = parse_value(trigger->value, false, utc_zone())) at = value->instant;
    } else if (const auto offset = parse_duration(trigger->value)) {
        const auto related = trigger->param("RELATED");
        // The offset counts from the start unless RELATED=END. With start 36000, end 39600 and
        // -PT15M related to the end, the alarm is at 38700, which is 45 minutes after the start,
        // and the range check below drops it.
        at = checked_add(related && text::iequals(*related, "END") ? end : start, *offset);
    }
    if (!at) return std::nullopt;
    std::int64_t ahead = 0;
    if (__builtin_sub_overflow(start, *at, &ahead)) return std::nullopt;
    // Division rounds toward zero: 90 seconds ahead gives 1 minute, and an alarm 30 seconds after
    // the start gives 0 and is kept. A full minute or more after the start turns negative and is
    // refused.
    const std::int64_t minutes = ahead / 60;
    if (minutes < 0 || minutes > LONGEST_REMINDER) return std::nullopt;
    return static_cast<std::uint32_t>(minutes);
}

std::vector<std::uint32_t> reminders_of(const Component& vevent, std::int64_t start, std::int64_t end) {
    std::vector<std::uint32_t> out;
    for (const auto& child : vevent.children)
        if (child.name == "VALARM")
            if (const auto minutes = reminder_of(child, start, end)) out.push_back(*minutes);
    // Longest lead first. The sort must come before unique, which removes only neighbouring
    // duplicates: 10, 60, 10 becomes 60, 10, 10 and then 60, 10.
    std::sort(out.begin(), out.end(), std::greater<>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_tentative(const Component& vevent) {
    const Prop* status = vevent.prop("STATUS");
    return status != nullptr && text::iequals(text::trim(status->value), "TENTATIVE");
}

// The end of an event: its DTEND, else start + DURATION, else the default end. An end before the
// start, from either property, gives the default end.
std::int64_t end_of(const Component& vevent, const ZonedTime& start, bool date) {
    // An all-day event without a usable end lasts ALL_DAY_LENGTH, a timed one has no length.
    const std::int64_t fallback = date ? text::sat_add(start.instant, ALL_DAY_LENGTH) : start.instant;
    if (const Prop* dtend = vevent.prop("DTEND")) {
        // The end is read with the start's date flag but its own zone, so an event may start and
        // end in different zones. Once a DTEND is present DURATION is not consulted, even if the
        // DTEND is unreadable.
        const auto end = parse_value(dtend->value, date, tz_of(dtend->params));
        return end && end->instant >= start.instant ? end->instant : fallback;
    }
    if (const Prop* duration = vevent.prop("DURATION")) {
        const auto length = parse_duration(duration->value);
        if (!length || *length < 0) return fallback;
        return checked_add(start.instant, *length).value_or(fallback);
    }
    return fallback;
}

// Whether an instance [s, e) overlaps the window [from, to); a zero-length instance counts at from.
bool in_window(std::int64_t s, std::int64_t e, std::int64_t from, std::int64_t to) {
    // For the window [100, 200), an instance [50, 100) is out because its end is exclusive, a
    // zero-length one at 100 is in, and one at 200 is out.
    return s < to && (e > from || (e == s && s >= from));
}

using OverrideKey = std::pair<std::string, std::int64_t>;

bool has_recurrence_id(const Component& vevent) {
    return vevent.prop("RECURRENCE-ID") != nullptr;
}

// The repeat choice an override shows: that of its series' master, custom without one.
Repeat repeat_for_override(const std::vector<Component>& events, const std::string& uid) {
    for (const auto& e : events) {
        // The first event with this UID and no RECURRENCE-ID decides; later ones are not looked
        // at.
        if (has_recurrence_id(e) || e.text("UID") != uid) continue;
        const Prop* rrule = e.prop("RRULE");
        return rrule == nullptr ? Repeat::custom : repeat_of(rrule->value);
    }
    return Repeat::custom;
}

// Whether a master's instants can be handed to the expander as date-times in its zone.
bool representable(const ZoneChoice& zone, std::int64_t instant) {
    return offset_at(zone, instant).has_value();
}

void expand_series(const Component& vevent, const BaseRecord& b, std::int64_t from, std::int64_t to,
                   const std::vector<OverrideKey>& keys, std::size_t& expanded,
                   std::vector<Occurrence>& out) {
    // The clamped bounds serve only the expansion, so extreme window values never reach the
    // expander. The final test below uses the caller's own window.
    const std::int64_t lower = std::max(from, EARLIEST_WINDOW_START);
    const std::int64_t upper = std::min(to, LATEST_WINDOW_END);
    // Starts earlier by one duration, so an instance that began before the window but still runs
    // into it is found. With lower 10000 and a duration of 3600 the search starts at 6399;
    // in_window drops what this brings in too many.
    const std::int64_t search = text::sat_sub(text::sat_sub(lower, b.duration), std::int64_t{1});

    std::vector<std::int64_t> instants;
    std::optional<Expansion> series;
    // Every attempt counts: a refused rule can cost as much as an expansion.
    if (expanded < MAX_EXPANDED_SERIES && representable(b.start.zone, search) &&
        representable(b.start.zone, upper)) {
        ++expanded;
        series = detail::series_instants(vevent.props, b.start, search, upper, INSTANCE_LIMIT);
    }
    if (series) {
        instants = std::move(series->instants);
    } else {
        // Without an expansion the series still shows its own start, if that falls in the window.
        instants.push_back(b.start.instant);
    }

    const std::string& uid = b.occurrence.uid;
    for (const std::int64_t at : instants) {
        const std::int64_t end = text::sat_add(at, b.duration);
        if (!in_window(at, end, from, to)) continue;
        // Needs keys in sorted order, which occurrences() ensures before the first call. An
        // instance with an override is left out here whatever the override says; a live one is
        // added by the caller's second pass.
        if (std::binary_search(keys.begin(), keys.end(), OverrideKey{uid, at})) continue;
        Occurrence o = b.occurrence;
        // The original start names the instance within its series, the same value an override's
        // RECURRENCE-ID is matched against.
        o.recurrence_id = at;
        o.start = at;
        o.end = end;
        out.push_back(std::move(o));
    }
}

} // namespace

std::optional<ZonedTime> parse_value(std::string_view value, bool date, const ZoneChoice& zone) {
    const std::string_view v = text::trim(value);
    // Eight characters can only be a date, so one is accepted even without VALUE=DATE. In the
    // other direction, a date-flagged 20240305T090000 is cut to its first eight bytes and the time
    // is ignored.
    if (date || text::char_count(v) == 8) {
        // Needed before substr, because a value with the date flag can have any length.
        if (v.size() < 8) return std::nullopt;
        const auto day = detail::read_date(v.substr(0, 8));
        if (!day) return std::nullopt;
        // A date is placed in UTC whatever zone the property names, and carries no local time.
        return ZonedTime{detail::seconds_of(*day), utc_zone(), std::nullopt};
    }
    // The Z suffix wins over the zone passed in, so a TZID on such a value has no effect.
    if (v.ends_with('Z') || v.ends_with('z')) {
        const auto seconds = detail::read_date_time(v.substr(0, v.size() - 1));
        if (!seconds) return std::nullopt;
        return ZonedTime{*seconds, utc_zone(), std::nullopt};
    }
    const auto wall = detail::read_date_time(v);
    if (!wall) return std::nullopt;
    const auto instant = local_to(zone, LocalTime{*wall});
    if (!instant) return std::nullopt;
    // Keeps the local time and zone beside the instant, so that code working on the start of a
    // series has the wall time as written.
    return ZonedTime{*instant, zone, LocalTime{*wall}};
}

std::optional<std::int64_t> parse_duration(std::string_view raw) {
    std::string_view s = text::trim(raw);
    if (s.empty()) return std::nullopt;
    const bool negative = s.front() == '-';
    if (s.front() == '+' || s.front() == '-') {
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    // The P is required, with a sign only before it. A lone P passes and gives a total of 0.
    if (s.front() != 'P' && s.front() != 'p') return std::nullopt;
    s.remove_prefix(1);

    // Each unit adds number times its seconds to the total. For -P1DT2H30M that is 86400 + 7200 +
    // 1800 = 95400, returned as -95400.
    std::int64_t total = 0;
    std::int64_t number = 0;
    bool digits = false;
    for (const char c : s) {
        if (c == 'T' || c == 't') continue;
        if (c >= '0' && c <= '9') {
            // Checked at every digit, so a long run of digits is refused instead of wrapping.
            if (__builtin_mul_overflow(number, 10, &number) ||
                __builtin_add_overflow(number, c - '0', &number))
                return std::nullopt;
            digits = true;
            continue;
        }
        const auto unit = duration_unit(c);
        // A unit needs a number of its own: the flag is cleared after each unit, so the M in PT5HM
        // is refused.
        if (!unit || !digits) return std::nullopt;
        std::int64_t part = 0;
        if (__builtin_mul_overflow(number, *unit, &part) || __builtin_add_overflow(total, part, &total))
            return std::nullopt;
        number = 0;
        digits = false;
    }
    // Digits left without a unit, as in PT15, make the whole value unreadable.
    if (digits) return std::nullopt;
    // The total is never negative here, so negating it cannot overflow.
    return negative ? -total : total;
}

std::optional<Person> person(const Prop& prop) {
    std::string_view address = text::trim(prop.value);
    if (text::istarts_with(address, "mailto:")) address = text::trim(address.substr(7));
    // Refuses anything that cannot be a mail address, so every Person built here has a non-empty
    // email with an @, which the comparisons in same_address build on.
    if (address.empty() || has_control(address) || address.find('@') == std::string_view::npos)
        return std::nullopt;
    Person p;
    p.email = std::string(address);
    // An empty CN leaves the name unset, the same as no CN.
    if (auto cn = prop.param("CN"); cn && !cn->empty()) p.name = std::move(*cn);
    // Lowered so that callers can compare without regard to case; apply_reply raises it again
    // before writing.
    if (const auto partstat = prop.param("PARTSTAT")) p.status = text::ascii_lower(*partstat);
    return p;
}

std::optional<BaseRecord> base(const Component& vevent) {
    const Prop* dtstart = vevent.prop("DTSTART");
    if (dtstart == nullptr) return std::nullopt;
    // The start's date flag decides for the whole event: the end is read with it and it becomes
    // all_day.
    const bool date = is_date(*dtstart);
    const auto start = parse_value(dtstart->value, date, tz_of(dtstart->params));
    if (!start) return std::nullopt;
    const std::int64_t end = end_of(vevent, *start, date);

    BaseRecord b;
    b.start = *start;
    // end_of refuses an end before the start, so this length does not come from a reversed pair.
    // expand_series gives the same length to each instance.
    b.duration = text::sat_sub(end, start->instant);
    Occurrence& o = b.occurrence;
    o.uid = vevent.text("UID");
    o.title = vevent.text("SUMMARY");
    o.location = vevent.text("LOCATION");
    o.notes = vevent.text("DESCRIPTION");
    o.start = start->instant;
    o.end = end;
    o.all_day = date;
    const Prop* rrule = vevent.prop("RRULE");
    // Both repeat fields follow the event's own RRULE. An override usually has none, so
    // occurrences() sets them afterwards.
    o.repeat = rrule == nullptr ? Repeat::none : repeat_of(rrule->value);
    o.recurring = rrule != nullptr;
    if (const Prop* organizer = vevent.prop("ORGANIZER")) o.organizer = person(*organizer);
    // Attendees keep their order in the text, which invitation() uses when it takes the first as
    // the replier. Those without a usable address are skipped.
    for (const auto& p : vevent.props)
        if (p.name == "ATTENDEE")
            if (auto attendee = person(p)) o.attendees.push_back(std::move(*attendee));
    o.tentative = is_tentative(vevent);
    o.reminders = reminders_of(vevent, start->instant, end);
    return b;
}

Repeat repeat_of(std::string_view rrule) {
    std::optional<std::string> freq;
    // Set by any part that a simple repeat choice could not express.
    // FREQ=WEEKLY;INTERVAL=1;WKST=MO is weekly, while FREQ=WEEKLY;BYDAY=MO or an added COUNT gives
    // custom.
    bool custom = false;
    for (std::size_t start = 0;;) {
        const std::size_t semi = rrule.find(';', start);
        const std::string_view piece =
            rrule.substr(start, semi == std::string_view::npos ? semi : semi - start);
        const std::size_t eq = piece.find('=');
        // Without an equals sign, eq is npos and the whole piece becomes the key, with an empty
        // value.
        const std::string key = text::ascii_upper(text::trim(piece.substr(0, eq)));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        // An empty piece, for example after a trailing semicolon, also makes the rule custom.
        if (key.empty()) {
            custom = true;
        } else if (key == "FREQ") {
            freq = text::ascii_upper(text::trim(value));
        } else if (key == "INTERVAL") {
            // Compared as text, so only a plain 1 counts as the default interval; 2 or 01 gives
            // custom.
            if (text::trim(value) != "1") custom = true;
        } else if (key != "WKST") {
            custom = true;
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    if (custom || !freq) return Repeat::custom;
    if (*freq == "DAILY") return Repeat::daily;
    if (*freq == "WEEKLY") return Repeat::weekly;
    if (*freq == "MONTHLY") return Repeat::monthly;
    if (*freq == "YEARLY") return Repeat::yearly;
    return Repeat::custom;
}

std::vector<Occurrence> occurrences(std::string_view text, std::int64_t from, std::int64_t to) {
    const auto events = vevents(text);
    // The instances that overrides replace, collected before any series is expanded. Cancelled
    // overrides are included, and that is how a cancelled date disappears: its instance is skipped
    // and the second pass adds nothing for it.
    std::vector<OverrideKey> keys;
    for (const auto& e : events)
        if (const Prop* rid = e.prop("RECURRENCE-ID"))
            if (const auto at = instant_of(*rid)) keys.emplace_back(e.text("UID"), *at);
    std::sort(keys.begin(), keys.end());

    std::vector<Occurrence> out;
    // Shared by all series of this text, so the limit holds for the whole call and not for each
    // event.
    std::size_t expanded = 0;
    for (const auto& e : events) {
        // A cancelled master produces no instances, but its overrides are judged on their own
        // status in the second pass.
        if (has_recurrence_id(e) || e.cancelled()) continue;
        const auto b = base(e);
        if (!b) continue;
        if (e.prop("RRULE") == nullptr) {
            if (in_window(b->occurrence.start, b->occurrence.end, from, to)) out.push_back(b->occurrence);
        } else {
            expand_series(e, *b, from, to, keys, expanded, out);
        }
    }
    for (const auto& e : events) {
        const Prop* rid = e.prop("RECURRENCE-ID");
        if (rid == nullptr || e.cancelled()) continue;
        auto b = base(e);
        const auto at = instant_of(*rid);
        if (!b || !at) continue;
        // Tested with the override's own times, so an instance moved into the window appears and
        // one moved out of it does not, wherever it originally stood.
        if (!in_window(b->occurrence.start, b->occurrence.end, from, to)) continue;
        Occurrence o = std::move(b->occurrence);
        o.recurrence_id = *at;
        o.recurring = true;
        o.repeat = repeat_for_override(events, o.uid);
        out.push_back(std::move(o));
    }
    // By start, then end, keeping the order of production for equal pairs.
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The index is the last sort key, so no two entries compare equal and std::sort gives a fixed
    // order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tuple{out[a].start, out[a].end, a} < std::tuple{out[b].start, out[b].end, b};
    });
    std::vector<Occurrence> sorted;
    sorted.reserve(out.size());
    // Each index occurs once in order, so no occurrence is moved from twice.
    for (const std::size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

std::optional<Occurrence> master(std::string_view text) {
    const auto events = vevents(text);
    if (events.empty()) return std::nullopt;
    // Falls back to the first event when all of them are overrides, the same choice invitation()
    // makes.
    const auto chosen =
        std::find_if(events.begin(), events.end(), [](const Component& e) { return !has_recurrence_id(e); });
    auto b = base(chosen == events.end() ? events.front() : *chosen);
    if (!b) return std::nullopt;
    return std::move(b->occurrence);
}

std::optional<std::string> uid_of(std::string_view text) {
    const auto events = vevents(text);
    if (events.empty()) return std::nullopt;
    // Takes the UID from the first event only. If that one is empty the text has no UID, even if a
    // later event has one.
    std::string uid = events.front().text("UID");
    if (uid.empty()) return std::nullopt;
    return uid;
}

std::optional<Span> span(std::string_view text) {
    std::optional<Span> out;
    // Turns false as soon as one series has no known last instance. The span's end then stays
    // empty, which stands for open-ended.
    bool bounded = true;
    std::size_t expanded = 0;
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    for (const auto& e : vevents(text)) {
        const auto b = base(e);
        if (!b) continue;
        if (!out) out = Span{b->occurrence.start, std::nullopt};
        out->start = std::min(out->start, b->occurrence.start);
        // Placed after the start update, so later events can still move the start back once the
        // end is known to be open.
        if (!bounded) continue;

        const Prop* rrule = e.prop("RRULE");
        // Single events and overrides count with their own end, so an override moved past the last
        // regular instance extends the span.
        if (rrule == nullptr || has_recurrence_id(e)) {
            latest = std::max(latest, b->occurrence.end);
            continue;
        }
        const std::string rule = text::ascii_upper(rrule->value);
        const bool ends =
            rule.find("COUNT=") != std::string::npos || rule.find("UNTIL=") != std::string::npos;
        // A rule without COUNT or UNTIL has no last instance. Once the expansion budget is used
        // up, a finite rule is treated as open-ended too, which makes the span too wide rather
        // than too short.
        if (!ends || expanded == MAX_EXPANDED_SERIES) {
            bounded = false;
            continue;
        }
        ++expanded;
        // No window is passed, because the end depends on the last instance of the whole series.
        const auto series =
            detail::series_instants(e.props, b->start, std::nullopt, std::nullopt, INSTANCE_LIMIT);
        // A refused rule or a list cut at INSTANCE_LIMIT gives no reliable last instance, so the
        // span stays open.
        if (!series || series->limited) {
            bounded = false;
            continue;
        }
        // The last instant plus the duration is the series' end: a last start of 1000000 with a
        // duration of 3600 gives 1003600. A series that yields no instants counts with its base
        // end.
        latest =
            std::max(latest, series->instants.empty() ? b->occurrence.end
                                                      : text::sat_add(series->instants.back(), b->duration));
    }
    // When out is set and bounded still holds, at least one event has raised latest, so its
    // starting minimum never leaves this function.
    if (out && bounded) out->end = latest;
    return out;
}

} // namespace mail_core::ical
