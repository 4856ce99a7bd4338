// Event creation, editing and exceptions: the written lines of new events (zones, all-day, alarms,
// texts), edits of stored texts (sequence, repeat rules, alarms, overrides, time zones, kept lines),
// skipped instances, and round trips through the occurrence reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "ical_test_clock.hpp"
#include "mail_core/ical_edit.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_core/vcard.hpp"

namespace ical_edit_test {

namespace {

using namespace mail_core::ical;
using namespace ical_testing;
namespace vcard = mail_core::vcard;

// The logical lines of a written text, after checking its physical form: CR LF ends, at most 75
// octets a line.
std::vector<std::string> lines_of(const std::string& text) {
    // The form is checked on the raw text, since unfolding removes the breaks that are being
    // measured. The loop steps from one CR LF to the next, and the limit of 75 octets leaves out
    // the line end itself.
    EXPECT_TRUE(text.ends_with("\r\n"));
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 75U) << text.substr(start, end - start);
        // The search for CR LF would pass over a bare LF, so it is looked for inside the line.
        EXPECT_EQ(text.substr(start, end - start).find('\n'), std::string::npos);
        start = end + 2;
    }
    std::vector<std::string> out;
    // The unfolded text has its own variable so that it lives through the loop, and the result
    // holds copies of the lines. Empty lines are dropped, so counts and neighbour checks in the
    // tests see content lines alone.
    const std::string unfolded = vcard::unfold(text);
    for (const auto line : vcard::lines(unfolded))
        if (!line.empty()) out.emplace_back(line);
    return out;
}

