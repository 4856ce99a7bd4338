// The writing event commands against Radicale from tests/peers over https, in two fresh calendars of
// alice's per test: a new event, an edit in place, an edit that keeps a custom repetition, a move
// between the calendars, one instance and then the whole event deleted, an edit after another client
// changed the event (412), a deletion of an event already gone (404), a wrong password (401), and a
// stored text with bare line feeds. Each write's "mail://calendar-changed" is counted. Fails, not
// skips, without Radicale.
#include <gtest/gtest.h>

#include "calendar/event_reads.hpp"
#include "calendar/event_rules.hpp"
#include "dav_testing.hpp"
#include "event_commands_support.hpp"
#include "mail_sync/dav.hpp"

namespace event_commands_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using calendar::EventSave;
using mail_core::ical::Repeat;
using mail_store::calendar::Calendar;
using tovik_event_test::editor;
using tovik_event_test::run;
using tovik_event_test::settled_events;
namespace dav = mail_sync::dav;

// 2026-03-02 09:00 UTC, a Monday.
constexpr std::int64_t NINE = 1'772'442'000;
// Seconds in a day. NINE + DAY is therefore 2026-03-03 09:00 UTC, the time that the EXDATE checks
// below spell as 20260303T090000Z.
constexpr std::int64_t DAY = 86'400;

// Holds both sides of a conflict: `h` runs the desktop's commands over its own store, while
// `other` talks to the same server directly. What `other` changes doesn't reach the store by
// itself, and that gap is what the 412 and 404 tests rely on.
class EventPeers : public ::testing::Test {
protected:
    // A failed ASSERT here also keeps the test's body from running, so the tests may use `p`,
    // `home` and `work` without checking them.
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        ASSERT_NE(p->port("DAV_PORT"), 0) << "tests/peers/start did not start Radicale";
        // The test CA has to be in place before the first https request, which is the MKCALENDAR
        // in make_calendar.
        trust.emplace(p->get("CA_FILE"));
        auto c = dav::DavClient::create({p->get("DAV_USER1"), p->get("DAV_PASS1")});
        ASSERT_TRUE(c);
        other.emplace(std::move(*c));
        // The clock's tick count makes the names differ from test to test. Nothing deletes the
        // calendars afterwards, and a MKCALENDAR on a name already in use would not answer 201.
        const auto suffix = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto work_url = make_calendar("work-" + suffix);
        const auto home_url = make_calendar("home-" + suffix);
        account_id = tovik_event_test::add_account(h, p->get("DAV_USER1"), p->get("DAV_PASS1"));
        const std::vector<mail_store::calendar::FoundCalendar> found = {{work_url, "Work", std::nullopt},
                                                                        {home_url, "Home", "#00aa00"}};
        auto cals = h.state->store->set_calendars(account_id, found);
        ASSERT_TRUE(cals);
        ASSERT_EQ(cals->size(), 2u);
        // The indexes follow the store's order and not that of `found`: Work was passed first, yet
        // Home comes back first.
        home = (*cals)[0];
        work = (*cals)[1];
    }

    // Makes the calendar on the server only; SetUp tells the store about it later through
    // set_calendars. The trailing slash of the URL matters, because a relative href joined to it
    // must land inside the calendar and not beside it.
    std::string make_calendar(const std::string& name) {
        const auto url =
            fmt::format("https://localhost:{}/alice%40example.test/{}/", p->port("DAV_PORT"), name);
        const auto r = server(other->send("MKCALENDAR", *dav::Url::parse(url), {}, std::string()));
        // An ASSERT can't be used in a function that returns a value, so a failure is recorded
        // here and the URL is returned all the same.
        EXPECT_TRUE(r && r->status == 201) << url;
        return url;
    }

    // Another client's request to the event at `href`.
    dav::Result<dav::DavReply> server(asio::awaitable<dav::Result<dav::DavReply>> task) {
        return mail_sync_testing::run(std::move(task));
    }
    // The href is resolved against Work. A test that wants an event in Home has to join it to
    // home.url itself, as the move test does.
    dav::Result<dav::DavReply> other_request(std::string method, const std::string& href,
                                             std::optional<std::string> body = std::nullopt) {
        const auto url = dav::Url::parse(work.url)->join(href);
        dav::Headers headers;
        // A request without a body, such as GET or DELETE, carries no Content-Type.
        if (body) headers.emplace_back("Content-Type", "text/calendar; charset=utf-8");
        return server(other->send(std::move(method), *url, std::move(headers), std::move(body)));
    }

    // Blocks until the command has ended, so the next line of a test may already look at the store
    // and the server. An event without an id is a new one; with an id it is an edit, or a move
    // when the calendar differs from the stored one.
    std::expected<calendar::CalendarEvent, AppError> save(EventSave event) {
        return run(h, calendar::save_event(h.app, h.state, std::move(event)));
    }
    // Without `occurrence` the whole event goes. With it, only the instance that starts at that
    // time is taken out, and the event stays.
    std::expected<void, AppError> remove(std::string id,
                                         std::optional<std::int64_t> occurrence = std::nullopt) {
        return run(h, calendar::delete_event(h.app, h.state, std::move(id), occurrence));
    }
    // A missing event fails the test but gives an empty record, so the caller's comparisons go on
    // without reading an absent value.
    mail_store::calendar::StoredEvent stored(const std::string& id) {
        auto e = h.state->store->get_calendar_event(id);
        EXPECT_TRUE(e) << id;
        return e.value_or(mail_store::calendar::StoredEvent{});
    }

    const mail_sync_testing::Peers* p = nullptr;
    // Declared before `other` and `h`, so it is destroyed after both of them.
    std::optional<mail_sync_testing::TrustTestCa> trust;
    std::optional<dav::DavClient> other;
    tovik_test::Harness h;
    std::string account_id;
    Calendar home, work;
};

