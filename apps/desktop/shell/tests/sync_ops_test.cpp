// Queued server changes: the JSON of each variant as written, stored and read back (tables), the
// unreadable row's one line, queuing with its wake, and grouping message ids by folder.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>

#include "mail_core/json.hpp"
#include "state/task.hpp"
#include "support.hpp"
#include "sync/ops.hpp"
// The mail clients' test support (standard-error capture); found by the include path.
#include <support.hpp>

namespace sync_ops_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_store::ops::OpKind;
using sync::Op;
namespace json = mail_core::json;

// Builds the one account shape used by the tests that need a store; only the address varies. The
// list is positional, so it must follow the field order of NewAccount.
mail_store::accounts::NewAccount account_for(const std::string& email) {
    return {email,
            "Ann",
            mail_store::accounts::AuthKind::password,
            "#2450C8",
            {"imap.example.org", 993, mail_store::accounts::Security::tls},
            {"smtp.example.org", 465, mail_store::accounts::Security::tls},
            std::nullopt,
            0};
}

// Each op is checked in three forms: the JSON it writes, the JSON kept in the store, and the op
// read back from the stored text. An unset flag is written as null, while an unset uidvalidity
// leaves its key out altogether.
TEST(SyncOps, StoredPayloadsListTheirKeysAlphabetically) {
    struct Case {
        Op op;
        // Coarser than the JSON tag: a move by UIDs and a move by Message-ID share OpKind::Move,
        // so only "op" in the payload tells them apart.
        OpKind kind;
        std::string written; // op first, fields in order
        std::string stored;  // keys ascending
    };
    const std::vector<Case> cases{
        {Op{Op::SetFlags{"INBOX", {3, 5}, true, std::nullopt, std::nullopt, std::nullopt}}, OpKind::SetFlags,
         R"({"op":"set_flags","folder":"INBOX","uids":[3,5],"seen":true,"flagged":null,"answered":null})",
         R"({"answered":null,"flagged":null,"folder":"INBOX","op":"set_flags","seen":true,"uids":[3,5]})"},
        {Op{Op::SetFlags{"INBOX", {9}, std::nullopt, std::nullopt, true, 77}}, OpKind::SetFlags,
         R"({"op":"set_flags","folder":"INBOX","uids":[9],"seen":null,"flagged":null,"answered":true,"uidvalidity":77})",
         R"({"answered":true,"flagged":null,"folder":"INBOX","op":"set_flags","seen":null,"uids":[9],"uidvalidity":77})"},
        {Op{Op::Move{"INBOX", {1, 2}, "Archive", false, std::nullopt}}, OpKind::Move,
         R"({"op":"move","from":"INBOX","uids":[1,2],"to":"Archive","create_target":false})",
         R"({"create_target":false,"from":"INBOX","op":"move","to":"Archive","uids":[1,2]})"},
        {Op{Op::Move{"INBOX", {4}, "Archive", true, 5}}, OpKind::Move,
         R"({"op":"move","from":"INBOX","uids":[4],"to":"Archive","create_target":true,"uidvalidity":5})",
         R"({"create_target":true,"from":"INBOX","op":"move","to":"Archive","uids":[4],"uidvalidity":5})"},
        {Op{Op::MoveByMessageId{"Drafts", "<a@b>", "Trash", true}}, OpKind::Move,
         R"({"op":"move_by_message_id","from":"Drafts","message_id":"<a@b>","to":"Trash","create_target":true})",
         R"({"create_target":true,"from":"Drafts","message_id":"<a@b>","op":"move_by_message_id","to":"Trash"})"},
        {Op{Op::DeleteByMessageId{"Drafts", "<a@b>"}}, OpKind::Delete,
         R"({"op":"delete_by_message_id","folder":"Drafts","message_id":"<a@b>"})",
         R"({"folder":"Drafts","message_id":"<a@b>","op":"delete_by_message_id"})"},
        {Op{Op::Delete{"Trash", {}, std::nullopt}}, OpKind::Delete,
         R"({"op":"delete","folder":"Trash","uids":[]})", R"({"folder":"Trash","op":"delete","uids":[]})"},
        {Op{Op::SetFlagsByMessageId{"Archive", "a@b", true, false, std::nullopt}}, OpKind::SetFlags,
         R"({"op":"set_flags_by_message_id","folder":"Archive","message_id":"a@b","seen":true,"flagged":false,"answered":null})",
         R"({"answered":null,"flagged":false,"folder":"Archive","message_id":"a@b","op":"set_flags_by_message_id","seen":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(c.op.kind(), c.kind);
        EXPECT_EQ(json::write(json::value(c.op)), c.written);
        // Compared as text because the key order is part of what is checked. With uidvalidity 77
        // the key lands last, since "uids" sorts before "uidvalidity".
        EXPECT_EQ(json::write(sync::stored_payload(c.op)), c.stored);
        // In the stored order other keys can come before "op", such as "answered" or
        // "create_target", so the reader has to find the tag wherever it stands.
        EXPECT_EQ(json::from_text<Op>(c.stored), c.op);
    }
}

// Leniency is limited: a missing flag or a null uidvalidity reads as none, and an unknown key such
// as "extra" is skipped. A null create_target, a repeated tag or a missing uids fails the read.
TEST(SyncOps, ReadingIsStrictAboutTheTagAndRequiredFields) {
    struct Case {
        std::string text;
        std::optional<Op> op;
        // Left empty beside an expected failure, as for the UID -1 and the unknown tag "archive",
        // it means the read must fail but its wording isn't pinned.
        std::string error; // when op is none
    };
    const std::vector<Case> cases{
        {R"({"op":"set_flags","folder":"INBOX","uids":[1],"seen":false})",
         Op{Op::SetFlags{"INBOX", {1}, false, std::nullopt, std::nullopt, std::nullopt}}, ""},
        {R"({"uids":[1],"uidvalidity":null,"folder":"A","op":"delete","extra":{"x":1}})",
         Op{Op::Delete{"A", {1}, std::nullopt}}, ""},
        {R"({"op":"set_flags","folder":"INBOX","seen":true})", std::nullopt, "missing field `uids`"},
        {R"({"op":"move","from":"A","uids":[1],"to":"B","create_target":null})", std::nullopt,
         "invalid type: null, expected a boolean"},
        {R"({"op":"delete","folder":"A","uids":[1],"uidvalidity":"7"})", std::nullopt,
         "invalid type: string \"7\", expected u32"},
        {R"({"op":"delete","folder":"A","uids":[-1]})", std::nullopt, ""},
        {R"({"op":"delete","op":"delete","folder":"A","uids":[1]})", std::nullopt, "duplicate field `op`"},
        {R"({"folder":"A","uids":[1]})", std::nullopt, "missing field `op`"},
        {R"({"op":"archive","folder":"A","uids":[1]})", std::nullopt, ""},
        {R"([1,2])", std::nullopt, "invalid type: sequence, expected internally tagged enum Op"},
        {R"({"op":"delete_by_message_id","folder":"A","message_id":3})", std::nullopt,
         "invalid type: integer `3`, expected a string"},
        {R"({"op":"set_flags_by_message_id","folder":"A","message_id":"<m@x>","flagged":true})",
         Op{Op::SetFlagsByMessageId{"A", "<m@x>", std::nullopt, true, std::nullopt}}, ""},
        // Searched for, a blank Message-ID would find every message of the folder.
        {R"({"op":"delete_by_message_id","folder":"Trash","message_id":""})", std::nullopt,
         "a blank `message_id`"},
        {R"({"op":"move_by_message_id","from":"A","message_id":" <> ","to":"B","create_target":false})",
         std::nullopt, "a blank `message_id`"},
        {R"({"op":"set_flags_by_message_id","folder":"A","message_id":"<<>>","seen":true})", std::nullopt,
         "a blank `message_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = json::from_text<Op>(c.text);
        if (c.op) {
            // The ASSERT forms leave the whole test at the first mismatch, which keeps the
            // dereference below from running on a failed read; later cases are then not tried.
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(*r, *c.op);
        } else {
            ASSERT_FALSE(r);
            if (!c.error.empty()) {
                EXPECT_EQ(r.error().text, c.error);
            }
        }
    }
}

TEST(SyncOps, AnUnreadableRowIsDroppedWithOneLineWithoutItsContent) {
    // The payload is well-formed JSON, so parsing succeeds and the failure comes from reading it
    // as an Op: uids is a string, and "to" and "create_target" are absent.
    mail_store::ops::PendingOp row{"op-17", "acc", 0, OpKind::Move,
                                   *json::parse(R"({"op":"move","from":"Private/Clients","uids":"x"})")};
    // Declared outside the lambda so that the result outlives the capture of standard error.
    std::optional<Op> read;
    const auto err = mail_sync_testing::stderr_of([&] { read = sync::read_queued(row); });
    EXPECT_FALSE(read);
    // Matching the entire output shows two things at once: there is exactly one line, and the
    // folder name "Private/Clients" isn't in it. The row's id and kind are enough to identify it.
    EXPECT_EQ(err, "mail sync: dropping queued change op-17 (move): it can't be read\n");

    // Only the payload is replaced; the row's kind is still Move. The read gives a Delete, so the
    // payload's own tag decides the variant, not the kind column.
    row.payload = *json::parse(R"({"op":"delete","folder":"A","uids":[2]})");
    EXPECT_EQ(sync::read_queued(row), (Op{Op::Delete{"A", {2}, std::nullopt}}));
}

// An engine handle registered under the account's id lets the test watch the wake signal without
// running a real sync engine.
TEST(SyncOps, EnqueueStoresInOrderAndWakesTheTask) {
    tovik_test::Harness h;
    auto account = h.state->store->insert_account(account_for("ann@example.org")).value();
    auto wake = std::make_shared<state::WakeSignal>(h.runtime.executor());
    // Ends as soon as it runs; it is there only because the handle needs a task. It captures
    // nothing, so the coroutine doesn't depend on the lambda object.
    auto idle = []() -> asio::awaitable<void> { co_return; };
    // The guard is a temporary, so the lock is released at the end of this statement and isn't
    // held while enqueue runs below.
    state::lock(h.state->engines)
        ->emplace(account.id, state::EngineHandle{wake, state::spawn(h.runtime.executor(), idle())});

    const Op first{Op::SetFlags{"INBOX", {1}, true, std::nullopt, std::nullopt, 3}};
    const Op second{Op::DeleteByMessageId{"Drafts", "<d@x>"}};
    ASSERT_TRUE(sync::enqueue(*h.state, account.id, first));
    // Checked before the second enqueue, so the pending wake can only come from the first one.
    EXPECT_TRUE(wake->pending());
    ASSERT_TRUE(sync::enqueue(*h.state, account.id, second));

    const auto ops = h.state->store->list_ops(account.id).value();
    // Has to stop the test on a mismatch, because the rows are indexed below.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, OpKind::SetFlags);
    EXPECT_EQ(json::write(ops[0].payload), json::write(sync::stored_payload(first)));
    EXPECT_EQ(ops[1].kind, OpKind::Delete);
    // The full way round: queued, stored, listed and read back as an equal op.
    EXPECT_EQ(sync::read_queued(ops[1]), second);
    EXPECT_GT(ops[0].created_at, 0u);

    // An account the store doesn't have: the store's error, and no wake.
    auto other = std::make_shared<state::WakeSignal>(h.runtime.executor());
    // The unknown account gets an engine handle too. Without one, a missing wake would prove
    // nothing; with it, the signal stays quiet because storing failed.
    state::lock(h.state->engines)
        ->emplace("gone", state::EngineHandle{other, state::spawn(h.runtime.executor(), idle())});
    // Starts out as success, so the failure asserted below must come from enqueue. The captured
    // text is discarded, which keeps the expected error out of the test output.
    std::expected<void, AppError> refused;
    (void)mail_sync_testing::stderr_of([&] { refused = sync::enqueue(*h.state, "gone", second); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::Kind::storage);
    EXPECT_FALSE(other->pending());
}

// Blank means nothing is left once spaces and angle brackets are set aside, as in "", "<>" and " <
// > ". The account exists here, so the refusal is about the id and not a storage error.
TEST(SyncOps, AChangeByABlankMessageIdIsNeverQueued) {
    tovik_test::Harness h;
    auto account = h.state->store->insert_account(account_for("ann@example.org")).value();
    for (const Op& op :
         {Op{Op::DeleteByMessageId{"Trash", ""}}, Op{Op::MoveByMessageId{"A", "<>", "B", true}},
          Op{Op::SetFlagsByMessageId{"A", " < > ", true, std::nullopt, std::nullopt}}}) {
        SCOPED_TRACE(json::write(json::value(op)));
        const auto refused = sync::enqueue(*h.state, account.id, op);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), AppError(error::Kind::invalid, std::string(sync::BLANK_MESSAGE_ID)));
    }
    // The refusals must also leave no row behind, not merely return an error.
    EXPECT_TRUE(h.state->store->list_ops(account.id).value().empty());
}

// A change names a folder when one of its paths equals the given path or lies below it, past the
// delimiter. For "Work" and "/", "Work/Old" counts, but "Workshop", "Work/" and the lower-case
// "work" don't. A move is tested on both its source and its target.
TEST(SyncOps, WhichFoldersAChangeNames) {
    struct Case {
        Op op;
        std::string path;
        // None stands for a folder without a hierarchy: only an exact match counts, so "Work/Old"
        // no longer names "Work".
        std::optional<std::string_view> delimiter;
        bool names;
    };
    const std::vector<Case> cases{
        {Op{Op::Move{"Work", {1}, "INBOX", false, std::nullopt}}, "Work", "/", true},
        {Op{Op::Move{"INBOX", {1}, "Work", false, std::nullopt}}, "Work", "/", true},
        {Op{Op::MoveByMessageId{"Work/Old", "a@b", "INBOX", false}}, "Work", "/", true},
        {Op{Op::MoveByMessageId{"Work/Old", "a@b", "INBOX", false}}, "Work", std::nullopt, false},
        {Op{Op::SetFlags{"Workshop", {1}, true, std::nullopt, std::nullopt, std::nullopt}}, "Work", "/",
         false},
        {Op{Op::SetFlags{"Work/", {1}, true, std::nullopt, std::nullopt, std::nullopt}}, "Work", "/", false},
        {Op{Op::Delete{"work", {1}, std::nullopt}}, "Work", "/", false},
        {Op{Op::DeleteByMessageId{"INBOX.Work.x", "a@b"}}, "INBOX.Work", ".", true},
        {Op{Op::SetFlagsByMessageId{"Work", "a@b", true, std::nullopt, std::nullopt}}, "Work", "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(json::value(c.op)) + " " + c.path);
        EXPECT_EQ(c.op.names_folder(c.path, c.delimiter), c.names);
    }
}

TEST(SyncOps, GroupByFolderKeepsTheGivenOrderAndFailsWhole) {
    tovik_test::Harness h;
    auto& store = *h.state->store;
    auto account = store.insert_account(account_for("ann@example.org")).value();
    const auto inbox =
        store.upsert_folder(account.id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox});
    const auto work =
        store.upsert_folder(account.id, {"Work", "Work", "/", mail_core::folders::FolderRole::other});
    // Both ids are dereferenced below, so the test must stop here if either folder wasn't stored.
    ASSERT_TRUE(inbox && work);
    mail_core::message::MessageSummary summary;
    const auto a1 = store.upsert_message(*inbox, 11, summary, false, false, false, 10).value();
    const auto a2 = store.upsert_message(*inbox, 12, summary, false, false, false, 10).value();
    const auto w1 = store.upsert_message(*work, 5, summary, false, false, false, 10).value();
    // Moved locally: no UID until the server places it.
    const std::vector<std::string> moving{a2};
    // Afterwards a2 belongs to Work and its UID 12 is gone, which is why it is expected there with
    // no UID.
    ASSERT_TRUE(store.move_local(moving, *work));

    // The ids mix both folders and repeat a1. Within a group they keep the given order and repeats
    // stay: Inbox gets a1 twice, Work gets w1 and then a2.
    const auto groups = sync::group_by_folder(*h.state, {w1, a1, a2, a1});
    ASSERT_TRUE(groups) << groups.error();
    const sync::Groups expected{
        {{account.id, *inbox}, {{a1, 11}, {a1, 11}}},
        {{account.id, *work}, {{w1, 5}, {a2, std::nullopt}}},
    };
    EXPECT_EQ(*groups, expected);

    // One unknown id between two valid ones fails the whole call, so a caller doesn't get groups
    // that silently lack a message.
    const auto missing = sync::group_by_folder(*h.state, {a1, "no-such-id", w1});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError(error::Kind::not_found, "That message no longer exists."));
    // No ids is a success with no groups, not an error.
    EXPECT_TRUE(sync::group_by_folder(*h.state, {})->empty());
}

} // namespace

} // namespace sync_ops_test