// Compares whole logical lines, so a property with an extra parameter or a longer value does not
// match.
bool has(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives the position of the first match, or lines.size() when there is none. A missing line
// therefore sorts after the ones that are present, and an order check says something only if the
// lines are known to exist.
std::size_t index_of(const std::vector<std::string>& lines, std::string_view line) {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// Goes by the start of the line, so "DTSTAMP" counts the property with or without parameters.
std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

constexpr std::int64_t NOW = 1'735'000'000; // 2024-12-24 00:26:40 UTC

// A one-hour event without reminders; the default start is 09:00 in Berlin and 03:00 in New York.
// Tests that need a repeat rule, reminders or texts set them on the returned value.
EventInput timed(std::string_view zone_name, std::int64_t start = 1'736'323'200) {
    EventInput in;
    in.title = "Planning";
    in.start = start; // 2025-01-08 08:00 UTC
    in.end = start + 3'600;
    in.time_zone = std::string(zone_name);
    return in;
}

// Compares the full text, so the order of the properties is fixed here as well. The three time
// stamps come from NOW, and the zone leaves no trace because dates carry none.
TEST(NewEvent, WritesTheExampleAllDayEvent) {
    EventInput in;
    in.title = "Holiday";
    in.all_day = true;
    in.start = 1'735'689'600;
    // The end equals the start, which would be an empty span; DTEND names the day after the last
    // one, so 1 January is written with an end of 20250102.
    in.end = 1'735'689'600;
    in.repeat = Repeat::yearly;
    in.time_zone = "Europe/Berlin";
    EXPECT_EQ(
        new_event("abc", in, NOW),
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovik Digital//Tovik Mail//EN\r\nCALSCALE:GREGORIAN\r\n"
        "BEGIN:VEVENT\r\nUID:abc\r\nCREATED:20241224T002640Z\r\nDTSTAMP:20241224T002640Z\r\n"
        "LAST-MODIFIED:20241224T002640Z\r\nSEQUENCE:0\r\nDTSTART;VALUE=DATE:20250101\r\n"
        "DTEND;VALUE=DATE:20250102\r\nSUMMARY:Holiday\r\nRRULE:FREQ=YEARLY\r\nEND:VEVENT\r\nEND:"
        "VCALENDAR\r\n");
}

// The same instant, 08:00 UTC, is written for different zone names. A Windows name is turned into
// its IANA zone, UTC under its plain or Windows name takes the Z form, and an unknown name falls
// back to the Z form too, which keeps the instant right. Etc/UTC is treated as a named zone with
// its own block.
TEST(NewEvent, WritesZones) {
    struct Case {
        const char* zone;
        const char* dtstart;
        const char* vtimezone; // the TZID line, or empty for none
    };
    const Case cases[] = {
        {"Europe/Berlin", "DTSTART;TZID=Europe/Berlin:20250108T090000", "TZID:Europe/Berlin"},
        {"W. Europe Standard Time", "DTSTART;TZID=Europe/Berlin:20250108T090000", "TZID:Europe/Berlin"},
        {"America/New_York", "DTSTART;TZID=America/New_York:20250108T030000", "TZID:America/New_York"},
        {"Etc/UTC", "DTSTART;TZID=Etc/UTC:20250108T080000", "TZID:Etc/UTC"},
        {"UTC", "DTSTART:20250108T080000Z", ""},
        {"Coordinated Universal Time", "DTSTART:20250108T080000Z", ""},
        {"Nowhere/Special", "DTSTART:20250108T080000Z", ""},
    };
    for (const auto& c : cases) {
        const auto lines = lines_of(new_event("u", timed(c.zone), NOW));
        EXPECT_TRUE(has(lines, c.dtstart)) << c.zone;
        if (*c.vtimezone == '\0') {
            EXPECT_FALSE(has(lines, "BEGIN:VTIMEZONE")) << c.zone;
            continue;
        }
        // This has to stop the test on failure: index_of gives the size of the list for a missing
        // line, and the position checks below would then compare meaningless numbers.
        ASSERT_TRUE(has(lines, "BEGIN:VTIMEZONE")) << c.zone;
        EXPECT_EQ(index_of(lines, c.vtimezone), index_of(lines, "BEGIN:VTIMEZONE") + 1) << c.zone;
        // The block stands between the calendar's head and the event, so a reader knows the zone
        // before it meets the TZID that refers to it.
        EXPECT_LT(index_of(lines, "END:VTIMEZONE"), index_of(lines, "BEGIN:VEVENT")) << c.zone;
        EXPECT_GT(index_of(lines, "BEGIN:VTIMEZONE"), index_of(lines, "CALSCALE:GREGORIAN")) << c.zone;
    }
    // The VTIMEZONE covers the year of the start and the years around it.
    const auto berlin = lines_of(new_event("u", timed("Europe/Berlin"), NOW));
    // The event is in 2025, so the change to summer time on 31 March 2024 can only come from the
    // year before it.
    EXPECT_TRUE(has(berlin, "DTSTART:20240331T020000"));
    EXPECT_TRUE(has(berlin, "DTEND;TZID=Europe/Berlin:20250108T100000"));
}

// An end before the start is raised rather than written as given: to the following day for an
// all-day event, and to the start itself for a timed one.
TEST(NewEvent, KeepsEndsAfterStarts) {
    EventInput day;
    day.all_day = true;
    day.start = 1'735'689'600;
    day.end = 1'735'689'600 - 86'400;
    // An unknown zone makes no difference to an all-day event, whose lines hold dates without a
    // zone.
    day.time_zone = "Nowhere";
    const auto all_day = lines_of(new_event("u", day, NOW));
    EXPECT_TRUE(has(all_day, "DTSTART;VALUE=DATE:20250101"));
    EXPECT_TRUE(has(all_day, "DTEND;VALUE=DATE:20250102"));
    EXPECT_FALSE(has(all_day, "BEGIN:VTIMEZONE"));

    // The end of an all-day input is exclusive, like DTEND. Three days after 1 January is 4
    // January, which is written unchanged, and the event covers 1 to 3 January. The extra day
    // above comes from the minimum length, not from a general rule of adding one.
    day.end = 1'735'689'600 + 3 * 86'400;
    EXPECT_TRUE(has(lines_of(new_event("u", day, NOW)), "DTEND;VALUE=DATE:20250104"));

    auto backwards = timed("UTC");
    // The end lies a minute before the start; DTEND becomes 08:00, equal to DTSTART, which gives
    // an event of zero length.
    backwards.end = backwards.start - 60;
    const auto lines = lines_of(new_event("u", backwards, NOW));
    EXPECT_TRUE(has(lines, "DTEND:20250108T080000Z"));
}

// Reminders are minutes before the start. They are written without duplicates, from the largest to
// the smallest, and values above 40,320 minutes (28 days) are left out: 15, 60, 15 and 50,000 give
// 60 and 15.
TEST(NewEvent, WritesAlarms) {
    struct Case {
        // For a new event, no value and an empty list both mean no alarm. They differ in
        // edit_event, where no value keeps the stored alarms and an empty list removes them.
        std::optional<std::vector<std::uint32_t>> reminders;
        std::vector<std::string> triggers;
    };
    const Case cases[] = {
        {std::vector<std::uint32_t>{15, 60, 15, 50'000}, {"TRIGGER:-PT60M", "TRIGGER:-PT15M"}},
        {std::vector<std::uint32_t>{40'320, 40'321}, {"TRIGGER:-PT40320M"}},
        {std::vector<std::uint32_t>{0}, {"TRIGGER:-PT0M"}},
        {std::vector<std::uint32_t>{}, {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto in = timed("UTC");
        in.reminders = c.reminders;
        const auto lines = lines_of(new_event("u", in, NOW));
        std::vector<std::string> triggers;
        // Triggers are collected in the order written, so the comparison also checks the sorting.
        for (const auto& l : lines)
            if (l.starts_with("TRIGGER:")) triggers.push_back(l);
        EXPECT_EQ(triggers, c.triggers);
        EXPECT_EQ(count_prefix(lines, "BEGIN:VALARM"), c.triggers.size());
        EXPECT_EQ(count_prefix(lines, "DESCRIPTION:Reminder"), c.triggers.size());
    }
    // One alarm is these five lines, without line ends. ReplacesAlarmsOnlyWhenGiven relies on that
    // count to find the end of the event.
    EXPECT_EQ(alarm_lines(std::vector<std::uint32_t>{5}),
              (std::vector<std::string>{"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Reminder",
                                        "TRIGGER:-PT5M", "END:VALARM"}));
}

// Covers what happens to free text: blank text gives no line, commas, semicolons, backslashes and
// line breaks are escaped, and long lines are folded. The UID is escaped in the same way.
TEST(NewEvent, WritesTexts) {
    auto in = timed("UTC");
    in.title = " \t ";
    in.location = "Room 1, 2nd floor; left\nthen right";
    // With the 12 characters of "DESCRIPTION:" this makes a line of 112 octets, over the limit of
    // 75, so it must be folded. The search for CR LF and a space below finds that fold in the raw
    // text.
    in.notes = std::string(100, 'n');
    const auto text = new_event("id,with;specials", in, NOW);
    const auto lines = lines_of(text);
    EXPECT_EQ(count_prefix(lines, "SUMMARY"), 0U);
    EXPECT_TRUE(has(lines, "LOCATION:Room 1\\, 2nd floor\\; left\\nthen right"));
    EXPECT_TRUE(has(lines, "DESCRIPTION:" + std::string(100, 'n')));
    EXPECT_TRUE(has(lines, "UID:id\\,with\\;specials"));
    EXPECT_NE(text.find("\r\n "), std::string::npos);

    // Keep and custom refer to a rule that is already stored. A new event has none, so they write
    // no RRULE, just like none.
    for (const auto repeat : {Repeat::keep, Repeat::custom, Repeat::none}) {
        in.repeat = repeat;
        EXPECT_EQ(count_prefix(lines_of(new_event("u", in, NOW)), "RRULE"), 0U);
    }
    in.repeat = Repeat::monthly;
    EXPECT_TRUE(has(lines_of(new_event("u", in, NOW)), "RRULE:FREQ=MONTHLY"));
    // Text is trimmed before it is judged and written: two spaces give no line at all, and the
    // spaces around a\b go while its backslash is doubled.
    EXPECT_EQ(text_line("X", "  "), std::nullopt);
    EXPECT_EQ(text_line("SUMMARY", " a\\b "), "SUMMARY:a\\\\b");
}

// Wraps property lines in an event and a calendar. Each line passed in must bring its own CR LF;
// the second argument is placed after the event, for overrides or other components. The foreign
// PRODID lets a test see that an edit leaves it alone.
std::string stored(std::string_view event_lines, std::string_view more = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\n" +
           std::string(event_lines) + "END:VEVENT\r\n" + std::string(more) + "END:VCALENDAR\r\n";
}

// An edit writes the stored number plus one. A missing, negative, unreadable or too large number
// counts as 0 and gives 1, while 4294967295, the largest 32-bit value, stays as it is instead of
// wrapping to 0.
TEST(EditEvent, CountsTheSequence) {
    struct Case {
        const char* stored;
        const char* written;
    };
    const Case cases[] = {
        {"SEQUENCE:4\r\n", "SEQUENCE:5"},          {"", "SEQUENCE:1"},
        {"SEQUENCE:-1\r\n", "SEQUENCE:1"},         {"SEQUENCE:abc\r\n", "SEQUENCE:1"},
        {"SEQUENCE: +7 \r\n", "SEQUENCE:8"},       {"SEQUENCE:4294967295\r\n", "SEQUENCE:4294967295"},
        {"SEQUENCE:4294967296\r\n", "SEQUENCE:1"},
    };
    for (const auto& c : cases) {
        const auto text = edit_event(stored(std::string("UID:u\r\nDTSTART:20250101T090000Z\r\n") + c.stored),
                                     timed("UTC"), NOW);
        const auto lines = lines_of(*text);
        EXPECT_TRUE(has(lines, c.written)) << c.stored;
        // A count of one shows that the new line replaces the stored one and does not stand beside
        // it.
        EXPECT_EQ(count_prefix(lines, "SEQUENCE"), 1U) << c.stored;
    }
}

// Keep leaves the stored rule with its COUNT, and weekly writes a fresh rule without it. None
// takes EXDATE and RDATE away with the rule, while custom removes the rule and leaves those two in
// place.
TEST(EditEvent, RewritesTheRepeatRule) {
    const auto text =
        stored("UID:u\r\nDTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEXDATE:20250102T090000Z\r\n"
               "RDATE:20250110T090000Z\r\n");
    struct Case {
        Repeat repeat;
        std::vector<std::string> rules;
        // Whether the stored EXDATE and RDATE lines are still there after the edit.
        bool exceptions;
    };
    const Case cases[] = {
        {Repeat::keep, {"RRULE:FREQ=DAILY;COUNT=5"}, true},
        {Repeat::weekly, {"RRULE:FREQ=WEEKLY"}, true},
        {Repeat::none, {}, false},
        {Repeat::custom, {}, true},
    };
    for (const auto& c : cases) {
        auto in = timed("UTC");
        in.repeat = c.repeat;
        const auto lines = lines_of(*edit_event(text, in, NOW));
        std::vector<std::string> rules;
        for (const auto& l : lines)
            if (l.starts_with("RRULE")) rules.push_back(l);
        EXPECT_EQ(rules, c.rules);
        EXPECT_EQ(has(lines, "EXDATE:20250102T090000Z"), c.exceptions);
        EXPECT_EQ(has(lines, "RDATE:20250110T090000Z"), c.exceptions);
        if (c.exceptions) {
            // EXDATE is a kept line, and kept lines follow the newly written ones.
            EXPECT_GT(index_of(lines, "EXDATE:20250102T090000Z"), index_of(lines, "SUMMARY:Planning"));
        }
    }
}

// Three DESCRIPTION lines sit at different depths: the event's own, one in the alarm and one in
// another nested component. New notes may replace the first alone, so the edit has to track which
// component a line belongs to.
TEST(EditEvent, ReplacesAlarmsOnlyWhenGiven) {
    const auto text = stored(
        "UID:u\r\nDTSTART:20250101T090000Z\r\nDESCRIPTION:Old notes\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
        "DESCRIPTION:Old "
        "alarm\r\nTRIGGER:-PT30M\r\nEND:VALARM\r\nBEGIN:X-OTHER\r\nDESCRIPTION:Kept\r\nEND:X-OTHER\r\n");
    auto in = timed("UTC");
    in.notes = "New notes";
    const auto kept = lines_of(*edit_event(text, in, NOW));
    EXPECT_TRUE(has(kept, "DESCRIPTION:Old alarm"));
    EXPECT_TRUE(has(kept, "TRIGGER:-PT30M"));
    EXPECT_FALSE(has(kept, "DESCRIPTION:Old notes"));
    EXPECT_TRUE(has(kept, "DESCRIPTION:New notes"));
    EXPECT_TRUE(has(kept, "DESCRIPTION:Kept"));

    // A list that is present but empty asks for no alarms, unlike the unset value above, which
    // kept them. Other nested components stay.
    in.reminders = std::vector<std::uint32_t>{};
    const auto none = lines_of(*edit_event(text, in, NOW));
    EXPECT_EQ(count_prefix(none, "BEGIN:VALARM"), 0U);
    EXPECT_TRUE(has(none, "BEGIN:X-OTHER"));

    in.reminders = std::vector<std::uint32_t>{10};
    const auto replaced = lines_of(*edit_event(text, in, NOW));
    EXPECT_EQ(count_prefix(replaced, "BEGIN:VALARM"), 1U);
    EXPECT_TRUE(has(replaced, "TRIGGER:-PT10M"));
    EXPECT_FALSE(has(replaced, "TRIGGER:-PT30M"));
    // The new alarm is the last thing in the event, after the kept X-OTHER block: its five lines
    // end right before END:VEVENT.
    EXPECT_EQ(index_of(replaced, "BEGIN:VALARM") + 5, index_of(replaced, "END:VEVENT"));
}

// An override carries its own RECURRENCE-ID, title, start and sequence, and none of them may
// change when the series is edited. The master had no SEQUENCE and gets 1; the override keeps its
// 3.
TEST(EditEvent, RewritesOnlyTheMaster) {
    const auto text = stored("UID:u\r\nSUMMARY:Series\r\nDTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY\r\n",
                             "BEGIN:VEVENT\r\nUID:u\r\nRECURRENCE-ID:20250102T090000Z\r\nSUMMARY:"
                             "Moved\r\nDTSTART:20250102T100000Z\r\n"
                             "SEQUENCE:3\r\nEND:VEVENT\r\n");
    const auto lines = lines_of(*edit_event(text, timed("UTC"), NOW));
    EXPECT_TRUE(has(lines, "SUMMARY:Planning"));
    EXPECT_TRUE(has(lines, "SUMMARY:Moved"));
    EXPECT_FALSE(has(lines, "SUMMARY:Series"));
    EXPECT_TRUE(has(lines, "DTSTART:20250102T100000Z"));
    EXPECT_TRUE(has(lines, "SEQUENCE:3"));
    EXPECT_TRUE(has(lines, "SEQUENCE:1"));

    // A text of overrides only: the first one is edited.
    const auto overrides =
        stored("UID:u\r\nRECURRENCE-ID:20250102T090000Z\r\nSUMMARY:Moved\r\nDTSTART:20250102T100000Z\r\n");
    const auto edited = lines_of(*edit_event(overrides, timed("UTC"), NOW));
    EXPECT_TRUE(has(edited, "SUMMARY:Planning"));
    // The kept RECURRENCE-ID still ties the edited event to the same instance of the series.
    EXPECT_TRUE(has(edited, "RECURRENCE-ID:20250102T090000Z"));
}

TEST(EditEvent, AddsAVtimezoneOnlyWhenMissing) {
    // Builds a small block with a constant offset of one hour. The TZID is what matters here, as
    // it decides whether the edit still has to add a block for the zone.
    const auto vtimezone = [](std::string_view tzid) {
        return "BEGIN:VTIMEZONE\r\nTZID:" + std::string(tzid) +
               "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
               "END:STANDARD\r\nEND:VTIMEZONE\r\n";
    };
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + vtimezone("Europe/Berlin") +
        "BEGIN:VEVENT\r\nUID:u\r\nDTSTART;TZID=Europe/Berlin:20250101T090000\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    EXPECT_EQ(count_prefix(lines_of(*edit_event(text, timed("Europe/Berlin"), NOW)), "BEGIN:VTIMEZONE"), 1U);
    const auto added = lines_of(*edit_event(text, timed("America/New_York"), NOW));
    // The Berlin block stays although the edited event now starts in New York time; the edit adds
    // a block and removes none.
    EXPECT_EQ(count_prefix(added, "BEGIN:VTIMEZONE"), 2U);
    // The new block stands right before the event.
    const auto begin = index_of(added, "BEGIN:VEVENT");
    EXPECT_EQ(added[begin - 1], "END:VTIMEZONE");
    EXPECT_EQ(added[begin + 1], "DTSTAMP:20241224T002640Z");
    EXPECT_TRUE(has(added, "TZID:America/New_York"));
    EXPECT_TRUE(has(added, "DTSTART;TZID=America/New_York:20250108T030000"));

    // A date event edited as all-day stays a date event; edited in UTC it takes the UTC form.
    const auto day = stored("UID:u\r\nDTSTART;VALUE=DATE:20250101\r\nDTEND;VALUE=DATE:20250102\r\n");
    // The start is midnight UTC on 1 January, and the end from timed is just an hour later.
    // Written as dates, neither needs the Berlin zone, so no block is added.
    EventInput all_day = timed("Europe/Berlin", 1'735'689'600);
    all_day.all_day = true;
    const auto as_day = lines_of(*edit_event(day, all_day, NOW));
    EXPECT_TRUE(has(as_day, "DTSTART;VALUE=DATE:20250101"));
    EXPECT_FALSE(has(as_day, "BEGIN:VTIMEZONE"));
    EXPECT_TRUE(has(lines_of(*edit_event(day, timed("UTC"), NOW)), "DTSTART:20250108T080000Z"));
}

// Lines the edit does not write itself are carried over in their order, and so are other
// components such as the VTODO. Those it does write, like DTSTAMP, replace the stored ones.
TEST(EditEvent, KeepsWhatItDoesNotManage) {
    const auto text = stored(
        "UID:u\r\nCREATED:20200101T000000Z\r\nDTSTAMP:20200101T000000Z\r\nLAST-MODIFIED:20200101T000000Z\r\n"
        "ORGANIZER;CN=Boss:mailto:boss@example.com\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n"
        "DTSTART:20250101T090000Z\r\nDURATION:PT1H\r\nX-CUSTOM;X-P=1:value\r\nSTATUS:CONFIRMED\r\n\r\n   "
        "\r\n",
        "BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\n");
    const auto lines = lines_of(*edit_event(text, timed("UTC"), NOW));
    for (const char* line : {"UID:u", "CREATED:20200101T000000Z", "ORGANIZER;CN=Boss:mailto:boss@example.com",
                             "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com", "X-CUSTOM;X-P=1:value",
                             "STATUS:CONFIRMED", "PRODID:-//Other//EN", "BEGIN:VTODO", "UID:t"})
        EXPECT_TRUE(has(lines, line)) << line;
    EXPECT_EQ(count_prefix(lines, "CREATED"), 1U);
    EXPECT_EQ(count_prefix(lines, "DTSTAMP"), 1U);
    // DURATION has to go because the edit writes DTEND, and iCalendar does not allow both in one
    // event.
    EXPECT_EQ(count_prefix(lines, "DURATION"), 0U);
    EXPECT_TRUE(has(lines, "DTEND:20250108T090000Z"));
    // The new lines come first, the kept ones after them in their order.
    EXPECT_EQ(lines[index_of(lines, "BEGIN:VEVENT") + 1], "DTSTAMP:20241224T002640Z");
    EXPECT_LT(index_of(lines, "SUMMARY:Planning"), index_of(lines, "UID:u"));
    EXPECT_LT(index_of(lines, "UID:u"), index_of(lines, "CREATED:20200101T000000Z"));
    // The stored event ends with an empty line and a line of spaces. Whatever is written must
    // still split into a name and a value, so such blanks must not come through as content.
    for (const auto& l : lines) EXPECT_FALSE(mail_core::vcard::split_line(l) == std::nullopt) << l;

    // There is nothing to edit without an event, and a bare event with neither a calendar around
    // it nor a UID is refused as well.
    EXPECT_EQ(edit_event("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", timed("UTC"), NOW), std::nullopt);
    EXPECT_EQ(edit_event("BEGIN:VEVENT\r\nDTSTART:20250101T090000Z\r\nEND:VEVENT\r\n", timed("UTC"), NOW),
              std::nullopt);
}

// The exception copies the form of DTSTART: a date, a UTC time, or a wall-clock time with the
// stored TZID, whose spelling is kept even for a Windows name while quotes are dropped. For
// example, 08:00 UTC is written as 09:00 for Berlin.
TEST(SkipOccurrence, WritesTheExdateInTheStartsForm) {
    // Starts without a zone, or with an unknown one, are written in local time, so the test needs
    // a fixed local zone: 08:00 UTC becomes 03:00 in New York.
    LocalZoneGuard guard("America/New_York");
    struct Case {
        const char* dtstart;
        std::int64_t instant;
        const char* exdate;
    };
    const Case cases[] = {
        {"DTSTART;VALUE=DATE:20250101", 1'740'992'400, "EXDATE;VALUE=DATE:20250303"},
        {"DTSTART:20250101T090000Z", 1'740'992'400, "EXDATE:20250303T090000Z"},
        {"DTSTART;TZID=Europe/Berlin:20250101T090000", 1'736'323'200,
         "EXDATE;TZID=Europe/Berlin:20250108T090000"},
        {"DTSTART;TZID=\"Europe/Berlin\":20250101T090000", 1'736'323'200,
         "EXDATE;TZID=Europe/Berlin:20250108T090000"},
        {"DTSTART;TZID=W. Europe Standard Time:20250101T090000", 1'736'323'200,
         "EXDATE;TZID=W. Europe Standard Time:20250108T090000"},
        {"DTSTART:20250101T090000", 1'736'323'200, "EXDATE:20250108T030000"},
        {"DTSTART;TZID=Mars/Olympus:20250101T090000", 1'736'323'200, "EXDATE:20250108T030000"},
    };
    for (const auto& c : cases) {
        const auto text = stored(std::string("UID:u\r\n") + c.dtstart + "\r\nRRULE:FREQ=DAILY\r\n");
        const auto lines = lines_of(*skip_occurrence(text, c.instant));
        EXPECT_EQ(lines[index_of(lines, "BEGIN:VEVENT") + 1], c.exdate) << c.dtstart;
        // Exactly one line is added; the rest of the stored text keeps its lines.
        EXPECT_EQ(lines.size(), lines_of(text).size() + 1) << c.dtstart;
    }
    // An instant without a wall-clock time cannot be written in local time.
    EXPECT_EQ(skip_occurrence(stored("UID:u\r\nDTSTART:20250101T090000\r\n"),
                              std::numeric_limits<std::int64_t>::max()),
              std::nullopt);
    // The UTC form needs no local wall-clock time, so the same extreme instant still gives a text.
    EXPECT_TRUE(skip_occurrence(stored("UID:u\r\nDTSTART:20250101T090000Z\r\n"),
                                std::numeric_limits<std::int64_t>::max()));
}

// An instance that was moved or changed has its own event, which would bring the instance back if
// it stayed. Skipping therefore removes that event as a whole, besides writing the exception.
TEST(SkipOccurrence, DropsTheOverrideOfThatInstance) {
    // The start of these overrides is an unrelated date in March, so a match can come from
    // RECURRENCE-ID alone.
    const auto override_of = [](std::string_view rid) {
        return "BEGIN:VEVENT\r\nUID:u\r\nRECURRENCE-ID;TZID=Europe/Berlin:" + std::string(rid) +
               "\r\nDTSTART:20250301T100000Z\r\nEND:VEVENT\r\n";
    };
    const auto text = stored("UID:u\r\nDTSTART;TZID=Europe/Berlin:20250101T090000\r\nRRULE:FREQ=WEEKLY\r\n",
                             override_of("20250108T090000") + override_of("20250115T090000"));
    // The instant is 08:00 UTC on 8 January, which equals the first override's 09:00 in Berlin.
    // The master and the override of 15 January remain.
    const auto lines = lines_of(*skip_occurrence(text, 1'736'323'200));
    EXPECT_FALSE(has(lines, "RECURRENCE-ID;TZID=Europe/Berlin:20250108T090000"));
    EXPECT_TRUE(has(lines, "RECURRENCE-ID;TZID=Europe/Berlin:20250115T090000"));
    EXPECT_EQ(count_prefix(lines, "BEGIN:VEVENT"), 2U);
    EXPECT_EQ(count_prefix(lines, "END:VEVENT"), 2U);

    // Without a master there is no event to hold the exception, and without a DTSTART there is no
    // form to write it in; both give no text.
    EXPECT_EQ(
        skip_occurrence(stored("UID:u\r\nRECURRENCE-ID:20250101T090000Z\r\nDTSTART:20250101T090000Z\r\n"), 0),
        std::nullopt);
    EXPECT_EQ(skip_occurrence(stored("UID:u\r\nSUMMARY:no start\r\n"), 0), std::nullopt);
    EXPECT_EQ(skip_occurrence("", 0), std::nullopt);
}

std::vector<std::int64_t> starts(const std::string& text, std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (const auto& o : occurrences(text, from, to)) out.push_back(o.start);
    return out;
}

// Runs one event through creation, edit, skip and a last edit, each step working on the text of
// the one before, and reads the instants back after each.
TEST(EventWriters, RoundTripThroughTheOccurrenceReader) {
    // The local zone differs from the event's, so a mix-up of the two would shift the instants
    // read back.
    LocalZoneGuard guard("Asia/Tokyo");
    // Weekly at 09:00 in Berlin from Wednesday 19 March 2025, across the change to summer time.
    EventInput in = timed("Europe/Berlin", 1'742'371'200); // 2025-03-19 08:00 UTC
    in.repeat = Repeat::weekly;
    in.reminders = std::vector<std::uint32_t>{15};
    const std::string created = new_event("round-trip", in, NOW);
    const std::int64_t from = 1'742'342'400; // 2025-03-19 00:00 UTC
    const std::int64_t to = from + 21 * 86'400;
    // The first two starts are seven days apart, the third 3,600 seconds less: 09:00 in Berlin is
    // 08:00 UTC in March, but 07:00 UTC on 2 April, after the change on 30 March.
    EXPECT_EQ(starts(created, from, to),
              (std::vector<std::int64_t>{1'742'371'200, 1'742'976'000, 1'743'577'200}));
    const auto m = master(created);
    EXPECT_EQ(m->title, "Planning");
    EXPECT_EQ(m->repeat, Repeat::weekly);
    EXPECT_EQ(m->reminders, (std::vector<std::uint32_t>{15}));
    EXPECT_EQ(uid_of(created), "round-trip");

    // Moved an hour later, repeat kept, alarms kept.
    EventInput later = in;
    later.start += 3'600;
    later.end += 3'600;
    later.repeat = Repeat::keep;
    // An unset list tells the edit to keep the stored alarm, which the check on the reminders
    // below confirms.
    later.reminders.reset();
    const auto edited = *edit_event(created, later, NOW + 60);
    EXPECT_EQ(starts(edited, from, to),
              (std::vector<std::int64_t>{1'742'374'800, 1'742'979'600, 1'743'580'800}));
    EXPECT_EQ(master(edited)->reminders, (std::vector<std::uint32_t>{15}));
    EXPECT_EQ(count_prefix(lines_of(edited), "BEGIN:VTIMEZONE"), 1U);

    // The second instance skipped.
    const auto skipped = *skip_occurrence(edited, 1'742'979'600);
    EXPECT_EQ(starts(skipped, from, to), (std::vector<std::int64_t>{1'742'374'800, 1'743'580'800}));
    // The weekly rule has neither COUNT nor UNTIL, so the series has no last end, even with one
    // instance skipped.
    EXPECT_EQ(span(skipped)->end, std::nullopt);

    // No longer repeating: only the first remains, and the exception goes with the rule.
    EventInput once = later;
    once.repeat = Repeat::none;
    const auto single = *edit_event(skipped, once, NOW + 120);
    EXPECT_EQ(starts(single, from, to), (std::vector<std::int64_t>{1'742'374'800}));
    EXPECT_EQ(count_prefix(lines_of(single), "EXDATE"), 0U);
    // Once the rule is gone the span closes again, with the end one hour after the start.
    EXPECT_EQ(span(single), (Span{1'742'374'800, 1'742'378'400}));
}

} // namespace

} // namespace ical_edit_test
