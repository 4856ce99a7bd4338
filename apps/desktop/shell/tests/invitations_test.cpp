// The invitation view and the invitation commands' paths that send no request: the ten JSON keys,
// the method as the reader gives it, the stored copy found by UID in the message's account only,
// the saved answer, a pending reply, whether the account has a calendar, and what load refuses.
#include <gtest/gtest.h>

#include "invitations/load.hpp"
#include "invitations/view.hpp"
#include "invitations_support.hpp"

namespace invitations_test {

namespace {

using namespace tovik_mail_desktop_lib;
using tovik_invitation_test::Ics;
using tovik_invitation_test::ics;
namespace json = mail_core::json;

// Calendar text built with Ics goes into the invitation functions, and each test compares the view
// or error that comes back. The fixture adds two accounts to one store, so a calendar can be put
// under either and a lookup that crosses accounts shows up. view_of hands text and sender over
// directly, while load and the commands start from the id of a message stored by add_message.
// store_event reuses one href, so within an account each call replaces the event before it and
// decides what the following checks compare with.
constexpr const char* ME = "me@example.test";
// view_of passes this address as the sender by default and the replies name it as their attendee,
// so a check for a mismatch has to pass another sender.
constexpr const char* BOB = "bob@example.test";

class Invitations : public ::testing::Test {
protected:
    void SetUp() override {
        account_id = tovik_invitation_test::add_account(h, ME);
        other_id = tovik_invitation_test::add_account(h, "other@example.test");
        // The row is read back because view and current take the whole account, not its id.
        account = *h.state->store->get_account(account_id);
    }
    // A calendar of `owner` holding `text` under /cal/e1.ics; the stored event's id.
    std::string store_event(const std::string& owner, const std::string& text) {
        // The calendar's address contains the owner's id, so the two accounts never share one.
        auto cals = h.state->store->set_calendars(
            owner, std::vector<mail_store::calendar::FoundCalendar>{
                       {"https://dav.example.test/" + owner + "/", "Cal", std::nullopt}});
        // EXPECT is used here because ASSERT returns without a value, which a function giving a
        // string can't do.
        EXPECT_TRUE(cals && !cals->empty());
        // The fixed href makes a second call for the same owner overwrite the event and keep its
        // id. The etag is read back in the last test to show that no command replaced the event.
        auto id = h.state->store->put_calendar_event((*cals)[0].id, "/cal/e1.ics", "\"1\"", text);
        EXPECT_TRUE(id);
        return *id;
    }
    // The view of a message from `sender` (the replier of the replies below).
    std::optional<invitations::InvitationView> view_of(const std::string& text,
                                                       std::optional<std::string> sender = BOB) {
        auto v = invitations::view(h.state, account, text, sender);
        EXPECT_TRUE(v) << v.error();
        // The result has two layers: an error, or success with an empty optional when the text is
        // no invitation. An error has already failed the check above and is then folded into the
        // empty case.
        return v.value_or(std::nullopt);
    }

    tovik_test::Harness h;
    std::string account_id, other_id;
    mail_store::accounts::Account account;
};

// The account has no calendar and the text names no attendee, so what can't be filled in must come
// out as null and still be present as a key.
TEST_F(Invitations, TheJsonHasAllTenKeysInOrderWithNulls) {
    const auto v = view_of(ics(Ics().method("request")));
    ASSERT_TRUE(v);
    const auto j = json::value(*v);
    std::vector<std::string> keys;
    // Keys are gathered by iterating the object, so a key that moves fails the comparison just as
    // one that is added or dropped.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"method", "event", "sequence", "myStatus", "replier",
                                              "calendarEventId", "savedStatus", "replyPending", "hasCalendar",
                                              "refusal"}));
    EXPECT_EQ(j["method"], "REQUEST") << "the reader upper-cases the method";
    EXPECT_TRUE(j["myStatus"].is_null());
    EXPECT_TRUE(j["replier"].is_null());
    EXPECT_TRUE(j["calendarEventId"].is_null());
    EXPECT_TRUE(j["savedStatus"].is_null());
    EXPECT_EQ(j["replyPending"], false);
    EXPECT_EQ(j["hasCalendar"], false);
    EXPECT_TRUE(j["refusal"].is_null());
    EXPECT_EQ(j["event"]["uid"], "meet-1@example.test");
}

