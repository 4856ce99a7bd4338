// The folders table on a real file: counts, the display order, upserts by path, the UIDVALIDITY
// reset, removal of folders the server no longer has, unreadable rows, JSON, and rollback when a
// step of a folder transaction fails.
#include "mail_store/folders.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store_support.hpp"

namespace store_folders_test {

namespace {

using namespace store_testing;
using namespace mail_store::folders;
using mail_store::Store;
using mail_store::StoreError;
namespace error = mail_store::error;
namespace json = mail_core::json;

// Fixture with two accounts, so tests can show that a change in one leaves the other alone.
// Folders are changed through store_, while db_ works on the same file to add messages, install
// triggers and write values the store would not.
class Folders : public ::testing::Test {
protected:
    Folders() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {
        account_ = must(store_.insert_account(sample_account("ann@example.com"))).id;
        other_account_ = must(store_.insert_account(sample_account("bob@example.com"))).id;
    }

    // The path also serves as the name, and the delimiter is "/". Without an account argument the
    // folder belongs to account_. Adding the same path twice returns the existing row, because
    // this is an upsert.
    std::string add(const std::string& path, FolderRole role = FolderRole::other,
                    std::optional<std::string> account = std::nullopt) {
        return must(store_.upsert_folder(account.value_or(account_), NewFolder{path, path, "/", role}));
    }
    std::vector<std::string> listed_names(const std::string& account) {
        std::vector<std::string> names;
        for (const auto& f : must(store_.list_folders(account))) names.push_back(f.name);
        return names;
    }

