// What the synchronisation pass changes by UID and by folder: bulk marks, the server's flags, the
// messages whose source is still to be downloaded, unplaced copies, and a downloaded source.
#include <gtest/gtest.h>

#include <limits>

#include "store_message_support.hpp"

namespace store_sync_support_test {

namespace {

using namespace store_testing;
using mail_store::StoreError;
namespace error = mail_store::error;

// The inherited db_ lets the tests set up states and check rows with plain SQL, apart from what
// the store itself reports.
class SyncSupport : public MessageStore {
protected:
    // The column name is joined into the SQL because SQLite binds values, not identifiers, so pass
    // only literal names here; the id is bound.
    std::optional<std::int64_t> column(const std::string& col, const std::string& id) {
        return db_.integer("SELECT " + col + " FROM messages WHERE id = ?1", {id});
    }
    void queue_op(const std::string& account) {
        // The counter is static, so ids stay unique across all calls in the process, even when one
        // test queues for two accounts.
        static int n = 0;
        db_.must_run("INSERT INTO pending_ops (id, account_id, created_at, kind, payload) VALUES (?1, ?2, 1, "
                     "'move', '{}')",
                     {"op" + std::to_string(++n), account});
    }
};

TEST_F(SyncSupport, BulkMarksAreWrittenPairByPairAndAFailureKeepsTheEarlierOnes) {
    const auto a = put(inbox_, mail(std::nullopt, "a"), false, false, 1);
    const auto b = put(inbox_, mail(std::nullopt, "b"), false, false, 2);
    const auto c = put(inbox_, mail(std::nullopt, "c"), false, false, 3);
    // UID 9 has no row, which is no error, and the pair after it is still written. UID 2 is not in
    // the list, so b keeps its 0.
    must(store_.set_bulk_by_uid(
        inbox_, std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {9, true}, {3, true}}));
    EXPECT_EQ(column("bulk", a), 1);
    EXPECT_EQ(column("bulk", b), 0);
    EXPECT_EQ(column("bulk", c), 1);

