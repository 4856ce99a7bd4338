// The reply and cancellation commands against a scripted CalDAV fake over https, for what Radicale
// will not do: the exact requests (If-Match with the stored tag, Schedule-Reply "F"), an upload of a
// reply or an answer without an ETag (the server's version read back; a failed read-back keeps the
// sent copy untagged and starts a calendar run), 412 on the PUT and on the DELETE (the calendar
// brought up to the server's version and the write tried once more; refused again, the user is told
// the event changed elsewhere and nothing is mailed), the organizer's update of an accepted meeting,
// and a server that announces its own scheduling in a 405 reply to OPTIONS.
#include <gtest/gtest.h>

#include "dav_testing.hpp"
#include "event_commands_support.hpp"
#include "fake_server.hpp"
#include "invitations/writes.hpp"
#include "invitations_support.hpp"

namespace invitations_fake_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_sync_testing::FakeServer;
using mail_sync_testing::http_reply;
using mail_sync_testing::Script;
using tovik_event_test::multiget_reply;
using tovik_invitation_test::Ics;
using tovik_invitation_test::ics;

// The address of the account that SetUp adds, so it decides the user's role in an event:
// organized_by_me names it as the organizer, invited as the attendee who has accepted.
constexpr const char* ME = "ann@example.test";
constexpr const char* ORG = "org@example.test";

// Matches a complete line with the CRLF on both sides, so a tag is not found inside a longer
// value, nor If-Match inside If-None-Match. The request line has no CRLF before it and can't
// match, which is why the tests check that one with starts_with. Body lines do match, and the
// EXDATE check depends on it. The comparison is case-sensitive.
bool has_line(const std::string& request, std::string_view line) {
    return request.find(fmt::format("\r\n{}\r\n", line)) != std::string::npos;
}

// The listing of the calendar /a/: the collection, then each (href, etag).
std::string listing(const std::vector<std::pair<std::string, std::string>>& members) {
    // The collection's own entry has a collection resourcetype and no tag, while each member below
    // has a tag and an empty resourcetype; that is what tells the events from the calendar itself.
    std::vector<std::string> responses{
        "<d:response><d:href>/a/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"};
    // Both values go into the XML unescaped, so a caller must not pass an href or tag containing
    // "&" or "<". The double quotes that belong to a tag are harmless in element text.
    for (const auto& [href, etag] : members)
        responses.push_back(fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}"
                                        "</d:getetag><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK"
                                        "</d:status></d:propstat></d:response>",
                                        href, etag));
    return http_reply("207 Multi-Status", "", mail_sync_testing::multistatus(responses));
}

// A 412 refusal, then the calendar run the command starts (the listing naming `href` under the new
// tag, the fetch of the server's `text`), then the second attempt's reply `second`.
Script refused_then(const std::string& href, const std::string& text, std::string second,
                    std::vector<std::pair<std::string, std::string>> others = {}) {
    // The tag "2" has to differ from the "1" that stored_on files, or the run would see no change
    // to fetch, and it has to equal the tag in the REPORT answer scripted below.
    others.emplace_back(href, "\"2\"");
    // The script is strictly ordered, with an accept() for a new connection before each exchange
    // after the first. It holds four in all: the refused write, the run's PROPFIND, its REPORT,
    // and the retried write. The tests that use it therefore expect exactly four requests.
    return Script()
        .read_request()
        .send(http_reply("412 Precondition Failed", "", "changed elsewhere"))
        .accept()
        .read_request()
        .send(listing(others))
        .accept()
        .read_request()
        .send(multiget_reply(href, "\"2\"", text))
        .accept()
        .read_request()
        .send(std::move(second));
}