TEST_F(EventPeers, NewEditAndCustomRepeatKeepTheStoredRule) {
    // The title is given with a space in front and a line feed behind, to show that the command
    // tidies the input before it writes: "Planning" comes back.
    auto created = save({std::nullopt, work.id, editor(" Planning\n", NINE, NINE + 3'600, Repeat::weekly)});
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->calendar_id, work.id);
    EXPECT_EQ(created->account_id, account_id);
    EXPECT_EQ(created->occurrence.title, "Planning");
    EXPECT_EQ(created->occurrence.repeat, Repeat::weekly);
    const auto first = stored(created->id);
    ASSERT_TRUE(first.etag) << "Radicale answers a PUT with an ETag";
    const auto on_server = other_request("GET", first.href);
    ASSERT_TRUE(on_server && on_server->status == 200);
    EXPECT_EQ(on_server->headers.empty(), false);

    // Moves the event from 09:00 to 10:00 and sends `custom`, which stands for a repetition the
    // editor can't express. It must not replace the weekly rule already stored.
    auto edit = editor("Planning (moved)", NINE + 3'600, NINE + 7'200, Repeat::custom);
    edit.reminders = std::vector<std::uint32_t>{15};
    auto edited = save({created->id, work.id, edit});
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->id, created->id);
    EXPECT_EQ(edited->occurrence.title, "Planning (moved)");
    EXPECT_EQ(edited->occurrence.repeat, Repeat::weekly) << "custom keeps the stored rule";
    EXPECT_EQ(edited->occurrence.reminders, std::vector<std::uint32_t>{15});
    const auto second = stored(created->id);
    // The same href with a new etag shows that the edit overwrote the resource in place and that
    // the store took over the new version.
    EXPECT_EQ(second.href, first.href);
    EXPECT_NE(second.etag, first.etag);
    EXPECT_NE(second.ics.find("RRULE:FREQ=WEEKLY"), std::string::npos) << second.ics;

    // The window runs from Monday 08:00 to Tuesday 09:00 of the next week. The weekly event, now
    // at 10:00, falls into it on 2 and 9 March, hence two entries with the second at NINE + 7 *
    // DAY + 3'600.
    const auto listed = calendar::list_events(h.state, NINE - 3'600, NINE + 8 * DAY);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[1].occurrence.start, NINE + 7 * DAY + 3'600);

    const auto events = settled_events(*h.sink, 0);
    EXPECT_EQ(events.writes, 2);
    EXPECT_EQ(events.runs, 0) << "a successful write starts no run";
}

TEST_F(EventPeers, MoveCopiesFirstThenRemovesTheOriginal) {
    auto created = save({std::nullopt, work.id, editor("Dentist", NINE, NINE + 1'800)});
    ASSERT_TRUE(created) << created.error();
    const auto original = stored(created->id);

    // The same event saved with another calendar's id is a move. The copy gets a new id in the
    // store but keeps its uid, so it is still the same event to other clients.
    auto moved = save({created->id, home.id, editor("Dentist", NINE, NINE + 1'800)});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_NE(moved->id, created->id);
    EXPECT_EQ(moved->calendar_id, home.id);
    EXPECT_EQ(moved->color, "#00aa00");
    EXPECT_EQ(moved->occurrence.uid, created->occurrence.uid);
    EXPECT_EQ(h.state->store->get_calendar_event(created->id).error(),
              mail_store::StoreError(mail_store::error::NotFound{"event"}));
    const auto copy = stored(moved->id);
    EXPECT_EQ(copy.calendar_id, home.id);
    EXPECT_TRUE(copy.etag);
    // The server must agree with the store: the original is gone from Work and the copy can be
    // fetched from Home.
    EXPECT_EQ(other_request("GET", original.href)->status, 404);
    EXPECT_EQ(
        server(other->send("GET", *dav::Url::parse(home.url)->join(copy.href), {}, std::nullopt))->status,
        200);
    // One write for the creation and one for the move, although the move changes two calendars.
    EXPECT_EQ(settled_events(*h.sink, 0).writes, 2);
}

TEST_F(EventPeers, DeleteOneInstanceThenTheWholeEvent) {
    auto created = save({std::nullopt, work.id, editor("Standup", NINE, NINE + 900, Repeat::daily)});
    ASSERT_TRUE(created) << created.error();
    // The instance is named by its start, here the second one, on 3 March at 09:00.
    ASSERT_TRUE(remove(created->id, NINE + DAY));
    const auto shortened = stored(created->id);
    EXPECT_NE(shortened.ics.find("EXDATE:20260303T090000Z"), std::string::npos) << shortened.ics;
    // The daily rule gives starts at NINE and one, two and three days later. The last one begins
    // just as the window ends and isn't listed, and the second was deleted, so two remain.
    const auto listed = calendar::list_events(h.state, NINE, NINE + 3 * DAY);
    ASSERT_TRUE(listed);
    std::vector<std::int64_t> starts;
    for (const auto& e : *listed) {
        EXPECT_EQ(e.id, created->id);
        starts.push_back(e.occurrence.start);
    }
    EXPECT_EQ(starts, (std::vector<std::int64_t>{NINE, NINE + 2 * DAY}));

    ASSERT_TRUE(remove(created->id));
    EXPECT_EQ(other_request("GET", shortened.href)->status, 404);
    // Now the store has no such event either, so this is an error, unlike an event that is missing
    // only on the server.
    const auto again = remove(created->id);
    EXPECT_EQ(again.error(), AppError(error::Kind::not_found, "That event no longer exists."));
    const auto events = settled_events(*h.sink, 0);
    // The creation, the deleted instance and the deleted event are one write each; the failed last
    // deletion adds none.
    EXPECT_EQ(events.writes, 3);
    EXPECT_EQ(events.runs, 0);
}

TEST_F(EventPeers, AnEditAfterAnotherClientsChangeIsRefusedAndChangesNothing) {
    auto created = save({std::nullopt, work.id, editor("Review", NINE, NINE + 3'600)});
    ASSERT_TRUE(created) << created.error();
    const auto before = stored(created->id);
    auto theirs = before.ics;
    // Both texts have 14 characters, so only the title changes. The search has to succeed, since
    // replace throws when given npos.
    theirs.replace(theirs.find("SUMMARY:Review"), 14, "SUMMARY:Theirs");
    // After this the server holds a newer version than the one whose etag is in the store.
    const auto put = other_request("PUT", before.href, theirs);
    ASSERT_TRUE(put && put->status / 100 == 2);

    const auto refused = save({created->id, work.id, editor("Mine", NINE, NINE + 3'600)});
    EXPECT_EQ(refused.error(), AppError::invalid(std::string(calendar::CHANGED_ELSEWHERE)));
    EXPECT_EQ(stored(created->id), before) << "the store keeps the old version";
    // A deletion based on the outdated version is refused with the same message as the edit, and
    // their text stays on the server.
    const auto deleted = remove(created->id);
    EXPECT_EQ(deleted.error(), AppError::invalid(std::string(calendar::CHANGED_ELSEWHERE)));
    EXPECT_NE(other_request("GET", before.href)->body.find("SUMMARY:Theirs"), std::string::npos);
    const auto events = settled_events(*h.sink, 2);
    EXPECT_EQ(events.writes, 1) << "only the first save succeeded";
    EXPECT_EQ(events.runs, 2) << "each refusal starts one run";
}

TEST_F(EventPeers, DeletingAnEventAlreadyGoneSucceeds) {
    auto created = save({std::nullopt, work.id, editor("Gone", NINE, NINE + 60)});
    ASSERT_TRUE(created) << created.error();
    // Removes the event behind the store's back. The store still has its row, so the command below
    // gets as far as the server before it learns that the event is gone.
    ASSERT_EQ(other_request("DELETE", stored(created->id).href)->status / 100, 2);
    ASSERT_TRUE(remove(created->id));
    // The local row must go as well, or the event would stay in the listing with nothing behind
    // it.
    EXPECT_FALSE(h.state->store->get_calendar_event(created->id));
    const auto events = settled_events(*h.sink, 0);
    EXPECT_EQ(events.writes, 2);
    EXPECT_EQ(events.runs, 0);
}

TEST_F(EventPeers, AWrongPasswordIsTheLoginErrorAndStartsARun) {
    auto created = save({std::nullopt, work.id, editor("Locked", NINE, NINE + 60)});
    ASSERT_TRUE(created) << created.error();
    const auto before = stored(created->id);
    // Changed only after the first save, which needed the right password to create the event. The
    // next command has to pick up the new value.
    ASSERT_TRUE(h.state->secrets->set(credentials::password_key(account_id), "wrong-pass"));
    const auto refused = save({created->id, work.id, editor("Unlocked", NINE, NINE + 60)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              AppError::from(mail_sync::error::SyncError(mail_sync::error::SyncError::Auth{})));
    EXPECT_EQ(refused.error().kind(), error::Kind::auth);
    EXPECT_EQ(stored(created->id), before);
    const auto events = settled_events(*h.sink, 1);
    EXPECT_EQ(events.writes, 1);
    EXPECT_EQ(events.runs, 1);
}

TEST_F(EventPeers, BareLineFeedsComeOutAsCrLf) {
    auto created = save({std::nullopt, work.id, editor("Lines", NINE, NINE + 600, Repeat::daily)});
    ASSERT_TRUE(created) << created.error();
    // The text as an XML reader gives Radicale's CR LF: line feeds alone.
    auto first = stored(created->id);
    // Each write below starts from a stored text without carriage returns, because an edit, a
    // deleted instance and a move each have to restore them.
    std::string bare;
    for (char c : first.ics)
        if (c != '\r') bare += c;
    // Href and etag stay as they were, so the server still accepts the next write as based on its
    // current version; only the stored text differs.
    ASSERT_TRUE(h.state->store->put_calendar_event(work.id, first.href, first.etag, bare));

    // `keep` leaves the daily rule alone. The deletion of the second instance further down needs
    // it.
    auto edited = save({created->id, work.id, editor("Lines edited", NINE, NINE + 600, Repeat::keep)});
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_TRUE(tovik_event_test::crlf_only(stored(created->id).ics));

    // The edit stored proper line ends again, so they have to be stripped once more before the
    // deletion is tried.
    auto again = stored(created->id);
    bare.clear();
    for (char c : again.ics)
        if (c != '\r') bare += c;
    ASSERT_TRUE(h.state->store->put_calendar_event(work.id, again.href, again.etag, bare));
    ASSERT_TRUE(remove(created->id, NINE + DAY));
    const auto skipped = stored(created->id);
    EXPECT_TRUE(tovik_event_test::crlf_only(skipped.ics));
    // The added EXDATE line needs the CR LF too, not only the lines that were there before.
    EXPECT_NE(skipped.ics.find("EXDATE:20260303T090000Z\r\n"), std::string::npos) << skipped.ics;

    bare.clear();
    for (char c : skipped.ics)
        if (c != '\r') bare += c;
    ASSERT_TRUE(h.state->store->put_calendar_event(work.id, skipped.href, skipped.etag, bare));
    // The move must carry over the deleted instance along with the rule, or 3 March would reappear
    // in the copy.
    auto moved = save({created->id, home.id, editor("Lines moved", NINE, NINE + 600, Repeat::keep)});
    ASSERT_TRUE(moved) << moved.error();
    const auto copy = stored(moved->id);
    EXPECT_TRUE(tovik_event_test::crlf_only(copy.ics));
    EXPECT_NE(copy.ics.find("EXDATE:20260303T090000Z\r\n"), std::string::npos) << copy.ics;
}

} // namespace

} // namespace event_commands_peers_test
