// Event creation, editing and exceptions: the new event's text, an edit rewriting the master event of
// a stored text line by line, and an instance skipped by EXDATE, with the line builders they share.
// Calls the component tree, the time-zone operations, parse_value and the content-line functions.
#include "mail_core/ical_edit.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "detail/ical_lines.hpp"
#include "detail/ical_time.hpp"
#include "mail_core/ical.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_core/text.hpp"
#include "mail_core/vcard.hpp"

namespace mail_core::ical {
namespace {

// The wall-clock reading of an instant in a zone; absent outside the date library's range.
std::optional<std::string> local_date_time(const ZoneChoice& zone, std::int64_t instant) {
    // The offset is added to the instant to get the clock reading: 1704441600 is 08:00 UTC on 5
    // January 2024, and 3600 seconds for Europe/Paris make it 20240105T090000.
    const auto offset = offset_at(zone, instant);
    if (!offset) return std::nullopt;
    return local_stamp(LocalTime{instant + offset->seconds});
}

// The first year of an event's VTIMEZONE: the UTC year of its start, 1970 out of range.
int year_of(std::int64_t instant) {
    // The UTC offset itself is not needed; the lookup only tests that the instant is in range
    // before the year is computed.
    if (!offset_at(find_zone("UTC"), instant)) return 1970;
    return static_cast<int>(detail::civil(instant).year);
}

// Both "none" and "keep" give no line. They differ in replaced(): "none" also removes the stored
// RRULE, while "keep" leaves it among the kept lines.
std::optional<std::string_view> rule_line(Repeat repeat) {
    switch (repeat) {
    case Repeat::daily:
        return "RRULE:FREQ=DAILY";
    case Repeat::weekly:
        return "RRULE:FREQ=WEEKLY";
    case Repeat::monthly:
        return "RRULE:FREQ=MONTHLY";
    case Repeat::yearly:
        return "RRULE:FREQ=YEARLY";
    default:
        return std::nullopt;
    }
}

void append(std::vector<std::string>& out, const std::vector<std::string>& lines) {
    out.insert(out.end(), lines.begin(), lines.end());
}

// The SEQUENCE an edit writes: one more than the master's, 1 when it does not read.
std::uint32_t next_sequence(std::string_view stored) {
    const auto events = vevents(stored);
    const auto master = std::find_if(events.begin(), events.end(),
                                     [](const Component& e) { return e.prop("RECURRENCE-ID") == nullptr; });
    if (master == events.end()) return FIRST_EDIT_SEQUENCE;
    const Prop* sequence = master->prop("SEQUENCE");
    if (sequence == nullptr) return FIRST_EDIT_SEQUENCE;
    const auto value = detail::read_sequence(text::trim(sequence->value));
    if (!value) return FIRST_EDIT_SEQUENCE;
    // The largest number stays as it is, since adding one would wrap round to 0 and make the edit
    // look older than the stored event.
    return *value == std::numeric_limits<std::uint32_t>::max() ? *value : *value + 1;
}

bool has_vtimezone(std::string_view stored, const Zone& zone) {
    for (const auto& top : parse(stored))
        for (const auto& child : top.children)
            if (child.name == "VTIMEZONE" && child.text("TZID") == zone.name()) return true;
    return false;
}

// The properties an edit replaces in the target event.
bool replaced(std::string_view name, Repeat repeat) {
    constexpr std::array<std::string_view, 9> own{"SUMMARY",  "LOCATION", "DESCRIPTION",   "DTSTART", "DTEND",
                                                  "DURATION", "DTSTAMP",  "LAST-MODIFIED", "SEQUENCE"};
    if (std::find(own.begin(), own.end(), name) != own.end()) return true;
    // A stored rule goes unless it is to be kept. Its exceptions and extra dates go only when the
    // event stops repeating; a change from weekly to daily leaves them.
    if (name == "RRULE") return repeat != Repeat::keep;
    if (name == "EXDATE" || name == "RDATE") return repeat == Repeat::none;
    return false;
}

// The lines strictly inside the target event that an edit keeps, in order. With reminders given,
// the event's own alarms go (they are replaced); components nested deeper and other components stay.
std::vector<std::string> kept_lines(std::span<const std::string_view> inside, const EventInput& input) {
    // Depth 0 is the event's own level, because the span holds neither its BEGIN nor its END line.
    // A line that does not split is kept unless it lies inside a dropped alarm.
    std::vector<std::string> kept;
    detail::Depth depth;
    bool dropping = false;
    for (const auto line : inside) {
        const auto split = vcard::split_line(line);
        bool keep = !dropping;
        if (split && split->name == "BEGIN") {
            depth.begin();
            // An empty reminder list also counts as given: the stored alarms go and no new ones
            // are written.
            if (input.reminders && depth.value == 1 && text::iequals(text::trim(split->value), "VALARM")) {
                dropping = true;
                keep = false;
            }
        } else if (split && split->name == "END") {
            // Tested before the depth falls, so only the END of the alarm itself stops the
            // dropping; the END of something nested in it is at a greater depth.
            const bool closes_alarm = dropping && depth.value == 1;
            depth.end();
            if (closes_alarm) {
                dropping = false;
                keep = false;
            }
        } else if (split && depth.value == 0 && replaced(split->name, input.repeat)) {
            keep = false;
        }
        if (keep) kept.emplace_back(line);
    }
    return kept;
}

// The instant a RECURRENCE-ID line names.
std::optional<std::int64_t> recurrence_instant(const vcard::SplitLine& split) {
    const Prop p{split.name, std::string(split.params), std::string(split.value)};
    const auto value = parse_value(p.value, is_date(p), tz_of(p.params));
    if (!value) return std::nullopt;
    return value->instant;
}

// The first RECURRENCE-ID of an event block, at the event's own level.
std::optional<vcard::SplitLine> own_recurrence_id(std::span<const std::string_view> lines,
                                                  const Block& block) {
    detail::Depth depth;
    // Starting after the BEGIN line makes depth 0 the event's own level.
    for (std::size_t i = block.begin + 1; i < block.end; ++i) {
        auto split = vcard::split_line(lines[i]);
        if (!split) continue;
        if (split->name == "BEGIN")
            depth.begin();
        else if (split->name == "END")
            depth.end();
        else if (depth.value == 0 && split->name == "RECURRENCE-ID")
            return split;
    }
    return std::nullopt;
}

// The exception takes the same form as DTSTART: a date, a UTC time, a zoned time or a floating
// one. For a start in Europe/Paris, 08:00 UTC on 12 January 2024 gives
// "EXDATE;TZID=Europe/Paris:20240112T090000". Nothing comes back when the instant has no local
// reading.
std::optional<std::string> exdate_line(const vcard::SplitLine& dtstart, std::int64_t instant) {
    const Prop p{dtstart.name, std::string(dtstart.params), std::string(dtstart.value)};
    if (is_date(p)) return "EXDATE;VALUE=DATE:" + utc_date(instant);
    const std::string_view value = text::trim(p.value);
    if (value.ends_with('Z') || value.ends_with('z')) return "EXDATE:" + utc_stamp(instant);
    const auto zone = tz_of(p.params);
    const auto local = local_date_time(zone, instant);
    if (!local) return std::nullopt;
    // With neither a zone nor a "Z", iCalendar reads the time as floating.
    if (!zone) return "EXDATE:" + *local;
    return "EXDATE;TZID=" + p.param("TZID").value_or("") + ":" + *local;
}

} // namespace

// A blank value gives no line. In an edit the old property is dropped all the same, so clearing a
// field removes it from the event.
std::optional<std::string> text_line(std::string_view name, std::string_view value) {
    const std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(name) + ":" + vcard::escape(trimmed);
}

std::vector<std::string> time_lines(const Zone& zone, std::int64_t start, std::int64_t end) {
    // An instant the date library cannot represent is written as the epoch on the zone's clock.
    const auto local = [&](std::int64_t instant) {
        if (auto text = local_date_time(zone, instant)) return std::move(*text);
        return local_date_time(zone, 0).value_or(local_stamp(LocalTime{0}));
    };
    const std::string tzid(zone.name());
    return {"DTSTART;TZID=" + tzid + ":" + local(start), "DTEND;TZID=" + tzid + ":" + local(end)};
}

// Builds the properties that new and edited events share. The zone in the result is set only when
// the times carry a TZID, which tells the caller that the calendar needs a matching VTIMEZONE.
FieldLines field_lines(const EventInput& input, std::int64_t now, std::uint32_t sequence) {
    FieldLines out;
    out.lines = {"DTSTAMP:" + utc_stamp(now), "LAST-MODIFIED:" + utc_stamp(now),
                 fmt::format("SEQUENCE:{}", sequence)};
    if (input.all_day) {
        // DTEND is exclusive for dates, so an end equal to the start is pushed out to the shortest
        // length. The addition saturates rather than overflowing for extreme starts.
        const std::int64_t end = std::max(input.end, text::sat_add(input.start, SHORTEST_ALL_DAY));
        out.lines.push_back("DTSTART;VALUE=DATE:" + utc_date(input.start));
        out.lines.push_back("DTEND;VALUE=DATE:" + utc_date(end));
    } else {
        // An end before the start is raised to the start, which gives an event of no length.
        const std::int64_t end = std::max(input.end, input.start);
        const auto zone = zone_for(input.time_zone);
        // UTC and zones that are not found use the "Z" form, which needs no VTIMEZONE.
        if (zone && zone->name() != "UTC") {
            append(out.lines, time_lines(*zone, input.start, end));
            out.zone = zone;
        } else {
            out.lines.push_back("DTSTART:" + utc_stamp(input.start));
            out.lines.push_back("DTEND:" + utc_stamp(end));
        }
    }
    for (const auto& [name, value] :
         {std::pair{"SUMMARY", &input.title}, std::pair{"LOCATION", &input.location},
          std::pair{"DESCRIPTION", &input.notes}})
        if (auto line = text_line(name, *value)) out.lines.push_back(std::move(*line));
    return out;
}

std::vector<std::string> alarm_lines(std::span<const std::uint32_t> minutes) {
    std::vector<std::uint32_t> kept;
    for (const auto m : minutes)
        if (m <= LARGEST_REMINDER) kept.push_back(m);
    // Sorting puts the earliest reminder first and brings equal values together, which std::unique
    // needs. The minutes 10, 60, 10 give two alarms, "-PT60M" and "-PT10M".
    std::sort(kept.begin(), kept.end(), std::greater<>());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::vector<std::string> out;
    for (const auto m : kept) {
        append(out, {"BEGIN:VALARM", "ACTION:DISPLAY", std::string(ALARM_DESCRIPTION_LINE),
                     fmt::format("TRIGGER:-PT{}M", m), "END:VALARM"});
    }
    return out;
}

std::string new_event(std::string_view uid, const EventInput& input, std::int64_t now) {
    std::vector<std::string> out{"BEGIN:VCALENDAR", std::string(VERSION_LINE), std::string(PRODUCT_ID_LINE),
                                 std::string(CALSCALE_LINE)};
    // Built before the event is opened, because the zone it reports must be written ahead of
    // BEGIN:VEVENT.
    const auto fields = field_lines(input, now, NEW_EVENT_SEQUENCE);
    if (fields.zone) append(out, vtimezone(*fields.zone, year_of(input.start)));
    append(out, {"BEGIN:VEVENT", "UID:" + vcard::escape(uid), "CREATED:" + utc_stamp(now)});
    append(out, fields.lines);
    if (const auto rule = rule_line(input.repeat)) out.emplace_back(*rule);
    if (input.reminders) append(out, alarm_lines(*input.reminders));
    append(out, {"END:VEVENT", "END:VCALENDAR"});
    return detail::folded(out);
}

std::optional<std::string> edit_event(std::string_view stored, const EventInput& input, std::int64_t now) {
    // The lines below are views into this string, so it must live as long as they are used.
    const std::string unfolded = vcard::unfold(stored);
    const auto lines = detail::working_lines(unfolded);
    const auto events = blocks(lines);
    if (events.empty()) return std::nullopt;
    const auto master =
        std::find_if(events.begin(), events.end(), [](const Block& b) { return !b.is_override; });
    // When the text holds only overrides, the first of them is edited.
    const Block target = master == events.end() ? events.front() : *master;

    const auto fields = field_lines(input, now, next_sequence(stored));
    std::vector<std::string> zone_lines;
    // A zone the text already defines is not added a second time.
    if (fields.zone && !has_vtimezone(stored, *fields.zone))
        zone_lines = vtimezone(*fields.zone, year_of(input.start));

    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The zone goes before the first event, which may stand earlier than the target.
        if (i == events.front().begin) append(out, zone_lines);
        if (i <= target.begin || i >= target.end) out.emplace_back(lines[i]);
        if (i != target.begin) continue;
        append(out, fields.lines);
        if (const auto rule = rule_line(input.repeat)) out.emplace_back(*rule);
        const std::span<const std::string_view> inside(lines.data() + target.begin + 1,
                                                       target.end - target.begin - 1);
        append(out, kept_lines(inside, input));
        if (input.reminders) append(out, alarm_lines(*input.reminders));
        // The loop's own increment then lands on the END line, which is copied like the lines
        // outside the event.
        i = target.end - 1;
    }
    return detail::folded(out);
}

