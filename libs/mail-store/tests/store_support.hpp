// Helpers shared by the store's tests: a temporary directory, a raw SQLite connection to look into
// (or damage) a database file behind the store's back, files built at an older schema version, and
// sample records.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "mail_store/schema.hpp"
#include "mail_store/store.hpp"

namespace store_testing {

namespace fs = std::filesystem;

// Owns a uniquely named directory under the system's temporary path and deletes it with its
// contents at the end of its life. It cannot be copied, because two owners would delete the same
// directory.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tovik-store-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and
        // the path is taken from that buffer afterwards.
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        // With an error code remove_all reports a failure there instead of throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Only builds the path; creating the file is left to the caller.
    fs::path file(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string.
inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;

// A second connection to a database file, outside the store.
class RawDb {
public:
    explicit RawDb(const fs::path& path) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
        // SQLite normally hands back a handle even when opening fails. It is needed for the error
        // message and must still be closed, so it is owned in either case.
        db_.reset(db);
        // The store holds its own connection to the same file. Waiting up to five seconds for its
        // lock avoids a busy error at the first clash.
        sqlite3_busy_timeout(db, 5000);
    }

    sqlite3* get() const { return db_.get(); }

    // Runs a script of the test's own; true on success.
    bool exec(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
        // The message is allocated by SQLite, so it is copied and then released with sqlite3_free,
        // which accepts null. After a success the last error is empty.
        last_error_ = message != nullptr ? message : "";
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }
    // ASSERT_TRUE needs a function returning void and leaves only that function: the failure is
    // recorded, but the calling test runs on.
    void must(const std::string& sql) { ASSERT_TRUE(exec(sql)) << sql << ": " << last_error_; }
    const std::string& last_error() const { return last_error_; }

    // One statement with bound parameters; true on success.
    bool run(const std::string& sql, std::initializer_list<Param> params) {
        // SQL that does not compile is recorded as a test failure in prepare(). An error while
        // running, such as a broken constraint, only returns false, so a test can expect it.
        auto st = prepare(sql, params);
        if (!st) return false;
        // Starting from SQLITE_ROW makes the loop step at least once. Rows are discarded until the
        // statement ends or fails.
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW) rc = sqlite3_step(st.get());
        last_error_ = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_.get());
        return rc == SQLITE_DONE;
    }
    void must_run(const std::string& sql, std::initializer_list<Param> params) {
        ASSERT_TRUE(run(sql, params)) << sql << ": " << last_error_;
    }

    // The first column of the first row: an integer, a text, or none for NULL / no row.
    std::optional<std::int64_t> integer(const std::string& sql, std::initializer_list<Param> params = {}) {
        auto st = prepare(sql, params);
        // The type is checked first because sqlite3_column_int64 would turn NULL into 0, which
        // could not be told from a stored zero.
        if (!st || sqlite3_step(st.get()) != SQLITE_ROW || sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(st.get(), 0);
    }
    std::optional<std::string> text(const std::string& sql, std::initializer_list<Param> params = {}) {
        auto st = prepare(sql, params);
        if (!st || sqlite3_step(st.get()) != SQLITE_ROW || sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
            return std::nullopt;
        // The text belongs to the statement, which is finalized on return, so it is copied here.
        // The copy ends at the first zero byte.
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
    }
    std::int64_t count(const std::string& table_and_condition, std::initializer_list<Param> params = {}) {
        // The argument follows FROM directly and may carry a WHERE clause with parameters. A count
        // always gives a row, so -1 means that the query failed and cannot be mistaken for an
        // empty table.
        return integer("SELECT count(*) FROM " + table_and_condition, params).value_or(-1);
    }

private:
    struct Close {
        // The v2 form tolerates statements that are still open and completes the closing when the
        // last one is finalized.
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

    // Compiles one statement and binds the values to ?1, ?2 and so on in list order. A failure is
    // recorded and gives a null pointer, which callers must check.
    Stmt prepare(const std::string& sql, std::initializer_list<Param> params) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
            return nullptr;
        }
        Stmt st(raw);
        int i = 0;
        for (const auto& p : params) {
            // Counted for a null as well, which is left unbound and which SQLite reads as NULL.
            // Without this the later values would shift: a message with no uid must still put its
            // subject in ?5.
            ++i;
            if (const auto* n = std::get_if<std::int64_t>(&p)) sqlite3_bind_int64(raw, i, *n);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on how
            // long the parameter list lives.
            if (const auto* s = std::get_if<std::string>(&p))
                sqlite3_bind_text(raw, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        }
        return st;
    }

    std::unique_ptr<sqlite3, Close> db_;
    std::string last_error_;
};

// Every row of a query, each as its columns' texts joined by "|" (NULL as "-").
inline std::vector<std::string> rows_of(RawDb& db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db.get());
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* v = sqlite3_column_text(st, i);
            // Numbers are read as text too, so a row of 1, NULL and 'a' becomes "1|-|a". A stored
            // "-" looks the same as NULL.
            line += (i > 0 ? "|" : "") + std::string(v != nullptr ? reinterpret_cast<const char*>(v) : "-");
        }
        out.push_back(std::move(line));
    }
    sqlite3_finalize(st);
    return out;
}

