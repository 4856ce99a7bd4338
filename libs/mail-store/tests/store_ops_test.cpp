// The queue of pending server operations: order, payload round trips, refusal counts, missing ids,
// and rows the program cannot have written.
#include "mail_store/ops.hpp"

#include <gtest/gtest.h>

#include "store_support.hpp"

namespace store_ops_test {

namespace {

using namespace store_testing;
using namespace mail_store::ops;
using mail_store::Store;
namespace error = mail_store::error;
namespace json = mail_core::json;

// The upper limit for `created_at`, which is unsigned in the program but stored in a signed 64-bit
// column.
constexpr std::uint64_t MAX_I64 = 9223372036854775807ULL;

// Member order matters: the directory must exist before the path is used, and the store opens the
// database before `db_` connects to it. Destruction runs in reverse, so both connections close
// before the directory object goes.
class Ops : public ::testing::Test {
protected:
    Ops() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {
        account_ = must(store_.insert_account(sample_account("ann@example.com"))).id;
    }

    // Takes the parsed value without a check, so the text must be valid JSON. Broken payloads are
    // planted through `db_` instead.
    json::Value payload(std::string_view text) { return json::parse(text).value(); }

    TempDir dir_;
    fs::path path_;
    Store store_;
    RawDb db_;
    std::string account_;
};

TEST_F(Ops, QueueComesBackOldestFirstWithEqualTimesInEnqueueOrder) {
    // Enqueued first but with the latest time, so it must come last; order by insertion alone
    // would put it first.
    const auto later = must(store_.enqueue_op(account_, OpKind::Delete, payload(R"({"uids":[3]})"), 200));
    const auto first = must(store_.enqueue_op(account_, OpKind::SetFlags, payload(R"({"seen":true})"), 100));
    // This has the same time, 100, as the operation before it, so only the order of enqueueing can
    // separate the two.
    const auto second = must(store_.enqueue_op(account_, OpKind::Move, payload(R"({"to":"Archive"})"), 100));
    const auto other = must(store_.insert_account(sample_account("bob@example.com"))).id;
    // Time 1 would put this at the head of the list if operations of other accounts were not left
    // out.
    must(store_.enqueue_op(other, OpKind::Move, payload("{}"), 1));

    const auto ops = must(store_.list_ops(account_));
    ASSERT_EQ(ops.size(), 3U);
    EXPECT_EQ(ops[0], (PendingOp{first, account_, 100, OpKind::SetFlags, payload(R"({"seen":true})")}));
    EXPECT_EQ(ops[1], (PendingOp{second, account_, 100, OpKind::Move, payload(R"({"to":"Archive"})")}));
    EXPECT_EQ(ops[2].id, later);
    EXPECT_EQ(ops[2].kind, OpKind::Delete);
    EXPECT_EQ(db_.text("SELECT kind FROM pending_ops WHERE id = ?1", {second}), "move");
    EXPECT_EQ(db_.text("SELECT payload FROM pending_ops WHERE id = ?1", {later}), R"({"uids":[3]})");
}

TEST_F(Ops, RefusalsCountUpAndMissingIdsAreNoError) {
    const auto id = must(store_.enqueue_op(account_, OpKind::SetFlags, payload("[]"), 1));
    EXPECT_EQ(must(store_.record_op_refusal(id)), 1U);
    EXPECT_EQ(must(store_.record_op_refusal(id)), 2U);
    // A missing id gives 0, which cannot be confused with a recorded refusal, since the first one
    // already returns 1.
    EXPECT_EQ(must(store_.record_op_refusal("missing")), 0U);
    EXPECT_FALSE(must(store_.delete_op("missing")));
    EXPECT_TRUE(must(store_.delete_op(id)));
    EXPECT_FALSE(must(store_.delete_op(id)));
    EXPECT_TRUE(must(store_.list_ops(account_)).empty());
}

TEST_F(Ops, RefusalCountSaturatesAtTheLargest32BitValue) {
    const auto id = must(store_.enqueue_op(account_, OpKind::SetFlags, payload("[]"), 1));
    struct Case {
        std::int64_t stored;
        std::uint32_t expected;
    };
    // The count rises normally up to 4294967295 and then stays there instead of wrapping to 0. A
    // stored negative value, which no count can be, also gives the maximum and not an error.
    for (const auto& c : {Case{4294967293, 4294967294U}, Case{4294967294, 4294967295U},
                          Case{4294967295, 4294967295U}, Case{-7, 4294967295U}}) {
        db_.must_run("UPDATE pending_ops SET refusals = ?1", {c.stored});
        EXPECT_EQ(must(store_.record_op_refusal(id)), c.expected) << c.stored;
    }
}

TEST_F(Ops, CreatedAtAboveTheSigned64BitRangeIsRefused) {
    // The refusal happens before anything is written, as the empty table shows, and names the
    // field. The limit itself is accepted below and reads back exactly.
    EXPECT_EQ(error_of(store_.enqueue_op(account_, OpKind::Move, payload("{}"), MAX_I64 + 1)),
              mail_store::StoreError(error::Invalid{"created_at"}));
    EXPECT_EQ(db_.count("pending_ops"), 0);
    must(store_.enqueue_op(account_, OpKind::Move, payload("{}"), MAX_I64));
    EXPECT_EQ(must(store_.list_ops(account_)).at(0).created_at, MAX_I64);
}

TEST_F(Ops, UnknownAccountIsRefusedByTheForeignKey) {
    const auto r = store_.enqueue_op("nobody", OpKind::Move, payload("{}"), 1);
    ASSERT_FALSE(r.has_value());
    // The store does not look the account up first, so the caller gets SQLite's own error and not
    // a NotFound.
    EXPECT_TRUE(r.error().is<error::Sqlite>());
}

TEST_F(Ops, UnreadableRowsFailTheWholeList) {
    const auto id = must(store_.enqueue_op(account_, OpKind::Move, payload("{}"), 1));
    // A second operation is queued so that the final case, which damages one row only, shows a
    // readable row not being returned on its own.
    must(store_.enqueue_op(account_, OpKind::Move, payload("{}"), 2));
    // The schema refuses a kind outside the three, so an unknown one can only come from elsewhere.
    EXPECT_FALSE(db_.exec("UPDATE pending_ops SET kind = 'Move' WHERE id = '" + id + "'"));

    struct Case {
        const char* damage;
        mail_store::StoreError::Value expected;
    };
    // The constraint check is switched off only around the write that needs it. Kind names are
    // case-sensitive, so `Move` is unknown although `move` is valid.
    const Case cases[] = {
        {"UPDATE pending_ops SET created_at = -1", error::Corrupt{"op created_at"}},
        {"PRAGMA ignore_check_constraints = 1; UPDATE pending_ops SET kind = 'Move'; "
         "PRAGMA ignore_check_constraints = 0",
         error::Corrupt{"pending op kind"}},
    };
    for (const auto& c : cases) {
        db_.must(c.damage);
        const auto r = store_.list_ops(account_);
        ASSERT_FALSE(r.has_value()) << c.damage;
        EXPECT_EQ(r.error().value(), c.expected) << c.damage;
        // Repairs both columns after each case, so that the next failure can come only from its
        // own damage.
        db_.must("UPDATE pending_ops SET created_at = 1; PRAGMA ignore_check_constraints = 1; "
                 "UPDATE pending_ops SET kind = 'move'; PRAGMA ignore_check_constraints = 0");
    }
    db_.must_run("UPDATE pending_ops SET payload = '{\"a\":' WHERE id = ?1", {id});
    const auto r = store_.list_ops(account_);
    ASSERT_FALSE(r.has_value());
    // Broken payload text is reported as a JSON error, whereas a bad time or kind is reported as
    // Corrupt.
    EXPECT_TRUE(r.error().is<error::Json>());
}

TEST_F(Ops, DroppingUnreadableRowsLeavesTheReadableQueueInOrder) {
    std::vector<std::string> ids;
    // The times run from 10 to 60. Rows 1, 2, 4 and 5 are then damaged, each in its own way,
    // leaving rows 0 and 3 readable.
    for (std::uint64_t t = 1; t <= 6; ++t)
        ids.push_back(must(store_.enqueue_op(account_, OpKind::Move, payload("{}"), t * 10)));
    const auto other = must(store_.insert_account(sample_account("bob@example.com"))).id;
    const auto others = must(store_.enqueue_op(other, OpKind::Move, payload("{}"), 1));
    db_.must_run("UPDATE pending_ops SET payload = '{\"a\":' WHERE id = ?1", {ids[1]});
    db_.must("PRAGMA ignore_check_constraints = 1; UPDATE pending_ops SET kind = 'copy' WHERE id = '" +
             ids[2] + "'; PRAGMA ignore_check_constraints = 0");
    // A payload stored as a BLOB counts as unreadable, whatever its bytes are, because the column
    // must hold text.
    db_.must_run("UPDATE pending_ops SET payload = X'7B7D' WHERE id = ?1", {ids[4]});
    db_.must_run("UPDATE pending_ops SET created_at = -1 WHERE id = ?1", {ids[5]});
    // The other account's row is damaged too, so its survival at the end shows that the clean-up
    // is limited to the account asked for.
    db_.must_run("UPDATE pending_ops SET payload = '{\"a\":' WHERE id = ?1", {others});
    // Confirms that the queue is blocked before the clean-up; without this, the successful listing
    // afterwards would prove nothing.
    ASSERT_FALSE(store_.list_ops(account_).has_value());

    // Queue order: the negative time first.
    EXPECT_EQ(must(store_.drop_unreadable_ops(account_)),
              (std::vector<std::string>{ids[5], ids[1], ids[2], ids[4]}));
    const auto left = must(store_.list_ops(account_));
    ASSERT_EQ(left.size(), 2U);
    EXPECT_EQ(left[0].id, ids[0]);
    EXPECT_EQ(left[1].id, ids[3]);
    // A second pass finds nothing, so the call can be repeated without losing readable operations.
    EXPECT_TRUE(must(store_.drop_unreadable_ops(account_)).empty());
    // Another account's rows are its own business.
    EXPECT_EQ(db_.count("pending_ops WHERE account_id = ?1", {other}), 1);
}

TEST_F(Ops, PassingFailuresAreCountedApartFromRefusals) {
    const auto id = must(store_.enqueue_op(account_, OpKind::SetFlags, payload("[]"), 1));
    EXPECT_EQ(must(store_.record_op_temporary_failure(id)), 1U);
    EXPECT_EQ(must(store_.record_op_temporary_failure(id)), 2U);
    // The first refusal gives 1 after two temporary failures, so the two counters do not share a
    // column.
    EXPECT_EQ(must(store_.record_op_refusal(id)), 1U);
    EXPECT_EQ(must(store_.record_op_temporary_failure("missing")), 0U);
    // The temporary count has the same ceiling as the refusal count and must not wrap to 0.
    db_.must_run("UPDATE pending_ops SET temporary_failures = ?1", {std::int64_t{4294967295}});
    EXPECT_EQ(must(store_.record_op_temporary_failure(id)), 4294967295U);
}

TEST(OpKindNames, StoredTextIsTheJsonForm) {
    // Walks the whole name table in both directions, so a kind whose JSON name and stored name
    // drift apart fails here.
    for (const auto& k : OP_KIND_NAMES) {
        EXPECT_EQ(json::to_text(k.value), "\"" + std::string(k.name) + "\"");
        EXPECT_EQ(json::from_text<OpKind>("\"" + std::string(k.name) + "\""), k.value);
    }
    // The C++ enumerator's spelling is not an accepted name; only the names in the table can be
    // read back.
    EXPECT_FALSE(json::from_text<OpKind>("\"SetFlags\"").has_value());
}

} // namespace

} // namespace store_ops_test
