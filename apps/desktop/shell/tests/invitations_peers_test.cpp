// The reply and cancellation commands against Radicale from tests/peers over https, in a fresh
// calendar of alice's per test, with messages stored straight into the store: an attendee's reply
// applied and then a second time (no request, no event), forged replies and cancellations (another
// sender, another organizer, a lower SEQUENCE) refused with the server's copy untouched, a
// cancellation from the organizer, one instance cancelled out of a series, and a cancellation of an
// event another client already deleted. Fails, not skips, without Radicale.
#include <gtest/gtest.h>

#include <chrono>

#include "dav_testing.hpp"
#include "invitations_support.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_sync/dav.hpp"

namespace invitations_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using tovik_invitation_test::Ics;
using tovik_invitation_test::ics;
namespace dav = mail_sync::dav;

// Exists only as an address in messages and events. The account and the calendar belong to the
// user in `me`.
constexpr const char* ORG = "org@example.test";
constexpr const char* BOB = "bob@example.test";

// Two clients work on one calendar: the application through the harness, and `other`, which plays
// a second device with the same login. Checks through `other` see what the server really holds,
// independently of the store.
class InvitationPeers : public ::testing::Test {
protected:
    // The order matters: the CA must be trusted before the first https request, and the collection
    // must exist on the server before its URL is put into the store.
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        ASSERT_NE(p->port("DAV_PORT"), 0) << "tests/peers/start did not start Radicale";
        trust.emplace(p->get("CA_FILE"));
        me = p->get("DAV_USER1");
        auto c = dav::DavClient::create({me, p->get("DAV_PASS1")});
        ASSERT_TRUE(c);
        other.emplace(std::move(*c));
        // The clock value gives each test a collection name of its own. The tests leave their
        // calendars on the server, and a reused name would make MKCALENDAR fail the check for 201.
        const auto suffix = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto url =
            fmt::format("https://localhost:{}/alice%40example.test/inv-{}/", p->port("DAV_PORT"), suffix);
        const auto made = send("MKCALENDAR", url, std::string());
        ASSERT_TRUE(made && made->status == 201) << url;
        account_id = tovik_invitation_test::add_account(h, me, p->get("DAV_PASS1"));
        // The calendar is put into the store directly, with no discovery and no calendar run, so a
        // test begins with an empty calendar and no change events.
        auto cals = h.state->store->set_calendars(
            account_id, std::vector<mail_store::calendar::FoundCalendar>{{url, "Work", std::nullopt}});
        ASSERT_TRUE(cals && cals->size() == 1);
        cal = (*cals)[0];
    }

    dav::Result<dav::DavReply> send(std::string method, const std::string& url,
                                    std::optional<std::string> body = std::nullopt) {
        dav::Headers headers;
        // The content type is added only for a body with text in it. The empty body of MKCALENDAR
        // thus goes out without one, as does a request with no body at all.
        if (body && !body->empty()) headers.emplace_back("Content-Type", "text/calendar; charset=utf-8");
        return mail_sync_testing::run(
            other->send(std::move(method), *dav::Url::parse(url), std::move(headers), std::move(body)));
    }
    // The store keeps an event's href as a path on the server, so it is resolved against the
    // calendar's URL to get something that can be requested.
    std::string url_of(const std::string& href) { return dav::Url::parse(cal.url)->join(href)->text(); }

    // `text` put on the server by another client and stored with the server's tag; its store id.
    std::string on_server(const std::string& text) {
        // Expects 201, not just success: e1.ics must be new, so a test can call this once. The
        // checks are EXPECT and not ASSERT because a fatal assertion can't be used in a function
        // that returns a value.
        const auto put = send("PUT", cal.url + "e1.ics", text);
        EXPECT_TRUE(put && put->status == 201);
        const auto etag = dav::header(put->headers, "ETag");
        EXPECT_TRUE(etag);
        const auto href = *dav::Url::parse(cal.url + "e1.ics");
        // Stores the server's tag with the text, since the commands send that tag in If-Match; a
        // wrong one would bring a 412 and a calendar run into each test.
        auto id =
            h.state->store->put_calendar_event(cal.id, href.path(), std::string(etag.value_or("")), text);
        EXPECT_TRUE(id);
        return id.value_or("");
    }
    std::string server_text(const mail_store::calendar::StoredEvent& event) {
        const auto got = send("GET", url_of(event.href));
        EXPECT_TRUE(got);
        // A reply other than 200 becomes text such as "status 404", so a test can check a deletion
        // with the same string comparison it uses for contents.
        return got && got->status == 200 ? got->body : std::string("status " + std::to_string(got->status));
    }
    // Records a failure if the event is missing. Tests that expect a deletion ask the store
    // directly instead.
    mail_store::calendar::StoredEvent stored(const std::string& id) {
        auto e = h.state->store->get_calendar_event(id);
        EXPECT_TRUE(e) << id;
        return e.value_or(mail_store::calendar::StoredEvent{});
    }
    // Each message gets the next number, so several can be added in one test without sharing one.
    std::string message(const std::string& from, const Ics& text) {
        return tovik_invitation_test::add_message(h, account_id, from, ics(text), ++uid);
    }
    // The user's copy of an invitation from ORG, as answering it would have stored it.
    Ics invited() { return Ics().organizer(ORG).sequence(2).attendee(";PARTSTAT=ACCEPTED:mailto:" + me); }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    std::optional<dav::DavClient> other;
    tovik_test::Harness h;
    std::string me, account_id;
    mail_store::calendar::Calendar cal;
    std::uint32_t uid = 0;
};

