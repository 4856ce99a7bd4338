// Answering invitations without a calendar server: which methods can be answered, the scheduling
// token of an OPTIONS reply, the choice of the target calendar, an invitation older than the stored
// copy, and the queued iMIP reply (its subject, text, recipient and due time, and when none is queued).
#include <gtest/gtest.h>

#include "invitations/answer.hpp"
#include "invitations/reply_mail.hpp"
#include "invitations_support.hpp"

namespace invitations_answer_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_core::ical::Answer;
using tovik_invitation_test::Ics;
using tovik_invitation_test::ics;

constexpr const char* ME = "me@example.test";
constexpr const char* ORG = "org@example.test";

// gtest builds a new fixture object for each test, so store, outbox and recorded events start out
// fresh and the counts below are exact. `account` is a copy taken in SetUp; a display name changed
// in the store later does not show in it.
class Answering : public ::testing::Test {
protected:
    void SetUp() override {
        account_id = tovik_invitation_test::add_account(h, ME);
        account = *h.state->store->get_account(account_id);
    }
    // Each call takes the next number, starting at 1, so a test can store several invitations in
    // the same account without two of them sharing one.
    std::string message(const Ics& text) {
        return tovik_invitation_test::add_message(h, account_id, ORG, ics(text), ++uid);
    }
    // value() throws when the listing fails, so a broken store fails the test and can't pass for
    // an empty outbox.
    std::vector<mail_store::outbox::OutboxEntry> outbox() { return h.state->store->list_outbox().value(); }
    int outbox_events() {
        int n = 0;
        for (const auto& e : h.sink->events())
            if (e.name == "mail://outbox-changed") ++n;
        return n;
    }

    tovik_test::Harness h;
    std::string account_id;
    mail_store::accounts::Account account;
    std::uint32_t uid = 0;
};