    // The trigger fails exactly the middle pair. RAISE(ABORT) undoes only the statement that hit
    // it, so whether the first pair survives depends on how the store groups its writes.
    db_.must("CREATE TRIGGER refuse BEFORE UPDATE OF bulk ON messages WHEN new.uid = 2 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The marks run in order: UID 1 goes from 1 to 0 and stays so, UID 2 is refused, and UID 3
    // would go to 0 but is not reached, so c still reads 1.
    const std::vector<std::pair<std::uint32_t, bool>> marks{{1, false}, {2, true}, {3, false}};
    EXPECT_TRUE(error_of(store_.set_bulk_by_uid(inbox_, marks))->is<error::Sqlite>());
    EXPECT_EQ(column("bulk", a), 0);
    EXPECT_EQ(column("bulk", b), 0);
    EXPECT_EQ(column("bulk", c), 1);
}

TEST_F(SyncSupport, ServerFlagsChangeARowOnlyWhenOneDiffers) {
    const auto id = put(inbox_, mail(std::nullopt, "a"), true, false, 5);
    // The flags are seen, flagged and answered, in that order. All three equal the stored row, so
    // the result is false; the next call differs in answered alone and gives true.
    EXPECT_FALSE(must(store_.set_flags_by_uid(inbox_, 5, true, false, false)));
    EXPECT_TRUE(must(store_.set_flags_by_uid(inbox_, 5, true, false, true)));
    EXPECT_EQ(column("answered", id), 1);
    // A UID without a row gives false rather than an error. The same holds for UID 5 in the trash,
    // since a UID counts only within its folder.
    EXPECT_FALSE(must(store_.set_flags_by_uid(inbox_, 6, true, true, true)));
    EXPECT_FALSE(must(store_.set_flags_by_uid(trash_, 5, false, false, false)));
    // Seen is still 1, so the call for UID 5 in the trash did not reach the inbox row with the
    // same number.
    EXPECT_EQ(column("seen", id), 1);
}

TEST_F(SyncSupport, FlagsOfManyUidsWriteOnlyTheRowsThatDifferAndFireNoTriggerForTheOthers) {
    const auto a = put(inbox_, mail(std::nullopt, "a"), true, false, 5);
    const auto b = put(inbox_, mail(std::nullopt, "b"), false, false, 6);
    const auto c = put(inbox_, mail(std::nullopt, "c"), false, true, 9);
    // The trash holds a UID 6 too; if the update ignored the folder, the write count below would
    // be 2.
    put(trash_, mail(std::nullopt, "t"), false, false, 6);
    // Every write of a row is counted, whatever it changes.
    db_.must("CREATE TABLE writes (uid INTEGER)");
    // An SQLite UPDATE trigger fires for each row the statement touches, even when the new values
    // equal the old ones, so an unneeded write would show up here.
    db_.must("CREATE TRIGGER count_writes AFTER UPDATE ON messages BEGIN INSERT INTO writes VALUES "
             "(new.uid); END");
    using mail_store::messages::UidFlags;
    const std::vector<UidFlags> flags{
        {5, true, false, false}, // as stored
        {6, true, false, false}, // seen now
        {7, true, true, true},   // no such row
        {9, false, true, false}, // as stored, after an earlier report that differed
        {6, false, false, true}, // the last report of 6 wins
    };
    // UID 9 is first reported with all flags set, which differs from its row, and later as it is
    // stored. Writing report by report would touch that row twice for nothing.
    const std::vector<UidFlags> as_reported_first{{9, true, true, true}};
    auto all = as_reported_first;
    // The reports now run 9, 5, 6, 7, 9, 6. Taking the last one for each UID leaves 5 and 9 as
    // stored, 7 without a row, and 6 with only answered set.
    all.insert(all.begin() + 1, flags.begin(), flags.end());
    // Only UID 6 is returned, and only once although it was reported twice, because the result
    // names rows that were changed and not reports.
    EXPECT_EQ(must(store_.set_flags_by_uids(inbox_, all)), (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(db_.integer("SELECT count(*) FROM writes"), 1);
    EXPECT_EQ(db_.integer("SELECT uid FROM writes"), 6);
    // The earlier report of 6 as seen leaves no trace: the last one replaces it whole, and the two
    // are not merged.
    EXPECT_EQ(column("seen", b), 0);
    EXPECT_EQ(column("answered", b), 1);
    EXPECT_EQ(column("seen", a), 1);
    EXPECT_EQ(column("flagged", c), 1);
    EXPECT_EQ(column("seen", c), 0);
    EXPECT_TRUE(must(store_.set_flags_by_uids(inbox_, std::vector<UidFlags>{})).empty());
    EXPECT_EQ(db_.integer("SELECT count(*) FROM writes"), 1);
}

TEST_F(SyncSupport, TheModSequenceIsKeptUntilANewUidValidityOrAQueuedChange) {
    must(store_.set_uidvalidity(inbox_, 7));
    EXPECT_EQ(must(store_.highest_modseq(inbox_)), std::nullopt);
    EXPECT_TRUE(must(store_.set_highest_modseq(inbox_, 120)));
    EXPECT_TRUE(must(store_.set_highest_modseq(trash_, 5)));
    // The same UIDVALIDITY again is no change: the result is false and 120 stays. The value 8
    // below does differ, so it returns true and drops the mod-sequence of the inbox, but not that
    // of the trash.
    EXPECT_FALSE(must(store_.set_uidvalidity(inbox_, 7)));
    EXPECT_EQ(must(store_.highest_modseq(inbox_)), 120U);
    EXPECT_TRUE(must(store_.set_uidvalidity(inbox_, 8)));
    EXPECT_EQ(must(store_.highest_modseq(inbox_)), std::nullopt);
    EXPECT_EQ(must(store_.highest_modseq(trash_)), 5U);
    EXPECT_TRUE(must(store_.set_highest_modseq(inbox_, 130)));
    // Passing nullopt clears the stored value, and the result is false because no mod-sequence is
    // kept afterwards.
    EXPECT_FALSE(must(store_.set_highest_modseq(inbox_, std::nullopt)));
    EXPECT_EQ(must(store_.highest_modseq(inbox_)), std::nullopt);
    // A value beyond SQLite's range is an error, and the stored one stays.
    EXPECT_TRUE(must(store_.set_highest_modseq(inbox_, 131)));
    // The largest unsigned 64-bit value does not fit SQLite's signed 64-bit integer, whose maximum
    // is 9223372036854775807. It must fail rather than wrap to a negative number, and 131 must
    // survive.
    EXPECT_FALSE(store_.set_highest_modseq(inbox_, std::numeric_limits<std::uint64_t>::max()).has_value());
    EXPECT_EQ(must(store_.highest_modseq(inbox_)), 131U);
    // One queued operation affects every folder of its account checked here: both inbox and trash
    // lose their value, though the operation names neither.
    queue_op(account_);
    EXPECT_EQ(must(store_.highest_modseq(inbox_)), std::nullopt);
    EXPECT_EQ(must(store_.highest_modseq(trash_)), std::nullopt);
    // While the operation is queued a new value is not kept either; the call succeeds but reports
    // false.
    EXPECT_FALSE(must(store_.set_highest_modseq(inbox_, 140)));
    EXPECT_EQ(must(store_.highest_modseq(inbox_)), std::nullopt);
    // An unknown folder is an error, so a caller can tell it from a folder that has no
    // mod-sequence.
    EXPECT_FALSE(store_.highest_modseq("no-such-folder").has_value());
}

TEST_F(SyncSupport, MessagesMissingTheirSourceAreNewestFirstWithinTheSizeAndLimit) {
    // This goes through upsert_message directly because the test needs exact sizes.
    auto sized = [&](std::string subject, std::optional<std::int64_t> date, std::uint64_t size,
                     std::optional<std::uint32_t> uid = std::nullopt) {
        // The argument of value_or is evaluated even when a UID is given, so next_uid_ moves on
        // with each call.
        return must(store_.upsert_message(inbox_, uid.value_or(++next_uid_),
                                          mail(std::nullopt, std::move(subject), person("a@x.org"), date),
                                          false, false, false, size));
    };
    const auto old = sized("old", 100, 10);
    const auto undated = sized("undated", std::nullopt, 10);
    const auto recent = sized("recent", 300, 10);
    const auto cached = sized("cached", 400, 10);
    must(store_.set_raw(cached, "src", std::nullopt));
    // With a date of 500 this row would lead the first list below if rows without a UID were not
    // left out.
    const auto unplaced = sized("unplaced", 500, 10);
    db_.must_run("UPDATE messages SET uid = NULL WHERE id = ?1", {unplaced});
    // The UID is above the signed 32-bit maximum of 2147483647 but fits 32 unsigned bits, so it
    // must come back unchanged.
    const auto huge = sized("huge", 600, 5000000, 4000000000U);
    put(trash_, mail(std::nullopt, "elsewhere"));
    // A source row without the source itself (text alone, or a source taken away again) is missing.
    db_.must_run("INSERT INTO message_sources (seq, raw, body_text) SELECT seq, NULL, 'text' FROM messages "
                 "WHERE id = ?1",
                 {old});
    // Storing a source and then nulling raw leaves the message_sources row in place, so a check
    // for the row alone would miss this message.
    must(store_.set_raw(recent, "src", std::nullopt));
    db_.must_run("UPDATE message_sources SET raw = NULL WHERE seq = (SELECT seq FROM messages WHERE id = ?1)",
                 {recent});

    using Missing = std::vector<mail_store::messages::MissingSource>;
    // The optional is dereferenced unchecked, so call this only for messages that have a UID.
    auto uid = [&](const std::string& id) { return static_cast<std::uint32_t>(*column("uid", id)); };
    // The order is by date, 300 and then 100, with the undated message last. The huge one exceeds
    // the 1000 bytes allowed.
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, 1000)),
              (Missing{{recent, uid(recent), 10}, {old, uid(old), 10}, {undated, uid(undated), 10}}));
    // The size bound is inclusive: messages of 10 bytes pass a bound of 10 and fail the 9 below.
    // The limit of 2 cuts off the undated one.
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 2, 10)),
              (Missing{{recent, uid(recent), 10}, {old, uid(old), 10}}));
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, 9)), Missing{});
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 0, 1000)), Missing{});
    // A size bound beyond SQLite's integer range is accepted here and works as no bound, unlike
    // the mod-sequence, where such a value is an error.
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, std::numeric_limits<std::uint64_t>::max())),
              (Missing{{huge, 4000000000U, 5000000},
                       {recent, uid(recent), 10},
                       {old, uid(old), 10},
                       {undated, uid(undated), 10}}));

    // 4294967296 is one more than a 32-bit UID can hold and would wrap to 0 if it were cut down.
    // The bound of 1 << 30 below lets the 5000000-byte message through, so its UID is really read.
    db_.must_run("UPDATE messages SET uid = 4294967296 WHERE id = ?1", {huge});
    EXPECT_TRUE(error_of(store_.messages_missing_raw(inbox_, 10, 1 << 30))->is<error::Sqlite>());
}

