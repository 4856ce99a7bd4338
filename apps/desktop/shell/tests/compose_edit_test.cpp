// Taking a queued message back as a draft: the recipients rebuilt as typed text, Bcc gone, the body
// and the reply headers as sent, the attachments copied apart, the entry deleted only while it is
// unchanged, and the states that cannot be taken back.
#include <gtest/gtest.h>

#include "attachments_support.hpp"
#include "mail_core/signature.hpp"
#include "outbox/draft_edit.hpp"
#include "outbox/queue.hpp"

namespace compose_edit_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::outbox;
namespace fs = std::filesystem;
using mail_core::message::Mailbox;
using mail_core::outbox::OutboxItem;
using mail_core::outbox::OutboxState;

// A name is put in quotes, and quotes inside it are dropped instead of escaped: Zoë "Z" Quinn
// becomes "Zoë Z Quinn". A recipient without a name is the bare address, and a comma and a space
// stand between recipients.
TEST(Join, WritesRecipientsAsTheyAreTyped) {
    EXPECT_EQ(join({}), "");
    EXPECT_EQ(join({{std::nullopt, "a@example.test"}}), "a@example.test");
    EXPECT_EQ(join({{"Zoë \"Z\" Quinn", "z@example.test"}, {std::nullopt, "b@example.test"}}),
              "\"Zoë Z Quinn\" <z@example.test>, b@example.test");
}

class Edit : public tovik_test::ComposeFixture {
protected:
    // Returns a value, so it can't use the fatal ASSERT macros. A failed send is reported and
    // gives an empty id, which the edit that follows won't find.
    std::string queue(Draft d) {
        auto queued = run(send_message(h.app, state, std::move(d)));
        EXPECT_TRUE(queued) << queued.error();
        return queued ? queued->id : "";
    }
    // Fills each field that has to survive the trip through the outbox, plus a Bcc that doesn't.
    // The body ends in a signature block to show that it comes back within the text and is neither
    // cut off nor added twice.
    Draft draft() {
        Draft d;
        d.account_id = account;
        d.to = "\"Bob Builder\" <bob@example.test>, carol@example.test";
        d.cc = "dave@example.test";
        d.bcc = "eve@example.test";
        d.subject = "Re: Plans";
        d.body_text = "See the files.\n\n" + mail_core::signature::signature_block("Ann");
        d.in_reply_to = "q1@example.test";
        d.references = {"q0@example.test", "q1@example.test"};
        d.reply_to_message_id = "m-7";
        return d;
    }
    std::expected<Draft, AppError> edit(const std::string& id) { return run(outbox_edit(h.app, state, id)); }
};

TEST_F(Edit, TakesTheMessageBackAsADraft) {
    auto d = draft();
    // Two files share one name in different folders, so the copies have to be told apart by
    // something other than the name.
    const auto a = file("a.pdf", "%PDF first");
    fs::create_directories(dir / "files" / "other");
    const auto b = dir / "files" / "other" / "a.pdf";
    std::ofstream(b) << "%PDF second";
    pick(a);
    pick(b);
    d.attachments = {{a.string(), "a.pdf", 0}, {b.string(), "a.pdf", 0}};
    const auto id = queue(d);
    // Counted after queuing, which sends an outbox event of its own.
    const auto before = h.sink->events().size();

    const auto back = edit(id);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->account_id, account);
    EXPECT_EQ(back->to, "\"Bob Builder\" <bob@example.test>, carol@example.test");
    EXPECT_EQ(back->cc, "dave@example.test");
    // The hidden recipient is not restored, so it has to be typed again before the next sending.
    EXPECT_EQ(back->bcc, "");
    EXPECT_EQ(back->subject, "Re: Plans");
    EXPECT_EQ(back->body_text, d.body_text);
    EXPECT_EQ(back->in_reply_to, "q1@example.test");
    EXPECT_EQ(back->references, d.references);
    EXPECT_EQ(back->reply_to_message_id, "m-7");
    // Left unset, so saving or sending this draft names no older Drafts copy to remove.
    EXPECT_FALSE(back->draft_message_id);
    // The folder key is the entry's id behind "outbox-", which keeps these copies apart from those
    // made for a stored message. "%PDF first" is 10 bytes and "%PDF second" 11.
    const auto folder = dir / "data" / "attachments" / ("outbox-" + id);
    EXPECT_EQ(back->attachments,
              (std::vector<mail::DraftAttachment>{{(folder / "0-a.pdf").string(), "a.pdf", 10},
                                                  {(folder / "1-a.pdf").string(), "a.pdf", 11}}));
    EXPECT_TRUE(state->store->list_outbox().value().empty());
    const auto events = h.sink->events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name, "mail://outbox-changed");
    // The event carries the whole remaining outbox, which is now empty.
    EXPECT_EQ(events.back().payload["entries"].size(), 0u);

    // The draft goes out again as it came back.
    EXPECT_TRUE(run(send_message(h.app, state, *back)));
}

TEST_F(Edit, OnlyWaitingMessagesComeBack) {
    // Only the Bcc is left, which is enough to send but leaves no recipient to rebuild when the
    // message comes back.
    auto bcc_only = draft();
    bcc_only.to.clear();
    bcc_only.cc.clear();
    const auto failed = queue(bcc_only);
    // The state is written straight into the store, so no sending has to take place.
    ASSERT_TRUE(state->store->update_outbox_item(
        failed, {3, OutboxState::Failed{mail_core::outbox::FailureReason::rejected, "550 no"}}));
    const auto back = edit(failed);
    ASSERT_TRUE(back) << back.error();
    // Joined together, the three fields are empty only if each of them is.
    EXPECT_EQ(back->to + back->cc + back->bcc, "");

    const auto maybe_sent = queue(draft());
    // The true sets maybe_sent. Such an entry is still waiting, so it can be taken back like any
    // other queued one.
    ASSERT_TRUE(state->store->update_outbox_item(maybe_sent, {1, OutboxState::Queued{0, true}}));
    EXPECT_TRUE(edit(maybe_sent));

    const auto sending = queue(draft());
    const OutboxItem busy{1, OutboxState::Sending{100}};
    ASSERT_TRUE(state->store->update_outbox_item(sending, busy));
    // While a message is being sent, taking it back could leave the user with a draft of something
    // that also goes out.
    EXPECT_EQ(edit(sending).error(),
              AppError::invalid("That isn't possible right now: cannot cancel a message that is sending."));
    // A refusal must leave the entry exactly as it was, since the sending under way still relies
    // on it.
    EXPECT_EQ(state->store->get_outbox(sending).value().entry.item, busy);

    EXPECT_EQ(edit("no-such-entry").error(),
              AppError(error::Kind::not_found, "That outbox item no longer exists."));
}

} // namespace

} // namespace compose_edit_test