TEST_F(Invitations, MethodsAndTextsThatAreNoInvitation) {
    // Text without a METHOD line is reported as PUBLISH; in the next check the spaces around the
    // value are dropped as well as its case raised.
    EXPECT_EQ(view_of(ics(Ics()))->invitation.method, "PUBLISH");
    EXPECT_EQ(view_of(ics(Ics().method(" cancel ")))->invitation.method, "CANCEL");
    const std::string no_event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n";
    auto no_start = ics(Ics().method("REQUEST"));
    // The builder has no way to leave DTSTART out, so the line is cut from the finished text: 26
    // characters, from its first letter through the CRLF. The literal must be as long as the line
    // the builder writes.
    no_start.erase(no_start.find("DTSTART"), std::string("DTSTART:20260302T090000Z\r\n").size());
    for (const auto& text : {no_event, no_start, ics(Ics().method("REQUEST").uid(""))}) {
        EXPECT_EQ(view_of(text), std::nullopt) << text;
        // For the same text view succeeds with nothing, while current fails, so a caller of
        // current needs no second check for an empty result.
        const auto c = invitations::current(h.state, account, text, BOB);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error(), AppError::invalid("This message has no invitation."));
    }
}

TEST_F(Invitations, TheStoredCopyIsFoundByExactUidInTheAccountOnly) {
    // The address differs in case from the account's own, yet the saved status is found further
    // down: addresses match without regard to case, UIDs do not.
    const auto mine = ";PARTSTAT=ACCEPTED:mailto:ME@example.test";
    store_event(other_id, ics(Ics().attendee(mine)));
    auto v = view_of(ics(Ics().method("REQUEST")));
    EXPECT_EQ(v->calendar_event_id, std::nullopt) << "another account's event";
    EXPECT_FALSE(v->has_calendar) << "another account's calendar";

    const auto id = store_event(account_id, ics(Ics().uid("MEET-1@example.test").attendee(mine)));
    v = view_of(ics(Ics().method("REQUEST")));
    EXPECT_EQ(v->calendar_event_id, std::nullopt) << "letter case counts";
    EXPECT_TRUE(v->has_calendar);

    const auto same = store_event(account_id, ics(Ics().attendee(mine)));
    EXPECT_EQ(same, id) << "stored under the same href";
    v = view_of(ics(Ics().method("REQUEST")));
    EXPECT_EQ(v->calendar_event_id, id);
    EXPECT_EQ(v->saved_status, "accepted");
    EXPECT_FALSE(v->reply_pending) << "only a reply is ever pending";

    // The event is the same one, but it now lists only Bob, so there is no answer of the account's
    // own to report.
    store_event(account_id, ics(Ics().attendee(":mailto:" + std::string(BOB))));
    EXPECT_EQ(view_of(ics(Ics().method("REQUEST")))->saved_status, std::nullopt);
    const auto found = invitations::stored_event(h.state, account_id, "meet-1@example.test");
    // An expected holding an optional: testing the first layer alone would also pass for a lookup
    // that found nothing.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, id);
}

TEST_F(Invitations, AReplyIsPendingOnlyWhileItWouldChangeTheStoredCopy) {
    const auto reply = ics(Ics().method("reply").attendee(";PARTSTAT=ACCEPTED:mailto:bob@example.test"));
    auto v = view_of(reply);
    EXPECT_EQ(v->invitation.method, "REPLY");
    ASSERT_TRUE(v->invitation.replier);
    EXPECT_EQ(v->invitation.replier->email, BOB);
    EXPECT_FALSE(v->reply_pending) << "not stored";
    EXPECT_EQ(v->calendar_event_id, std::nullopt);

    struct Case {
        std::string stored_attendee;
        bool pending;
    };
    const Case cases[] = {
        {";PARTSTAT=NEEDS-ACTION:mailto:bob@example.test", true},
        {";PARTSTAT=ACCEPTED:mailto:Bob@Example.test", false},
        {";PARTSTAT=NEEDS-ACTION:mailto:carol@example.test", false},
    };
    for (const auto& c : cases) {
        store_event(account_id, ics(Ics().attendee(c.stored_attendee)));
        EXPECT_EQ(view_of(reply)->reply_pending, c.pending) << c.stored_attendee;
    }
    // Bob's acceptance would be pending against this event, so the false results that follow come
    // from the reply or its sender and not from the stored copy.
    store_event(account_id, ics(Ics().attendee(";PARTSTAT=NEEDS-ACTION:mailto:bob@example.test")));
    EXPECT_FALSE(view_of(ics(Ics().method("REPLY").attendee(":mailto:bob@example.test")))->reply_pending)
        << "a reply without a status";
    EXPECT_FALSE(view_of(ics(Ics().method("REPLY")))->reply_pending) << "a reply without a replier";

    // Sent by someone else than the attendee it names: nothing is offered, and the view says why.
    v = view_of(reply, "carol@example.test");
    EXPECT_FALSE(v->reply_pending);
    EXPECT_EQ(v->refusal, std::string(invitations::NOT_FROM_ATTENDEE));
    // A missing sender is refused like a wrong one; the refusal goes away only when the sender is
    // the attendee named in the reply.
    EXPECT_EQ(view_of(reply, std::nullopt)->refusal, std::string(invitations::NOT_FROM_ATTENDEE));
    EXPECT_EQ(view_of(reply)->refusal, std::nullopt);
}