std::optional<std::string> skip_occurrence(std::string_view stored, std::int64_t instant) {
    const std::string unfolded = vcard::unfold(stored);
    const auto lines = detail::working_lines(unfolded);
    const auto events = blocks(lines);
    const auto master =
        std::find_if(events.begin(), events.end(), [](const Block& b) { return !b.is_override; });
    // Without a master event there is no series to take an exception, so nothing is returned.
    if (master == events.end()) return std::nullopt;

    std::optional<vcard::SplitLine> dtstart;
    for (std::size_t i = master->begin; i < master->end && !dtstart; ++i)
        if (auto split = vcard::split_line(lines[i]); split && split->name == "DTSTART")
            dtstart = std::move(split);
    if (!dtstart) return std::nullopt;
    // Made before anything is dropped: if the instant cannot be written, the caller gets nothing
    // rather than a partly changed text.
    const auto exdate = exdate_line(*dtstart, instant);
    if (!exdate) return std::nullopt;

    std::vector<bool> dropped(lines.size(), false);
    // An override for the skipped instant has to go too, or it would remain in the text as an
    // event of its own.
    for (const auto& b : events) {
        if (!b.is_override) continue;
        const auto rid = own_recurrence_id(lines, b);
        // Comparing instants lets an id written in UTC match one written with a zone. An id that
        // does not read never equals the instant, so its event stays.
        if (!rid || recurrence_instant(*rid) != instant) continue;
        // The end is included by the "+ 1", so the END line goes with its block.
        std::fill(dropped.begin() + static_cast<std::ptrdiff_t>(b.begin),
                  dropped.begin() + static_cast<std::ptrdiff_t>(b.end) + 1, true);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!dropped[i]) out.emplace_back(lines[i]);
        // The new line goes straight after BEGIN:VEVENT, at the event's own level. Earlier EXDATE
        // lines stay, since the property may occur more than once.
        if (i == master->begin) out.push_back(*exdate);
    }
    return detail::folded(out);
}

} // namespace mail_core::ical
