// Calendars and calendar objects: replacing an account's calendars (ids and events kept or dropped),
// list order, storing objects under their href, the window query's bounds, forgetting objects the
// server no longer lists, and the JSON the interface receives.
#include "mail_store/calendar.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "../src/detail/event_span.hpp"
#include "store_support.hpp"

namespace store_calendar_test {

namespace {

using namespace store_testing;
using namespace mail_store::calendar;
using mail_store::Store;
namespace error = mail_store::error;
namespace json = mail_core::json;

// Exercises the store's calendars and the objects filed in them: account, then calendar, then
// object, each needing the one before it. Replacing an account's calendars matches them by URL,
// and storing an object matches by href within its calendar; a match keeps the id, and whatever
// hangs on that id survives. A raw handle on the same file counts rows and sets time spans
// directly, so the window query can be tested with small round numbers. The last tests need no
// database and check the JSON, the new event UIDs and the span taken from a text.
const std::string EVENT = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a@example.com\r\n"
                          "DTSTART:20240101T100000Z\r\nDTEND:20240101T110000Z\r\nSUMMARY:Standup\r\n"
                          "END:VEVENT\r\nEND:VCALENDAR\r\n";
// A well-formed calendar object with no VEVENT in it. It is stored like any other, but its span is
// the epoch alone, which several tests below rely on.
const std::string TODO_ONLY = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t@example.com\r\n"
                              "SUMMARY:Taxes\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";

// The fields are declared in the order they must be initialised, with the store opening the file
// before the raw handle does. One account is inserted up front, because calendars cannot be stored
// for an account that does not exist.
class Calendars : public ::testing::Test {
protected:
    Calendars() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {
        account_ = must(store_.insert_account(sample_account("ann@example.com"))).id;
    }

    // The result is in list order, by name, and not in the order given, so tests that index into
    // it depend on the names they chose.
    std::vector<Calendar> set(const std::string& account, std::vector<FoundCalendar> found) {
        return must(store_.set_calendars(account, found));
    }
    std::vector<std::string> names(const std::vector<Calendar>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name);
        return out;
    }
    // The stored span of an object, written behind the store's back for the window tests.
    void set_span(const std::string& id, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
        // An absent bound is written as NULL, which the window query takes as open on that side.
        // Both branches are wrapped in Param because the conditional operator needs one common
        // type.
        db_.must_run("UPDATE calendar_events SET starts_at = ?2, ends_at = ?3 WHERE id = ?1",
                     {id, start ? Param{*start} : Param{nullptr}, end ? Param{*end} : Param{nullptr}});
    }

