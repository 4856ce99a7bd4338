// The accounts table: round trips and JSON, the 64-bit limits, creation order, unreadable rows, and
// removal with everything that belongs to the account, on a real file.
#include "mail_store/accounts.hpp"

#include <gtest/gtest.h>

#include "store_support.hpp"

namespace store_accounts_test {

namespace {

using namespace store_testing;
using namespace mail_store::accounts;
using mail_store::Store;
namespace error = mail_store::error;
namespace json = mail_core::json;

// Drives the store's account methods against a real database file and checks them from two sides:
// through the store's own reads, and through a raw handle that counts rows and plants values the
// store would not write. Every test gets a fresh file from the fixture, so counts start at zero.
// Failures are compared as whole error values, which makes the wording of the messages and the
// column numbers part of what is tested. The removal test writes the dependent rows mostly by raw
// SQL and so depends on the table layouts as well.
constexpr std::uint64_t MAX_I64 = 9223372036854775807ULL;

// Members are initialised in the order of their declaration, so the directory comes first, then
// the path, then the store that opens the file, and the raw handle last. They are destroyed in
// reverse, which closes both handles before the directory object goes. Reordering the fields would
// break one or the other.
class Accounts : public ::testing::Test {
protected:
    Accounts() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {}

    TempDir dir_;
    fs::path path_;
    Store store_;
    RawDb db_;
};

TEST_F(Accounts, AnAddedAccountReadsBackAsGivenWithItsJson) {
    auto input = sample_account("ann@example.com", 1700000123);
    input.auth = AuthKind::google;
    const auto added = must(store_.insert_account(input));
    // The id is made by the store, not given by the caller, so the expected record below has to
    // borrow it from the result.
    EXPECT_EQ(added.id.size(), 32U);
    const Account expected{added.id,   "ann@example.com", "Ann Example", AuthKind::google, "#3366ff",
                           input.imap, input.smtp,        std::nullopt,  1700000123};
    EXPECT_EQ(added, expected);
    EXPECT_EQ(must(store_.get_account(added.id)), expected);
    // The whole text is compared, which fixes the order of the keys, the camel-case names and that
    // an absent size limit is written as null rather than left out.
    EXPECT_EQ(json::to_text(added),
              "{\"id\":\"" + added.id +
                  "\",\"email\":\"ann@example.com\",\"displayName\":\"Ann Example\",\"auth\":\"google\","
                  "\"color\":\"#3366ff\",\"imap\":{\"host\":\"imap.example.com\",\"port\":993,\"security\":"
                  "\"tls\"},"
                  "\"smtp\":{\"host\":\"smtp.example.com\",\"port\":587,\"security\":\"starttls\"},"
                  "\"sizeLimitBytes\":null,\"createdAt\":1700000123}");
}

// SQLite integers are signed, so 9223372036854775807 is the largest value that can be kept, and
// one more has to be refused instead of turning up as a negative number. The last case has no size
// limit at all, which shows that the creation time is checked on its own.
TEST_F(Accounts, SixtyFourBitLimitsAreKeptOrRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::optional<std::uint64_t> size_limit;
        std::uint64_t created_at;
        std::optional<mail_store::StoreError> error;
    } cases[] = {
        {MAX_I64, MAX_I64, std::nullopt},
        {0, 0, std::nullopt},
        {MAX_I64 + 1, 1, error::Invalid{"size limit"}},
        {1, MAX_I64 + 1, error::Invalid{"created_at"}},
        {std::nullopt, MAX_I64 + 1, error::Invalid{"created_at"}},
    };
    for (const auto& c : cases) {
        auto input = sample_account("limits@example.com", c.created_at);
        input.size_limit_bytes = c.size_limit;
        // Accepted rows stay in the table, so the count is taken anew for each case: 0 and 1
        // before the two accepted ones, then 2 before each of the three refused ones.
        const auto rows_before = db_.count("accounts");
        auto r = store_.insert_account(input);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_EQ(db_.count("accounts"), rows_before);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->size_limit_bytes, c.size_limit);
            EXPECT_EQ(r->created_at, c.created_at);
            // Each accepted case has a size limit. An accepted case without one would dereference
            // an empty optional here, and its JSON would hold null instead of a number.
            EXPECT_NE(json::to_text(*r).find("\"sizeLimitBytes\":" + std::to_string(*c.size_limit)),
                      std::string::npos);
        }
    }
}