// A folder found with every source stored is answered from memory only while nothing changed: a
// write through the store, or through another connection, makes it ask the database again.
TEST_F(SyncSupport, AFolderWithNothingMissingIsAskedAgainOnceTheDatabaseChanged) {
    using Missing = std::vector<mail_store::messages::MissingSource>;
    const auto a = put(inbox_, mail(std::nullopt, "a"), false, false, 1);
    must(store_.set_raw(a, "src", std::nullopt));
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, 1000)), Missing{});
    // Asked twice with no write between, so the second call may use the remembered answer.
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, 1000)), Missing{});

    // Another connection takes the source away.
    db_.must_run("UPDATE message_sources SET raw = NULL WHERE seq = (SELECT seq FROM messages WHERE id = ?1)",
                 {a});
    // The size is read from the row because put does not let the test choose it.
    const auto size = static_cast<std::uint64_t>(*column("size", a));
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, 1000)), (Missing{{a, 1, size}}));

    // Storing the source again through the store must empty the list once more, so the answer
    // follows changes in both directions.
    must(store_.set_raw(a, "src", std::nullopt));
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, 1000)), Missing{});
    EXPECT_EQ(must(store_.messages_missing_raw(trash_, 10, 1000)), Missing{});
    // A new message through the store itself; the other folder's answer stays right as well.
    const auto b = put(inbox_, mail(std::nullopt, "b"), false, false, 2);
    EXPECT_EQ(must(store_.messages_missing_raw(inbox_, 10, 1000)), (Missing{{b, 2, size}}));
    EXPECT_EQ(must(store_.messages_missing_raw(trash_, 10, 1000)), Missing{});
}