    TempDir dir_;
    fs::path path_;
    Store store_;
    RawDb db_;
    std::string account_;
};

TEST_F(Calendars, AKnownUrlKeepsItsIdAndEventsAndTakesTheNewNameAndColour) {
    const auto first = set(account_, {{"https://dav/ann/work/", "Work", "#ff0000"}});
    ASSERT_EQ(first.size(), 1U);
    const auto event = must(store_.put_calendar_event(first[0].id, "/ann/work/1.ics", "\"e1\"", EVENT));

    // The known URL comes back with another name and without a colour. The missing colour replaces
    // the old one and does not leave it standing.
    const auto second = set(account_, {{"https://dav/ann/work/", "Office", std::nullopt},
                                       {"https://dav/ann/home/", "Home", "#00f"}});
    ASSERT_EQ(second.size(), 2U);
    // The renamed calendar is at index 1 although it was given first, since Home sorts before
    // Office.
    EXPECT_EQ(second[1], (Calendar{first[0].id, account_, "https://dav/ann/work/", "Office", std::nullopt}));
    EXPECT_EQ(second[0].name, "Home");
    EXPECT_EQ(must(store_.get_calendar_event(event)).calendar_id, first[0].id);
}

TEST_F(Calendars, AUrlNoLongerFoundGoesWithItsEventsAndOtherAccountsStay) {
    const auto other = must(store_.insert_account(sample_account("bob@example.com"))).id;
    const auto kept = set(other, {{"https://dav/bob/", "Bob's", std::nullopt}});
    const auto mine =
        set(account_, {{"https://dav/a/", "A", std::nullopt}, {"https://dav/b/", "B", std::nullopt}});
    // The names A and B put the calendars in that order, so mine[0] is the one whose URL is
    // missing from the next replacement.
    must(store_.put_calendar_event(mine[0].id, "/a/1.ics", std::nullopt, EVENT));
    must(store_.put_calendar_event(mine[1].id, "/b/1.ics", std::nullopt, EVENT));
    must(store_.put_calendar_event(kept[0].id, "/bob/1.ics", std::nullopt, EVENT));

    EXPECT_EQ(names(set(account_, {{"https://dav/b/", "B", std::nullopt}})), std::vector<std::string>{"B"});
    EXPECT_EQ(db_.count("calendar_events WHERE calendar_id = ?1", {mine[0].id}), 0);
    EXPECT_EQ(error_of(store_.get_calendar(mine[0].id)), mail_store::StoreError(error::NotFound{"calendar"}));

    // An empty list is taken at its word and removes the account's last calendar with its event.
    // The one event left is Bob's.
    EXPECT_TRUE(set(account_, {}).empty());
    EXPECT_EQ(db_.count("calendar_events"), 1);
    EXPECT_EQ(must(store_.list_calendars()), kept);
}

TEST_F(Calendars, ListsAreByAccountThenByNameIgnoringCase) {
    // Sorting by bytes would put Banana first, since capitals come before small letters.
    const auto list =
        set(account_,
            {{"u1", "cherry", std::nullopt}, {"u2", "Banana", std::nullopt}, {"u3", "apple", std::nullopt}});
    EXPECT_EQ(names(list), (std::vector<std::string>{"apple", "Banana", "cherry"}));
    // One URL twice: the later entry's name stays.
    EXPECT_EQ(names(set(account_, {{"u1", "first", std::nullopt}, {"u1", "second", std::nullopt}})),
              std::vector<std::string>{"second"});
}

TEST_F(Calendars, AFailedReplacementLeavesNothingOfItself) {
    set(account_, {{"u1", "One", std::nullopt}});
    // No account has this id, so the database refuses the row. The one calendar counted afterwards
    // is the one stored before.
    const auto r = store_.set_calendars("nobody", std::vector<FoundCalendar>{{"u9", "Nine", std::nullopt}});
    EXPECT_TRUE(fails_with<error::Sqlite>(r));
    EXPECT_EQ(db_.count("calendars"), 1);
}

TEST_F(Calendars, StoringUnderTheSameHrefReplacesTheObjectAndKeepsItsId) {
    const auto cal = set(account_, {{"u", "C", std::nullopt}})[0].id;
    const auto id = must(store_.put_calendar_event(cal, "/c/1.ics", "\"v1\"", EVENT));
    // The second version comes without an etag, and the old "v1" must not survive it, or the new
    // text would be paired with the tag of another version.
    const auto again = must(store_.put_calendar_event(cal, "/c/1.ics", std::nullopt, TODO_ONLY));
    EXPECT_EQ(again, id);
    EXPECT_EQ(db_.count("calendar_events"), 1);
    EXPECT_EQ(must(store_.get_calendar_event(id)),
              (StoredEvent{id, cal, "/c/1.ics", std::nullopt, TODO_ONLY}));
    // The span is worked out again from the new text. Had the old one been kept, this would still
    // be the start of the event in 2024 and not 0.
    EXPECT_EQ(db_.integer("SELECT starts_at FROM calendar_events"), 0);

    const auto tags = must(store_.calendar_etags(cal));
    EXPECT_EQ(tags.size(), 1U);
    EXPECT_EQ(tags.at("/c/1.ics"), std::nullopt);
    EXPECT_TRUE(
        fails_with<error::Sqlite>(store_.put_calendar_event("nowhere", "/x.ics", std::nullopt, EVENT)));
}

// The arrival time is set when an object is first stored and then left alone. The bound of the
// query is inclusive: asking since 100 finds the object that arrived at 100, asking since 150 only
// the one from 200. An object stored without a time keeps NULL and is in neither answer.
TEST_F(Calendars, AnObjectArrivesOnceAndALaterVersionKeepsItsArrival) {
    const auto cal = set(account_, {{"u", "C", std::nullopt}})[0].id;
    const auto early = must(store_.put_calendar_event(cal, "/c/early.ics", "\"v1\"", EVENT, 100));
    const auto late = must(store_.put_calendar_event(cal, "/c/late.ics", "\"v1\"", EVENT, 200));
    const auto unknown = must(store_.put_calendar_event(cal, "/c/unknown.ics", "\"v1\"", EVENT));
    EXPECT_EQ(must(store_.calendar_events_arrived_since(150)), (std::unordered_set<std::string>{late}));
    EXPECT_EQ(must(store_.calendar_events_arrived_since(100)),
              (std::unordered_set<std::string>{early, late}));
    // A new version of a known object is no arrival, whatever time it comes with.
    EXPECT_EQ(must(store_.put_calendar_event(cal, "/c/early.ics", "\"v2\"", EVENT, 300)), early);
    EXPECT_EQ(must(store_.calendar_events_arrived_since(150)), (std::unordered_set<std::string>{late}));
    EXPECT_EQ(db_.text("SELECT arrived_at FROM calendar_events WHERE id = ?1", {unknown}), std::nullopt);
}

// An object matches when it starts before the window's end and ends at or after the window's
// start, with a missing bound always fulfilled. The span 100 to 200 is therefore found by the
// window 200 to 300, since 100 < 300 and 200 >= 200, but not by 0 to 100, since 100 < 100 is
// false. The object without an event spans 0 to 0 and so matches 0 to 100, but neither -1000 to 0
// nor any window that starts at 1 or later.
TEST_F(Calendars, TheWindowFindsObjectsWhoseSpanOverlapsIt) {
    const auto cal = set(account_, {{"u", "C", std::nullopt}})[0].id;
    const auto bounded = must(store_.put_calendar_event(cal, "/1", std::nullopt, EVENT));
    const auto open_end = must(store_.put_calendar_event(cal, "/2", std::nullopt, EVENT));
    const auto no_start = must(store_.put_calendar_event(cal, "/3", std::nullopt, EVENT));
    const auto no_event = must(store_.put_calendar_event(cal, "/4", std::nullopt, TODO_ONLY));
    set_span(bounded, 100, 200);
    set_span(open_end, 500, std::nullopt);
    set_span(no_start, std::nullopt, 50);

    struct Case {
        std::int64_t from;
        std::int64_t to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {200, 300, {bounded}},          // the end equals the window's start
        {0, 100, {no_start, no_event}}, // the start equals the window's end; the epoch-only object
        {101, 199, {bounded}},          // inside
        {501, 502, {open_end}},         // an open end reaches every later window
        {-1000, 0, {no_start}},         // an open start reaches every earlier window
        {1, 1'000'000, {bounded, open_end, no_start}},
        {300, 200, {}}, // a window backwards matches nothing here
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& e : must(store_.calendar_events_between(c.from, c.to))) got.push_back(e.id);
        // Both sides are sorted because the ids are made by the store and the test asks nothing
        // about the order of the results.
        std::sort(got.begin(), got.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.from << ".." << c.to;
    }
    // The object without an event is still there for the other reads.
    EXPECT_EQ(must(store_.calendar_events_of_account(account_)).size(), 4U);
    EXPECT_EQ(must(store_.get_calendar_event(no_event)).ics, TODO_ONLY);
}

// The URL "u1" is used by both accounts and the href "/1" by all three calendars, so neither may
// be treated as unique across the database.
TEST_F(Calendars, ObjectsOfAnAccountAndDeletion) {
    const auto other = must(store_.insert_account(sample_account("bob@example.com"))).id;
    const auto mine = set(account_, {{"u1", "A", std::nullopt}, {"u2", "B", std::nullopt}});
    const auto theirs = set(other, {{"u1", "Theirs", std::nullopt}});
    const auto a = must(store_.put_calendar_event(mine[0].id, "/1", std::nullopt, EVENT));
    const auto b = must(store_.put_calendar_event(mine[1].id, "/1", std::nullopt, EVENT));
    must(store_.put_calendar_event(theirs[0].id, "/1", std::nullopt, EVENT));

    auto listed = must(store_.calendar_events_of_account(account_));
    ASSERT_EQ(listed.size(), 2U);
    // Either order is accepted, as the listing of an account's objects is not tested for one.
    EXPECT_TRUE((listed[0].id == a && listed[1].id == b) || (listed[0].id == b && listed[1].id == a));

    // Deleting is repeatable: a second call for the same id and a call for an id that never
    // existed both succeed, while reading the deleted object is an error.
    must(store_.delete_calendar_event(a));
    must(store_.delete_calendar_event(a));
    must(store_.delete_calendar_event("never stored"));
    EXPECT_EQ(error_of(store_.get_calendar_event(a)), mail_store::StoreError(error::NotFound{"event"}));
    EXPECT_EQ(must(store_.calendar_events_of_account(account_)).size(), 1U);
}

TEST_F(Calendars, ForgettingKeepsExactlyTheListedHrefs) {
    const auto cal = set(account_, {{"u", "C", std::nullopt}})[0].id;
    for (const char* href : {"/1.ics", "/2.ics", "/3.ics"})
        must(store_.put_calendar_event(cal, href, "\"t\"", EVENT));

    const std::vector<std::string> all{"/1.ics", "/2.ics", "/3.ics"};
    // The count returned is that of the objects removed, so a complete list gives 0.
    EXPECT_EQ(must(store_.forget_calendar_events_not_on_server(cal, all)), 0U);
    // Byte-equal only: another case or a trailing slash is another href.
    const std::vector<std::string> some{"/1.ICS", "/2.ics", "/3.ics/"};
    EXPECT_EQ(must(store_.forget_calendar_events_not_on_server(cal, some)), 2U);
    EXPECT_EQ(must(store_.calendar_etags(cal)).count("/2.ics"), 1U);
    // An empty list means the server has nothing left, so the last object goes too. It is not a
    // request to do nothing.
    EXPECT_EQ(must(store_.forget_calendar_events_not_on_server(cal, {})), 1U);
    EXPECT_TRUE(must(store_.calendar_etags(cal)).empty());
}

// The URL is part of the record but is left out of the JSON for the interface. A missing colour is
// written as null, so the key is there in both cases.
TEST(CalendarRecords, JsonHasNoUrlAndANullColour) {
    const Calendar c{"c1", "a1", "https://dav/secret/", "Work", std::nullopt};
    EXPECT_EQ(json::to_text(c), R"({"id":"c1","accountId":"a1","name":"Work","color":null})");
    EXPECT_EQ(json::to_text(Calendar{"c1", "a1", "u", "W", "#fff"}),
              R"({"id":"c1","accountId":"a1","name":"W","color":"#fff"})");
}

TEST(CalendarRecords, NewEventUidsAreFreshIdsWithTheSuffix) {
    const auto a = must(new_event_uid());
    const auto b = must(new_event_uid());
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 32U + EVENT_UID_SUFFIX.size());
    EXPECT_EQ(a.substr(32), EVENT_UID_SUFFIX);
    // The first character that is not a lower-case hex digit stands at index 32, so the id part is
    // hex throughout and the suffix begins with something else.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), 32U);
}

TEST(EventSpan, ATextWithoutAnEventSpansTheEpochAlone) {
    using mail_store::detail::event_span;
    using mail_store::detail::EventSpan;
    // Text with no event in it, empty or unreadable, is no error but gives the span 0 to 0, so
    // such an object can be stored and still stays out of windows after the epoch.
    EXPECT_EQ(event_span(TODO_ONLY), (EventSpan{0, 0}));
    EXPECT_EQ(event_span(""), (EventSpan{0, 0}));
    EXPECT_EQ(event_span("not a calendar at all"), (EventSpan{0, 0}));
}

} // namespace

} // namespace store_calendar_test
