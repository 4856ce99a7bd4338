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

namespace store_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tovik-store-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    fs::path file(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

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
        db_.reset(db);
        sqlite3_busy_timeout(db, 5000);
    }

    sqlite3* get() const { return db_.get(); }

    // Runs a script of the test's own; true on success.
    bool exec(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
        last_error_ = message != nullptr ? message : "";
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }
    void must(const std::string& sql) { ASSERT_TRUE(exec(sql)) << sql << ": " << last_error_; }
    const std::string& last_error() const { return last_error_; }

    // One statement with bound parameters; true on success.
    bool run(const std::string& sql, std::initializer_list<Param> params) {
        auto st = prepare(sql, params);
        if (!st) return false;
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
        if (!st || sqlite3_step(st.get()) != SQLITE_ROW || sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(st.get(), 0);
    }
    std::optional<std::string> text(const std::string& sql, std::initializer_list<Param> params = {}) {
        auto st = prepare(sql, params);
        if (!st || sqlite3_step(st.get()) != SQLITE_ROW || sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
    }
    std::int64_t count(const std::string& table_and_condition, std::initializer_list<Param> params = {}) {
        return integer("SELECT count(*) FROM " + table_and_condition, params).value_or(-1);
    }

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

    Stmt prepare(const std::string& sql, std::initializer_list<Param> params) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
            return nullptr;
        }
        Stmt st(raw);
        int i = 0;
        for (const auto& p : params) {
            ++i;
            if (const auto* n = std::get_if<std::int64_t>(&p)) sqlite3_bind_int64(raw, i, *n);
            if (const auto* s = std::get_if<std::string>(&p))
                sqlite3_bind_text(raw, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        }
        return st;
    }

    std::unique_ptr<sqlite3, Close> db_;
    std::string last_error_;
};

// A database file at schema version k: the first k batches, as an older program left it.
inline void build_file_at_version(const fs::path& path, std::int64_t k) {
    RawDb db(path);
    db.must("PRAGMA journal_mode = WAL");
    db.must("BEGIN");
    for (std::int64_t i = 0; i < k; ++i) db.must(mail_store::schema::BATCHES[static_cast<std::size_t>(i)]);
    db.must("PRAGMA user_version = " + std::to_string(k));
    db.must("COMMIT");
}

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
    return !r && r.error().template is<V>();
}

inline void must(mail_store::Result<void> r) {
    if (!r) ADD_FAILURE() << "unexpected store error: " << r.error();
}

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
    db.must_run(
        "INSERT INTO messages (id, account_id, folder_id, uid, subject, seen) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6)",
        {id, account, folder, uid ? Param{*uid} : Param{nullptr}, subject, std::int64_t{seen ? 1 : 0}});
}

// How many messages the full-text index finds for a query.
inline std::int64_t fts_hits(RawDb& db, const std::string& query) {
    return db.count("messages_fts WHERE messages_fts MATCH ?1", {query});
}

} // namespace store_test