    TempDir dir_;
    fs::path path_;
    Store store_;
    RawDb db_;
    std::string account_;
    std::string other_account_;
};

TEST_F(Folders, CountsAreComputedFromTheFoldersMessages) {
    const auto empty = add("Empty");
    const auto full = add("INBOX", FolderRole::inbox);
    // The last argument marks the message as read, so m2 is the only unread one. m3 has no UID and
    // still counts towards the total.
    insert_message(db_, "m1", account_, full, 1, "a", true);
    insert_message(db_, "m2", account_, full, 2, "b", false);
    insert_message(db_, "m3", account_, full, std::nullopt, "c", true);
    // Flagged and answered must not influence the counts, which stay at 1 unread of 3.
    db_.must("UPDATE messages SET flagged = 1, answered = 1 WHERE id = 'm1'");
    const auto e = must(store_.get_folder(empty));
    EXPECT_EQ(std::pair(e.unread, e.total), std::pair(0U, 0U));
    const auto f = must(store_.get_folder(full));
    EXPECT_EQ(std::pair(f.unread, f.total), std::pair(1U, 3U));
    // The two nullopt values are the UIDVALIDITY and the highest UID. They stay unset although
    // messages with UIDs exist, since only their own setters write them.
    EXPECT_EQ(f, (Folder{full, account_, "INBOX", "INBOX", FolderRole::inbox, "/", std::nullopt, std::nullopt,
                         1, 3}));
}

TEST_F(Folders, ListedByRoleThenByNameIgnoringCaseThenByName) {
    // Added in mixed order, so the expected result can't come from the order of insertion. The
    // role decides first; "archive 2023" precedes "Projects" only because case is ignored.
    for (const auto& [name, role] : std::vector<std::pair<std::string, FolderRole>>{
             {"Trash", FolderRole::trash},
             {"Projects", FolderRole::other},
             {"INBOX", FolderRole::inbox},
             {"archive 2023", FolderRole::other},
             {"Sent", FolderRole::sent},
             {"Drafts", FolderRole::drafts},
         })
        add(name, role);
    EXPECT_EQ(listed_names(account_),
              (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Trash", "archive 2023", "Projects"}));

    // In the first case both names are equal once lower-cased, so the exact name decides, and "A"
    // has a lower byte value than "a". In the second, the roles decide alone and the names would
    // give another order.
    struct Case {
        std::vector<std::pair<std::string, FolderRole>> folders;
        std::vector<std::string> order;
    } cases[] = {
        {{{"abc", FolderRole::other}, {"ABC", FolderRole::other}}, {"ABC", "abc"}},
        {{{"Junk", FolderRole::junk},
          {"All Mail", FolderRole::all},
          {"Starred", FolderRole::flagged},
          {"Old", FolderRole::archive},
          {"Bin", FolderRole::trash}},
         {"Old", "Starred", "All Mail", "Junk", "Bin"}},
        // Lower-casing is Unicode's: Äpfel sorts as äpfel, after äb (an ASCII fold would put it first).
        {{{"Äpfel", FolderRole::other}, {"äb", FolderRole::other}, {"Zebra", FolderRole::other}},
         {"Zebra", "äb", "Äpfel"}},
    };
    for (const auto& c : cases) {
        // A new account for each case keeps its folders apart from those of earlier cases. The
        // store accepts the same address repeatedly.
        const auto account = must(store_.insert_account(sample_account("case@example.com"))).id;
        for (const auto& [name, role] : c.folders) add(name, role, account);
        EXPECT_EQ(listed_names(account), c.order);
    }

    // Names equal in every key keep the order of the query; ill-formed UTF-8 is sorted by its bytes.
    const auto account = must(store_.insert_account(sample_account("same@example.com"))).id;
    const auto first = must(store_.upsert_folder(account, {"a/Same", "Same", "/", FolderRole::other}));
    const auto second = must(store_.upsert_folder(account, {"b/Same", "Same", "/", FolderRole::other}));
    // These bytes are not valid UTF-8 and can't be lower-cased as text. 0xff is higher than the
    // first byte of "Same", so the folder comes last.
    add("\xff\xfe", FolderRole::other, account);
    const auto listed = must(store_.list_folders(account));
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].id, first);
    EXPECT_EQ(listed[1].id, second);
    EXPECT_EQ(listed[2].name, "\xff\xfe");
}

TEST_F(Folders, UpsertBySameAccountAndPathKeepsTheRowAndItsBookkeeping) {
    const auto id = must(store_.upsert_folder(account_, {"Lists/Dev", "Dev", "/", FolderRole::other}));
    must(store_.set_uidvalidity(id, 41));
    must(store_.set_highest_uid(id, 900));
    insert_message(db_, "m1", account_, id, 1, "kept");
    // Name, delimiter and role are overwritten. The id, the UIDVALIDITY 41, the highest UID 900
    // and the message stay; a replaced row would lose them and force the folder to be fetched
    // again.
    const auto again =
        must(store_.upsert_folder(account_, {"Lists/Dev", "Development", ".", FolderRole::archive}));
    EXPECT_EQ(again, id);
    EXPECT_EQ(must(store_.get_folder(id)),
              (Folder{id, account_, "Lists/Dev", "Development", FolderRole::archive, ".", 41, 900, 1, 1}));
    // A missing delimiter is written as NULL; it doesn't mean "keep the old one".
    must(store_.upsert_folder(account_, {"Lists/Dev", "Development", std::nullopt, FolderRole::archive}));
    EXPECT_EQ(must(store_.get_folder(id)).delimiter, std::nullopt);

    // Another case, another account or a renamed path is another row.
    EXPECT_NE(must(store_.upsert_folder(account_, {"lists/dev", "dev", "/", FolderRole::other})), id);
    EXPECT_NE(must(store_.upsert_folder(other_account_, {"Lists/Dev", "Dev", "/", FolderRole::other})), id);
    // The second folder is "lists/dev": paths are compared with case.
    EXPECT_EQ(must(store_.list_folders(account_)).size(), 2U);

    auto orphan = store_.upsert_folder("no-such-account", {"INBOX", "Inbox", "/", FolderRole::inbox});
    ASSERT_FALSE(orphan.has_value());
    // The foreign key on the account rejects the row, and the error carries SQLite's extended
    // code, not the general constraint code.
    EXPECT_EQ(orphan.error().get<error::Sqlite>()->code, SQLITE_CONSTRAINT_FOREIGNKEY) << orphan.error();
}

// The bookkeeping a pass over an unchanged server repeats writes nothing, and still answers as a
// write would: the row's id, the value recorded.
TEST_F(Folders, StoringWhatIsStoredAlreadyWritesNothing) {
    // The delimiter is left NULL on purpose. In SQL, NULL = NULL is not true, so a plain
    // comparison would take the unchanged folder for a changed one and write it.
    const NewFolder dev{"Lists/Dev", "Dev", std::nullopt, FolderRole::other};
    const auto id = must(store_.upsert_folder(account_, dev));
    must(store_.set_uidvalidity(id, 41));
    // The result says whether a value is recorded afterwards, not whether the row changed: it is
    // true here and again when 77 is repeated, and false once the value is cleared.
    EXPECT_TRUE(must(store_.set_highest_modseq(id, 77)));
    struct Case {
        const char* write;
        std::function<void()> run;
    } cases[] = {
        {"the same folder", [&] { EXPECT_EQ(must(store_.upsert_folder(account_, dev)), id); }},
        {"the same UIDVALIDITY", [&] { EXPECT_FALSE(must(store_.set_uidvalidity(id, 41))); }},
        {"the same mod-sequence", [&] { EXPECT_TRUE(must(store_.set_highest_modseq(id, 77))); }},
    };
    for (const auto& c : cases) {
        const auto before = store_.change_count();
        c.run();
        EXPECT_EQ(store_.change_count(), before) << c.write;
    }
    EXPECT_FALSE(must(store_.set_highest_modseq(id, std::nullopt)));
    // The baseline is taken after the first clearing, which does write; only the second one has to
    // leave the count alone.
    const auto cleared = store_.change_count();
    EXPECT_FALSE(must(store_.set_highest_modseq(id, std::nullopt)));
    EXPECT_EQ(store_.change_count(), cleared) << "cleared twice";

    // Each field is compared: a NULL delimiter is not "/", another role is another row's content.
    const auto slash = must(store_.upsert_folder(account_, {"Lists/Dev", "Dev", "/", FolderRole::other}));
    EXPECT_EQ(slash, id);
    EXPECT_EQ(must(store_.get_folder(id)).delimiter, "/");
    must(store_.upsert_folder(account_, {"Lists/Dev", "Dev", "/", FolderRole::archive}));
    EXPECT_EQ(must(store_.get_folder(id)).role, FolderRole::archive);
    EXPECT_EQ(must(store_.get_folder(id)).uidvalidity, 41U);
}

TEST_F(Folders, ANewUidValidityStartsTheFolderOver) {
    const auto id = add("INBOX", FolderRole::inbox);
    const auto other = add("Archive", FolderRole::archive);
    insert_message(db_, "m1", account_, id, 1, "searchable");
    insert_message(db_, "m2", account_, id, 2, "searchable");
    insert_message(db_, "o1", account_, other, 1, "elsewhere");
    must(store_.set_highest_uid(id, 2));

    EXPECT_FALSE(must(store_.set_uidvalidity(id, 5))) << "the first value resets nothing";
    EXPECT_EQ(must(store_.get_folder(id)).total, 2U);
    EXPECT_EQ(must(store_.get_folder(id)).highest_uid, 2U);
    EXPECT_FALSE(must(store_.set_uidvalidity(id, 5)));
    EXPECT_EQ(must(store_.get_folder(id)).total, 2U);

    // Under IMAP, UIDs mean something only together with their UIDVALIDITY. Going from 5 to 6
    // therefore drops the messages, their search entries and the highest UID in one step, and the
    // result true reports this to the caller.
    EXPECT_TRUE(must(store_.set_uidvalidity(id, 6)));
    const auto reset = must(store_.get_folder(id));
    EXPECT_EQ(reset.total, 0U);
    EXPECT_EQ(reset.highest_uid, std::nullopt);
    EXPECT_EQ(reset.uidvalidity, 6U);
    EXPECT_EQ(fts_hits(db_, "searchable"), 0);
    EXPECT_EQ(must(store_.get_folder(other)).total, 1U);

    // The full unsigned range is kept.
    EXPECT_TRUE(must(store_.set_uidvalidity(id, 4294967295U)));
    EXPECT_EQ(must(store_.get_folder(id)).uidvalidity, 4294967295U);
    // The highest UID is stored as given, also when it is lower.
    must(store_.set_highest_uid(id, 10));
    must(store_.set_highest_uid(id, 3));
    EXPECT_EQ(must(store_.get_folder(id)).highest_uid, 3U);

    const StoreError not_found = error::NotFound{"folder"};
    EXPECT_EQ(error_of(store_.set_uidvalidity("nope", 1)), not_found);
    EXPECT_EQ(error_of(store_.set_highest_uid("nope", 1)), not_found);
    EXPECT_EQ(error_of(store_.get_folder("nope")), not_found);
    EXPECT_EQ(not_found.message(), "folder not found");
}

TEST_F(Folders, FoldersMissingFromTheKeepListGoWithTheirMessages) {
    const auto inbox = add("INBOX", FolderRole::inbox);
    const auto old = add("Old");
    add("Case");
    const auto theirs = add("Old", FolderRole::other, other_account_);
    insert_message(db_, "m1", account_, old, 1, "oldmail");
    insert_message(db_, "m2", account_, inbox, 1, "inboxmail");

    // "case" doesn't match the stored "Case", and a path that was never stored is ignored. So
    // "Old" and "Case" are removed, which makes 2.
    const std::vector<std::string> keep{"INBOX", "case", "Never stored"};
    EXPECT_EQ(must(store_.delete_folders_not_in(account_, keep)), 2U);
    EXPECT_EQ(listed_names(account_), std::vector<std::string>{"INBOX"});
    EXPECT_EQ(db_.count("messages WHERE folder_id = ?1", {old}), 0);
    EXPECT_EQ(fts_hits(db_, "oldmail"), 0);
    EXPECT_EQ(fts_hits(db_, "inboxmail"), 1);
    // The other account has a folder with the same path, which must survive.
    EXPECT_EQ(must(store_.get_folder(theirs)).name, "Old");

    EXPECT_EQ(must(store_.delete_folders_not_in(account_, keep)), 0U);
    // An empty list keeps nothing: the remaining "INBOX" goes, and the other account is still
    // untouched.
    EXPECT_EQ(must(store_.delete_folders_not_in(account_, std::vector<std::string>{})), 1U);
    EXPECT_TRUE(must(store_.list_folders(account_)).empty());
    EXPECT_EQ(must(store_.list_folders(other_account_)).size(), 1U);
}

TEST_F(Folders, AFailingStepRollsTheWholeTransactionBack) {
    const auto a = add("A");
    const auto b = add("B");
    insert_message(db_, "m1", account_, a, 1, "x");
    insert_message(db_, "m2", account_, b, 1, "y");
    must(store_.set_uidvalidity(b, 1));
    must(store_.set_highest_uid(b, 1));
    // Deleting A succeeds, deleting B fails: A must come back.
    db_.must("CREATE TRIGGER no_b BEFORE DELETE ON folders WHEN old.path = 'B' BEGIN SELECT RAISE(ABORT, "
             "'no'); END");
    auto r = store_.delete_folders_not_in(account_, std::vector<std::string>{});
    ASSERT_FALSE(r.has_value());
    // The trigger's own text arrives as the message, together with the extended code for a trigger
    // failure.
    EXPECT_EQ(r.error(), StoreError(error::Sqlite{SQLITE_CONSTRAINT_TRIGGER, "no"}));
    EXPECT_EQ(listed_names(account_), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(db_.count("messages"), 2);

    // The reset deletes the messages and clears the highest UID, then fails to store the new value.
    db_.must(
        "CREATE TRIGGER no_uv BEFORE UPDATE OF uidvalidity ON folders BEGIN SELECT RAISE(ABORT, 'no'); END");
    // b has UIDVALIDITY 1, so 2 starts a real reset; repeating 1 would write nothing and never
    // reach the trigger.
    ASSERT_FALSE(store_.set_uidvalidity(b, 2).has_value());
    const auto after = must(store_.get_folder(b));
    EXPECT_EQ(after.total, 1U);
    EXPECT_EQ(after.highest_uid, 1U);
    EXPECT_EQ(after.uidvalidity, 1U);
    // The search index must come back together with the message, so it has to be changed in the
    // same transaction.
    EXPECT_EQ(fts_hits(db_, "y"), 1);
    // And the store goes on normally.
    db_.must("DROP TRIGGER no_uv; DROP TRIGGER no_b");
    EXPECT_TRUE(must(store_.set_uidvalidity(b, 2)));
}

TEST_F(Folders, UnreadableStoredValuesFailTheReadAndTheWholeList) {
    // 4294967296 is 2^32, one above the largest allowed value, and a negative number is one below
    // the range or lower. A value of the wrong type is reported as Sqlite with code 0, which is
    // not an SQLite failure code: the type check found the problem, and the text names the column.
    struct Case {
        const char* change;
        StoreError error;
    } cases[] = {
        {"role = 'Inbox'", error::Corrupt{"folder role"}},
        {"role = ''", error::Corrupt{"folder role"}},
        {"uidvalidity = -1", error::Corrupt{"uidvalidity"}},
        {"uidvalidity = 4294967296", error::Corrupt{"uidvalidity"}},
        {"highest_uid = -5", error::Corrupt{"highest uid"}},
        {"highest_uid = 4294967296", error::Corrupt{"highest uid"}},
        {"name = x'00'", error::Sqlite{0, "column 3 (name) holds blob, expected text"}},
        {"uidvalidity = 'x'", error::Sqlite{0, "column 6 (uidvalidity) holds text, expected integer"}},
    };
    add("Good");
    for (const auto& c : cases) {
        const auto id = add("Bad");
        // The assignment is part of the SQL text because a column name can't be bound; the id is.
        db_.must_run(std::string("UPDATE folders SET ") + c.change + " WHERE id = ?1", {id});
        EXPECT_EQ(error_of(store_.get_folder(id)), c.error) << c.change;
        // "Good" can be read, but one bad row fails the whole list, so a folder never goes missing
        // unnoticed.
        EXPECT_EQ(error_of(store_.list_folders(account_)), c.error) << c.change;
        // Removing the damaged row means each case sees only its own damage, and the final list
        // can be read again.
        db_.must_run("DELETE FROM folders WHERE id = ?1", {id});
    }
    EXPECT_EQ(listed_names(account_), std::vector<std::string>{"Good"});
}

// The delimiter is how the interface nests the folder tree ("Receipts/2026" under "Receipts").
TEST_F(Folders, JsonHasTheEightKeysWithTheDelimiterAndNoBookkeeping) {
    const auto id = add("INBOX", FolderRole::inbox);
    // Both values are set so that their absence from the JSON shows they are left out, not merely
    // empty.
    must(store_.set_uidvalidity(id, 7));
    must(store_.set_highest_uid(id, 1));
    insert_message(db_, "m1", account_, id, 1, "a");
    EXPECT_EQ(json::to_text(must(store_.get_folder(id))),
              "{\"id\":\"" + id + "\",\"accountId\":\"" + account_ +
                  "\",\"path\":\"INBOX\",\"name\":\"INBOX\","
                  "\"role\":\"inbox\",\"unread\":1,\"total\":1,\"delimiter\":\"/\"}");
    // The role is not given and defaults to other. The name contains "/", but with a null
    // delimiter the folder is flat and must not be nested under "Flat".
    const auto flat = must(store_.upsert_folder(account_, NewFolder{"Flat/Name", "Flat/Name", std::nullopt}));
    EXPECT_EQ(json::to_text(must(store_.get_folder(flat))),
              "{\"id\":\"" + flat + "\",\"accountId\":\"" + account_ +
                  "\",\"path\":\"Flat/Name\",\"name\":\"Flat/Name\","
                  "\"role\":\"other\",\"unread\":0,\"total\":0,\"delimiter\":null}");
}

} // namespace

} // namespace store_folders_test
