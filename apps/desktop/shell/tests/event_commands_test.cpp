// The event commands without a server: the editor's input checked and tidied (one table), the window
// rules, the order of a listing, the declined filter, the records' JSON, the reading commands over an
// in-memory store, and the arguments of the five commands bound through the dispatcher exactly as the
// interface sends them.
#include <gtest/gtest.h>

#include <limits>

#include "calendar/event_reads.hpp"
#include "calendar/event_records.hpp"
#include "calendar/event_rules.hpp"
#include "commands/dispatch.hpp"
#include "support.hpp"

namespace event_commands_test {

namespace {

using namespace tovik_mail_desktop_lib;
using calendar::CalendarEvent;
using mail_core::ical::EventInput;
using mail_core::ical::Occurrence;
using mail_core::ical::Repeat;
using mail_store::accounts::NewAccount;
using mail_store::calendar::Calendar;
using tovik_test::Harness;
namespace json = mail_core::json;

// A timed event that passes all the checks as it is, so a case that changes one field shows the
// effect of that field alone. The reminders are absent, which is not the same as an empty list.
EventInput input(std::int64_t start = 3'600, std::int64_t end = 7'200) {
    return {"Title", "Room", "Notes", false, start, end, Repeat::none, "Europe/Berlin", std::nullopt};
}

// ---- checked and tidy ----------------------------------------------------------------------------------

TEST(EventChecked, RulesInOrderAndTidiedFields) {
    // Exactly as long as a title may be. With three spaces in front it shows that the cut comes
    // before the trimming: 503 characters are cut to 500, then the three spaces go and 497 letters
    // are left. Trimming first would have kept all 500.
    const std::string letters500(500, 'a');
    // 600 characters in 1'200 bytes. The limit counts characters, so 500 of them remain, which are
    // 1'000 bytes; a limit in bytes would have left only 250.
    std::string accented600;
    for (int i = 0; i < 600; ++i) accented600 += "\xC3\xA9"; // é, two bytes
    // `check` looks at the tidied result and is called only for accepted input. Without one, the
    // case asks only whether the input is accepted.
    struct Case {
        const char* name;
        EventInput in;
        std::optional<std::string_view> error; // the message, or none when accepted
        std::function<void(const EventInput&)> check = nullptr;
    };
    // Changes a fresh copy of the default input, so no case sees what another one did.
    auto with = [](auto change) {
        EventInput in = input();
        change(in);
        return in;
    };
    // Text is repaired and never refused: control characters are dropped, with line feeds
    // surviving only inside notes, so "a\nb" becomes the title "ab". Dates, whole days and
    // reminders are refused instead. Times may run from 0 to 7'258'118'399, and that range is
    // checked before the order of start and end: -1 to -5 breaks both rules and gets the message
    // about the date.
    const Case cases[] = {
        {"600-character title", with([](auto& i) { i.title = std::string(600, 'x'); }), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.title, std::string(500, 'x')); }},
        {"characters, not bytes", with([&](auto& i) { i.title = accented600; }), std::nullopt,
         [&](const EventInput& o) { EXPECT_EQ(o.title, accented600.substr(0, 1'000)); }},
        {"three spaces then 500 letters", with([&](auto& i) { i.title = "   " + letters500; }), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.title, std::string(497, 'a')); }},
        {"line feed in a title", with([](auto& i) { i.title = "a\nb"; }), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.title, "ab"); }},
        {"notes keep line feeds only", with([](auto& i) { i.notes = " one\r\ntwo\t\x7f\xC2\x85three\n "; }),
         std::nullopt, [](const EventInput& o) { EXPECT_EQ(o.notes, "one\ntwothree"); }},
        {"location and zone cut", with([](auto& i) {
             // One character over the limit for a location and six over the limit for a zone. Both
             // are shortened without an error, and the zone's name isn't checked against a list of
             // known zones here.
             i.location = std::string(501, 'l');
             i.time_zone = std::string(70, 'z');
         }),
         std::nullopt,
         [](const EventInput& o) {
             EXPECT_EQ(o.location, std::string(500, 'l'));
             EXPECT_EQ(o.time_zone, std::string(64, 'z'));
         }},
        {"empty title", with([](auto& i) { i.title = " \t "; }), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.title, ""); }},
        {"start -1", input(-1, 10), calendar::NO_DATE},
        {"the last second", input(7'258'118'399, 7'258'118'399), std::nullopt},
        {"1 January 2200", input(7'258'118'400, 7'258'118'400), calendar::NO_DATE},
        {"end at 2200", input(0, 7'258'118'400), calendar::NO_DATE},
        {"date before order", input(-1, -5), calendar::NO_DATE},
        {"ends before it starts", input(100, 99), calendar::ENDS_BEFORE_START},
        {"equal start and end", input(100, 100), std::nullopt},
        {"all-day whole days", with([](auto& i) {
             // Midnight UTC of the second and the third day of 1970. Both times are multiples of
             // 86'400, as an all-day event needs.
             i.all_day = true;
             i.start = 86'400;
             i.end = 172'800;
         }),
         std::nullopt},
        {"all-day not whole", with([](auto& i) {
             // 3'600 to 90'000 is exactly 86'400 seconds long, but neither end is a multiple of a
             // day. The rule therefore looks at the two times and not at the length. The same
             // times pass in the next case, which isn't all-day.
             i.all_day = true;
             i.start = 3'600;
             i.end = 90'000;
         }),
         calendar::NOT_WHOLE_DAYS},
        {"timed, not whole days", input(3'600, 90'000), std::nullopt},
        {"custom becomes keep", with([](auto& i) { i.repeat = Repeat::custom; }), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.repeat, Repeat::keep); }},
        {"weekly stays", with([](auto& i) { i.repeat = Repeat::weekly; }), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.repeat, Repeat::weekly); }},
        {"reminders []", with([](auto& i) { i.reminders = std::vector<std::uint32_t>{}; }), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.reminders, std::vector<std::uint32_t>{}); }},
        {"reminders [40320]", with([](auto& i) { i.reminders = std::vector<std::uint32_t>{40'320}; }),
         std::nullopt},
        {"reminders [40321]", with([](auto& i) { i.reminders = std::vector<std::uint32_t>{40'321}; }),
         calendar::TOO_MANY_REMINDERS},
        {"five reminders", with([](auto& i) {
             // Five is the highest number of reminders. A sixth is refused with the same message
             // as a single reminder above 40'320.
             i.reminders = std::vector<std::uint32_t>{1, 2, 3, 4, 5};
         }),
         std::nullopt},
        {"six reminders", with([](auto& i) { i.reminders = std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}; }),
         calendar::TOO_MANY_REMINDERS},
        {"no reminders", input(), std::nullopt,
         [](const EventInput& o) { EXPECT_EQ(o.reminders, std::nullopt); }},
    };
    for (const auto& c : cases) {
        // Adds the case's name to each failure message, since the assertions are shared by the
        // whole table.
        SCOPED_TRACE(c.name);
        const auto got = calendar::checked(c.in);
        if (c.error) {
            // An ASSERT ends the whole test, so the cases after a wrongly accepted or wrongly
            // refused one are not tried.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), AppError::invalid(std::string(*c.error)));
        } else {
            ASSERT_TRUE(got) << got.error();
            if (c.check) c.check(*got);
        }
    }
}

// ---- the window and the order ------------------------------------------------------------------------

TEST(EventWindow, FourHundredDaysAtMostAndNeverEmpty) {
    // The extremes are here because `to - from` overflows for them. From MIN to MAX a wrapped
    // difference would be -1, and from MAX to MIN it would be 1, which looks like a valid window
    // of one second. The check must refuse both without relying on such a difference.
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t from, to;
        bool ok;
    };
    // 400 days are 400 * 86'400 = 34'560'000 seconds: that length passes and one second more
    // doesn't. Only the length counts, so windows before 1970 and one-second windows at either end
    // of the range are fine.
    const Case cases[] = {
        {0, 34'560'000, true}, {0, 34'560'001, false}, {-86'400, 0, true},   {5, 5, false},
        {10, 5, false},        {MIN, MAX, false},      {MAX - 1, MAX, true}, {MIN, MIN + 1, true},
        {MAX, MIN, false},     {-34'560'000, 0, true},
    };
    for (const auto& c : cases) {
        const auto r = calendar::check_window(c.from, c.to);
        EXPECT_EQ(r.has_value(), c.ok) << c.from << ".." << c.to;
        // Empty and reversed windows get the same message as those that are too long.
        if (!r) {
            EXPECT_EQ(r.error(), AppError::invalid("That date range is too long."));
        }
    }
}

// Fills in the three values that decide the order, plus the id by which the test recognises the
// entry.
CalendarEvent entry(std::string id, bool all_day, std::int64_t start, std::int64_t end) {
    CalendarEvent e;
    e.id = std::move(id);
    e.occurrence.all_day = all_day;
    e.occurrence.start = start;
    e.occurrence.end = end;
    return e;
}

TEST(EventOrder, AllDayFirstThenStartThenEndAndStable) {
    // Each rule has a pair that would come out wrong without it. The all-day event on the tenth
    // day starts long after every timed one and still goes before them; "short" and "long" both
    // start at 300 and differ only in their end. The three ties are equal in all three values and
    // must keep the order they have here.
    std::vector<CalendarEvent> list = {
        entry("timed-first-day", false, 100, 200), entry("long", false, 300, 900),
        entry("short", false, 300, 400),           entry("all-day-last-day", true, 86'400 * 9, 86'400 * 10),
        entry("tie-a", false, 500, 600),           entry("all-day-first", true, 0, 86'400),
        entry("tie-b", false, 500, 600),           entry("tie-c", false, 500, 600),
    };
    calendar::sort_events(list);
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"all-day-first", "all-day-last-day", "timed-first-day", "short",
                                             "long", "tie-a", "tie-b", "tie-c"}));
}

TEST(EventErrors, OnlyARefusalIsChangedElsewhere) {
    using mail_sync::error::SyncError;
    // A refusal from the server means that the stored version is outdated, so the user is told
    // about the change elsewhere. The other errors keep their ordinary meaning, because a wrong
    // password or a timeout says nothing about the event.
    EXPECT_EQ(calendar::changed_elsewhere(SyncError::Refused{"412 Precondition Failed"}),
              AppError::invalid(std::string(calendar::CHANGED_ELSEWHERE)));
    EXPECT_EQ(calendar::changed_elsewhere(SyncError::Auth{}).kind(), error::Kind::auth);
    EXPECT_EQ(calendar::changed_elsewhere(SyncError::Timeout{"dav.example.org"}),
              AppError::from(SyncError(SyncError::Timeout{"dav.example.org"})));
}

// ---- records -----------------------------------------------------------------------------------------

TEST(EventRecords, CalendarEventIsOneFlatObjectWithNullColour) {
    // The last value is the colour. Without one, the JSON must still have the key, with null, so
    // the interface can count on finding it.
    const Calendar cal{"k1", "a1", "https://dav.example.org/cal/", "Work", std::nullopt};
    Occurrence o;
    o.uid = "u1";
    o.title = "Standup";
    o.start = 10;
    o.end = 20;
    // Joins the calendar's id, account and colour to the occurrence. The URL and the name of the
    // calendar don't go into the record.
    const auto event = calendar::with_place(cal, "e1", o);
    EXPECT_EQ(event.calendar_id, "k1");
    EXPECT_EQ(event.account_id, "a1");
    const auto text = json::to_text(event);
    // Compares the start of the text, so the order of these keys is fixed by the test too. The
    // occurrence's fields stand beside the calendar's and not in an object of their own.
    EXPECT_TRUE(
        text.starts_with(R"({"id":"e1","calendarId":"k1","accountId":"a1","color":null,"uid":"u1",)"
                         R"("recurrenceId":null,"title":"Standup","location":"","notes":"","start":10,)"
                         R"("end":20,"allDay":false,"repeat":"none","recurring":false,)"))
        << text;
    EXPECT_NE(text.find(R"("reminders":[])"), std::string::npos) << text;
    const Calendar coloured{"k1", "a1", "u", "Work", "#ff0000"};
    // The same occurrence in a calendar with a colour gives a string where null was before.
    EXPECT_EQ(json::value(calendar::with_place(coloured, "e1", o))["color"], "#ff0000");
}

TEST(EventRecords, EventSaveKeysInAnyOrder) {
    // The keys come in reverse order, with an unknown one at the end that is ignored. A null id
    // reads as no id, which means a new event.
    const auto save = json::from_text<calendar::EventSave>(
        R"({"reminders":[10],"timeZone":"Europe/Berlin","repeat":"weekly","end":7200,"start":3600,)"
        R"("allDay":false,"notes":"n","location":"l","title":"t","calendarId":"k","id":null,"extra":1})");
    ASSERT_TRUE(save) << save.error().text;
    EXPECT_EQ(save->id, std::nullopt);
    EXPECT_EQ(save->calendar_id, "k");
    // The JSON is flat, but everything apart from the two ids ends up in `input`.
    EXPECT_EQ(save->input, (EventInput{"t", "l", "n", false, 3'600, 7'200, Repeat::weekly, "Europe/Berlin",
                                       std::vector<std::uint32_t>{10}}));
    // Here `reminders` is left out, which reads as nullopt and not as an empty list. "custom" is a
    // valid value at this stage; it is the later check that turns it into `keep`.
    const auto edit = json::from_text<calendar::EventSave>(
        R"({"id":"e","calendarId":"k","title":"","location":"","notes":"","allDay":true,"start":0,)"
        R"("end":86400,"repeat":"custom","timeZone":"UTC"})");
    ASSERT_TRUE(edit) << edit.error().text;
    EXPECT_EQ(edit->id, "e");
    EXPECT_EQ(edit->input.reminders, std::nullopt);
    // One fault each: no calendarId, the id given twice, a negative reminder, one of 4294967296,
    // which is one more than 32 bits can hold, an unknown repetition, a number as calendarId, and
    // an array in place of the object. The other keys are valid, so each text can fail only for
    // its own reason.
    for (
        const char* bad : {
            R"({"title":"","location":"","notes":"","allDay":true,"start":0,"end":1,"repeat":"none","timeZone":"UTC"})",
            R"({"calendarId":"k","id":"e","id":"f","title":"","location":"","notes":"","allDay":true,"start":0,"end":1,"repeat":"none","timeZone":"UTC"})",
            R"({"calendarId":"k","title":"","location":"","notes":"","allDay":true,"start":0,"end":1,"repeat":"none","timeZone":"UTC","reminders":[-5]})",
            R"({"calendarId":"k","title":"","location":"","notes":"","allDay":true,"start":0,"end":1,"repeat":"none","timeZone":"UTC","reminders":[4294967296]})",
            R"({"calendarId":"k","title":"","location":"","notes":"","allDay":true,"start":0,"end":1,"repeat":"sometimes","timeZone":"UTC"})",
            R"({"calendarId":7,"title":"","location":"","notes":"","allDay":true,"start":0,"end":1,"repeat":"none","timeZone":"UTC"})",
            R"(["k"])",
        })
        EXPECT_FALSE(json::from_text<calendar::EventSave>(bad)) << bad;
}

// ---- the reading commands over a store ----------------------------------------------------------------

std::string ics(std::string_view uid, std::string_view lines) {
    // `lines` goes in right before END:VEVENT, so each of its lines has to bring its own CR LF,
    // the last one included.
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:{}\r\n"
                       "DTSTAMP:20260101T000000Z\r\n{}END:VEVENT\r\nEND:VCALENDAR\r\n",
                       uid, lines);
}