TEST_F(Invitations, ACancellationIsOfferedOnlyFromTheOrganizer) {
    const auto cancel = ics(Ics().method("CANCEL").organizer("org@example.test"));
    EXPECT_EQ(view_of(cancel, "org@example.test")->refusal, std::nullopt) << "not stored";
    // The stored sequence is 2. A cancellation with the builder's default 0 is refused as older,
    // while one with an equal 2 is accepted.
    store_event(account_id, ics(Ics().organizer("org@example.test").sequence(2)));
    EXPECT_EQ(view_of(cancel, "org@example.test")->refusal, std::string(invitations::OLDER_CANCELLATION));
    const auto newest = ics(Ics().method("CANCEL").organizer("org@example.test").sequence(2));
    EXPECT_EQ(view_of(newest, "org@example.test")->refusal, std::nullopt);
    EXPECT_EQ(view_of(newest, "evil@example.test")->refusal, std::string(invitations::NOT_FROM_ORGANIZER));
    // This message agrees with itself, as its sender is its own organizer. It is still refused,
    // because the organizer that counts is the one in the stored event.
    EXPECT_EQ(
        view_of(ics(Ics().method("CANCEL").organizer("evil@example.test").sequence(2)), "evil@example.test")
            ->refusal,
        std::string(invitations::NOT_FROM_ORGANIZER));
}

TEST_F(Invitations, LoadKeepsTheSenderAndRefusesWhatIsNoInvitation) {
    const auto id = tovik_invitation_test::add_message(h, account_id, BOB, ics(Ics().method("REQUEST")));
    auto loaded = tovik_invitation_test::run(h, invitations::load(h.state, id));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->account.id, account_id);
    EXPECT_EQ(loaded->sender, BOB);
    EXPECT_NE(loaded->calendar.find("UID:meet-1@example.test"), std::string::npos);

    // UID 2 keeps this message apart from the first one, which took the default UID 1 in the same
    // inbox.
    const auto plain = tovik_invitation_test::add_message(h, account_id, BOB, "", 2);
    const AppError none = AppError::invalid("This message has no invitation.");
    EXPECT_EQ(tovik_invitation_test::run(h, invitations::load(h.state, plain)).error(), none);
    EXPECT_EQ(tovik_invitation_test::apply(h, plain).error(), none);
    EXPECT_EQ(tovik_invitation_test::cancel(h, plain).error(), none);
    // An id that names no message gives another kind of error than a message without an
    // invitation, so the two can be told apart.
    const auto gone = tovik_invitation_test::run(h, invitations::load(h.state, "0123456789abcdef"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), error::Kind::not_found);
}

TEST_F(Invitations, CommandsThatHaveNothingToSend) {
    const auto request =
        tovik_invitation_test::add_message(h, account_id, "org@example.test", ics(Ics().method("REQUEST")));
    const auto cancelled =
        tovik_invitation_test::add_message(h, account_id, "org@example.test", ics(Ics().method("cancel")), 2);
    const auto reply = tovik_invitation_test::add_message(
        h, account_id, BOB, ics(Ics().method("REPLY").attendee(";PARTSTAT=ACCEPTED:mailto:bob@example.test")),
        3);
    const AppError not_stored = AppError::invalid("This event isn't in your calendar.");
    // With no stored copy, apply gives the same error for a reply and for a request; cancel, by
    // contrast, refuses the request for its method.
    EXPECT_EQ(tovik_invitation_test::apply(h, reply).error(), not_stored);
    EXPECT_EQ(tovik_invitation_test::apply(h, request).error(), not_stored);
    EXPECT_EQ(tovik_invitation_test::cancel(h, request).error(),
              AppError::invalid("This event wasn't cancelled."));
    // Cancelling an event that isn't stored succeeds, as there is nothing left to remove, and the
    // view then has no event id.
    const auto none = tovik_invitation_test::cancel(h, cancelled);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->calendar_event_id, std::nullopt);

    // A stored event, and messages that change nothing in it: no request (the calendar's server
    // does not exist), no event sent.
    const auto id =
        store_event(account_id, ics(Ics().attendee(";PARTSTAT=ACCEPTED:mailto:bob@example.test")));
    for (const auto& m : {request, reply}) {
        const auto v = tovik_invitation_test::apply(h, m);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->calendar_event_id, id);
        EXPECT_FALSE(v->reply_pending);
    }
    // The sink has recorded since the start of the test, so zero covers the commands run before
    // the event was stored too.
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 0);
    EXPECT_EQ(h.state->store->get_calendar_event(id)->etag, "\"1\"");
}

} // namespace

} // namespace invitations_test