// The account with the latest time is inserted first, so insertion order alone would give the
// wrong list. The other three share the time 100, so creation time alone would leave their order
// open.
TEST_F(Accounts, ListedByCreationTimeThenByInsertion) {
    const auto late = must(store_.insert_account(sample_account("late@example.com", 200))).id;
    const auto first = must(store_.insert_account(sample_account("first@example.com", 100))).id;
    const auto second = must(store_.insert_account(sample_account("second@example.com", 100))).id;
    const auto third = must(store_.insert_account(sample_account("third@example.com", 100))).id;
    std::vector<std::string> ids;
    for (const auto& a : must(store_.list_accounts())) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{first, second, third, late}));
}

// Two kinds of failure are told apart. A value of the wrong type, or a port that is out of range,
// is reported with its column, counted from zero, so imap_port is column 6. A value that reads
// well as text or integer but has no meaning for an account, such as the word 'ssl' or a limit of
// -1, is reported as corrupt. The words are matched exactly, so 'TLS' is not 'tls'.
TEST_F(Accounts, UnreadableStoredValuesFailTheReadAndTheWholeList) {
    struct Case {
        const char* change;
        mail_store::StoreError error;
    } cases[] = {
        {"auth = 'Password'", error::Corrupt{"account auth"}},
        {"imap_security = 'TLS'", error::Corrupt{"server security"}},
        {"smtp_security = 'ssl'", error::Corrupt{"server security"}},
        {"size_limit_bytes = -1", error::Corrupt{"size limit"}},
        {"created_at = -1", error::Corrupt{"account created_at"}},
        {"imap_port = 70000", error::Sqlite{0, "column 6 (imap_port) holds 70000, which is out of range"}},
        {"smtp_port = -1", error::Sqlite{0, "column 9 (smtp_port) holds -1, which is out of range"}},
        {"email = x'6869'", error::Sqlite{0, "column 1 (email) holds blob, expected text"}},
        {"size_limit_bytes = 'big'",
         error::Sqlite{0, "column 11 (size_limit_bytes) holds text, expected integer"}},
    };
    // This readable row makes the list check meaningful: one bad row has to fail the whole list,
    // not be skipped with the good one returned.
    const auto good = must(store_.insert_account(sample_account("good@example.com"))).id;
    // Written by other means: the schema's CHECK constraints would refuse these words.
    db_.must("PRAGMA ignore_check_constraints = 1");
    for (const auto& c : cases) {
        const auto id = must(store_.insert_account(sample_account("bad@example.com"))).id;
        // A column name cannot be bound as a parameter, so the assignment is spliced into the
        // statement and only the id is bound.
        db_.must_run(std::string("UPDATE accounts SET ") + c.change + " WHERE id = ?1", {id});
        EXPECT_EQ(error_of(store_.get_account(id)), c.error) << c.change;
        EXPECT_EQ(error_of(store_.list_accounts()), c.error) << c.change;
        // The bad row has to go before the next case, or the list could report this case's error
        // instead of the next one's.
        db_.must_run("DELETE FROM accounts WHERE id = ?1", {id});
    }
    EXPECT_EQ(must(store_.list_accounts()).size(), 1U);
    EXPECT_EQ(must(store_.get_account(good)).email, "good@example.com");
}

TEST_F(Accounts, RenamingKeepsEverythingElseAndMissingIdsAreNotFound) {
    const auto a = must(store_.insert_account(sample_account("ann@example.com")));
    // The spaces around the name are deliberate: the store keeps them and does not trim.
    must(store_.update_account_display_name(a.id, "  Ann at Work  "));
    auto renamed = a;
    renamed.display_name = "  Ann at Work  ";
    EXPECT_EQ(must(store_.get_account(a.id)), renamed);

    const mail_store::StoreError not_found = error::NotFound{"account"};
    EXPECT_EQ(error_of(store_.get_account("0123")), not_found);
    EXPECT_EQ(error_of(store_.update_account_display_name("0123", "x")), not_found);
    EXPECT_EQ(error_of(store_.delete_account("0123")), not_found);
    EXPECT_EQ(not_found.message(), "account not found");
    // The failed calls before this must not have touched the account that does exist.
    EXPECT_EQ(must(store_.get_account(a.id)), renamed);
}