// The summary tables hold exactly what their definitions give when computed afresh from the messages.
inline void expect_summaries_current(RawDb& db) {
    // A message without a thread key forms a thread of its own id. Each thread is numbered from
    // its newest message, undated ones last and equal dates by higher seq, and row 1 is kept with
    // the totals of the whole thread. Unread messages dated 100 (seq 1), 200 (seq 2) and NULL (seq
    // 3) give n 3, unread 3, newest seq 2 and date 200.
    const char* newest_threads =
        "SELECT %s, n, unread, seq, date FROM (SELECT %s, seq, date, row_number() OVER (PARTITION BY %s "
        "ORDER BY date IS NULL, date DESC, seq DESC) AS rn, count(*) OVER (PARTITION BY %s) AS n, "
        "sum(seen = 0) OVER (PARTITION BY %s) AS unread FROM (SELECT *, coalesce(thread_key, id) AS tk FROM "
        "messages)) WHERE rn = 1 ORDER BY 1, 2";
    // Fills the five placeholders from left to right, the columns twice and the grouping keys
    // three times. Each find() meets the next one because the inserted text contains no "%s".
    auto threads_of = [&](const std::string& cols, const std::string& keys) {
        std::string sql = newest_threads;
        for (const auto* part : {&cols, &cols, &keys, &keys, &keys}) sql.replace(sql.find("%s"), 2, *part);
        return sql;
    };
    // Both queries of a pair return the same columns in the same order, so rows can be compared as
    // text. For correspondents, one received message and one To of a sent message with the same
    // address and name give n 2, score 1 + 3 = 4 and written 1; a Cc adds to the score but not to
    // written.
    const struct {
        const char* name;
        std::string stored;
        std::string fresh;
    } tables[] = {
        {"folder_counts", "SELECT folder_id, total, unread, flagged FROM folder_counts ORDER BY 1",
         "SELECT folder_id, count(*), sum(seen = 0), sum(flagged = 1) FROM messages GROUP BY 1 ORDER BY 1"},
        {"folder_senders",
         "SELECT folder_id, sender, has_from, bulk, total, unread, flagged FROM folder_senders ORDER BY 1, "
         "2, 3, 4",
         "SELECT folder_id, coalesce(lower(from_address), ''), from_address IS NOT NULL, bulk, count(*), "
         "sum(seen = 0), sum(flagged = 1) FROM messages GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4"},
        {"folder_threads",
         "SELECT folder_id, tk, account_id, n, unread, newest_seq, newest_date FROM folder_threads ORDER BY "
         "1, 2",
         threads_of("folder_id, tk, account_id", "folder_id, tk")},
        {"threads", "SELECT account_id, tk, n, unread, newest_seq, newest_date FROM threads ORDER BY 1, 2",
         threads_of("account_id, tk", "account_id, tk")},
        {"correspondents",
         "SELECT key, address, name, n, score, written, last FROM correspondents ORDER BY 1, 2, 3",
         "WITH people (kind, name, address, weight, date) AS ("
         "SELECT 0, m.from_name, m.from_address, 1, m.date FROM messages m JOIN folders f ON f.id = "
         "m.folder_id "
         "WHERE m.from_address IS NOT NULL AND f.role NOT IN ('sent', 'drafts', 'junk') UNION ALL "
         "SELECT 1, json_extract(t.value, '$.name'), json_extract(t.value, '$.address'), 3, m.date "
         "FROM messages m JOIN folders f ON f.id = m.folder_id, json_each(m.to_json) AS t WHERE f.role = "
         "'sent' "
         "UNION ALL SELECT 2, json_extract(t.value, '$.name'), json_extract(t.value, '$.address'), 3, m.date "
         "FROM messages m JOIN folders f ON f.id = m.folder_id, json_each(m.cc_json) AS t WHERE f.role = "
         "'sent') "
         "SELECT lower(address), address, coalesce(name, ''), count(*), sum(weight), sum(kind = 1), "
         "max(date) "
         "FROM people WHERE address IS NOT NULL GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"},
    };
    // Every table is compared even after a mismatch. A group with no messages has no fresh row, so
    // a leftover stored row with zero counts is a mismatch too.
    for (const auto& t : tables) EXPECT_EQ(rows_of(db, t.stored), rows_of(db, t.fresh)) << t.name;
}