// Three messages separate the conditions: one with a UID, one moved locally into the archive, and
// one without a UID in another account's archive.
TEST_F(SyncSupport, UnplacedCopiesGoOnlyOnceTheirAccountHasNoQueuedOperation) {
    const auto placed = put(archive_, mail("<p@x>", "placed"));
    const auto moved = put(inbox_, mail("<m@x>", "moved"));
    must(store_.move_local(std::vector<std::string>{moved}, archive_));
    const auto theirs = put(folder("Archive", FolderRole::archive, other_account_), mail("<t@x>", "t"));
    db_.must_run("UPDATE messages SET uid = NULL WHERE id = ?1", {theirs});

    queue_op(account_);
    EXPECT_EQ(must(store_.delete_unplaced_moves(archive_)), 0U);
    // The other account's operation is queued before this account's is removed, so the next call
    // runs while the queue is not empty. It must look only at the account that owns the folder.
    queue_op(other_account_);
    db_.must_run("DELETE FROM pending_ops WHERE account_id = ?1", {account_});
    EXPECT_EQ(must(store_.delete_unplaced_moves(archive_)), 1U);
    EXPECT_EQ(db_.count("messages WHERE id = ?1", {moved}), 0);
    EXPECT_EQ(db_.count("messages WHERE id = ?1", {placed}), 1);
    // The search entry has to go with the row, or a search would still find the deleted copy.
    EXPECT_EQ(fts_hits(db_, "moved"), 0);
    EXPECT_EQ(db_.count("messages WHERE id = ?1", {theirs}), 1);
}

