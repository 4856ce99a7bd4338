// The writing event commands against a scripted CalDAV fake over https, for what Radicale will not do:
// an upload answered without an ETag (the server's own version read back, and a failed read-back), a
// deletion refused in the middle of a move, 507 on an upload, a server that stalls past a shortened
// time-out, and a store that fails after the server accepted the change.
#include <gtest/gtest.h>

#include "calendar/event_rules.hpp"
#include "dav_testing.hpp"
#include "event_commands_support.hpp"
#include "fake_server.hpp"

namespace event_commands_fake_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_core::ical::Repeat;
using mail_store::calendar::Calendar;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::http_reply;
using mail_sync_testing::Script;
using tovik_event_test::editor;
using tovik_event_test::multiget_reply;
using tovik_event_test::run;
using tovik_event_test::settled_events;

// The same instant as DTSTART in stored_text; NINE + 3'600 is therefore its DTEND, 10:00.
constexpr std::int64_t NINE = 1'772'442'000; // 2026-03-02 09:00 UTC

// The UID matters beyond the text: a move builds the new resource name from it. The line ends are
// CRLF, as iCalendar requires, and tests compare the stored text with this byte for byte.
std::string stored_text(std::string_view summary) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\n"
                       "UID:e1@example.test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260302T090000Z\r\n"
                       "DTEND:20260302T100000Z\r\nSUMMARY:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                       summary);
}

// Each test first writes the script of a FakeServer, then calls calendars_on with it, then issues
// one or more commands. It finally compares the requests, the stored rows and the emitted events
// as that case needs.
class EventFake : public ::testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        account_id = tovik_event_test::add_account(h, "ann@example.test", "s3cret-pass");
    }
    // The hook is set outside the fixture and would otherwise stay for the next test. Clearing it
    // here also covers a test that an ASSERT ended early.
    void TearDown() override { calendar::detail::set_client_hook(nullptr); }

    mail_sync_testing::ServerTls tls() const {
        return {p->get("TLS_DIR") + "/server.crt", p->get("TLS_DIR") + "/server.key"};
    }
    // Calendars /a/ and /b/ on `server`, and the event e1 stored in /a/ under "\"1\"".
    void calendars_on(const FakeServer& server) {
        // The port is known only once the server exists, so the calendar URLs are built here and
        // not in SetUp.
        const auto base = fmt::format("https://127.0.0.1:{}", server.port());
        const std::vector<mail_store::calendar::FoundCalendar> found = {{base + "/a/", "A", std::nullopt},
                                                                        {base + "/b/", "B", std::nullopt}};
        auto cals = h.state->store->set_calendars(account_id, found);
        ASSERT_TRUE(cals);
        // Relies on set_calendars answering in the order of the found list: /a/ first, then /b/.
        a = (*cals)[0];
        b = (*cals)[1];
        // The quotes are part of the etag. The stored value goes back unchanged as If-Match: "1".
        auto id = h.state->store->put_calendar_event(a.id, "/a/e1.ics", "\"1\"", stored_text("Ours"));
        ASSERT_TRUE(id);
        event_id = *id;
    }
    std::expected<calendar::CalendarEvent, AppError> save(calendar::EventSave event) {
        return run(h, calendar::save_event(h.app, h.state, std::move(event)));
    }
    // A missing event gives a default StoredEvent, so the caller's comparison fails instead of an
    // exception ending the test.
    mail_store::calendar::StoredEvent stored(const std::string& id) {
        return h.state->store->get_calendar_event(id).value_or(mail_store::calendar::StoredEvent{});
    }
    std::size_t events_in(const Calendar& c) { return h.state->store->calendar_etags(c.id)->size(); }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    tovik_test::Harness h;
    std::string account_id;
    Calendar a, b;
    std::string event_id;
};