// All ids of dependent rows begin with the tag of their account, so the calendar of the removed
// account is 'gcal' and that of the kept one 'kcal'. Each account also has its own word in its
// messages, which lets the full-text index be counted per account.
TEST_F(Accounts, RemovingAnAccountRemovesAllThatIsItsAndNothingElse) {
    const auto gone = must(store_.insert_account(sample_account("gone@example.com"))).id;
    const auto kept = must(store_.insert_account(sample_account("kept@example.com"))).id;
    for (const auto& [account, tag] :
         {std::pair{gone, std::string("g")}, std::pair{kept, std::string("k")}}) {
        const auto folder = must(
            store_.upsert_folder(account, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox}));
        insert_message(db_, tag + "m1", account, folder, 1, "word" + tag);
        insert_message(db_, tag + "m2", account, folder, std::nullopt, "word" + tag);
        db_.must_run("INSERT INTO pending_ops (id, account_id, created_at, kind, payload) VALUES (?1, ?2, 1, "
                     "'move', '{}')",
                     {tag + "op", account});
        db_.must_run("INSERT INTO outbox (id, account_id, created_at, to_json, subject, preview, raw, item) "
                     "VALUES (?1, ?2, 1, '[]', 's', 'p', x'00', '{}')",
                     {tag + "out", account});
        db_.must_run("INSERT INTO contacts (id, account_id, card, state, sort_name, search, updated_at) "
                     "VALUES (?1, ?2, '{}', 'synced', '', '', 1)",
                     {tag + "contact", account});
        db_.must_run("INSERT INTO calendars (id, account_id, url, name) VALUES (?1, ?2, '/cal/', 'Cal')",
                     {tag + "cal", account});
        db_.must_run("INSERT INTO calendar_events (id, calendar_id, href, ics) VALUES (?1, ?2, '/e.ics', '')",
                     {tag + "event", tag + "cal"});
        // The key mentions the account, but nothing else ties the row to it. Both settings are
        // expected to remain, hence the count of 2 at the end.
        db_.must_run("INSERT INTO settings VALUES (?1, 'v')", {"signatures:" + account});
    }
    db_.must("INSERT INTO contacts (id, account_id, card, state, sort_name, search, updated_at) "
             "VALUES ('local', NULL, '{}', 'synced', '', '', 1)");
    db_.must("INSERT INTO focus_rules VALUES ('gone@example.com', 'focused')");
    // Without this the check for no hits after the removal would also pass if the index had never
    // been filled.
    ASSERT_EQ(fts_hits(db_, "wordg"), 2);

    must(store_.delete_account(gone));

    for (const char* table : {"folders", "messages", "pending_ops", "outbox", "contacts", "calendars"})
        EXPECT_EQ(db_.count(std::string(table) + " WHERE account_id = ?1", {gone}), 0) << table;
    // Events carry no account id, only that of their calendar, so they have to be counted by the
    // calendar's id even though the calendar is gone.
    EXPECT_EQ(db_.count("calendar_events WHERE calendar_id = 'gcal'"), 0);
    EXPECT_EQ(fts_hits(db_, "wordg"), 0);
    for (const char* table : {"folders", "pending_ops", "outbox", "contacts", "calendars"})
        EXPECT_EQ(db_.count(std::string(table) + " WHERE account_id = ?1", {kept}), 1) << table;
    // Messages are counted apart from the other tables because each account has two of them and
    // one of everything else.
    EXPECT_EQ(db_.count("messages WHERE account_id = ?1", {kept}), 2);
    EXPECT_EQ(db_.count("calendar_events WHERE calendar_id = 'kcal'"), 1);
    EXPECT_EQ(fts_hits(db_, "wordk"), 2);
    EXPECT_EQ(db_.count("settings"), 2);
    EXPECT_EQ(db_.count("focus_rules"), 1);
    EXPECT_EQ(db_.count("contacts WHERE account_id IS NULL"), 1);
    EXPECT_EQ(error_of(store_.get_account(gone)), mail_store::StoreError{error::NotFound{"account"}});
}

} // namespace

} // namespace store_accounts_test