TEST(Scheduling, TheDavHeaderToken) {
    struct Case {
        mail_sync::dav::Headers headers;
        bool schedules;
    };
    // Header names and the token match in any case, blanks and tabs around the token are ignored,
    // and a DAV header may occur more than once. The token has to match whole, so a longer word
    // starting with it doesn't count. A value with bytes outside ASCII is not accepted, even
    // though the token stands in it.
    const Case cases[] = {
        {{{"DAV", "1, 2, access-control, Calendar-Auto-Schedule"}}, true},
        {{{"dav", "1, 2"}, {"Dav", " calendar-auto-schedule\t"}}, true},
        {{{"DAV", "1, 2, calendar-access"}}, false},
        {{{"X-DAV", "calendar-auto-schedule"}}, false},
        {{{"DAV", "calendar-auto-schedule-x"}}, false},
        {{{"DAV", "calendar-auto-schedule, \xc3\xa9"}}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invitations::schedules(c.headers), c.schedules)
            << (c.headers.empty() ? "" : c.headers.back().second);
}

TEST_F(Answering, TheTargetCalendarPrefersTheStoredCopyThenPersonal) {
    // Having no calendar is a success with nothing in it, not an error, so an answer can still go
    // ahead without being filed.
    const auto none = invitations::target_calendar(h.state, account, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    // The other account's calendar has the path segment "personal" that the choice looks for. It
    // must not be picked, because the search stays within the account that is answering.
    const auto other = tovik_invitation_test::add_account(h, "other@example.test");
    ASSERT_TRUE(
        h.state->store->set_calendars(other, std::vector<mail_store::calendar::FoundCalendar>{
                                                 {"https://dav.test/o/personal/", "A", std::nullopt}}));
    auto cals = h.state->store->set_calendars(account_id,
                                              std::vector<mail_store::calendar::FoundCalendar>{
                                                  {"https://dav.test/me/beta/", "beta", std::nullopt},
                                                  {"https://dav.test/me/Personal/", "Alpha", std::nullopt},
                                              });
    ASSERT_TRUE(cals);
    // Neither calendar has "personal" in lower case, so the first in the list is taken. That is
    // Alpha, although beta was passed first.
    EXPECT_EQ(invitations::target_calendar(h.state, account, std::nullopt).value()->name, "Alpha")
        << "Personal with a capital P does not count";

    // Storing a new list replaces the account's earlier one, so Alpha and beta are no longer
    // candidates.
    cals = h.state->store->set_calendars(account_id,
                                         std::vector<mail_store::calendar::FoundCalendar>{
                                             {"https://dav.test/me/work/", "Work", std::nullopt},
                                             {"https://dav.test/me/personal//", "Home", std::nullopt},
                                         });
    ASSERT_TRUE(cals);
    EXPECT_EQ(invitations::target_calendar(h.state, account, std::nullopt).value()->name, "Home");

    // The returned list is not in the order passed in: Work was given first and sits at index 1,
    // after Home.
    const auto work = (*cals)[1];
    ASSERT_EQ(work.name, "Work");
    // A stored copy of the event outranks the usual choice: with no copy Home was picked, with
    // this one it is Work. Answering has to update the copy where it lives, or the event would end
    // up in two calendars.
    const mail_store::calendar::StoredEvent in_work{"e", work.id, "/e.ics", std::nullopt, ""};
    EXPECT_EQ(invitations::target_calendar(h.state, account, in_work).value(), work);
    // A copy whose calendar id is unknown is an error. It doesn't fall back to Home, which would
    // hide that the calendar has gone.
    const mail_store::calendar::StoredEvent orphan{"e", "gone", "/e.ics", std::nullopt, ""};
    EXPECT_EQ(invitations::target_calendar(h.state, account, orphan).error(),
              AppError(error::Kind::not_found, "That calendar no longer exists."));
}

TEST_F(Answering, OnlyARequestCanBeAnswered) {
    // These calls ask for a reply, yet the outbox is still empty at the end of the test, so a
    // refused method leaves nothing queued.
    for (const auto* method : {"PUBLISH", "REPLY", "CANCEL", ""}) {
        const auto r =
            tovik_invitation_test::answer(h, message(Ics().method(method)), Answer::accepted, true);
        ASSERT_FALSE(r) << method;
        EXPECT_EQ(r.error(), AppError::invalid("This isn't an invitation you can answer.")) << method;
    }
    // The method is matched in any case and reported in capitals. With the last argument false no
    // reply is queued, and with no calendar nothing is filed, so the answer succeeds without
    // leaving a trace in either place.
    const auto r =
        tovik_invitation_test::answer(h, message(Ics().method("request")), Answer::accepted, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->invitation.method, "REQUEST");
    EXPECT_EQ(r->calendar_event_id, std::nullopt) << "no calendar: nothing filed";
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(tovik_invitation_test::changed_events(*h.sink), 0);
}

TEST_F(Answering, AnInvitationOlderThanTheStoredCopyIsRefused) {
    auto cals = h.state->store->set_calendars(account_id, std::vector<mail_store::calendar::FoundCalendar>{
                                                              {"https://dav.test/me/", "Cal", std::nullopt}});
    ASSERT_TRUE(cals);
    // The stored copy has sequence 3 and the invitation 2, so the organizer has since sent a newer
    // version. The answer is refused before it has any effect: the stored event remains and no
    // reply is queued, though one was asked for.
    const auto stored =
        Ics().organizer(ORG).sequence(3).attendee(";PARTSTAT=ACCEPTED:mailto:me@example.test");
    const auto id = h.state->store->put_calendar_event((*cals)[0].id, "/me/e.ics", "\"1\"", ics(stored));
    ASSERT_TRUE(id);
    const auto r = tovik_invitation_test::answer(h, message(Ics().method("REQUEST").sequence(2)),
                                                 Answer::declined, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid("This invitation has been updated since. Answer the newest one."));
    EXPECT_TRUE(h.state->store->get_calendar_event(*id));
    EXPECT_TRUE(outbox().empty());
}

TEST_F(Answering, TheOrganizersUpdateIsAnsweredAfresh) {
    auto cals = h.state->store->set_calendars(account_id, std::vector<mail_store::calendar::FoundCalendar>{
                                                              {"https://dav.test/me/", "Cal", std::nullopt}});
    ASSERT_TRUE(cals);
    const auto mine = ";PARTSTAT=ACCEPTED:mailto:me@example.test";
    ASSERT_TRUE(h.state->store->put_calendar_event((*cals)[0].id, "/me/e.ics", "\"1\"",
                                                   ics(Ics().organizer(ORG).sequence(1).attendee(mine))));
    // With the same sequence and time as the stored copy, the saved answer still applies and is
    // shown as "accepted".
    const auto same = invitations::view(
        h.state, account, ics(Ics().method("REQUEST").organizer(ORG).sequence(1).attendee(mine)), ORG);
    // There are two layers to check: whether reading worked at all, and whether the text gave an
    // invitation to show.
    ASSERT_TRUE(same && *same);
    EXPECT_EQ((*same)->saved_status, "accepted");
    EXPECT_EQ((*same)->refusal, std::nullopt);
    // A new time: the answer saved for the old one does not answer it.
    const auto moved = invitations::view(h.state, account,
                                         ics(Ics()
                                                 .method("REQUEST")
                                                 .organizer(ORG)
                                                 .sequence(2)
                                                 .day("20260305")
                                                 .attendee(";PARTSTAT=NEEDS-ACTION:mailto:me@example.test")),
                                         ORG);
    // Sequence 2 is above the stored 1, so this one isn't refused as outdated. The saved status is
    // empty, which leaves the new time open to be answered.
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ((*moved)->saved_status, std::nullopt);
    EXPECT_EQ((*moved)->refusal, std::nullopt);
}

TEST_F(Answering, TheQueuedReplyIsDueAtOnce) {
    ASSERT_TRUE(h.state->store->update_account_display_name(account_id, "Ana"));
    // The folder's path and its name differ on purpose: the hint on the queued entry has to be the
    // path, "Sent Items", and not "Sent".
    ASSERT_TRUE(h.state->store->upsert_folder(
        account_id, {"Sent Items", "Sent", "/", mail_core::folders::FolderRole::sent}));
    const auto m = message(Ics().method("REQUEST").title("Team meeting").organizer(ORG));
    const auto r = tovik_invitation_test::answer(h, m, Answer::tentative, true);
    ASSERT_TRUE(r) << r.error();
    const auto entries = outbox();
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(e.account_id, account_id);
    EXPECT_EQ(e.subject, "Tentative: Team meeting");
    EXPECT_EQ(e.preview, "Ana has tentatively accepted this invitation: Team meeting");
    ASSERT_EQ(e.to.size(), 1u);
    EXPECT_EQ(e.to[0].address, ORG);
    EXPECT_EQ(e.reply_to_message_id, std::nullopt);
    EXPECT_EQ(e.sent_folder_hint, "Sent Items");
    EXPECT_EQ(e.item.attempts, 0u);
    // The due time equals the creation time, so the first attempt needn't wait, and `false`
    // records that no earlier attempt may already have delivered it.
    EXPECT_EQ(e.item.state,
              mail_core::outbox::OutboxState(mail_core::outbox::OutboxState::Queued{e.created_at, false}));
    const auto full = h.state->store->get_outbox(e.id).value();
    EXPECT_EQ(full.recipients, std::vector<std::string>{ORG});
    // iMIP gives the method twice, as a parameter of the MIME part's content type and as a
    // property inside the calendar text. Mail programs rely on both, so they have to agree.
    EXPECT_NE(full.raw.find("method=REPLY"), std::string::npos);
    EXPECT_NE(full.raw.find("METHOD:REPLY"), std::string::npos);
    // Queuing also signals the outbox and tells the interface, once for the one reply.
    EXPECT_TRUE(h.state->outbox_wake->pending());
    EXPECT_EQ(outbox_events(), 1);
}

TEST_F(Answering, NamesTitlesAndOrganizersOfTheReply) {
    // A display name of blanks counts as none, so the text names the account's address. An empty
    // title becomes "(No title)" in both the subject and the preview.
    ASSERT_TRUE(h.state->store->update_account_display_name(account_id, "  "));
    auto r =
        tovik_invitation_test::answer(h, message(Ics().method("REQUEST").title("")), Answer::declined, true);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].subject, "Declined: (No title)");
    EXPECT_EQ(outbox()[0].preview, "me@example.test has declined this invitation: (No title)");

    // No reply goes to oneself, compared without regard to case, nor to an organizer who isn't
    // named. The answer itself succeeds both times, and the count stays at 1 from the reply queued
    // above.
    for (const auto& organizer : {std::string("ME@Example.TEST"), std::string()}) {
        r = tovik_invitation_test::answer(h, message(Ics().method("REQUEST").organizer(organizer)),
                                          Answer::accepted, true);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(outbox().size(), 1u) << "no reply to '" << organizer << "'";
    }
}

} // namespace

} // namespace invitations_answer_test