// Holds one account in a test harness and one stored event. A test builds its FakeServer first,
// then calls stored_on, which needs the port, then adds a message and runs the command. Stored
// state, the server's recorded requests, the outbox and the event sink are compared afterwards.
class InvitationFake : public ::testing::Test {
protected:
    // The peers data is needed here for its certificates, not for a running CalDAV server. The
    // fatal assertion leaves SetUp early, and GoogleTest then skips the test body, so nothing
    // dereferences a null `p`.
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        account_id = tovik_invitation_test::add_account(h, ME, "s3cret-pass");
    }
    // The certificate comes from the same peers data as the CA file that SetUp trusts. The fake is
    // reached over https, so without that pairing the handshake would fail before any scripted
    // exchange.
    mail_sync_testing::ServerTls tls() const {
        return {p->get("TLS_DIR") + "/server.crt", p->get("TLS_DIR") + "/server.key"};
    }
    // The calendar /a/ on `server` holding `text` at /a/e1.ics under "\"1\"".
    void stored_on(const FakeServer& server, const std::string& text) {
        // The calendar URL contains the server's port, so the server must exist already. Only the
        // store is written here: the fake sees no request, and the recorded requests still start
        // with the command's own.
        auto cals = h.state->store->set_calendars(
            account_id, std::vector<mail_store::calendar::FoundCalendar>{
                            {fmt::format("https://127.0.0.1:{}/a/", server.port()), "A", std::nullopt}});
        // A fatal assertion in a helper returns from the helper only, and the calling test carries
        // on with event_id unset or left from an earlier call. The first failure reported is then
        // the one to look at.
        ASSERT_TRUE(cals && cals->size() == 1);
        auto id = h.state->store->put_calendar_event((*cals)[0].id, "/a/e1.ics", "\"1\"", text);
        ASSERT_TRUE(id);
        event_id = *id;
        // A snapshot for tests that claim nothing changed. It is read back from the store rather
        // than built by hand, so comparing it with stored() covers the whole record.
        before = *h.state->store->get_calendar_event(event_id);
    }
    // Reads the event again on each call, so a check sees the state after the command. If the
    // event is gone the result is an empty record, which fails the comparison instead of
    // dereferencing a missing value.
    mail_store::calendar::StoredEvent stored() {
        return h.state->store->get_calendar_event(event_id).value_or(mail_store::calendar::StoredEvent{});
    }
    // Bob accepts a meeting the user organizes. The sender is the attendee named in the reply, as
    // the command demands, and the UID is left at the Ics default, as in organized_by_me, so the
    // reply finds the stored event.
    std::string reply_message() {
        return tovik_invitation_test::add_message(
            h, account_id, "bob@example.test",
            ics(Ics().method("REPLY").organizer(ME).attendee(";PARTSTAT=ACCEPTED:mailto:bob@example.test")));
    }
    // Bob starts at NEEDS-ACTION, so a later PARTSTAT=ACCEPTED in the store or in a request can
    // only come from applying the reply or from the server's text.
    std::string organized_by_me() {
        return ics(Ics().organizer(ME).attendee(";PARTSTAT=NEEDS-ACTION:mailto:bob@example.test"));
    }
    std::string invited() {
        return ics(Ics().organizer(ORG).attendee(";PARTSTAT=ACCEPTED:mailto:ann@example.test"));
    }

    const mail_sync_testing::Peers* p = nullptr;
    // Declared before the harness and therefore destroyed after it, so the test CA stays trusted
    // for as long as the harness exists.
    std::optional<mail_sync_testing::TrustTestCa> trust;
    tovik_test::Harness h;
    std::string account_id, event_id;
    mail_store::calendar::StoredEvent before;
};