TEST_F(SyncSupport, ADownloadedSourceIsStoredAndItsTextIndexed) {
    const auto id = put(inbox_, mail(std::nullopt, "s"));
    must(store_.set_body(id, "raw bytes", std::string("aardvark body"), ""));
    EXPECT_EQ(db_.text("SELECT preview FROM messages WHERE id = ?1", {id}), "preview of s");
    EXPECT_EQ(must(store_.get_raw(id)), "raw bytes");
    EXPECT_EQ(fts_hits(db_, "aardvark"), 1);
    // Without body text the old text leaves the index instead of lingering, while the new preview
    // becomes searchable.
    must(store_.set_body(id, "raw 2", std::nullopt, "a new preview with platypus"));
    EXPECT_EQ(db_.text("SELECT preview FROM messages WHERE id = ?1", {id}), "a new preview with platypus");
    EXPECT_EQ(fts_hits(db_, "aardvark"), 0);
    EXPECT_EQ(fts_hits(db_, "platypus"), 1);
    EXPECT_EQ(error_of(store_.set_body("missing", "x", std::nullopt, "")),
              StoreError(error::NotFound{"message"}));
}

// Several sources in one transaction: each as set_body stores it, and one deleted meanwhile is passed
// over; a failure keeps none of them.
TEST_F(SyncSupport, SeveralSourcesAreStoredTogetherPassingOverADeletedMessage) {
    const auto a = put(inbox_, mail(std::nullopt, "a"));
    const auto b = put(inbox_, mail(std::nullopt, "b"));
    const auto gone = put(inbox_, mail(std::nullopt, "gone"));
    // The id was valid when taken and is stale by the time its source arrives, as when a message
    // is deleted during a download.
    must(store_.delete_messages(std::vector<std::string>{gone}));
    using Source = mail_store::messages::SourceText;
    // The deleted message stands in the middle, so the test also shows that the source after it is
    // still stored.
    const std::vector<Source> sources{{a, "raw a", "aardvark", ""},
                                      {gone, "raw gone", "gnu", "gnu preview"},
                                      {b, "raw b", "badger", "badger preview"}};
    // The result counts the sources stored, 2 of the 3 passed in.
    EXPECT_EQ(must(store_.set_bodies(sources)), 2U);
    EXPECT_EQ(must(store_.get_raw(a)), "raw a");
    EXPECT_EQ(must(store_.get_raw(b)), "raw b");
    EXPECT_EQ(db_.text("SELECT preview FROM messages WHERE id = ?1", {a}), "preview of a");
    EXPECT_EQ(db_.text("SELECT preview FROM messages WHERE id = ?1", {b}), "badger preview");
    EXPECT_EQ(fts_hits(db_, "aardvark"), 1);
    EXPECT_EQ(fts_hits(db_, "badger"), 1);
    EXPECT_EQ(fts_hits(db_, "gnu"), 0);

    const auto c = put(inbox_, mail(std::nullopt, "c"));
    const auto d = put(inbox_, mail(std::nullopt, "d"));
    // In SQLite a BLOB never equals a TEXT value, so the cast makes the comparison hold whichever
    // way raw is bound.
    db_.must("CREATE TRIGGER refuse BEFORE INSERT ON message_sources WHEN CAST(new.raw AS TEXT) = 'raw d' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The source of c comes first and is accepted before d is refused, so finding nothing of c
    // afterwards proves a rollback of the whole batch, unlike the bulk marks, which keep earlier
    // pairs.
    EXPECT_TRUE(
        error_of(store_.set_bodies(std::vector<Source>{{c, "raw c", "cat", ""}, {d, "raw d", "dog", ""}}))
            ->is<error::Sqlite>());
    EXPECT_EQ(must(store_.get_raw(c)), std::nullopt);
    EXPECT_EQ(fts_hits(db_, "cat"), 0);
}

} // namespace

} // namespace store_sync_support_test