// A database file at schema version k: the first k batches, as an older program left it.
inline void build_file_at_version(const fs::path& path, std::int64_t k) {
    RawDb db(path);
    // SQLite cannot switch to WAL inside a transaction, so this comes before BEGIN.
    db.must("PRAGMA journal_mode = WAL");
    db.must("BEGIN");
    // Runs batches 0 to k - 1, so k must not exceed the number of batches. With k = 0 the file
    // stays at version 0 with no schema.
    for (std::int64_t i = 0; i < k; ++i) db.must(mail_store::schema::BATCHES[static_cast<std::size_t>(i)]);
    db.must("PRAGMA user_version = " + std::to_string(k));
    db.must("COMMIT");
}

// Only the address and the creation time vary; tests that need several accounts pass different
// addresses.
inline mail_store::accounts::NewAccount sample_account(std::string email,
                                                       std::uint64_t created_at = 1700000000) {
    using namespace mail_store::accounts;
    return NewAccount{email,
                      "Ann Example",
                      AuthKind::password,
                      "#3366ff",
                      ServerConfig{"imap.example.com", 993, Security::tls},
                      ServerConfig{"smtp.example.com", 587, Security::starttls},
                      std::nullopt,
                      created_at};
}

// Unwraps a result that the test expects to succeed. A failure is recorded and a default value
// returned so that the test can go on; a type without a default constructor leaves nothing to
// return, so the program aborts.
template <class T>
T must(mail_store::Result<T> r) {
    if (!r) {
        ADD_FAILURE() << "unexpected store error: " << r.error();
        if constexpr (std::is_default_constructible_v<T>) return T{};
        std::abort();
    }
    return std::move(*r);
}

// The error of a result, or none when it succeeded (so that a check never reads a missing error).
template <class T>
std::optional<mail_store::StoreError> error_of(const mail_store::Result<T>& r) {
    if (r) return std::nullopt;
    return r.error();
}

// Whether the result is an error of the variant V.
template <class V, class T>
bool fails_with(const mail_store::Result<T>& r) {
    // The success check comes first because error() may not be called on a result that holds a
    // value.
    return !r && r.error().template is<V>();
}

// Chosen over the template for a result without a value, where there is nothing to unwrap or
// return.
inline void must(mail_store::Result<void> r) {
    if (!r) ADD_FAILURE() << "unexpected store error: " << r.error();
}

// Without a store there is nothing to hand back, so a failure is recorded and the program aborts.
inline mail_store::Store open_store(const fs::path& path) {
    auto s = mail_store::Store::open(path);
    if (!s) {
        ADD_FAILURE() << "open failed: " << s.error();
        std::abort();
    }
    return std::move(*s);
}

// A message row written behind the store's back (the message methods come with their own module).
inline void insert_message(RawDb& db, const std::string& id, const std::string& account,
                           const std::string& folder, std::optional<std::int64_t> uid,
                           const std::string& subject, bool seen = false) {
    // A missing uid is stored as NULL and seen as 0 or 1. Columns not listed here take their
    // defaults.
    db.must_run(
        "INSERT INTO messages (id, account_id, folder_id, uid, subject, seen) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6)",
        {id, account, folder, uid ? Param{*uid} : Param{nullptr}, subject, std::int64_t{seen ? 1 : 0}});
}

// How many messages the full-text index finds for a query.
inline std::int64_t fts_hits(RawDb& db, const std::string& query) {
    // The query is bound as a value but is still read as full-text syntax. One that SQLite rejects
    // gives -1, not 0.
    return db.count("messages_fts WHERE messages_fts MATCH ?1", {query});
}

} // namespace store_testing