// Requests for an event that is already stored, from someone who may not change it, to a server that
// would take every write. Each is refused before any request is sent or any reply queued, whatever
// the answer, and the message view says why.
TEST_F(InvitationFake, AForgedInvitationChangesNothingAndMailsNothing) {
    // `stored` is the calendar's copy, `request` the invitation that arrives and `sender` the
    // address the mail comes from. The sender is kept apart from the organizer in the text because
    // the two can disagree, as in the second case.
    struct Case {
        const char* name;
        Ics stored;
        Ics request;
        std::string sender;
        std::string_view refusal;
    };
    const auto mine = ";PARTSTAT=ACCEPTED:mailto:ann@example.test";
    const auto theirs = ";PARTSTAT=NEEDS-ACTION:mailto:bob@example.test";
    // The first four requests carry SEQUENCE 5, so being outdated can't be what refuses them. The
    // last has the right organizer and sender but SEQUENCE 2 against a stored 3, so only its age
    // is left as the reason. The fourth stored event has no organizer and still counts as the
    // user's own.
    const Case cases[] = {
        {"another organizer", Ics().organizer(ORG).sequence(1).attendee(mine),
         Ics().method("REQUEST").organizer("evil@example.test").sequence(5).attendee(mine),
         "evil@example.test", invitations::INVITATION_NOT_FROM_ORGANIZER},
        {"the organizer named, another sender", Ics().organizer(ORG).sequence(1).attendee(mine),
         Ics().method("REQUEST").organizer(ORG).sequence(5).attendee(mine), "evil@example.test",
         invitations::INVITATION_NOT_FROM_ORGANIZER},
        {"an event the user organizes", Ics().organizer(ME).attendee(theirs),
         Ics().method("REQUEST").organizer(ME).sequence(5).attendee(theirs), "evil@example.test",
         invitations::YOUR_OWN_EVENT},
        {"the user's own event without an organizer", Ics().organizer(""),
         Ics().method("REQUEST").organizer("evil@example.test").sequence(5).attendee(mine),
         "evil@example.test", invitations::YOUR_OWN_EVENT},
        {"an older version from the organizer", Ics().organizer(ORG).sequence(3).attendee(mine),
         Ics().method("REQUEST").organizer(ORG).sequence(2).attendee(mine), ORG, invitations::OUTDATED},
    };
    const auto ok = http_reply("200 OK", "DAV: 1, 2, calendar-access\r\n");
    const auto saved = http_reply("204 No Content", "ETag: \"2\"\r\n");
    std::uint32_t n = 0;
    // The harness is shared by all the cases while the server is new for each. Outbox and event
    // sink therefore accumulate, and something queued by one case would also fail the checks of
    // the cases after it.
    for (const auto& c : cases) {
        // OPTIONS and PUT for an acceptance, OPTIONS and DELETE for a refusal.
        FakeServer server(Script()
                              .read_request()
                              .send(ok)
                              .accept()
                              .read_request()
                              .send(saved)
                              .accept()
                              .read_request()
                              .send(ok)
                              .accept()
                              .read_request()
                              .send(saved),
                          tls());
        // Files the case's event again under the new server's port and renews `before` and
        // event_id, so the comparison below is with this case's own starting state.
        stored_on(server, ics(c.stored));
        // The counter gives each message a number of its own, 1 to 5, since all of them go into
        // the same account.
        const auto m = tovik_invitation_test::add_message(h, account_id, c.sender, ics(c.request), ++n);
        // Both answers are tried because they would write differently, a PUT or a DELETE. The last
        // argument asks for the organizer to be told, so the empty outbox below means something.
        for (const auto a : {mail_core::ical::Answer::accepted, mail_core::ical::Answer::declined}) {
            const auto r = tovik_invitation_test::answer(h, m, a, true);
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), AppError::invalid(std::string(c.refusal))) << c.name;
        }
        EXPECT_EQ(stored(), before) << c.name;
        // Not even the OPTIONS that precedes an answer with a mailed reply may go out: the refusal
        // has to be decided from the stored event and the message alone.
        EXPECT_TRUE(server.requests().empty()) << c.name;
        EXPECT_TRUE(h.state->store->list_outbox()->empty()) << c.name;
        EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 0) << c.name;
        // The view gets the same text and sender as the command, and its refusal must be the same
        // wording, so the user reads the same reason before trying as after.
        const auto seen =
            invitations::view(h.state, *h.state->store->get_account(account_id), ics(c.request), c.sender);
        ASSERT_TRUE(seen && *seen) << c.name;
        EXPECT_EQ((*seen)->refusal, std::string(c.refusal)) << c.name;
    }
}

