// Storing synced messages and the user's local changes: upserts by UID and by unplaced copy, the
// thread key the triggers derive, UIDs and deletion by UID, look-up by Message-ID, the cached source,
// flag changes, moves and deletions, and what each leaves in the full-text index.
#include "mail_store/messages.hpp"

#include <gtest/gtest.h>

#include <set>

#include "mail_store/ids.hpp"
#include "store_message_support.hpp"

namespace store_messages_test {

namespace {

using namespace store_testing;
using mail_store::StoreError;
using mail_store::messages::bare_message_id;
namespace error = mail_store::error;

// The largest value a signed 64-bit SQLite integer can hold. A message size equal to it must be
// stored, and one above it must be refused.
constexpr std::uint64_t MAX_I64 = 9223372036854775807ULL;

// The empty subclass only gives these tests a suite name of their own. `MessageStore` supplies
// `store_`, the code under test, and `db_`, a direct SQL connection with which the tests check
// columns the store does not return and plant rows it would not write.
class Messages : public MessageStore {};

TEST_F(Messages, AFetchedMessageIsStoredWithEveryHeaderColumn) {
    auto s = mail("<m1@example.org>", "Quarterly report", person("carol@example.org", "Carol Chan"));
    s.to = {person("ann@example.com", "Ann"), person("dave@example.org")};
    s.cc = {person("erin@example.org")};
    s.reply_to = {person("list@example.org", "List")};
    s.references = {"<r0@x>", "<r1@x>"};
    s.in_reply_to = "<r1@x>";
    s.attachments = {{"report.pdf", "application/pdf", 5120}};
    s.bulk = true;
    // The three booleans are seen, flagged and answered, in that order. The first is stored the
    // opposite way round from how it is read: seen = true must come back as `unread` = false.
    const auto id = must(store_.upsert_message(inbox_, 42, s, true, false, true, 123456));
    EXPECT_EQ(id.size(), 32U);

    const auto m = must(store_.get_message(id));
    EXPECT_EQ(m.item.id, id);
    EXPECT_EQ(m.item.account_id, account_);
    EXPECT_EQ(m.item.folder_id, inbox_);
    EXPECT_EQ(m.item.from, s.from);
    EXPECT_EQ(m.item.to, s.to);
    EXPECT_EQ(m.item.subject, "Quarterly report");
    EXPECT_EQ(m.item.preview, "preview of Quarterly report");
    EXPECT_EQ(m.item.date, 1700000000);
    EXPECT_FALSE(m.item.unread);
    EXPECT_FALSE(m.item.flagged);
    EXPECT_TRUE(m.item.answered);
    EXPECT_TRUE(m.item.has_attachments);
    EXPECT_EQ(m.uid, 42U);
    // The header is kept as received, angle brackets included, while the thread key checked
    // further down is derived without them.
    EXPECT_EQ(m.message_id_header, "<m1@example.org>");
    EXPECT_EQ(m.cc, s.cc);
    EXPECT_EQ(m.reply_to, s.reply_to);
    EXPECT_EQ(m.references, s.references);
    EXPECT_EQ(m.in_reply_to, "<r1@x>");
    EXPECT_EQ(m.size, 123456U);
    EXPECT_EQ(m.attachments, s.attachments);
    EXPECT_FALSE(m.has_raw);
    // The bulk mark is read straight from its column, as are the JSON text and the thread key
    // below, so the stored form is pinned and not only what `get_message` makes of it.
    EXPECT_EQ(db_.integer("SELECT bulk FROM messages WHERE id = ?1", {id}), 1);
    EXPECT_EQ(db_.text("SELECT to_json FROM messages WHERE id = ?1", {id}),
              R"([{"name":"Ann","address":"ann@example.com"},{"name":null,"address":"dave@example.org"}])");
    // The first reference, `<r0@x>`, names the thread. The later reference, In-Reply-To and the
    // message's own ID all lose to it.
    EXPECT_EQ(db_.text("SELECT thread_key FROM messages WHERE id = ?1", {id}), "r0@x");
    EXPECT_EQ(fts_hits(db_, "quarterly"), 1);
    // The `recipients:` prefix limits the match to that index column, so the hit proves that a To
    // address was indexed as a recipient and not found in some other text.
    EXPECT_EQ(fts_hits(db_, "recipients:dave"), 1);
    EXPECT_EQ(fts_hits(db_, "erin"), 0); // Cc is not indexed
}

TEST_F(Messages, AnEmptyAttachmentListAndAMissingSenderAreStoredAsSuch) {
    // The arguments after the subject are the sender and the date, so this message lacks a
    // Message-ID, a sender and a date.
    const auto id = put(inbox_, mail(std::nullopt, "plain", std::nullopt, std::nullopt));
    EXPECT_EQ(db_.integer("SELECT has_attachments FROM messages WHERE id = ?1", {id}), 0);
    // No attachments is stored as an empty JSON array, not as NULL, whereas the absent header
    // values below must be NULL and not empty text.
    EXPECT_EQ(db_.text("SELECT attachments_json FROM messages WHERE id = ?1", {id}), "[]");
    EXPECT_EQ(
        db_.integer("SELECT count(*) FROM messages WHERE id = ?1 AND from_name IS NULL AND from_address "
                    "IS NULL AND message_id_header IS NULL AND date IS NULL",
                    {id}),
        1);
}

TEST_F(Messages, TheSameUidTwiceKeepsOneRowAndTheFirstId) {
    const auto first =
        must(store_.upsert_message(inbox_, 7, mail("<a@x>", "old subject"), false, false, false, 10));
    // The source is cached between the two upserts so that the second one has something to lose: a
    // refresh of the headers must leave it in place.
    must(store_.set_raw(first, "cached source", "cached body"));
    // Subject, flags and size all differ from the first call, so each check below shows the new
    // value replacing the old one.
    const auto second =
        must(store_.upsert_message(inbox_, 7, mail("<a@x>", "new subject"), true, true, false, 20));
    EXPECT_EQ(second, first);
    EXPECT_EQ(db_.count("messages"), 1);
    const auto m = must(store_.get_message(first));
    EXPECT_EQ(m.item.subject, "new subject");
    EXPECT_FALSE(m.item.unread);
    EXPECT_TRUE(m.item.flagged);
    EXPECT_EQ(m.size, 20U);
    EXPECT_TRUE(m.has_raw);
    // The index has to drop the old subject as well as gain the new one, or a search would find
    // the message by words it no longer contains.
    EXPECT_EQ(fts_hits(db_, "old"), 0);
    EXPECT_EQ(fts_hits(db_, "new"), 1);
}

TEST_F(Messages, AnUnplacedCopyReceivesTheServersUidByItsMessageId) {
    const auto moved = put(inbox_, mail("<m@x>", "moved"));
    must(store_.set_raw(moved, "source", std::nullopt));
    // A local move clears the UID, because the number the message will have in the target folder
    // is not known until the server assigns it. Such a row is what these tests call unplaced.
    ASSERT_EQ(must(store_.move_local(std::vector<std::string>{moved}, archive_)), 1U);
    ASSERT_EQ(db_.integer("SELECT uid FROM messages WHERE id = ?1", {moved}), std::nullopt);

    // Placed by the server under a new UID: the same row, with its cache.
    EXPECT_EQ(must(store_.upsert_message(archive_, 900, mail("<m@x>", "moved"), true, false, false, 5)),
              moved);
    // The waiting row takes the UID. Inserting a second row instead would show the message twice
    // and leave the cached source on the row without a UID.
    EXPECT_EQ(db_.integer("SELECT uid FROM messages WHERE id = ?1", {moved}), 900);
    EXPECT_EQ(must(store_.get_raw(moved)), "source");

    // Without a Message-ID nothing is matched; a copy elsewhere or already placed is not taken either.
    const auto copy = put(inbox_, mail("<n@x>", "copy"));
    // This copy now waits in the archive without a UID and stays so through the three upserts
    // below, each of which misses it for a different reason.
    must(store_.move_local(std::vector<std::string>{copy}, archive_));
    EXPECT_NE(must(store_.upsert_message(archive_, 901, mail(std::nullopt, "copy"), false, false, false, 5)),
              copy);
    // The Message-ID is the same but the folder is the inbox, and a waiting row is matched only
    // within the folder being stored to.
    EXPECT_NE(must(store_.upsert_message(inbox_, 902, mail("<n@x>", "copy"), false, false, false, 5)), copy);
    // Folder and ID agree except for the angle brackets. This match compares the header as
    // written, unlike `find_by_message_id_header`, which accepts both forms.
    EXPECT_NE(must(store_.upsert_message(archive_, 903, mail("n@x", "copy"), false, false, false, 5)), copy);
}

TEST_F(Messages, AHeaderOnlyUpsertKeepsThePreviewTheBodyGave) {
    // Archived, then placed by the server: the header fetch carries no preview, and the cached body
    // that gave one is not fetched again, so an empty preview must not wipe it.
    const auto moved = put(inbox_, mail("<p@x>", "kept"));
    // The body is what gives this row its preview, replacing the one `mail` put there.
    must(store_.set_body(moved, "source", "From the body", "From the body"));
    must(store_.move_local(std::vector<std::string>{moved}, archive_));
    auto headers_only = mail("<p@x>", "kept");
    headers_only.preview.clear();
    // The same row must come back. Had the upsert made a new one, the preview check below would
    // pass merely because the old row was never touched.
    ASSERT_EQ(must(store_.upsert_message(archive_, 910, headers_only, false, false, false, 5)), moved);
    EXPECT_EQ(must(store_.get_message(moved)).item.preview, "From the body");
    // A preview the server's summary does carry still replaces the stored one.
    must(store_.upsert_message(archive_, 910, mail("<p@x>", "kept"), false, false, false, 5));
    // The row now has UID 910, so this second upsert finds it by UID, not by Message-ID.
    EXPECT_EQ(must(store_.get_message(moved)).item.preview, "preview of kept");
}

// Two rows with the same Message-ID can wait in one folder. One UID must go to exactly one of
// them, and the choice has to be predictable.
TEST_F(Messages, OfTwoUnplacedCopiesTheOlderReceivesTheUid) {
    const auto a = put(inbox_, mail("<d@x>", "dup"));
    const auto b = put(trash_, mail("<d@x>", "dup"));
    // `b` is listed first although `a` was stored first, so the order of the ids in the move
    // cannot be what makes `a` win.
    must(store_.move_local(std::vector<std::string>{b, a}, archive_));
    EXPECT_EQ(must(store_.upsert_message(archive_, 50, mail("<d@x>", "dup"), false, false, false, 1)), a);
    // The other copy goes on waiting for a UID of its own.
    EXPECT_EQ(db_.integer("SELECT uid FROM messages WHERE id = ?1", {b}), std::nullopt);
}

TEST_F(Messages, TheThreadKeyComesFromReferencesInReplyToMessageIdOrTheRowId) {
    // The key comes from the first reference, then In-Reply-To, then the message's own ID, without
    // brackets and in lower case. An empty value passes the choice on. In the third case the first
    // reference is empty, so In-Reply-To gives `irt@x`; the second reference is not tried. With
    // nothing usable, as in the last two cases, the row's own id is the key, so the message forms
    // a thread by itself.
    struct Case {
        MessageSummary summary;
        std::optional<std::string> key; // none: the row's own id
    } cases[] = {
        {reply(mail("<AbC-12>", "a"), {}, ""), "abc-12"},
        {reply(mail("<own@x>", "b"), {"<XY-9>"}, "<irt@x>"), "xy-9"},
        {reply(mail("<own@x>", "c"), {"", "<second@x>"}, "<IRT@X>"), "irt@x"},
        {reply(mail("", "d"), {}, std::nullopt), std::nullopt},
        {mail(std::nullopt, "e"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = put(inbox_, c.summary);
        // The fallback key is known only after the insert, which is why `key` is left empty in the
        // table and filled in here with the returned id.
        EXPECT_EQ(db_.text("SELECT thread_key FROM messages WHERE id = ?1", {id}), c.key.value_or(id))
            << c.summary.subject;
    }
}

TEST_F(Messages, RefusedInputLeavesNothingBehind) {
    // One above the signed 64-bit range cannot be kept in the column, so the call is refused
    // instead of storing a wrapped, negative size.
    EXPECT_EQ(
        error_of(store_.upsert_message(inbox_, 1, mail("<a@x>", "big"), false, false, false, MAX_I64 + 1)),
        StoreError(error::Invalid{"message size"}));
    EXPECT_EQ(
        error_of(store_.upsert_message("no-such-folder", 1, mail("<a@x>", "lost"), false, false, false, 1)),
        StoreError(error::NotFound{"folder"}));
    EXPECT_EQ(db_.count("messages"), 0);
    EXPECT_EQ(fts_hits(db_, "lost"), 0);
    // The limit itself is accepted and reads back unchanged. The UID and Message-ID are those of
    // the refused calls, which must not stand in the way of a later good one.
    const auto id =
        must(store_.upsert_message(inbox_, 1, mail("<a@x>", "max"), false, false, false, MAX_I64));
    EXPECT_EQ(must(store_.get_message(id)).size, MAX_I64);
}

TEST_F(Messages, UidsAreListedAscendingAndAnOutOfRangeUidIsCorrupt) {
    // The UIDs are stored out of order and include 4294967295, the largest 32-bit value, which
    // would turn negative if it passed through a signed 32-bit integer.
    for (const std::uint32_t uid : {30U, 4294967295U, 2U})
        put(inbox_, mail(std::nullopt, "u"), false, false, uid);
    const auto unplaced = put(inbox_, mail(std::nullopt, "unplaced"));
    // A row without a UID has to be left out of the list; it is neither reported as 0 nor treated
    // as corrupt.
    db_.must_run("UPDATE messages SET uid = NULL WHERE id = ?1", {unplaced});
    put(trash_, mail(std::nullopt, "elsewhere"), false, false, 1);
    EXPECT_EQ(must(store_.uids_in_folder(inbox_)), (std::vector<std::uint32_t>{2, 30, 4294967295U}));
    // An unknown folder gives an empty list here, whereas `upsert_message` answers NotFound for
    // one.
    EXPECT_TRUE(must(store_.uids_in_folder("no-such-folder")).empty());

    // These are the nearest values on either side of the 32-bit range. Cut to 32 bits they would
    // pass for the plausible UIDs 4294967295 and 0, so the listing must fail instead. They are
    // written by SQL because the store's own calls take only 32-bit UIDs.
    for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{4294967296}}) {
        db_.must_run("UPDATE messages SET uid = ?1 WHERE folder_id = ?2", {bad, trash_});
        EXPECT_EQ(error_of(store_.uids_in_folder(trash_)), StoreError(error::Corrupt{"uid"}));
    }
}

TEST_F(Messages, DeletingByUidCountsTheRowsThatExistedAndUnindexesThem) {
    for (const std::uint32_t uid : {1U, 2U, 3U}) put(inbox_, mail(std::nullopt, "gone"), false, false, uid);
    // This row shares UID 2 with one in the inbox. UIDs are unique only within a folder, so
    // deletion has to go by folder and UID together.
    put(trash_, mail(std::nullopt, "kept"), false, false, 2);
    // UID 9 does not exist, so three UIDs give a count of 2. The unsorted order must not matter
    // either.
    EXPECT_EQ(must(store_.delete_by_uids(inbox_, std::vector<std::uint32_t>{3, 9, 1})), 2U);
    EXPECT_EQ(must(store_.uids_in_folder(inbox_)), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(fts_hits(db_, "gone"), 1);
    EXPECT_EQ(fts_hits(db_, "kept"), 1);
    // An empty list is a valid request that deletes nothing; it must not be read as meaning the
    // whole folder.
    EXPECT_EQ(must(store_.delete_by_uids(inbox_, {})), 0U);
}

TEST_F(Messages, BareMessageIdDropsWhiteSpaceAndOnePairOfBrackets) {
    // White space outside the brackets goes first, including the Unicode space U+3000, then one
    // enclosing pair. What stood inside is kept as it is, so `< a b >` keeps its inner spaces and
    // `<<x>>` becomes `<x>`. A lone `<` and an unclosed `<abc` are not pairs and stay whole, while
    // `<>` leaves empty text.
    const std::pair<std::string, std::string> cases[] = {
        {"<abc@x>", "abc@x"}, {" \t<abc@x>\u3000", "abc@x"}, {"abc@x", "abc@x"}, {"<", "<"}, {"<<x>>", "<x>"},
        {"<>", ""},           {"< a b >", " a b "},          {"<abc", "<abc"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(bare_message_id(in), out) << in;
}

TEST_F(Messages, FindingByMessageIdMatchesBareAndBracketedForms) {
    const auto bare = put(inbox_, mail("abc@x", "bare"));
    put(inbox_, mail("<abc@x>", "bracketed"));
    const auto bracketed_only = put(archive_, mail("<abc@x>", "bracketed"));
    put(folder("INBOX2", FolderRole::other, other_account_), mail("abc@x", "other account"));

    // The inbox holds both forms. The bare row is returned although the search text has brackets,
    // so how the ID is written in the search does not decide which row is found.
    EXPECT_EQ(must(store_.find_by_message_id_header(account_, inbox_, " <abc@x> ")), bare);
    EXPECT_EQ(must(store_.find_by_message_id_header(account_, archive_, "abc@x")), bracketed_only);
    // The folder belongs to the first account. Account and folder must both fit, even though the
    // second account has a message with this ID elsewhere.
    EXPECT_EQ(must(store_.find_by_message_id_header(other_account_, inbox_, "abc@x")), std::nullopt);
    // Case counts in this look-up, whereas thread keys are put in lower case.
    EXPECT_EQ(must(store_.find_by_message_id_header(account_, inbox_, "ABC@x")), std::nullopt);
    // Nothing left to look for: answered without the database, even a broken one.
    db_.must("ALTER TABLE messages RENAME TO messages_away");
    for (const auto* empty : {"<>", "  ", ""})
        EXPECT_EQ(must(store_.find_by_message_id_header(account_, inbox_, empty)), std::nullopt) << empty;
    // The control for the loop above: a usable ID does reach the database, and the failure is
    // reported as an error, not as "not found".
    EXPECT_FALSE(store_.find_by_message_id_header(account_, inbox_, "abc@x").has_value());
}

TEST_F(Messages, TheCachedSourceIsReadWrittenAndIndexed) {
    const auto id = put(inbox_, mail("<a@x>", "s"));
    // An existing message without a cached source gives no value; only an unknown id, checked
    // below, is an error.
    EXPECT_EQ(must(store_.get_raw(id)), std::nullopt);
    // The length is passed explicitly because the NUL byte would otherwise end the string. With it
    // and the 0xFF byte, the source must be stored as raw bytes, not as text.
    const std::string bytes("Subject: s\r\n\r\n\x00\xff zebra", 19);
    must(store_.set_raw(id, bytes, "the zebra body"));
    EXPECT_EQ(must(store_.get_raw(id)), bytes);
    EXPECT_EQ(fts_hits(db_, "body:zebra"), 1);
    // An empty source is still a cached one and reads back as empty text, not as absent. Passing
    // no body text also takes the earlier body out of the index.
    must(store_.set_raw(id, "", std::nullopt));
    EXPECT_EQ(must(store_.get_raw(id)), "");
    EXPECT_EQ(fts_hits(db_, "zebra"), 0);
    EXPECT_EQ(error_of(store_.get_raw("nope")), StoreError(error::NotFound{"message"}));
    EXPECT_EQ(error_of(store_.set_raw("nope", "x", std::nullopt)), StoreError(error::NotFound{"message"}));
}

TEST_F(Messages, SetFlagsCountsEveryExistingIdAndKeepsAbsentFlags) {
    const auto a = put(inbox_, mail(std::nullopt, "a"), false, true);
    const auto b = put(inbox_, mail(std::nullopt, "b"), true, false);
    // Turns `unread` back into seen, so that the tuples below list seen, flagged and answered in
    // the order `set_flags` takes them.
    auto flags = [&](const std::string& id) {
        const auto m = must(store_.get_message(id));
        return std::tuple(!m.item.unread, m.item.flagged, m.item.answered);
    };

    const std::vector<std::string> owned{a, "missing", b};
    // The count covers rows that exist, not rows that change: `b` was already seen and still
    // counts, while "missing" does not. An absent flag leaves its column alone, so `a` stays
    // flagged.
    EXPECT_EQ(must(store_.set_flags(owned, true, std::nullopt, std::nullopt)), 2U);
    EXPECT_EQ(flags(a), std::tuple(true, true, false));
    EXPECT_EQ(flags(b), std::tuple(true, false, false));

    // The outbox's form: references to texts.
    const std::vector<std::string_view> views{a};
    EXPECT_EQ(must(store_.set_flags(views, std::nullopt, false, true)), 1U);
    EXPECT_EQ(flags(a), std::tuple(true, false, true));

    const char* const literal[] = {a.c_str(), b.c_str()};
    // With no flag given nothing changes, yet both rows are counted. The array of C strings is the
    // third form of id list that `set_flags` accepts here.
    EXPECT_EQ(must(store_.set_flags(literal, std::nullopt, std::nullopt, std::nullopt)), 2U);
    EXPECT_EQ(flags(a), std::tuple(true, false, true));
    EXPECT_EQ(flags(b), std::tuple(true, false, false));
}

TEST_F(Messages, MovingKeepsTheRowsIdentityAndSkipsOtherAccountsAndTheSameFolder) {
    const auto mine = put(inbox_, reply(mail("<mine@x>", "zanzibar trip"), {"<root@x>"}));
    must(store_.set_raw(mine, "src", "body"));
    const auto theirs = put(other_inbox_, mail("<theirs@x>", "theirs"));
    const auto already = put(archive_, mail("<already@x>", "already"), false, false, 77);
    const auto key_before = db_.text("SELECT thread_key FROM messages WHERE id = ?1", {mine});

    // Only `mine` moves. `theirs` belongs to another account, `already` is in the archive and
    // "missing" has no row; each is passed over without failing the call.
    EXPECT_EQ(must(store_.move_local(std::vector<std::string>{mine, theirs, already, "missing"}, archive_)),
              1U);
    EXPECT_EQ(db_.text("SELECT folder_id FROM messages WHERE id = ?1", {mine}), archive_);
    EXPECT_EQ(db_.integer("SELECT uid FROM messages WHERE id = ?1", {mine}), std::nullopt);
    EXPECT_EQ(db_.text("SELECT folder_id FROM messages WHERE id = ?1", {theirs}), other_inbox_);
    // A move to the same folder must not count as a move: it would clear UID 77 and cut the row
    // off from the server's copy.
    EXPECT_EQ(db_.integer("SELECT uid FROM messages WHERE id = ?1", {already}), 77);
    EXPECT_EQ(db_.text("SELECT thread_key FROM messages WHERE id = ?1", {mine}), key_before);
    EXPECT_EQ(must(store_.get_raw(mine)), "src");
    auto q = query();
    // The search goes through `listed`, which shows that the row is still indexed and can be found
    // after its folder changed.
    q.search = "zanzibar";
    EXPECT_EQ(listed(q), std::vector<std::string>{mine});

    // An unknown target fails the call, unlike an unknown message id, which is only skipped.
    EXPECT_EQ(error_of(store_.move_local(std::vector<std::string>{already}, "no-such-folder")),
              StoreError(error::NotFound{"folder"}));
}

TEST_F(Messages, DeletingRemovesRowsAndTheirIndexEntriesOnce) {
    const auto a = put(inbox_, mail(std::nullopt, "quokka"));
    const auto b = put(trash_, mail(std::nullopt, "quokka"));
    put(inbox_, mail(std::nullopt, "wombat"));
    const std::vector<std::string> both{a, b, "missing"};
    EXPECT_EQ(must(store_.delete_messages(both)), 2U);
    EXPECT_EQ(fts_hits(db_, "quokka"), 0);
    EXPECT_EQ(fts_hits(db_, "wombat"), 1);
    // Repeating the deletion is harmless: the rows are gone, so the count is 0 and there is no
    // error.
    EXPECT_EQ(must(store_.delete_messages(both)), 0U);
}

TEST_F(Messages, AFailingStepRollsTheWholeCallBack) {
    const auto a = put(inbox_, mail(std::nullopt, "a"));
    const auto b = put(inbox_, mail(std::nullopt, "b"));
    // `ABORT` undoes only the statement that raised it. `a` comes before `b` in the list, so a
    // change already made to `a` by an earlier statement disappears only if the store rolls back
    // the whole call.
    db_.must("CREATE TRIGGER refuse_b BEFORE UPDATE ON messages WHEN old.id = '" + b +
             "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    db_.must("CREATE TRIGGER refuse_delete BEFORE DELETE ON messages WHEN old.id = '" + b +
             "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::vector<std::string> ids{a, b};
    EXPECT_FALSE(store_.set_flags(ids, true, true, true).has_value());
    EXPECT_FALSE(store_.move_local(ids, archive_).has_value());
    EXPECT_FALSE(store_.delete_messages(ids).has_value());
    // One check covers all three calls: `a` still exists, is still unseen and is still in the
    // inbox.
    EXPECT_EQ(db_.count("messages WHERE id = ?1 AND seen = 0 AND folder_id = ?2", {a, inbox_}), 1);
    // A new row whose later writes fail (here a summary of it) does not stay.
    db_.must("CREATE TRIGGER refuse_summary BEFORE INSERT ON folder_threads WHEN new.tk = 'x@refused' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(
        store_.upsert_message(inbox_, 99, mail("<x@refused>", "x"), false, false, false, 1).has_value());
    EXPECT_EQ(db_.count("messages"), 2);
    EXPECT_EQ(db_.count("messages_fts"), 2);
}

// New messages of a batch are inserted many to a statement; a statement that fails is repeated one
// message at a time, so only the refused message is missing, and a UID given twice updates its row.
TEST_F(Messages, ABatchStoresEachMessageAllOrNothing) {
    // The trigger stays for all batch sizes and refuses just the message with this subject,
    // wherever it stands in a statement.
    db_.must("CREATE TRIGGER refuse_poison BEFORE INSERT ON messages WHEN new.subject = 'poison' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    for (const std::size_t n : {1U, 7U, 64U, 100U}) {
        std::vector<mail_store::messages::SyncedMessage> batch;
        // Each size gets its own range, such as 7000 to 7006 for 7 messages, so no batch updates
        // rows of an earlier one.
        const std::uint32_t first_uid = 1000 * static_cast<std::uint32_t>(n);
        for (std::size_t k = 0; k < n; ++k) {
            // The refused message sits in the middle: index 3 of 7, 32 of 64. For a batch of 1 it
            // is index 0, the only message before the repeat.
            const auto subject = k == n / 2 ? std::string("poison") : "kiwi " + std::to_string(k);
            batch.push_back({first_uid + static_cast<std::uint32_t>(k),
                             mail("<b" + std::to_string(n) + "." + std::to_string(k) + "@x>", subject), false,
                             false, false, 5});
        }
        // The last message repeats the first one's UID with a new subject.
        batch.push_back(
            {first_uid, mail("<b" + std::to_string(n) + ".0@x>", "again"), true, false, false, 6});
        const auto before = db_.count("messages");
        // The call as a whole succeeds even though one message is refused. Results stand in batch
        // order, one for each message, and carry the individual failures.
        auto results = must(store_.upsert_messages(inbox_, batch));
        ASSERT_EQ(results.size(), n + 1);
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(results[k].has_value(), k != n / 2) << n << " " << k;
        ASSERT_TRUE(results[n].has_value());
        EXPECT_EQ(must(store_.get_message(*results[n])).item.subject, "again");
        // With n = 1 the first message is the refused one, so the repeated UID finds no row to
        // update and makes a new one.
        if (n > 1) {
            ASSERT_TRUE(results[0].has_value());
            EXPECT_EQ(*results[n], *results[0]);
        }
        // Of n messages one is refused, and the repeat adds no row: 7 give 6 new rows. For n = 1
        // the repeat itself is the single new row.
        EXPECT_EQ(db_.count("messages") - before, static_cast<std::int64_t>(n > 1 ? n - 1 : 1)) << n;
        EXPECT_EQ(db_.count("messages_fts"), db_.count("messages"));
        // The stored folder total must keep step with the real rows even when a statement failed
        // and was repeated. The -1 makes a missing total fail the comparison.
        EXPECT_EQ(db_.integer("SELECT total FROM folder_counts WHERE folder_id = ?1", {inbox_}).value_or(-1),
                  db_.count("messages WHERE folder_id = ?1", {inbox_}));
    }
}

// The new rows of a batch get ids of one run (side by side in the id index), each its own, and each
// id names the row of its own message.
TEST_F(Messages, TheNewRowsOfABatchHaveIdsOfOneRunEachNamingItsOwnRow) {
    std::vector<mail_store::messages::SyncedMessage> batch;
    for (std::uint32_t k = 0; k < 150; ++k)
        batch.push_back({k + 1, mail("<r" + std::to_string(k) + "@x>", "kiwi " + std::to_string(k)), false,
                         false, false, 5});
    const auto results = must(store_.upsert_messages(inbox_, batch));
    ASSERT_EQ(results.size(), batch.size());
    std::set<std::string> ids;
    for (std::size_t k = 0; k < results.size(); ++k) {
        ASSERT_TRUE(results[k].has_value());
        ids.insert(*results[k]);
        // An id is hexadecimal text with two characters to a byte, hence the factor 2 when
        // comparing the bytes a run has in common.
        EXPECT_EQ(results[k]->substr(0, 2 * mail_store::ids::Run::SHARED_BYTES),
                  results[0]->substr(0, 2 * mail_store::ids::Run::SHARED_BYTES));
        // Ids are handed out for many rows at once, so a shift by one would still give distinct
        // ids. Comparing subject and UID catches an id that names its neighbour's row.
        EXPECT_EQ(must(store_.get_message(*results[k])).item.subject, batch[k].summary.subject);
        EXPECT_EQ(db_.count("messages WHERE id = ?1 AND uid = ?2",
                            {*results[k], static_cast<std::int64_t>(batch[k].uid)}),
                  1);
    }
    EXPECT_EQ(ids.size(), batch.size());
}

} // namespace

} // namespace store_messages_test