// 2026-03-02 00:00:00 UTC, a Monday.
constexpr std::int64_t MONDAY = 1'772'409'600;

// Nothing here contacts a server: the events are put straight into the store, and the URLs serve
// only as data. Each test gets a new fixture, and with it a new harness.
struct Calendars : ::testing::Test {
    void SetUp() override {
        // The address has capitals on purpose. The invitations below spell it in other ways, and
        // the declined filter has to recognise it regardless of case. The account is stored
        // without a password, which the dispatcher test makes use of.
        auto account = h.state->store->insert_account(NewAccount{
            "Ann@Example.org", "Ann", {}, "#2450C8", {"mail.example.org", 993, {}}, {"h", 465, {}}, {}, 0});
        ASSERT_TRUE(account);
        account_id = account->id;
        const std::vector<mail_store::calendar::FoundCalendar> found = {
            {"https://dav.example.org/ann/work/", "Work", "#00ff00"},
            {"https://dav.example.org/ann/home/", "Home", {}}};
        auto cals = h.state->store->set_calendars(account_id, found);
        ASSERT_TRUE(cals);
        ASSERT_EQ(cals->size(), 2u);
        // As in the listing, Home comes before Work, although `found` names Work first.
        home = (*cals)[0];
        work = (*cals)[1];
    }
    // The etag is the same for every event, as no test here depends on it. The href has to differ
    // within a calendar, or a second put would replace the first event.
    std::string put(const Calendar& cal, std::string_view href, const std::string& text) {
        auto id = h.state->store->put_calendar_event(cal.id, href, "\"1\"", text);
        EXPECT_TRUE(id);
        // An empty id after a failure lets the test go on to its own checks, with the failure
        // already recorded.
        return id.value_or("");
    }