// Without a tag the next conditional write would have nothing to send in If-Match, so the PUT's
// bare 204 has to be followed by a REPORT that fetches the server's tag and text.
TEST_F(InvitationFake, AnUntaggedReplyUploadIsReadBack) {
    // X-SRV=1 is a marker that the uploaded text never contains. Finding it in the store proves
    // that the read-back was stored and not the copy that was sent.
    const auto servers =
        ics(Ics().organizer(ME).attendee(";PARTSTAT=ACCEPTED;X-SRV=1:mailto:bob@example.test"));
    FakeServer server(Script()
                          .read_request()
                          .send(http_reply("204 No Content"))
                          .accept()
                          .read_request()
                          .send(multiget_reply("/a/e1.ics", "\"srv\"", servers)),
                      tls());
    stored_on(server, organized_by_me());
    const auto r = tovik_invitation_test::apply(h, reply_message());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(stored().etag, "\"srv\"");
    EXPECT_NE(stored().ics.find("X-SRV=1"), std::string::npos) << "the server's own text is kept";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("PUT /a/e1.ics HTTP/1.1\r\n"));
    EXPECT_TRUE(has_line(requests[0], "If-Match: \"1\"")) << requests[0];
    // Schedule-Reply "F" asks a scheduling server not to send a scheduling message of its own
    // because of this write.
    EXPECT_TRUE(has_line(requests[0], "Schedule-Reply: F")) << requests[0];
    EXPECT_NE(requests[0].find("PARTSTAT=ACCEPTED:mailto:bob@example.test"), std::string::npos);
    EXPECT_TRUE(requests[1].starts_with("REPORT /a/ HTTP/1.1\r\n"));
    // The write and its read-back together count as one change for listeners, not two.
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 1);
}

// An answer filed in the calendar as a new resource whose upload is answered without an ETag, and
// what the server then gives the read-back.
struct UntaggedAnswer {
    // Also used as the generated test's name, so it must be unique in the list and hold only
    // letters, digits or underscores.
    const char* name;
    // A complete raw HTTP reply, which lets one case answer the REPORT with an error status in
    // place of a multistatus body.
    std::string read_back;
    std::optional<std::string> etag; // the stored tag
    bool servers_text;               // the server's text stored, else the sent copy
    int runs;                        // the calendar runs started
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const UntaggedAnswer& c, std::ostream* out) {
    *out << c.name;
}

// InvitationFake already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UntaggedAnswerFake : public InvitationFake, public ::testing::WithParamInterface<UntaggedAnswer> {};

// The stored event has another UID, so the invitation matches nothing and the answer is filed as a
// new resource: a PUT under If-None-Match: *, which the server must refuse if the name is taken.
// The REPORT then decides which text and tag are kept.
TEST_P(UntaggedAnswerFake, IsReadBack) {
    const auto& c = GetParam();
    FakeServer server(
        Script().read_request().send(http_reply("201 Created")).accept().read_request().send(c.read_back),
        tls());
    stored_on(server, ics(Ics().uid("other@example.test")));
    const auto m =
        tovik_invitation_test::add_message(h, account_id, ORG, ics(Ics().method("REQUEST").organizer(ORG)));
    // With the last argument false nobody is to be mailed, and no OPTIONS is sent. That is why the
    // script starts directly with the reply to the PUT.
    const auto r = tovik_invitation_test::answer(h, m, mail_core::ical::Answer::accepted, false);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->calendar_event_id);
    // Looked up by the id the command returned; event_id still points at the unrelated event from
    // stored_on.
    const auto kept = h.state->store->get_calendar_event(*r->calendar_event_id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->etag, c.etag);
    // Comparing the two booleans checks both directions: the marker must be there when the
    // server's text is expected and absent when the sent copy is.
    EXPECT_EQ(kept->ics.find("X-SRV=1") != std::string::npos, c.servers_text) << kept->ics;
    EXPECT_NE(kept->ics.find("PARTSTAT=ACCEPTED"), std::string::npos) << kept->ics;
    // Writes and runs are counted apart: there is one write in each case, and a run only where the
    // stored copy was left without a tag.
    const auto events = tovik_event_test::settled_events(*h.sink, c.runs);
    EXPECT_EQ(events.writes, 1);
    EXPECT_EQ(events.runs, c.runs);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("PUT /a/meet-1example.test.ics HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(has_line(requests[0], "If-None-Match: *"));
    EXPECT_TRUE(has_line(requests[0], "Schedule-Reply: F"));
    EXPECT_TRUE(requests[1].starts_with("REPORT /a/ HTTP/1.1\r\n"));
}

// The server's own copy of the answer filed at /a/meet-1example.test.ics, under `etag`.
std::string servers_answer(std::string_view etag) {
    return multiget_reply(
        "/a/meet-1example.test.ics", etag,
        ics(Ics().organizer(ORG).attendee(";PARTSTAT=ACCEPTED;X-SRV=1:mailto:ann@example.test")));
}

