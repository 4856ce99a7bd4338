// Invitations and replies: reading what an iTIP text says, writing the user's REPLY and calendar copy,
// and applying an attendee's reply to the stored event, all by rewriting working lines. Calls the
// component tree, base and person of the occurrence module, and the content-line functions.
#include "mail_core/ical_invitations.hpp"

#include <algorithm>
#include <array>

#include "detail/ical_lines.hpp"
#include "detail/ical_time.hpp"
#include "mail_core/ical.hpp"
#include "mail_core/ical_edit.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_core/ical_tz.hpp"
#include "mail_core/text.hpp"
#include "mail_core/vcard.hpp"

namespace mail_core::ical {
namespace {

// The events of the text's top-level calendars and the first calendar's METHOD, from one parse.
struct Calendar {
    // Gathered from every top-level calendar in text order, so a caller that takes the front gets
    // the earliest event in the text.
    std::vector<Component> events;
    // Stays in place when the first calendar has no METHOD, so the text then reads as a plain
    // publication.
    std::string method = "PUBLISH";
};

Calendar read_calendar(std::string_view text) {
    Calendar out;
    bool first = true;
    for (auto& top : parse(text)) {
        if (top.name != "VCALENDAR") continue;
        // The flag is cleared whether or not a METHOD was found, so a later calendar's METHOD
        // never stands in for a missing one in the first.
        if (first) {
            if (const Prop* method = top.prop("METHOD"))
                out.method = text::ascii_upper(text::trim(method->value));
            first = false;
        }
        // Direct children only: an event nested deeper is not collected. They can be moved out
        // because the parsed tree is dropped after this loop.
        for (auto& child : top.children)
            if (child.name == "VEVENT") out.events.push_back(std::move(child));
    }
    return out;
}

// Goes through the same person() as the parsed tree, so a raw line and a parsed property follow
// one set of address rules.
std::optional<Person> person_of(const vcard::SplitLine& split) {
    return person(Prop{split.name, std::string(split.params), std::string(split.value)});
}

// The line with its PARTSTAT set to `status` and RSVP removed, the other parameters requoted.
std::optional<std::string> with_status(std::string_view line, std::string_view status) {
    const auto split = vcard::split_line(line);
    if (!split) return std::nullopt;
    // The new status goes first and the old one is skipped below, so exactly one PARTSTAT remains.
    // With status ACCEPTED, the parameters CN=Ann;PARTSTAT=NEEDS-ACTION;RSVP=TRUE become
    // PARTSTAT=ACCEPTED;CN=Ann.
    std::string params = "PARTSTAT=" + std::string(status);
    for (const auto& [name, value] : param_list(split->params)) {
        if (name == "PARTSTAT" || name == "RSVP") continue;
        params += ";" + name + "=" + quote_param(value);
    }
    return "ATTENDEE;" + params + ":" + std::string(split->value);
}

// Properties of an event a REPLY carries over.
bool kept_in_reply(std::string_view name) {
    // ATTENDEE and DTSTAMP are absent on purpose: reply_event writes its own line for each, and
    // listing them here would carry over the other attendees and a second stamp.
    constexpr std::array<std::string_view, 8> kept{"UID",   "RECURRENCE-ID", "SEQUENCE", "DTSTART",
                                                   "DTEND", "DURATION",      "SUMMARY",  "ORGANIZER"};
    return std::find(kept.begin(), kept.end(), name) != kept.end();
}

// One event block of a reply: the kept lines of the event's own level and the user's attendee line.
void reply_event(std::span<const std::string_view> inside, std::string_view my_address,
                 std::optional<std::string_view> display_name, Answer answer, std::int64_t now,
                 std::vector<std::string>& out) {
    out.emplace_back("BEGIN:VEVENT");
    detail::Depth depth;
    std::optional<std::string> mine;
    // The span leaves out the event's own BEGIN and END, so depth 0 is the event's level. Lines of
    // a nested component such as an alarm sit deeper and are dropped.
    for (const auto line : inside) {
        const auto split = vcard::split_line(line);
        if (!split) continue;
        if (split->name == "BEGIN") {
            depth.begin();
        } else if (split->name == "END") {
            depth.end();
        } else if (depth.value == 0) {
            // Held back instead of written at once, so several lines for the same address still
            // give one attendee, the last. Other attendees fall through to kept_in_reply, which
            // refuses them.
            if (split->name == "ATTENDEE" && is_me(line, my_address))
                mine = answered_line(line, answer);
            else if (kept_in_reply(split->name))
                out.emplace_back(line);
        }
    }
    // An event that does not list the user still gets an attendee line, built from the address and
    // display name, because a reply has to say who is answering.
    out.push_back(mine ? std::move(*mine) : my_attendee(my_address, display_name, answer));
    out.push_back("DTSTAMP:" + utc_stamp(now));
    out.emplace_back("END:VEVENT");
}

} // namespace

std::string_view partstat_of(Answer answer) {
    switch (answer) {
    case Answer::accepted:
        return "ACCEPTED";
    case Answer::tentative:
        return "TENTATIVE";
    // Declined and any value not named above end here, so the function has a result for every
    // input.
    default:
        return "DECLINED";
    }
}

bool same_address(std::string_view a, std::string_view b) {
    a = text::trim(a);
    b = text::trim(b);
    return a.size() == b.size() && text::iequals(a, b);
}

// Matches on the address that person() extracts, so a value with or without the mailto prefix
// compares equal, and a line without a usable address matches nobody.
bool is_me(std::string_view line, std::string_view my_address) {
    const auto split = vcard::split_line(line);
    if (!split || split->name != "ATTENDEE") return false;
    const auto p = person_of(*split);
    return p && same_address(p->email, my_address);
}

std::string quote_param(std::string_view value) {
    std::string cleaned = text::remove_controls(value);
    // A double quote cannot be escaped inside a parameter value, so it is removed before the
    // decision to quote. The name Doe, "Ann" loses its inner quotes and, because of the comma,
    // comes back as "Doe, Ann".
    std::erase(cleaned, '"');
    if (cleaned.find_first_of(",:;") == std::string::npos) return cleaned;
    return "\"" + cleaned + "\"";
}

std::optional<std::string> answered_line(std::string_view line, Answer answer) {
    return with_status(line, partstat_of(answer));
}

std::string my_attendee(std::string_view my_address, std::optional<std::string_view> display_name,
                        Answer answer) {
    std::string line = "ATTENDEE;PARTSTAT=" + std::string(partstat_of(answer));
    // A missing or blank name gives no CN parameter at all rather than an empty one.
    if (display_name)
        if (const std::string_view name = text::trim(*display_name); !name.empty())
            line += ";CN=" + quote_param(name);
    return line + ":mailto:" + std::string(text::trim(my_address));
}

std::optional<Invitation> invitation(std::string_view text, std::string_view my_address) {
    const Calendar calendar = read_calendar(text);
    if (calendar.events.empty()) return std::nullopt;
    // The event without a RECURRENCE-ID describes the whole series and is preferred. When the text
    // holds only single instances, the first of them is used, so an invitation to one date of a
    // series can still be read.
    const auto master = std::find_if(calendar.events.begin(), calendar.events.end(),
                                     [](const Component& e) { return e.prop("RECURRENCE-ID") == nullptr; });
    const Component& chosen = master == calendar.events.end() ? calendar.events.front() : *master;
    auto b = base(chosen);
    if (!b) return std::nullopt;

    Invitation out;
    out.event = std::move(b->occurrence);
    // base() does not fill in the recurrence id, so it is read here with the property's own date
    // flag and zone. An unreadable value leaves it unset and the invitation is still returned.
    if (const Prop* rid = chosen.prop("RECURRENCE-ID"))
        if (const auto at = parse_value(rid->value, is_date(*rid), tz_of(rid->params)))
            out.event.recurrence_id = at->instant;
    if (out.event.uid.empty()) return std::nullopt;
    out.method = calendar.method;
    const auto& attendees = out.event.attendees;
    const auto mine = std::find_if(attendees.begin(), attendees.end(),
                                   [&](const Person& p) { return same_address(p.email, my_address); });
    // The status arrives in lower case from person(). It stays unset when the user is not among
    // the attendees.
    if (mine != attendees.end()) out.my_status = mine->status;
    // A REPLY carries the attendee who answers, so the first one read is taken as the replier. For
    // other methods the field stays empty, which apply_reply relies on to refuse them.
    if (out.method == "REPLY" && !attendees.empty()) out.replier = attendees.front();
    // An unreadable number counts as 0, the value iCalendar also gives to an event without
    // SEQUENCE.
    if (const Prop* sequence = chosen.prop("SEQUENCE"))
        out.sequence = detail::read_sequence(text::trim(sequence->value)).value_or(0);
    return out;
}

std::optional<std::string> reply(std::string_view text, std::string_view my_address,
                                 std::optional<std::string_view> display_name, Answer answer,
                                 std::int64_t now) {
    // The lines are views, so the unfolded text is kept in a local that outlives them.
    const std::string unfolded = vcard::unfold(text);
    const auto lines = detail::working_lines(unfolded);
    const auto events = blocks(lines);
    if (events.empty()) return std::nullopt;

    std::vector<std::string> out{"BEGIN:VCALENDAR", std::string(VERSION_LINE), std::string(PRODUCT_ID_LINE),
                                 "METHOD:REPLY"};
    // Time zones directly inside the calendar, copied whole.
    detail::Depth depth;
    bool in_zone = false;
    for (const auto line : lines) {
        const auto split = vcard::split_line(line);
        if (split && split->name == "BEGIN") {
            depth.begin();
            // begin() has already run, so the calendar is level 1 and a component directly inside
            // it level 2. The flag then stays set through the zone's nested STANDARD and DAYLIGHT
            // parts.
            if (depth.value == 2 && text::iequals(text::trim(split->value), "VTIMEZONE")) in_zone = true;
        }
        // Sits between the BEGIN and END handling so that both boundary lines of the zone are
        // copied too.
        if (in_zone) out.emplace_back(line);
        if (split && split->name == "END") {
            // Tested before end() lowers the depth: the zone's own END is met while the depth is
            // still 2, those of its nested parts at 3.
            if (depth.value == 2) in_zone = false;
            depth.end();
        }
    }
    for (const auto& b : events) {
        const std::span<const std::string_view> inside(lines.data() + b.begin + 1, b.end - b.begin - 1);
        reply_event(inside, my_address, display_name, answer, now, out);
    }
    out.emplace_back("END:VCALENDAR");
    return detail::folded(out);
}

std::optional<std::string> calendar_copy(std::string_view text, std::string_view my_address,
                                         std::optional<std::string_view> display_name, Answer answer) {
    const std::string unfolded = vcard::unfold(text);
    const auto lines = detail::working_lines(unfolded);
    if (blocks(lines).empty()) return std::nullopt;

    std::vector<std::string> out;
    detail::Depth depth;
    bool mine_seen = false;
    for (const auto line : lines) {
        const auto split = vcard::split_line(line);
        if (!split) {
            // A line that cannot be split is kept as it stands, so the copy loses nothing but
            // METHOD.
            out.emplace_back(line);
        } else if (depth.value == 1 && split->name == "METHOD") {
            // METHOD belongs to the exchange of messages; a calendar object kept in a store
            // carries none.
            continue;
        } else if (depth.value == 2 && split->name == "ATTENDEE" && is_me(line, my_address)) {
            // The result cannot be empty: is_me has already split this same line, and a failed
            // split is the only case that gives none.
            out.push_back(*answered_line(line, answer));
            mine_seen = true;
        } else if (split->name == "END") {
            // Adds the user just before the event closes, when none of its own lines matched. The
            // name check keeps time zones, which also end at depth 2, from getting an attendee.
            if (depth.value == 2 && !mine_seen && text::iequals(text::trim(line), "END:VEVENT"))
                out.push_back(my_attendee(my_address, display_name, answer));
            // Reset for each component, so a match in the master does not keep an override from
            // getting its own attendee line.
            if (depth.value == 2) mine_seen = false;
            depth.end();
            out.emplace_back(line);
        } else {
            if (split->name == "BEGIN") depth.begin();
            out.emplace_back(line);
        }
    }
    return detail::folded(out);
}

std::optional<std::string> apply_reply(std::string_view stored, std::string_view reply_text) {
    // The empty address matches no attendee, since person() accepts none without an @. Only the
    // replier is needed here, not the user's own status.
    const auto received = invitation(reply_text, "");
    if (!received || !received->replier || !received->replier->status) return std::nullopt;
    // person() lowered the status for display and comparison; the stored line takes the upper-case
    // form.
    const std::string status = text::ascii_upper(*received->replier->status);
    const std::string& address = received->replier->email;

    const std::string unfolded = vcard::unfold(stored);
    std::vector<std::string> out;
    bool changed = false;
    for (const auto line : detail::working_lines(unfolded)) {
        if (is_me(line, address)) {
            auto rewritten = with_status(line, status);
            // Compares the whole text, so a line that already reads exactly like the rewritten one
            // does not count as a change.
            if (rewritten && *rewritten != line) changed = true;
            out.push_back(rewritten ? std::move(*rewritten) : std::string(line));
        } else {
            out.emplace_back(line);
        }
    }
    // No result means there is nothing to store: the replier is not listed, or each matching line
    // already had this text.
    if (!changed) return std::nullopt;
    return detail::folded(out);
}

} // namespace mail_core::ical
