// The user's flag changes still on their way to the server, laid over the server's flags: which
// queued changes count for a folder, by UID and by Message-ID, in queue order; and the UIDs the store
// holds for the changes by Message-ID.
#include <gtest/gtest.h>

#include "support.hpp"
#include "sync/ops.hpp"
#include "sync/pending_flags.hpp"

namespace sync_pending_flags_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_core::folders::FolderRole;
using mail_store::ops::OpKind;
using mail_store::ops::PendingOp;
using mail_sync::imap::Flags;
using sync::Op;
using sync::PendingFlags;

std::vector<PendingOp> queue_of(const std::vector<Op>& ops) {
    std::vector<PendingOp> out;
    for (const auto& op : ops)
        out.push_back({"op-" + std::to_string(out.size()), "acc", 1, op.kind(), sync::stored_payload(op)});
    return out;
}

TEST(PendingFlags, TheFolderChangesOverTheServersFlagsOldestFirst) {
    const auto none = std::nullopt;
    auto queue = queue_of({
        Op{Op::SetFlags{"INBOX", {1, 2}, true, none, none, 7}},
        Op{Op::SetFlags{"INBOX", {2}, false, true, none, none}},
        // Queued under an earlier UIDVALIDITY: the replay drops it, so it counts for nothing.
        Op{Op::SetFlags{"INBOX", {3}, true, none, none, 6}},
        Op{Op::SetFlags{"Work", {1}, none, true, none, 7}},
        Op{Op::Move{"INBOX", {1}, "Work", false, 7}},
        Op{Op::SetFlagsByMessageId{"INBOX", "<m@x>", none, none, true}},
    });
    queue.push_back({"broken", "acc", 1, OpKind::SetFlags, mail_core::json::Value::array()});
    const auto pending = PendingFlags::of(queue, "INBOX", 7);
    ASSERT_FALSE(pending.empty());
    struct Case {
        std::uint32_t uid;
        std::optional<std::string> message_id;
        Flags server;
        Flags shown;
    };
    const Case cases[] = {
        {1, std::nullopt, Flags{}, Flags{.seen = true}},
        {1, std::nullopt, Flags{.flagged = true, .draft = true},
         Flags{.seen = true, .flagged = true, .draft = true}},
        // The later change wins where both set a flag.
        {2, std::nullopt, Flags{.seen = true}, Flags{.flagged = true}},
        {3, std::nullopt, Flags{}, Flags{}},
        {4, std::nullopt, Flags{.seen = true}, Flags{.seen = true}},
        // By Message-ID, angle brackets and blanks aside; never by an ID that merely contains it.
        {9, "m@x", Flags{}, Flags{.answered = true}},
        {9, " <m@x> ", Flags{}, Flags{.answered = true}},
        {9, "xm@x", Flags{}, Flags{}},
        {9, "", Flags{}, Flags{}},
        {1, "m@x", Flags{}, Flags{.seen = true, .answered = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + c.message_id.value_or("-"));
        EXPECT_EQ(pending.over(c.uid, c.message_id, c.server), c.shown);
    }
    EXPECT_TRUE(PendingFlags::of(queue, "Archive", 7).empty());
    EXPECT_TRUE(PendingFlags::of({}, "INBOX", 7).empty());
}

TEST(PendingFlags, AChangeByMessageIdAlsoMatchesTheUidOfItsPlacedCopy) {
    tovik_test::Harness h;
    auto& store = *h.state->store;
    mail_store::accounts::NewAccount a;
    a.email = "me@example.org";
    a.display_name = "Me";
    a.color = "#123456";
    a.imap = {"imap.example.org", 993, mail_store::accounts::Security::tls};
    a.smtp = {"smtp.example.org", 465, mail_store::accounts::Security::tls};
    const auto account = store.insert_account(a).value();
    const auto work_id = store.upsert_folder(account.id, {"Work", "Work", "/", FolderRole::other}).value();
    mail_core::message::MessageSummary summary;
    summary.message_id = "placed@x";
    ASSERT_TRUE(store.upsert_message(work_id, 12, summary, false, false, false, 10));
    const auto work = store.get_folder(work_id).value();

    const auto queue =
        queue_of({Op{Op::SetFlagsByMessageId{"Work", "<placed@x>", true, std::nullopt, std::nullopt}},
                  Op{Op::SetFlagsByMessageId{"Work", "unknown@x", std::nullopt, true, std::nullopt}}});
    const auto pending = sync::pending_flags(*h.state, work, 1, queue);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(pending->over(12, std::nullopt, Flags{}), Flags{.seen = true});
    EXPECT_EQ(pending->over(13, std::nullopt, Flags{}), Flags{});
}

} // namespace

} // namespace sync_pending_flags_test