    Harness h;
    std::string account_id;
    Calendar home, work;
};

TEST_F(Calendars, ListCalendarsInTheStoresOrder) {
    // The command must pass on the store's order as it is, without sorting again.
    const auto listed = calendar::list_calendars(h.state);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<Calendar>{home, work}));
}

TEST_F(Calendars, ListEventsExpandsFiltersAndSorts) {
    // The rule has neither a count nor an end date, so only the window limits how many instances
    // come out.
    const auto daily =
        put(work, "/ann/work/d.ics",
            ics("daily", "DTSTART:20260302T090000Z\r\nDTEND:20260302T093000Z\r\nRRULE:FREQ=DAILY\r\n"
                         "SUMMARY:Standup\r\n"));
    // On 4 March, the last day of the window, and yet it must be listed first.
    const auto all_day = put(home, "/ann/home/a.ics",
                             ics("allday", "DTSTART;VALUE=DATE:20260304\r\nDTEND;VALUE=DATE:20260305\r\n"));
    // The account's own address declined, written in capitals. This is the only event that the
    // listing leaves out.
    const auto declined = put(work, "/ann/work/x.ics",
                              ics("declined", "DTSTART:20260302T120000Z\r\nDTEND:20260302T130000Z\r\n"
                                              "ORGANIZER:mailto:ann@example.org\r\n"
                                              "ATTENDEE;PARTSTAT=DECLINED:mailto:ANN@EXAMPLE.ORG\r\n"));
    // Somebody else declined and the account accepted, so it stays. It starts at 09:00 like the
    // daily event but ends at 09:15 and not 09:30, which puts it ahead of Monday's instance.
    const auto other_declined = put(work, "/ann/work/y.ics",
                                    ics("other", "DTSTART:20260302T090000Z\r\nDTEND:20260302T091500Z\r\n"
                                                 "ATTENDEE;PARTSTAT=DECLINED:mailto:bob@example.org\r\n"
                                                 "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"));
    // The address that declined begins with the account's own and goes on after it. Comparing only
    // the beginning would hide this event wrongly.
    const auto lookalike = put(work, "/ann/work/z.ics",
                               ics("lookalike", "DTSTART:20260302T140000Z\r\nDTEND:20260302T150000Z\r\n"
                                                "ATTENDEE;PARTSTAT=DECLINED:mailto:ann@example.org.uk\r\n"));

    // Monday to Wednesday midnight: three standups.
    const auto listed = calendar::list_events(h.state, MONDAY, MONDAY + 3 * 86'400);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::pair<std::string, std::int64_t>> got;
    // All instances of the daily event share one id, so the start is needed to tell them apart.
    for (const auto& e : *listed) got.emplace_back(e.id, e.occurrence.start);
    // After the all-day event come Monday's three: 09:00 to 09:15, 09:00 to 09:30, and 14:00. The
    // daily instances of Tuesday and Wednesday follow. The one on Thursday at 09:00 lies past the
    // end of the window.
    const std::vector<std::pair<std::string, std::int64_t>> want = {
        {all_day, MONDAY + 2 * 86'400},       {other_declined, MONDAY + 9 * 3'600},
        {daily, MONDAY + 9 * 3'600},          {lookalike, MONDAY + 14 * 3'600},
        {daily, MONDAY + 86'400 + 9 * 3'600}, {daily, MONDAY + 2 * 86'400 + 9 * 3'600},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ((*listed)[0].calendar_id, home.id);
    // Entry 0 comes from Home, which has no colour, and entry 2 from Work, so each entry takes the
    // colour of its own calendar.
    EXPECT_EQ((*listed)[0].color, std::nullopt);
    EXPECT_EQ((*listed)[2].color, "#00ff00");
    EXPECT_EQ((*listed)[2].account_id, account_id);

    // The declined invitation still opens.
    const auto opened = calendar::get_event(h.state, declined);
    // The filter belongs to the listing alone; an event asked for by its id is given even when it
    // was declined.
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->occurrence.uid, "declined");
    EXPECT_EQ(opened->calendar_id, work.id);
}

TEST_F(Calendars, ListEventsRefusesWindowsBeforeReading) {
    // An empty window, a reversed one and one that is a second too long.
    for (auto [from, to] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {10, 0}, {0, 34'560'001}})
        EXPECT_EQ(calendar::list_events(h.state, from, to).error(),
                  AppError::invalid("That date range is too long."));
    // The longest window allowed, over a store without events: the answer is an empty list and not
    // an error.
    const auto year = calendar::list_events(h.state, 0, 34'560'000);
    ASSERT_TRUE(year);
    EXPECT_TRUE(year->empty());
}