// A run follows from a missing tag, not from a missing text. The second case stores the server's
// text but gets no tag, so it still expects one run; the third has neither and keeps what was
// sent.
INSTANTIATE_TEST_SUITE_P(
    Answers, UntaggedAnswerFake,
    ::testing::Values(
        UntaggedAnswer{"TheServersVersionIsKept", servers_answer("\"srv\""), "\"srv\"", true, 0},
        UntaggedAnswer{"AnUntaggedReadBackStartsARun", servers_answer(""), std::nullopt, true, 1},
        UntaggedAnswer{"AFailedReadBackKeepsTheSentCopyAndStartsARun",
                       http_reply("500 Internal Server Error"), std::nullopt, false, 1}),
    [](const ::testing::TestParamInfo<UntaggedAnswer>& c) { return std::string(c.param.name); });

// The event was changed on the server since the last run (the summary is new there): the reply is
// applied again to the server's version, under its tag.
TEST_F(InvitationFake, AReplyRefusedAsStaleIsAppliedToTheServersVersion) {
    // The title "Moved" exists only on the server, and Bob is still at NEEDS-ACTION there. The
    // final text must have both the new title and ACCEPTED, which neither the old stored copy nor
    // the server's copy alone would give.
    const auto servers =
        ics(Ics().organizer(ME).title("Moved").attendee(";PARTSTAT=NEEDS-ACTION:mailto:bob@example.test"));
    FakeServer server(refused_then("/a/e1.ics", servers, http_reply("204 No Content", "ETag: \"3\"\r\n")),
                      tls());
    stored_on(server, organized_by_me());
    const auto r = tovik_invitation_test::apply(h, reply_message());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->reply_pending);
    // The tags trace the path: "1" was refused, "2" came with the run and was sent in the second
    // If-Match, "3" is what that write returned.
    EXPECT_EQ(stored().etag, "\"3\"");
    EXPECT_NE(stored().ics.find("SUMMARY:Moved"), std::string::npos) << stored().ics;
    EXPECT_NE(stored().ics.find("PARTSTAT=ACCEPTED:mailto:bob@example.test"), std::string::npos);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[1].starts_with("PROPFIND /a/ HTTP/1.1\r\n")) << requests[1];
    EXPECT_TRUE(requests[2].starts_with("REPORT /a/ HTTP/1.1\r\n")) << requests[2];
    EXPECT_TRUE(requests[3].starts_with("PUT /a/e1.ics HTTP/1.1\r\n"));
    EXPECT_TRUE(has_line(requests[3], "If-Match: \"2\"")) << requests[3];
    EXPECT_NE(requests[3].find("SUMMARY:Moved"), std::string::npos);
}

// The second 412 ends the attempt. Four requests and no more show that the command doesn't keep on
// retrying against a server that goes on refusing.
TEST_F(InvitationFake, AReplyRefusedTwiceSaysTheEventChangedElsewhere) {
    const auto servers =
        ics(Ics().organizer(ME).title("Moved").attendee(";PARTSTAT=NEEDS-ACTION:mailto:bob@example.test"));
    FakeServer server(refused_then("/a/e1.ics", servers, http_reply("412 Precondition Failed")), tls());
    stored_on(server, organized_by_me());
    const auto r = tovik_invitation_test::apply(h, reply_message());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid(std::string(invitations::CHANGED_ELSEWHERE)));
    // The failed command still leaves its mark: the run replaced tag "1" and the old title, so a
    // later try starts from the server's current version.
    EXPECT_EQ(stored().etag, "\"2\"") << "the server's version is kept";
    EXPECT_NE(stored().ics.find("SUMMARY:Moved"), std::string::npos) << stored().ics;
    EXPECT_EQ(server.requests().size(), 4u);
    // One change event is expected although the command returns an error, because the stored copy
    // did change.
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 1);
}