TEST_F(InvitationPeers, AReplyFromTheAttendeeIsAppliedOnceAndThenChangesNothing) {
    const auto id =
        on_server(ics(Ics().organizer(me).attendee(";PARTSTAT=NEEDS-ACTION:mailto:" + std::string(BOB))));
    const auto before = stored(id);
    const auto reply =
        message("Bob@Example.test",
                Ics().method("REPLY").organizer(me).attendee(";PARTSTAT=TENTATIVE:mailto:bob@example.test"));

    const auto applied = tovik_invitation_test::apply(h, reply);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_FALSE(applied->reply_pending);
    EXPECT_EQ(applied->calendar_event_id, id);
    const auto after = stored(id);
    EXPECT_NE(after.etag, before.etag);
    EXPECT_NE(after.ics.find("PARTSTAT=TENTATIVE"), std::string::npos) << after.ics;
    // Asks the server as well, since a correct store alone wouldn't show that the upload arrived.
    EXPECT_NE(server_text(after).find("PARTSTAT=TENTATIVE"), std::string::npos);
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 1);
    EXPECT_EQ(h.sink->events().back().payload["calendars"], mail_core::json::Value::array());

    const auto again = tovik_invitation_test::apply(h, reply);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *applied);
    EXPECT_EQ(stored(id), after);
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 1) << "nothing sent the second time";
}

TEST_F(InvitationPeers, ForgedRepliesAndCancellationsWriteNothing) {
    // The stored version has SEQUENCE 2 and names Bob as an attendee, so the cases below are
    // refused for who sent them or for their age, not for an unknown attendee.
    const auto id = on_server(ics(invited().attendee(";PARTSTAT=NEEDS-ACTION:mailto:" + std::string(BOB))));
    const auto before = stored(id);
    const auto on_server_before = server_text(before);

    struct Case {
        std::string from;
        Ics text;
        std::string refusal;
    };
    const std::string not_organizer = "This cancellation doesn't come from the event's organizer.";
    // The cancellations with a wrong sender or organizer carry SEQUENCE 3, above the stored 2, so
    // age can't be the reason. Sender and named organizer are varied separately, down to an empty
    // organizer. The last case has both right but SEQUENCE 1.
    const Case cases[] = {
        {"mallory@example.test",
         Ics().method("REPLY").organizer(ORG).attendee(";PARTSTAT=DECLINED:mailto:bob@example.test"),
         "This reply doesn't come from the attendee it names."},
        {"mallory@example.test", Ics().method("CANCEL").organizer(ORG).sequence(3), not_organizer},
        {"mallory@example.test", Ics().method("CANCEL").organizer("mallory@example.test").sequence(3),
         not_organizer},
        {ORG, Ics().method("CANCEL").organizer("mallory@example.test").sequence(3), not_organizer},
        {ORG, Ics().method("CANCEL").organizer("").sequence(3), not_organizer},
        {ORG, Ics().method("CANCEL").organizer(ORG).sequence(1),
         "This cancellation is older than the event in your calendar."},
    };
    for (const auto& c : cases) {
        const auto m = message(c.from, c.text);
        // A bool in spite of its name: true if the text contains CANCEL, which picks the command
        // to run. The REPLY case goes to apply.
        const auto method = c.text.text().find("CANCEL") != std::string::npos;
        const auto r = method ? tovik_invitation_test::cancel(h, m) : tovik_invitation_test::apply(h, m);
        ASSERT_FALSE(r) << c.from << "\n" << c.text.text();
        EXPECT_EQ(r.error(), AppError::invalid(c.refusal));
    }
    EXPECT_EQ(stored(id), before);
    EXPECT_EQ(server_text(before), on_server_before);
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 0);

    // The organizer's own cancellation, in another letter case, of the same version.
    const auto real =
        message("ORG@Example.test", Ics().method("cancel").organizer("Org@Example.Test").sequence(2));
    // Succeeds with SEQUENCE 2, equal to the stored one, so only a lower number counts as older.
    // It also shows that the failed attempts before it left the event in a state that can still be
    // cancelled.
    const auto removed = tovik_invitation_test::cancel(h, real);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->calendar_event_id, std::nullopt);
    EXPECT_FALSE(h.state->store->get_calendar_event(id));
    EXPECT_EQ(server_text(before), "status 404");
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 1);
}