TEST_F(Calendars, GetEventErrors) {
    EXPECT_EQ(calendar::get_event(h.state, "nope").error(),
              AppError(error::Kind::not_found, "That event no longer exists."));
    // The store takes any calendar item, so a task can be found by its id. That is a different
    // error from an unknown id, because the item does exist.
    const auto todo = put(work, "/ann/work/t.ics",
                          "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    EXPECT_EQ(calendar::get_event(h.state, todo).error(),
              AppError::invalid("This calendar item isn't an event."));
    // Opened by its id, a repeating event gives its first start and its rule, not one of its
    // instances, so it has no recurrence id.
    const auto master =
        put(work, "/ann/work/m.ics",
            ics("m", "DTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\nRRULE:FREQ=DAILY\r\n"));
    const auto opened = calendar::get_event(h.state, master);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->occurrence.start, MONDAY + 9 * 3'600);
    EXPECT_EQ(opened->occurrence.recurrence_id, std::nullopt);
    EXPECT_EQ(opened->occurrence.repeat, Repeat::daily);
}

// ---- through the dispatcher ----------------------------------------------------------------------------

// The answer of the real table to `args_json`, waited for (inline or from a task).
commands::Answer dispatched(Harness& h, std::string name, std::string_view args_json) {
    // Shared with the callback, because the answer may come from a task on another thread; the
    // callback's copy keeps the latch alive for as long as it may still be called.
    auto latch = std::make_shared<tovik_test::Latch<commands::Answer>>();
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    EXPECT_TRUE(commands::dispatch({.command = std::move(name),
                                    .arguments = std::move(*args),
                                    .respond = [latch](commands::Answer a) { latch->set(std::move(a)); },
                                    .app = h.app}));
    auto answers = latch->wait();
    // A command must answer exactly once. A second answer would show up here as a longer list.
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? commands::Answer{} : answers[0];
}