// The same path as for a refused reply, but with DELETE. The event must stay in the store, since
// the server still holds it in a version the user has not seen.
TEST_F(InvitationFake, ADeletionRefusedTwiceKeepsTheServersVersion) {
    const auto servers =
        ics(Ics().organizer(ORG).title("Moved").attendee(";PARTSTAT=ACCEPTED:mailto:ann@example.test"));
    FakeServer server(refused_then("/a/e1.ics", servers, http_reply("412 Precondition Failed")), tls());
    stored_on(server, invited());
    const auto m =
        tovik_invitation_test::add_message(h, account_id, ORG, ics(Ics().method("CANCEL").organizer(ORG)));
    const auto r = tovik_invitation_test::cancel(h, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid(std::string(invitations::CHANGED_ELSEWHERE)));
    EXPECT_NE(stored().ics.find("SUMMARY:Moved"), std::string::npos) << stored().ics;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Requests 0 and 3 are the two DELETEs, 1 and 2 the run between them. The tag moves from "1"
    // to "2", so the retry is conditional on the version just fetched and isn't a forced delete.
    for (const auto i : {0u, 3u}) {
        EXPECT_TRUE(requests[i].starts_with("DELETE /a/e1.ics HTTP/1.1\r\n"));
        EXPECT_TRUE(has_line(requests[i], i == 0 ? "If-Match: \"1\"" : "If-Match: \"2\""));
        EXPECT_TRUE(has_line(requests[i], "Schedule-Reply: F"));
    }
}

// The organizer's new time for a meeting the user accepted: answered again, the new version is filed
// over the stored one.
TEST_F(InvitationFake, AcceptingTheOrganizersUpdateFilesTheNewTime) {
    FakeServer server(Script().read_request().send(http_reply("204 No Content", "ETag: \"2\"\r\n")), tls());
    stored_on(server, invited());
    // SEQUENCE 1 and a new day make this a later version of the event stored by invited, and the
    // attendee is back at NEEDS-ACTION with a reply requested.
    const auto update = ics(Ics()
                                .method("REQUEST")
                                .organizer(ORG)
                                .sequence(1)
                                .day("20260305")
                                .attendee(";PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:ann@example.test"));
    const auto m = tovik_invitation_test::add_message(h, account_id, ORG, update);
    const auto shown = invitations::view(h.state, *h.state->store->get_account(account_id), update, ORG);
    ASSERT_TRUE(shown && *shown);
    // The stored copy says ACCEPTED, but for the earlier version. That answer must not be shown as
    // covering the new time.
    EXPECT_EQ((*shown)->saved_status, std::nullopt) << "Accept is offered again";
    const auto r = tovik_invitation_test::answer(h, m, mail_core::ical::Answer::accepted, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->saved_status, "accepted");
    EXPECT_EQ(stored().etag, "\"2\"");
    EXPECT_NE(stored().ics.find("DTSTART:20260305T090000Z"), std::string::npos) << stored().ics;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("PUT /a/e1.ics HTTP/1.1\r\n"));
    EXPECT_TRUE(has_line(requests[0], "If-Match: \"1\""));
    EXPECT_NE(requests[0].find("DTSTART:20260305T090000Z"), std::string::npos);
}

// Cancelling one instance edits the series instead of deleting it, so the request is a PUT of the
// whole event. The cancelled start, 20260303T090000Z in RECURRENCE-ID, comes back as an EXDATE
// with the same value.
TEST_F(InvitationFake, AnInstanceCancellationIsAPutUnderIfMatch) {
    FakeServer server(Script().read_request().send(http_reply("204 No Content", "ETag: \"2\"\r\n")), tls());
    stored_on(server, ics(Ics().organizer(ORG).extra("RRULE:FREQ=DAILY;COUNT=3\r\n")));
    const auto m = tovik_invitation_test::add_message(
        h, account_id, ORG,
        ics(Ics().method("CANCEL").organizer(ORG).extra("RECURRENCE-ID:20260303T090000Z\r\n")));
    const auto r = tovik_invitation_test::cancel(h, m);
    ASSERT_TRUE(r) << r.error();
    // The id stays set because the series is still stored. Cancelling a whole event returns no id.
    EXPECT_EQ(r->calendar_event_id, event_id);
    EXPECT_EQ(stored().etag, "\"2\"");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("PUT /a/e1.ics HTTP/1.1\r\n"));
    EXPECT_TRUE(has_line(requests[0], "If-Match: \"1\""));
    EXPECT_TRUE(has_line(requests[0], "Schedule-Reply: F"));
    EXPECT_TRUE(has_line(requests[0], "EXDATE:20260303T090000Z")) << requests[0];
}