// Three requests, each after the first on a newly accepted connection: a PUT answered 204 without
// an ETag, the REPORT that reads the event back with "srv", and the PUT of the second edit,
// answered with "3". The stored etag goes from "1" to "srv" to "3".
TEST_F(EventFake, AnUntaggedUploadIsReadBackSoTheNextEditCarriesIfMatch) {
    const auto servers = stored_text("Server's own");
    FakeServer server(Script()
                          .read_request()
                          .send(http_reply("204 No Content"))
                          .accept()
                          .read_request()
                          .send(multiget_reply("/a/e1.ics", "\"srv\"", servers))
                          .accept()
                          .read_request()
                          .send(http_reply("204 No Content", "ETag: \"3\"\r\n")),
                      tls());
    calendars_on(server);
    const auto first = save({event_id, a.id, editor("Mine", NINE, NINE + 3'600)});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->id, event_id);
    EXPECT_EQ(first->occurrence.title, "Server's own") << "the answer is the server's version";
    EXPECT_EQ(stored(event_id).etag, "\"srv\"");
    // As an XML reader gives it: line ends are line feeds alone.
    std::string as_read;
    // XML parsers turn CRLF into a line feed, so the text read back from the multiget reply is
    // stored without carriage returns.
    for (char c : servers)
        if (c != '\r') as_read += c;
    EXPECT_EQ(stored(event_id).ics, as_read);

    const auto second = save({event_id, a.id, editor("Mine again", NINE, NINE + 3'600)});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(stored(event_id).etag, "\"3\"");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("PUT /a/e1.ics HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find("\r\nIf-Match: \"1\"\r\n"), std::string::npos);
    EXPECT_TRUE(requests[1].starts_with("REPORT /a/ HTTP/1.1\r\n"));
    // The second edit must carry the tag from the read-back; the old "1" would no longer match the
    // server's version.
    EXPECT_NE(requests[2].find("\r\nIf-Match: \"srv\"\r\n"), std::string::npos) << requests[2];
    // The stored text now has bare line feeds, yet the upload made from it must go out with CRLF
    // throughout.
    EXPECT_TRUE(tovik_event_test::crlf_only(requests[2].substr(requests[2].find("\r\n\r\n"))));
    // Both saves emit a write. No synchronisation run is needed, since the read-back already left
    // the store equal to the server.
    const auto events = settled_events(*h.sink, 0);
    EXPECT_EQ(events.writes, 2);
    EXPECT_EQ(events.runs, 0);
}

// The upload was accepted, so the save succeeds even though the REPORT gets a 500. The sent text
// is kept, and the run that follows can fetch what the server really holds.
TEST_F(EventFake, AFailedReadBackKeepsTheSentTextWithoutTagAndStartsARun) {
    FakeServer server(Script()
                          .read_request()
                          .send(http_reply("201 Created"))
                          .accept()
                          .read_request()
                          .send(http_reply("500 Internal Server Error")),
                      tls());
    calendars_on(server);
    const auto saved = save({event_id, a.id, editor("Mine", NINE, NINE + 3'600)});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->occurrence.title, "Mine");
    const auto kept = stored(event_id);
    // The old "1" must not survive here: it belongs to the version the upload replaced.
    EXPECT_EQ(kept.etag, std::nullopt);
    EXPECT_NE(kept.ics.find("SUMMARY:Mine\r\n"), std::string::npos);
    const auto events = settled_events(*h.sink, 1);
    EXPECT_EQ(events.writes, 1);
    EXPECT_EQ(events.runs, 1);
}

// A move uploads to the target first and deletes from the source second, so a refusal in between
// leaves a copy too many instead of losing the event.
TEST_F(EventFake, ARefusedDeletionInAMoveKeepsBothCopiesAndStartsNoRun) {
    FakeServer server(Script()
                          .read_request()
                          .send(http_reply("201 Created", "ETag: \"n\"\r\n"))
                          .accept()
                          .read_request()
                          .send(http_reply("412 Precondition Failed")),
                      tls());
    calendars_on(server);
    const auto moved = save({event_id, b.id, editor("Moved", NINE, NINE + 3'600)});
    ASSERT_FALSE(moved);
    EXPECT_EQ(
        moved.error(),
        AppError(error::Kind::internal,
                 "the mail server refused: the server didn't delete the event (412 Precondition Failed)"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("PUT /b/e1example.test.ics HTTP/1.1\r\n")) << requests[0];
    // If-None-Match: * makes the upload fail rather than overwrite an event already at that name
    // in /b/.
    EXPECT_NE(requests[0].find("\r\nIf-None-Match: *\r\n"), std::string::npos);
    EXPECT_TRUE(requests[1].starts_with("DELETE /a/e1.ics HTTP/1.1\r\n"));
    EXPECT_NE(requests[1].find("\r\nIf-Match: \"1\"\r\n"), std::string::npos);
    // The local row stays in /a/ with its old text and /b/ stays empty locally, although the
    // server accepted the copy there.
    EXPECT_EQ(stored(event_id).ics, stored_text("Ours"));
    EXPECT_EQ(events_in(b), 0u);
    const auto events = settled_events(*h.sink, 0);
    EXPECT_EQ(events.writes, 0);
    EXPECT_EQ(events.runs, 0);
}

// A 507 on the upload of a new event is reported with the CHANGED_ELSEWHERE text, not as a server
// error. Nothing is stored, so /a/ still counts only e1, and a run is started.
TEST_F(EventFake, AFullServerIsAChangeMadeElsewhere) {
    FakeServer server(Script().read_request().send(http_reply("507 Insufficient Storage", "", "quota")),
                      tls());
    calendars_on(server);
    const auto saved = save({std::nullopt, a.id, editor("New", NINE, NINE + 60, Repeat::daily)});
    EXPECT_EQ(saved.error(), AppError::invalid(std::string(calendar::CHANGED_ELSEWHERE)));
    EXPECT_EQ(events_in(a), 1u);
    const auto events = settled_events(*h.sink, 1);
    EXPECT_EQ(events.writes, 0);
    EXPECT_EQ(events.runs, 1);
}

TEST_F(EventFake, AStalledServerTimesOut) {
    // The pause is ten times the 300 ms time-out set below, so the client gives up well before the
    // script ends.
    FakeServer server(Script().read_request().pause(std::chrono::milliseconds(3'000)), tls());
    calendars_on(server);
    // Has to be set before the command runs, because the hook is applied to the client that the
    // command uses.
    calendar::detail::set_client_hook([](mail_sync::dav::DavClient& c) {
        mail_sync_testing::shorten_timeout(c, std::chrono::milliseconds(300));
    });
    const auto deleted = run(h, calendar::delete_event(h.app, h.state, event_id, std::nullopt));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), AppError(error::Kind::connect, "127.0.0.1 took too long to answer."));
    EXPECT_EQ(stored(event_id).ics, stored_text("Ours"));
    const auto events = settled_events(*h.sink, 1);
    EXPECT_EQ(events.writes, 0);
    // After a time-out the client cannot know whether the deletion took effect, so the event stays
    // stored and a run settles it.
    EXPECT_EQ(events.runs, 1);
}

TEST_F(EventFake, AStoreFailureAfterAnAcceptedUploadStartsARun) {
    FakeServer server(Script().read_request().send(http_reply("201 Created", "ETag: \"n\"\r\n")), tls());
    calendars_on(server);
    // The target calendar disappears from the store while the upload is under way.
    auto state = h.state;
    const auto account = account_id;
    const auto keep = a;
    // Replacing the account's calendars with /a/ alone drops /b/ after the test has chosen it as
    // the target. The PUT still gets its 201, but the store then has no calendar to put the event
    // in. The captures are copies, as the hook is kept outside this function.
    calendar::detail::set_client_hook([state, account, keep](mail_sync::dav::DavClient&) {
        const std::vector<mail_store::calendar::FoundCalendar> only_a = {{keep.url, keep.name, keep.color}};
        EXPECT_TRUE(state->store->set_calendars(account, only_a));
    });
    const auto saved = save({std::nullopt, b.id, editor("New", NINE, NINE + 60)});
    EXPECT_EQ(saved.error(), AppError(error::Kind::storage, std::string(error::STORAGE_MESSAGE)));
    const auto events = settled_events(*h.sink, 1);
    EXPECT_EQ(events.writes, 0);
    // The server now holds an event the store lacks, so no write is announced and a run is started
    // instead.
    EXPECT_EQ(events.runs, 1);
}

} // namespace

} // namespace event_commands_fake_peers_test