// The interface's EventInput of a test, with `extra` keys spliced in front.
std::string event_json(std::string_view calendar_id, std::string_view extra = "") {
    // The doubled braces are fmt's way of writing a single one. `extra` has to end with a comma,
    // since "calendarId" follows it directly: `"id":"e1",` makes the event an edit, while the
    // default leaves the id out and makes it a new one.
    return fmt::format(R"({{"event":{{{}"calendarId":"{}","title":"Review","location":"","notes":"",)"
                       R"("allDay":false,"start":100,"end":200,"repeat":"none","timeZone":"Europe/Oslo",)"
                       R"("reminders":null}}}})",
                       extra, calendar_id);
}

TEST_F(Calendars, TheFiveCommandsThroughTheDispatcher) {
    using Kind = commands::Answer::Kind;
    // Gives the error's JSON after checking that it is one. A refusal by the binding is a kind of
    // its own and would fail here.
    const auto error_of = [](const commands::Answer& a) {
        EXPECT_EQ(a.kind, Kind::error) << a.body;
        return a.body;
    };
    // The dates are valid, so the first thing to fail is the search for the calendar "cal".
    EXPECT_EQ(error_of(dispatched(h, "save_event", event_json("cal"))),
              R"({"kind":"not_found","message":"That calendar no longer exists."})");
    // Bound and checked before anything is read: the editor's rules answer with an AppError.
    auto early = event_json(work.id);
    // Replaces the 11 characters of `"start":100`, so the rest of the JSON stays valid and only
    // the date is wrong.
    early.replace(early.find(R"("start":100)"), 11, R"("start":-1)");
    EXPECT_EQ(error_of(dispatched(h, "save_event", early)),
              R"({"kind":"invalid","message":"Choose a date for the event."})");
    // An account without a stored password gets as far as the login.
    EXPECT_EQ(
        error_of(dispatched(h, "save_event", event_json(work.id, R"("id":"e1",)"))),
        R"({"kind":"auth","message":"The password for this account is missing. Update it in Settings."})");
    // The save above named the same unknown event and got the error about the password, because it
    // needs the login first. A deletion looks for the event before that, so here the missing event
    // is what gets reported.
    EXPECT_EQ(error_of(dispatched(h, "delete_event", R"({"id":"e1","occurrence":1800})")),
              R"({"kind":"not_found","message":"That event no longer exists."})");
    EXPECT_EQ(error_of(dispatched(h, "get_event", R"({"id":"e1"})")),
              R"({"kind":"not_found","message":"That event no longer exists."})");
    // The day before 1970: negative times are valid for a window, though not for an event.
    EXPECT_EQ(dispatched(h, "list_events", R"({"from":-86400,"to":0})").body, "[]");
    // The body is compared as a whole, so it also fixes that the calendar's URL isn't sent to the
    // interface.
    const auto calendars = dispatched(h, "list_calendars", "{}");
    EXPECT_EQ(calendars.body,
              fmt::format(R"([{{"id":"{}","accountId":"{}","name":"Home","color":null}},)"
                          R"({{"id":"{}","accountId":"{}","name":"Work","color":"#00ff00"}}])",
                          home.id, account_id, work.id, account_id));

    // Refused by the binding with the shell's own text, before the command runs.
    auto negative = event_json(work.id);
    // Replaces the 16 characters of `"reminders":null`. A negative number doesn't fit the unsigned
    // type, so it fails while being read and never reaches the editor's rules.
    negative.replace(negative.find(R"("reminders":null)"), 16, R"("reminders":[-5])");
    auto no_zone = event_json(work.id);
    // The 25 characters include the comma in front, so what remains is still valid JSON and it is
    // the missing key that is refused.
    no_zone.replace(no_zone.find(R"(,"timeZone":"Europe/Oslo")"), 25, "");
    // A value out of range, a missing key, null in place of the object and a number as the id.
    for (const auto& args :
         {negative, no_zone, std::string(R"({"event":null})"), event_json(work.id, R"("id":5,)")}) {
        const auto a = dispatched(h, "save_event", args);
        EXPECT_EQ(a.kind, Kind::refusal) << args << " -> " << a.body;
        // Compares only the part that names the argument and the command, as the reason differs
        // between the four cases.
        EXPECT_NE(a.body.find("invalid argument `event` for command `save_event`"), std::string::npos)
            << a.body;
    }
    // Covers every call above: neither the errors nor the refusals nor the readings may tell the
    // interface that calendars have changed.
    EXPECT_TRUE(h.sink->events().empty()) << "nothing was written, so nothing was sent";
}

} // namespace

} // namespace event_commands_test