// The DAV header counts even on a 405 and in mixed case. Since the server announces that it
// schedules, it must be left to tell the organizer: the PUT goes without Schedule-Reply and no
// mail is queued, although the last argument asks for a reply.
TEST_F(InvitationFake, AServerThatSchedulesGetsThePutWithoutScheduleReplyAndNoMailIsQueued) {
    FakeServer server(Script()
                          .read_request()
                          .send(http_reply("405 Method Not Allowed",
                                           "DAV: 1, 2, access-control, Calendar-Auto-Schedule\r\n"))
                          .accept()
                          .read_request()
                          .send(http_reply("201 Created", "ETag: \"n\"\r\n")),
                      tls());
    stored_on(server, ics(Ics().uid("other@example.test")));
    const auto m =
        tovik_invitation_test::add_message(h, account_id, ORG, ics(Ics().method("REQUEST").organizer(ORG)));
    const auto r = tovik_invitation_test::answer(h, m, mail_core::ical::Answer::declined, true);
    ASSERT_TRUE(r) << r.error();
    // The decline is filed as a new resource here, because the stored event is what the server
    // works from. Against a server without scheduling, declining something not in the calendar
    // writes nothing.
    EXPECT_EQ(r->saved_status, "declined");
    EXPECT_TRUE(h.state->store->list_outbox()->empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("OPTIONS /a/ HTTP/1.1\r\n"));
    EXPECT_TRUE(requests[1].starts_with("PUT /a/"));
    EXPECT_TRUE(has_line(requests[1], "If-None-Match: *"));
    // Searches for the bare header name, so the check fails whatever value the header might have.
    EXPECT_EQ(requests[1].find("Schedule-Reply"), std::string::npos) << requests[1];
}

// An answer filed as a new resource whose name the server already holds: the run stores the
// server's copy, and the second attempt goes out under its tag; refused again, nothing is mailed.
TEST_F(InvitationFake, AnAnswerRefusedTwiceLeavesTheOutboxAlone) {
    const auto href = "/a/meet-1example.test.ics";
    const auto servers = ics(Ics().organizer(ORG).attendee(";PARTSTAT=NEEDS-ACTION:mailto:ann@example.test"));
    const auto options = http_reply("200 OK", "DAV: 1, 2, calendar-access\r\n");
    // OPTIONS appears twice because each attempt asks again before its PUT. The listing repeats
    // /a/e1.ics under its unchanged tag "1", so the run has only the new href to fetch.
    FakeServer server(Script()
                          .read_request()
                          .send(options)
                          .accept()
                          .read_request()
                          .send(http_reply("412 Precondition Failed"))
                          .accept()
                          .read_request()
                          .send(listing({{"/a/e1.ics", "\"1\""}, {href, "\"2\""}}))
                          .accept()
                          .read_request()
                          .send(multiget_reply(href, "\"2\"", servers))
                          .accept()
                          .read_request()
                          .send(options)
                          .accept()
                          .read_request()
                          .send(http_reply("412 Precondition Failed")),
                      tls());
    stored_on(server, ics(Ics().uid("other@example.test")));
    const auto m =
        tovik_invitation_test::add_message(h, account_id, ORG, ics(Ics().method("REQUEST").organizer(ORG)));
    const auto r = tovik_invitation_test::answer(h, m, mail_core::ical::Answer::accepted, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid(std::string(invitations::CHANGED_ELSEWHERE)));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u) << "OPTIONS and PUT, the run's two, OPTIONS and PUT";
    // The precondition follows what is stored: nothing under this UID at first, so If-None-Match:
    // *; after the run a copy under tag "2", so If-Match.
    EXPECT_TRUE(has_line(requests[1], "If-None-Match: *"));
    EXPECT_TRUE(requests[5].starts_with(fmt::format("PUT {} HTTP/1.1\r\n", href)));
    EXPECT_TRUE(has_line(requests[5], "If-Match: \"2\""));
    // The reply was asked for, but it may be queued only after the calendar write succeeds;
    // otherwise the organizer would hear of an answer that the calendar doesn't show.
    EXPECT_TRUE(h.state->store->list_outbox()->empty());
    // Two entries: the unrelated event from stored_on, whose record also supplies the calendar id
    // here, and the copy the run fetched.
    EXPECT_EQ(h.state->store->calendar_etags(stored().calendar_id)->size(), 2u)
        << "the server's copy is kept";
}

} // namespace

} // namespace invitations_fake_peers_test
