// Event occurrences: reading values, durations, attendees and alarms, an event's base record, the
// editor's repeat choice, the window of occurrences with overrides and cancellations, the master
// event, its UID and span, and every stored fixture cut at each byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "ical_test_clock.hpp"
#include "mail_core/ical_occurrences.hpp"

namespace ical_occurrences_test {

namespace {

using namespace mail_core::ical;
using namespace ical_testing;

// Gives the Unix time in seconds of a clock reading taken as UTC. The text may be a date alone,
// which means its midnight, so utc("20250102") is utc("20250101") plus 86'400.
std::int64_t utc(std::string_view t) {
    return clock(t);
}

// Same clock text, read on Berlin's clock. In the January cases Berlin is one hour ahead, so
// berlin("20250101T090000") equals utc("20250101T080000").
std::int64_t berlin(std::string_view t) {
    return in_zone("Europe/Berlin", t);
}

// The events are put in unchanged, so each must already end with its own line break, as event()
// ensures. An empty string gives a calendar with no events.
std::string calendar(std::string_view events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

// Every property line passed in needs its closing CRLF, or the last one would run into END:VEVENT.
std::string event(std::string_view lines) {
    return "BEGIN:VEVENT\r\n" + std::string(lines) + "END:VEVENT\r\n";
}

// Goes through the real calendar parser rather than building a Component by hand. If the parser
// finds no event, at(0) throws and the test fails instead of reading past the end.
Component vevent(std::string_view lines) {
    return vevents(calendar(event(lines))).at(0);
}

// Takes one property line without its CRLF, which is added here, and returns it as parsed, with
// its parameters split from the value.
Prop prop(std::string_view line) {
    return vevent(std::string(line) + "\r\n").props.at(0);
}

// The local zone is set to New York so that a value read as local time gives a different instant
// from the same value read as UTC or in Berlin. A mix-up of the three can't pass unnoticed.
TEST(ParseValue, ReadsDatesUtcAndWallClockTimes) {
    LocalZoneGuard guard("America/New_York");
    struct Case {
        std::string_view value;
        bool date;
        std::optional<std::string_view> zone; // absent: the local zone
        std::optional<std::int64_t> instant;
        std::string_view read_in; // the zone of the result
    };
    // A date is midnight UTC whatever zone is offered, and the date flag drops the time from a
    // full value. A trailing Z also overrides the zone. On 30 March 2025 Berlin skips 02:30, which
    // is read with the offset before the jump, +1, giving 01:30 UTC. On 26 October 02:30 happens
    // twice and the first, at +2, is taken, giving 00:30 UTC.
    const Case cases[] = {
        {"20250101", false, "Europe/Berlin", utc("20250101"), "UTC"},
        {" 20250101\t", false, std::nullopt, utc("20250101"), "UTC"},
        {"20250101T090000", true, "Europe/Berlin", utc("20250101"), "UTC"},
        {"2025010", true, std::nullopt, std::nullopt, ""},
        {"20250101T090000Z", false, "Europe/Berlin", utc("20250101T090000"), "UTC"},
        {"20250101T090000z", false, std::nullopt, utc("20250101T090000"), "UTC"},
        {"20250101T090000", false, "Europe/Berlin", utc("20250101T080000"), "Europe/Berlin"},
        {"20250101T090000", false, std::nullopt, utc("20250101T140000"), "America/New_York"},
        {"20250330T023000", false, "Europe/Berlin", utc("20250330T013000"), "Europe/Berlin"},
        {"20251026T023000", false, "Europe/Berlin", utc("20251026T003000"), "Europe/Berlin"},
        {"20250230", false, std::nullopt, std::nullopt, ""},
        {"20250101T250000", false, std::nullopt, std::nullopt, ""},
        {"20250101 090000", false, std::nullopt, std::nullopt, ""},
        {"2025-01-01", false, std::nullopt, std::nullopt, ""},
        {"", false, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // An empty ZoneChoice asks for the local zone, which is not the same as passing that zone
        // by name.
        const ZoneChoice choice = c.zone ? ZoneChoice(zone(*c.zone)) : std::nullopt;
        const auto got = parse_value(c.value, c.date, choice);
        // Both sides must agree on having a value before either is dereferenced below. ASSERT
        // leaves the test here, so a mismatch never reaches the reads of *got and *c.instant.
        ASSERT_EQ(got.has_value(), c.instant.has_value()) << c.value;
        if (!got) continue;
        EXPECT_EQ(got->instant, *c.instant) << c.value;
        // A value read in the local zone comes back with an empty choice, not with New York by
        // name, so the table's zone name is turned back into an empty one for those rows.
        const ZoneChoice expected =
            c.read_in == "America/New_York" && !c.zone ? std::nullopt : ZoneChoice(zone(c.read_in));
        EXPECT_EQ(got->zone, expected) << c.value;
    }
}

TEST(ParseDuration, ReadsSignedDurations) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> seconds;
    };
    // Each number is multiplied by its unit and added up: P1DT2H is 86'400 + 7'200 = 93'600. A T
    // does not end a number, so P1T5D reads as 15 days. Digits without a unit and a unit without
    // digits are refused, yet a bare P is zero. 106'751'991'167'300 days is the largest whole
    // number of days whose seconds fit in 64 signed bits; one more gives no value.
    const Case cases[] = {
        {"-PT15M", -900},
        {"P1W", 604'800},
        {"P1DT2H", 93'600},
        {"PT1H30M", 5'400},
        {" +pt1h30m5s ", 5'405},
        {"P", 0},
        {"PT", 0},
        {"-P", 0},
        {"P1T5D", 15 * 86'400},
        {"P106751991167300D", 106'751'991'167'300 * 86'400},
        {"P106751991167301D", std::nullopt},
        {"P99999999999999999999S", std::nullopt},
        {"PT1.5H", std::nullopt},
        {"P15", std::nullopt},
        {"PT1H30", std::nullopt},
        {"PTH", std::nullopt},
        {"1H", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"P1Y", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.seconds) << c.text;
}

// Addresses keep their letter case, while the participation status is lower-cased.
TEST(Person, ReadsOrganizersAndAttendees) {
    struct Case {
        std::string_view line;
        std::optional<Person> person;
    };
    // The mailto prefix matches in either case and may be missing. Spaces are trimmed on both
    // sides of it, and a quoted name may hold a semicolon. An empty CN counts as no name, but an
    // empty PARTSTAT stays as an empty string. The address must contain an @ and no control
    // characters, including DEL and the two-byte UTF-8 form of U+0085; otherwise there is no
    // person at all.
    const Case cases[] = {
        {"ATTENDEE;CN=Jane Doe;PARTSTAT=NEEDS-ACTION:mailto:jane@example.com",
         Person{"jane@example.com", "Jane Doe", "needs-action"}},
        {"ATTENDEE:MAILTO:Jane@Example.COM", Person{"Jane@Example.COM", std::nullopt, std::nullopt}},
        {"ORGANIZER;CN=\"Doe; Jane\":  mailto: jane@example.com ",
         Person{"jane@example.com", "Doe; Jane", std::nullopt}},
        {"ATTENDEE;CN=\"\";PARTSTAT=:mailto:a@b", Person{"a@b", std::nullopt, ""}},
        {"ATTENDEE;PARTSTAT=Accepted:a@b", Person{"a@b", std::nullopt, "accepted"}},
        {"ATTENDEE:mailto:no-at-sign", std::nullopt},
        {"ATTENDEE:mailto:", std::nullopt},
        {"ATTENDEE:mailto:a@b\x7f", std::nullopt},
        {"ATTENDEE:mailto:a@b\xc2\x85x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(person(prop(c.line)), c.person) << c.line;
}

TEST(Base, ReadsTheEventsOwnFields) {
    // The input mixes several edge cases: padded UID and STATUS values, escaped text, an empty
    // DESCRIPTION, two RRULEs and an attendee without an address. Each is checked below.
    const auto b = base(vevent(
        "UID: u1 "
        "\r\nDTSTART;TZID=Europe/Berlin:20250106T090000\r\nDTEND;TZID=Europe/Berlin:20250106T100000\r\n"
        "SUMMARY:Plan\\, review\\nand more \r\nLOCATION:Room 1\r\nDESCRIPTION:\r\nSTATUS: tentative \r\n"
        "RRULE:FREQ=WEEKLY\r\nRRULE:FREQ=DAILY\r\nORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
        "ATTENDEE:mailto:one@example.com\r\nATTENDEE:nobody\r\nATTENDEE;PARTSTAT=ACCEPTED:two@example."
        "com\r\n"));
    ASSERT_TRUE(b);
    const Occurrence& o = b->occurrence;
    EXPECT_EQ(o.uid, "u1");
    EXPECT_EQ(o.recurrence_id, std::nullopt);
    EXPECT_EQ(o.title, "Plan, review\nand more");
    EXPECT_EQ(o.location, "Room 1");
    // An empty DESCRIPTION gives empty notes, which still counts as a value being present.
    EXPECT_EQ(o.notes, "");
    EXPECT_EQ(o.start, berlin("20250106T090000"));
    EXPECT_EQ(o.end, berlin("20250106T100000"));
    EXPECT_FALSE(o.all_day);
    // The first RRULE decides, so the FREQ=DAILY line after it has no effect.
    EXPECT_EQ(o.repeat, Repeat::weekly);
    EXPECT_TRUE(o.recurring);
    EXPECT_EQ(o.organizer, (Person{"boss@example.com", "Boss", std::nullopt}));
    // An attendee that person() can't read is left out without losing the others, and the rest
    // keep their order in the text.
    EXPECT_EQ(o.attendees, (std::vector<Person>{{"one@example.com", std::nullopt, std::nullopt},
                                                {"two@example.com", std::nullopt, "accepted"}}));
    EXPECT_TRUE(o.tentative);
    // The start holds the wall clock reading as well as the instant and zone. The LocalTime is
    // 09:00 counted as if it were UTC, while o.start is 08:00 UTC.
    EXPECT_EQ(b->start, (ZonedTime{o.start, zone("Europe/Berlin"), LocalTime{clock("20250106T090000")}}));
    EXPECT_EQ(b->duration, 3'600);

    // An organizer without a usable address is treated as absent and doesn't stop the event from
    // being read.
    const auto plain = base(vevent("DTSTART:20250106T090000Z\r\nORGANIZER:nobody\r\nSTATUS:CONFIRMED\r\n"));
    EXPECT_EQ(plain->occurrence.organizer, std::nullopt);
    EXPECT_EQ(plain->occurrence.repeat, Repeat::none);
    EXPECT_FALSE(plain->occurrence.recurring);
    EXPECT_FALSE(plain->occurrence.tentative);
}

// With Tokyo as the local zone, nine hours ahead of UTC, a floating 09:00 becomes 00:00 UTC, which
// shows that the local zone was used.
TEST(Base, FindsTheEnd) {
    LocalZoneGuard guard("Asia/Tokyo");
    struct Case {
        const char* name;
        const char* lines;
        // Absent where the event has no readable start; base() then gives nothing and the end in
        // that row is not looked at.
        std::optional<std::int64_t> start;
        std::int64_t end;
    };
    // An end that is missing, unreadable or before the start becomes the start itself for a timed
    // event and the next midnight for an all-day one. DTEND takes precedence even when it can't be
    // read: with DTEND:soon the five-hour DURATION is ignored and the event has zero length. In
    // the overflow row the duration fits in 64 bits alone but not once the start is added, so it
    // counts as no length. An unknown TZID is read in the local zone.
    const Case cases[] = {
        {"date without end", "DTSTART;VALUE=DATE:20250101\r\n", utc("20250101"), utc("20250102")},
        {"bare date", "DTSTART:20250101\r\nDTEND:20250104\r\n", utc("20250101"), utc("20250104")},
        {"end equal to start", "DTSTART:20250101T090000Z\r\nDTEND:20250101T090000Z\r\n",
         utc("20250101T090000"), utc("20250101T090000")},
        {"end before start", "DTSTART:20250101T090000Z\r\nDTEND:20250101T080000Z\r\n", utc("20250101T090000"),
         utc("20250101T090000")},
        {"all-day end before start", "DTSTART;VALUE=DATE:20250105\r\nDTEND;VALUE=DATE:20250101\r\n",
         utc("20250105"), utc("20250106")},
        {"end in its own zone",
         "DTSTART;TZID=Europe/Berlin:20250101T090000\r\nDTEND;TZID=Europe/London:20250101T090000\r\n",
         berlin("20250101T090000"), utc("20250101T090000")},
        {"end wins over duration", "DTSTART:20250101T090000Z\r\nDURATION:PT5H\r\nDTEND:20250101T100000Z\r\n",
         utc("20250101T090000"), utc("20250101T100000")},
        {"unreadable end", "DTSTART:20250101T090000Z\r\nDTEND:soon\r\nDURATION:PT5H\r\n",
         utc("20250101T090000"), utc("20250101T090000")},
        {"duration", "DTSTART:20250101T090000Z\r\nDURATION:PT1H30M\r\n", utc("20250101T090000"),
         utc("20250101T103000")},
        {"all-day duration", "DTSTART;VALUE=DATE:20250101\r\nDURATION:P2D\r\n", utc("20250101"),
         utc("20250103")},
        // A negative duration is an end before the start.
        {"negative duration", "DTSTART:20250101T090000Z\r\nDURATION:-PT1H\r\n", utc("20250101T090000"),
         utc("20250101T090000")},
        {"all-day negative duration", "DTSTART;VALUE=DATE:20250101\r\nDURATION:-P1D\r\n", utc("20250101"),
         utc("20250102")},
        {"unreadable duration", "DTSTART:20250101T090000Z\r\nDURATION:PT1.5H\r\n", utc("20250101T090000"),
         utc("20250101T090000")},
        {"overflowing duration", "DTSTART:20250101T090000Z\r\nDURATION:P106751991167300D\r\n",
         utc("20250101T090000"), utc("20250101T090000")},
        {"floating", "DTSTART:20250101T090000\r\n", utc("20250101T000000"), utc("20250101T000000")},
        {"unknown zone", "DTSTART;TZID=Mars/Olympus:20250101T090000\r\n", utc("20250101T000000"),
         utc("20250101T000000")},
        {"no start", "DTEND:20250101T090000Z\r\n", std::nullopt, 0},
        {"unreadable start", "DTSTART:tomorrow\r\n", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto b = base(vevent(c.lines));
        ASSERT_EQ(b.has_value(), c.start.has_value()) << c.name;
        if (!b) continue;
        EXPECT_EQ(b->occurrence.start, *c.start) << c.name;
        EXPECT_EQ(b->occurrence.end, c.end) << c.name;
        // The duration follows from the corrected end, not from the DURATION text: -PT1H on a
        // timed event gives 0, and -P1D on an all-day event gives 86'400.
        EXPECT_EQ(b->duration, c.end - *c.start) << c.name;
    }
}

// Reminders are whole minutes before the event's start, whichever way the alarm states its
// trigger.
TEST(Base, ReadsReminders) {
    struct Case {
        const char* name;
        const char* alarms;
        std::vector<std::uint32_t> minutes;
    };
    // The absolute trigger is exactly one day before the start, hence 1'440. Five minutes before
    // the end is 09:55, which is after the 09:00 start, so that alarm is dropped. The limit of 28
    // days, 28 * 1'440 = 40'320 minutes, is itself allowed, and one minute more is not. An alarm
    // without an ACTION counts, an EMAIL one doesn't.
    const Case cases[] = {
        {"before the start", "ACTION:DISPLAY\r\nTRIGGER:-PT15M\r\n", {15}},
        {"after the start, from the end", "ACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT5M\r\n", {}},
        {"at the start", "TRIGGER:PT0S\r\n", {0}},
        {"absolute", "ACTION:display\r\nTRIGGER;VALUE=DATE-TIME:20250105T090000Z\r\n", {1'440}},
        {"absolute, five weeks ahead", "TRIGGER;VALUE=DATE-TIME:20241202T090000Z\r\n", {}},
        {"28 days ahead", "TRIGGER:-P28D\r\n", {40'320}},
        {"a minute more", "TRIGGER:-P28DT1M\r\n", {}},
        {"mail", "ACTION:EMAIL\r\nTRIGGER:-PT15M\r\n", {}},
        {"no trigger", "ACTION:DISPLAY\r\n", {}},
        {"unreadable", "TRIGGER:-PT15\r\n", {}},
    };
    for (const auto& c : cases) {
        // The event runs for an hour, so a trigger related to the end lands at a different time
        // from one related to the start.
        const auto lines =
            std::string("DTSTART:20250106T090000Z\r\nDTEND:20250106T100000Z\r\nBEGIN:VALARM\r\n") + c.alarms +
            "END:VALARM\r\n";
        EXPECT_EQ(base(vevent(lines))->occurrence.reminders, c.minutes) << c.name;
    }
    const auto several = base(vevent(
        "DTSTART:20250106T090000Z\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-P1D\r\nEND:VALARM\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"));
    // The list is sorted from the earliest reminder to the latest, and the two alarms at 15
    // minutes become one entry.
    EXPECT_EQ(several->occurrence.reminders, (std::vector<std::uint32_t>{1'440, 60, 15}));
}

TEST(RepeatOf, MapsRulesToTheEditorsChoices) {
    struct Case {
        std::string_view rule;
        Repeat repeat;
    };
    // A simple choice needs a known FREQ with nothing beside it but INTERVAL=1 or WKST. Case and
    // spaces don't matter, and the last of several FREQ parts wins, unlike repeated RRULE lines in
    // base(). Any other part makes the rule custom, and so does the empty part that a trailing
    // semicolon leaves.
    const Case cases[] = {
        {"FREQ=DAILY", Repeat::daily},
        {"FREQ=WEEKLY;INTERVAL=1;WKST=MO", Repeat::weekly},
        {" freq = monthly ", Repeat::monthly},
        {"FREQ=YEARLY;INTERVAL= 1 ", Repeat::yearly},
        {"FREQ=DAILY;FREQ=WEEKLY", Repeat::weekly},
        {"FREQ=WEEKLY;BYDAY=MO", Repeat::custom},
        {"FREQ=WEEKLY;", Repeat::custom},
        {"FREQ=WEEKLY;INTERVAL=2", Repeat::custom},
        {"FREQ=WEEKLY;COUNT=3", Repeat::custom},
        {"FREQ=HOURLY", Repeat::custom},
        {"INTERVAL=1", Repeat::custom},
        {"", Repeat::custom},
    };
    for (const auto& c : cases) EXPECT_EQ(repeat_of(c.rule), c.repeat) << c.rule;
}

// Reduces each occurrence to where it is now and which instance it stands for, in list order, so
// one comparison checks times, matching and sorting together.
std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>
starts_and_ids(const std::vector<Occurrence>& list) {
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> out;
    for (const auto& o : list) out.emplace_back(o.start, o.recurrence_id);
    return out;
}

// Four Mondays, 6, 13, 20 and 27 January 2025, each from 09:00 to 10:00 in Berlin, or 08:00 to
// 09:00 UTC. The overrides in the tests below must name one of these instants to replace it.
const std::string WEEKLY_SERIES = event(
    "UID:series\r\nDTSTART;TZID=Europe/Berlin:20250106T090000\r\nDTEND;TZID=Europe/Berlin:20250106T100000\r\n"
    "SUMMARY:Weekly\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n");

// The moved instance keeps its original start as its recurrence id, so it can still be traced to
// its place in the series. The count stays at four because the override replaces an instance
// rather than adding one.
TEST(Occurrences, ReplacesInstancesByTheirOverrides) {
    const auto moved = event("UID:series\r\nRECURRENCE-ID;TZID=Europe/"
                             "Berlin:20250113T090000\r\nDTSTART;TZID=Europe/Berlin:20250114T150000\r\n"
                             "DTEND;TZID=Europe/Berlin:20250114T153000\r\nSUMMARY:Moved\r\n");
    const auto list = occurrences(calendar(WEEKLY_SERIES + moved), utc("20250101"), utc("20250201"));
    ASSERT_EQ(list.size(), 4U);
    EXPECT_EQ(starts_and_ids(list), (std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>{
                                        {berlin("20250106T090000"), berlin("20250106T090000")},
                                        {berlin("20250114T150000"), berlin("20250113T090000")},
                                        {berlin("20250120T090000"), berlin("20250120T090000")},
                                        {berlin("20250127T090000"), berlin("20250127T090000")}}));
    EXPECT_EQ(list[1].title, "Moved");
    EXPECT_EQ(list[1].end, berlin("20250114T153000"));
    EXPECT_TRUE(list[1].recurring);
    // The master's choice (COUNT makes it custom), not the override's own (none).
    EXPECT_EQ(list[1].repeat, Repeat::custom);
    EXPECT_EQ(list[0].title, "Weekly");
    // The override's half hour applies to its own instance alone; the others keep the master's
    // hour.
    EXPECT_EQ(list[0].end - list[0].start, 3'600);
}

TEST(Occurrences, MovesInstancesIntoAndOutOfTheWindow) {
    // The window is the week of 13 January. One instance moves into it from the week before, the
    // instance of 13 January moves out of it.
    const auto in = event("UID:series\r\nRECURRENCE-ID;TZID=Europe/"
                          "Berlin:20250106T090000\r\nDTSTART;TZID=Europe/Berlin:20250115T090000\r\n");
    // This recurrence id is written in UTC while the series is in Berlin time. 08:00 UTC is 09:00
    // in Berlin, so the match has to be made on the instant and not on the text or zone.
    const auto out = event("UID:series\r\nRECURRENCE-ID:20250113T080000Z\r\nDTSTART:20250301T090000Z\r\n");
    // The window ends at midnight on 20 January, before that day's 09:00 instance. With the 13
    // January one moved to March, only the instance brought in from 6 January is left, so
    // overrides must be considered even when their original start is outside the window.
    const auto list =
        occurrences(calendar(WEEKLY_SERIES + in + out), berlin("20250113T000000"), berlin("20250120T000000"));
    EXPECT_EQ(starts_and_ids(list), (std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>{
                                        {berlin("20250115T090000"), berlin("20250106T090000")}}));
}

TEST(Occurrences, CancelsInstancesAndSeries) {
    const auto cancelled = event("UID:series\r\nRECURRENCE-ID;TZID=Europe/"
                                 "Berlin:20250113T090000\r\nDTSTART;TZID=Europe/Berlin:20250113T090000\r\n"
                                 "STATUS: Cancelled \r\n");
    const auto from = utc("20250101");
    const auto to = utc("20250201");
    // The cancelled instance is removed outright, and the series' own instance doesn't come back
    // in its place: 4 - 1 = 3.
    EXPECT_EQ(occurrences(calendar(WEEKLY_SERIES + cancelled), from, to).size(), 3U);

    // A cancelled master hides its series but not its overrides.
    const auto master =
        event("UID:series\r\nDTSTART:20250106T080000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\nSTATUS:CANCELLED\r\n");
    const auto kept = event("UID:series\r\nRECURRENCE-ID:20250113T080000Z\r\nDTSTART:20250113T120000Z\r\n");
    const auto list = occurrences(calendar(master + kept), from, to);
    // The 13 January override sets no STATUS itself and doesn't take on the master's cancellation.
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].start, utc("20250113T120000"));

    // Without its master an override still shows, as a custom repeat.
    const auto alone = occurrences(calendar(kept), from, to);
    ASSERT_EQ(alone.size(), 1U);
    EXPECT_EQ(alone[0].repeat, Repeat::custom);
    EXPECT_TRUE(alone[0].recurring);
    EXPECT_EQ(alone[0].recurrence_id, utc("20250113T080000"));
}

// The window includes its start and excludes its end. An event that ends exactly at the start is
// out, one of zero length at the start is in, and one that begins at the end is out. The daily
// series began a month earlier and has no end, and its instance from 08:59 to 09:01 on 1 January
// crosses the start.
TEST(Occurrences, AppliesTheWindowTest) {
    const auto text =
        calendar(event("UID:ends-at-from\r\nDTSTART:20250101T080000Z\r\nDTEND:20250101T090000Z\r\n") +
                 event("UID:zero-at-from\r\nDTSTART:20250101T090000Z\r\n") +
                 event("UID:across-from\r\nDTSTART:20250101T083000Z\r\nDTEND:20250101T093000Z\r\n") +
                 event("UID:starts-at-to\r\nDTSTART:20250101T100000Z\r\nDTEND:20250101T110000Z\r\n") +
                 event("UID:inside\r\nDTSTART:20250101T093000Z\r\nDTEND:20250101T094500Z\r\n") +
                 event("UID:inside-longer\r\nDTSTART:20250101T093000Z\r\nDTEND:20250101T095000Z\r\n") +
                 event("UID:series-from-before\r\nDTSTART:20241201T085900Z\r\nDTEND:"
                       "20241201T090100Z\r\nRRULE:FREQ=DAILY\r\n"));
    std::vector<std::string> uids;
    for (const auto& o : occurrences(text, utc("20250101T090000"), utc("20250101T100000")))
        uids.push_back(o.uid);
    // The order is by start: 08:30, 08:59, 09:00, then the two at 09:30. The text lists the series
    // last, so its position here comes from sorting.
    EXPECT_EQ(uids, (std::vector<std::string>{"across-from", "series-from-before", "zero-at-from", "inside",
                                              "inside-longer"}));

    // An empty window shows what runs across its instant, and no zero-length event.
    uids.clear();
    // With both bounds at 09:00, only events that begin before it and end after it remain. The one
    // ending at 09:00 and the zero-length one at 09:00 both drop out.
    for (const auto& o : occurrences(text, utc("20250101T090000"), utc("20250101T090000")))
        uids.push_back(o.uid);
    EXPECT_EQ(uids, (std::vector<std::string>{"across-from", "series-from-before"}));
}

// Callers may pass any 64-bit bounds. The widest window finds all 3 yearly and 2 daily instances,
// including those at the start of year 1.
TEST(Occurrences, ClampsWindowsOutsideTheCalendar) {
    const auto text = calendar(event("UID:a\r\nDTSTART:20250101T090000Z\r\nRRULE:FREQ=YEARLY;COUNT=3\r\n") +
                               event("UID:b\r\nDTSTART:00010101T000000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"));
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(occurrences(text, min, max).size(), 5U);
    // The end of a window is excluded, so one day can hold just one of the two midnight instances
    // of the daily event.
    EXPECT_EQ(occurrences(text, EARLIEST_WINDOW_START, EARLIEST_WINDOW_START + 86'400).size(), 1U);
}

// An event outside any calendar is skipped, and so is one nested in a VTODO. Text with several
// calendars is read past the first, since the kept event sits in the second.
TEST(Occurrences, OnlyCountsEventsOfTopLevelCalendars) {
    const auto text =
        event("UID:top\r\nDTSTART:20250101T090000Z\r\n") +
        calendar("BEGIN:VTODO\r\n" + event("UID:nested\r\nDTSTART:20250101T090000Z\r\n") + "END:VTODO\r\n") +
        calendar(event("UID:kept\r\nDTSTART:20250101T090000Z\r\n"));
    const auto list = occurrences(text, utc("20250101"), utc("20250102"));
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].uid, "kept");
}

// Dates are compared as midnight UTC, so the override for 2 January finds its all-day instance.
// The list becomes 1, 3 and 5 January, which puts the moved one last.
TEST(Occurrences, MatchesAllDayOverrides) {
    const auto text = calendar(event("UID:d\r\nDTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;COUNT=3\r\n") +
                               event("UID:d\r\nRECURRENCE-ID;VALUE=DATE:20250102\r\nDTSTART;VALUE=DATE:"
                                     "20250105\r\nSUMMARY:Later\r\n"));
    const auto list = occurrences(text, utc("20250101"), utc("20250110"));
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[2].title, "Later");
    EXPECT_EQ(list[2].start, utc("20250105"));
    // The override has no end of its own and gets the one-day length of an all-day event.
    EXPECT_EQ(list[2].end, utc("20250106"));
    EXPECT_TRUE(list[2].all_day);
}

// The master is the event without a RECURRENCE-ID, wherever it stands in the text. Only when there
// is none does the first override stand in.
TEST(Master, ChoosesTheEventItself) {
    const auto override_only =
        event("UID:o\r\nRECURRENCE-ID:20250113T080000Z\r\nDTSTART:20250113T120000Z\r\nSUMMARY:First\r\n") +
        event("UID:o\r\nRECURRENCE-ID:20250120T080000Z\r\nDTSTART:20250120T120000Z\r\nSUMMARY:Second\r\n");
    const auto first = master(calendar(override_only));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "First");
    EXPECT_EQ(first->recurrence_id, std::nullopt);

    const auto series = master(calendar(override_only + WEEKLY_SERIES));
    EXPECT_EQ(series->title, "Weekly");
    EXPECT_EQ(master(calendar("")), std::nullopt);
    // An event without a RECURRENCE-ID but with no readable start still counts as the chosen one;
    // the search doesn't move on to the series after it, so the result is empty.
    EXPECT_EQ(master(calendar(event("UID:x\r\nSUMMARY:No start\r\n") + WEEKLY_SERIES)), std::nullopt);
}

// Looks at the first event alone: if that has no UID, the second one's is not used. The value is
// trimmed and unescaped, and no DTSTART is needed, unlike for master().
TEST(UidOf, GivesTheFirstEventsUid) {
    EXPECT_EQ(uid_of(calendar(event("UID: a\\,b \r\n") + event("UID:c\r\n"))), "a,b");
    EXPECT_EQ(uid_of(calendar(event("SUMMARY:x\r\n") + event("UID:c\r\n"))), std::nullopt);
    EXPECT_EQ(uid_of(calendar("")), std::nullopt);
}

TEST(Span, BoundsTheStoredEvents) {
    struct Case {
        const char* name;
        std::string events;
        // Two kinds of absence: no span means no readable event, while a span without an end means
        // the events go on without a known limit.
        std::optional<Span> span;
    };
    // Builds a daily series of n one-hour events, used to test both sides of the limit on counted
    // instances.
    const auto count = [](int n) {
        return event("UID:s\r\nDTSTART:20250101T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=" +
                     std::to_string(n) + "\r\n");
    };
    // The end is worked out for up to 1'000 instances, the last starting 999 days after the first;
    // at 1'001 it is left open. A rule that can't be used, such as BYHOUR=25, also leaves it open.
    // UNTIL is inclusive, and one before the start still leaves the first instance. RDATEs and
    // overrides widen the span, and an override can move its start earlier too.
    const Case cases[] = {
        {"single", event("DTSTART:20250101T090000Z\r\nDTEND:20250101T100000Z\r\n"),
         Span{utc("20250101T090000"), utc("20250101T100000")}},
        {"forever", event("DTSTART:20250101T090000Z\r\nRRULE:FREQ=WEEKLY\r\n"),
         Span{utc("20250101T090000"), std::nullopt}},
        {"three", count(3), Span{utc("20250101T090000"), utc("20250103T100000")}},
        {"a thousand", count(1'000), Span{utc("20250101T090000"), utc("20250101T100000") + 999 * 86'400}},
        {"a thousand and one", count(1'001), Span{utc("20250101T090000"), std::nullopt}},
        {"two thousand", count(2'000), Span{utc("20250101T090000"), std::nullopt}},
        {"until", event("DTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY;UNTIL=20250105T090000Z\r\n"),
         Span{utc("20250101T090000"), utc("20250105T090000")}},
        {"until before start",
         event("DTSTART:20250101T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;UNTIL=20241201T000000Z\r\n"),
         Span{utc("20250101T090000"), utc("20250101T100000")}},
        {"refused rule", event("DTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=3;BYHOUR=25\r\n"),
         Span{utc("20250101T090000"), std::nullopt}},
        {"rdate after the series",
         event("DTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\nRDATE:20250301T090000Z\r\n"),
         Span{utc("20250101T090000"), utc("20250301T090000")}},
        {"override earlier and later",
         count(3) + event("UID:s\r\nRECURRENCE-ID:20250102T090000Z\r\nDTSTART:20241230T090000Z\r\nDTEND:"
                          "20250110T000000Z\r\n"),
         Span{utc("20241230T090000"), utc("20250110")}},
        {"unreadable events only", event("DTSTART:later\r\n"), std::nullopt},
        {"no events", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(span(calendar(c.events)), c.span) << c.name;
}

// Binary mode keeps every CRLF as stored on each platform, so the cuts fall on the file's real
// bytes. A file that can't be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cuts land inside names, values, escapes and multi-byte characters, so the readers must cope with
// any unfinished input without throwing. The local zone is fixed so that floating times give the
// same results on every machine.
TEST(Occurrences, SurvivesEveryFixtureCutAtEachByte) {
    LocalZoneGuard guard("Europe/Berlin");
    std::size_t fixtures = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(TOVIK_TEST_DATA) / "ical")) {
        if (entry.path().extension() != ".ics") continue;
        const std::string text = read_file(entry.path());
        ++fixtures;
        // Runs from the empty text to the complete file, both included. Every prefix is read again
        // by four functions, so the time grows with the square of a fixture's size; large fixtures
        // make this test slow.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            // A view into text, not a copy, so text must outlive the calls that use it.
            const std::string_view cut(text.data(), n);
            for (const auto& o : occurrences(cut, 0, 4'102'444'800))
                ASSERT_LE(o.start, o.end) << entry.path();
            (void)master(cut);
            (void)uid_of(cut);
            // A span without an end has nothing to compare, so only bounded ones are checked.
            if (const auto s = span(cut); s && s->end) {
                ASSERT_LE(s->start, *s->end) << entry.path();
            }
        }
    }
    // Without this check a folder holding no .ics files would let the test pass with nothing read.
    EXPECT_GE(fixtures, 4U);
}

} // namespace

} // namespace ical_occurrences_test