TEST_F(InvitationPeers, ACancelledInstanceIsExcludedAndTheSeriesStays) {
    // Four weekly instances: 2, 9, 16 and 23 March 2026.
    const auto id = on_server(ics(invited().extra("RRULE:FREQ=WEEKLY;COUNT=4\r\n")));
    const auto before = stored(id);
    // The second Monday, 2026-03-09 09:00 UTC.
    const auto m = message(
        ORG, Ics().method("CANCEL").organizer(ORG).sequence(2).extra("RECURRENCE-ID:20260309T090000Z\r\n"));
    const auto r = tovik_invitation_test::cancel(h, m);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->calendar_event_id, id);
    const auto after = stored(id);
    EXPECT_NE(after.etag, before.etag);
    EXPECT_NE(server_text(after).find("EXDATE"), std::string::npos) << server_text(after);
    // The window runs from 25 February to 12 April 2026, wide enough for all four instances.
    // Expanding the stored text leaves 4 - 1 = 3, and none may start at 1773046800, which is
    // 2026-03-09 09:00 UTC.
    const auto left = mail_core::ical::occurrences(after.ics, 1'772'000'000, 1'776'000'000);
    ASSERT_EQ(left.size(), 3u);
    for (const auto& o : left) EXPECT_NE(o.start, 1'773'046'800);
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 1);
}

// The store still has the event and its old tag when the cancellation arrives. That the server no
// longer has it counts as success, since the result the user wants is already there; otherwise the
// stale copy could not be removed this way.
TEST_F(InvitationPeers, AnEventAlreadyDeletedOnTheServerIsRemovedFromTheStore) {
    const auto id = on_server(ics(invited()));
    const auto gone = send("DELETE", url_of(stored(id).href));
    ASSERT_TRUE(gone && gone->status / 100 == 2);
    const auto r =
        tovik_invitation_test::cancel(h, message(ORG, Ics().method("CANCEL").organizer(ORG).sequence(5)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->calendar_event_id, std::nullopt);
    EXPECT_FALSE(h.state->store->get_calendar_event(id));
}

TEST_F(InvitationPeers, AnsweringFilesTheEventAndQueuesTheReply) {
    // Checks the premise of the test: if the server announced scheduling, the application would
    // leave the reply to it and the outbox checks below would fail for that reason.
    const auto options = send("OPTIONS", cal.url);
    ASSERT_TRUE(options);
    const auto dav_header = dav::header(options->headers, "DAV");
    ASSERT_TRUE(dav_header) << "Radicale names its DAV classes";
    EXPECT_EQ(std::string(*dav_header).find("auto-schedule"), std::string::npos) << *dav_header;

    const auto m = message(ORG, Ics().method("REQUEST").organizer(ORG).attendee(
                                    ";PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + me));
    const auto accepted = tovik_invitation_test::answer(h, m, mail_core::ical::Answer::accepted, true);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->saved_status, "accepted");
    ASSERT_TRUE(accepted->calendar_event_id);
    const auto filed = stored(*accepted->calendar_event_id);
    EXPECT_TRUE(filed.etag);
    EXPECT_NE(server_text(filed).find("PARTSTAT=ACCEPTED"), std::string::npos);
    auto outbox = h.state->store->list_outbox().value();
    // Queued only, in the store's outbox; nothing is sent in this test.
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].subject, "Accepted: Planning");
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 1);

    // Declining without telling anyone removes the filed copy and queues nothing.
    const auto declined = tovik_invitation_test::answer(h, m, mail_core::ical::Answer::declined, false);
    ASSERT_TRUE(declined) << declined.error();
    EXPECT_EQ(declined->calendar_event_id, std::nullopt);
    EXPECT_EQ(declined->saved_status, std::nullopt);
    // The decline deletes the resource that accepting had created, on the server as well as in the
    // store.
    EXPECT_EQ(server_text(filed), "status 404");
    EXPECT_EQ(h.state->store->list_outbox()->size(), 1u);

    // Declining again, with nothing stored: nothing written, the reply queued.
    const auto again = tovik_invitation_test::answer(h, m, mail_core::ical::Answer::declined, true);
    ASSERT_TRUE(again) << again.error();
    outbox = h.state->store->list_outbox().value();
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(h.state->store->calendar_etags(cal.id)->size(), 0u);
    // One event for each of the three answers, including the last, which changed nothing in the
    // calendar but did queue a reply.
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 3);
}

} // namespace

} // namespace invitations_peers_test
