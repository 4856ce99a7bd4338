// The access layer over SQLite that every store module uses: the owned connection with its cache of
// prepared statements, statements that take every value as a bound parameter, typed column reads,
// and the transaction guard that rolls back on every way out but a successful commit.
// Private to the store; calls only SQLite and the store's error type.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mail_store/error.hpp"

namespace mail_store::detail {

inline constexpr std::size_t STATEMENT_CACHE_CAPACITY = 16;

// SQLite's failure `rc` on `db` (its message), as error::Sqlite.
StoreError sqlite_error(sqlite3* db, int rc);
// A failure of this layer itself (wrong column type, missing row, parameter count), code 0.
StoreError layer_error(std::string text);

// Unsigned 64-bit values live in signed 64-bit columns; anything above 2^63 - 1 is refused as
// Invalid `field` before it reaches a statement.
Result<std::int64_t> to_i64(std::uint64_t value, error::StaticText field);

// The outcome of a look-up by id: its row, or NotFound `noun` when there was none.
template <class T>
Result<T> found(Result<std::optional<T>> row, error::StaticText noun) {
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(error::NotFound{noun});
    return std::move(**row);
}

// The outcome of a write by id: NotFound `noun` when it changed no row.
inline Result<void> changed_a_row(Result<std::uint64_t> changes, error::StaticText noun) {
    if (!changes) return std::unexpected(changes.error());
    if (*changes == 0) return std::unexpected(error::NotFound{noun});
    return {};
}

// A value bound as a BLOB rather than TEXT.
struct Blob {
    std::string_view bytes;
};

// A pointer handed to an SQL function of ours for one run of a statement (sqlite3_bind_pointer): SQL
// sees NULL, only a function asking for the same `type` gets it back. The pointee outlives the run.
struct Pointer {
    const void* target;
    const char* type; // a string literal
};

// The text of one SQL statement. Statements named hot by their module come from the connection's
// statement cache (`cached(...)`); the others are prepared afresh on each call.
struct Sql {
    Sql(const char* t) : text(t) {}
    Sql(const std::string& t) : text(t) {}
    Sql(std::string_view t) : text(t) {}
    Sql(std::string_view t, bool c) : text(t), cached(c) {}
    std::string_view text;
    bool cached = false;
};

inline Sql cached(std::string_view text) {
    return Sql{text, true};
}

// The current result row of a statement. Every read checks the column's storage class; a value of
// another class is a layer error naming the column.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    Result<std::string> text(int col) const;
    Result<std::optional<std::string>> optional_text(int col) const;
    Result<std::int64_t> integer(int col) const;
    Result<std::optional<std::int64_t>> optional_integer(int col) const;
    Result<std::string> blob(int col) const;
    Result<std::optional<std::string>> optional_blob(int col) const;

    // An integer that must fit T; outside T's range is a layer error.
    template <std::integral T>
    Result<T> integer_in(int col) const {
        auto v = integer(col);
        if (!v) return std::unexpected(v.error());
        if (!fits<T>(*v)) return std::unexpected(out_of_range(col, *v));
        return static_cast<T>(*v);
    }

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

    template <std::integral T>
    static bool fits(std::int64_t v) {
        if constexpr (std::is_unsigned_v<T>) {
            return v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
        } else {
            return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
        }
    }

private:
    bool holds(int col, int type) const;
    template <class T>
    Result<std::optional<T>> or_null(int col, Result<T> (Row::*read)(int) const) const;
    StoreError wrong_type(int col, std::string_view expected) const;
    StoreError out_of_range(int col, std::int64_t value) const;

    sqlite3_stmt* stmt_;
};

// Reads the columns of one row in turn and keeps the first failure, so that a row record can be
// filled in one braced initialiser (evaluated left to right) and checked once:
//     RowReader r(row);
//     Thing t{r.text(0), r.optional_integer(1)};
//     if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
// After a failure the remaining reads give empty values.
class RowReader {
public:
    explicit RowReader(const Row& row) : row_(row) {}

    std::string text(int col) { return take(row_.text(col)); }
    std::optional<std::string> optional_text(int col) { return take(row_.optional_text(col)); }
    std::int64_t integer(int col) { return take(row_.integer(col)); }
    std::optional<std::int64_t> optional_integer(int col) { return take(row_.optional_integer(col)); }
    std::string blob(int col) { return take(row_.blob(col)); }
    std::optional<std::string> optional_blob(int col) { return take(row_.optional_blob(col)); }
    template <std::integral T>
    T integer_in(int col) {
        return take(row_.integer_in<T>(col));
    }

    Result<void> status() const {
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

private:
    template <class T>
    T take(Result<T> r) {
        if (failure_) return T{};
        if (!r) {
            failure_ = r.error();
            return T{};
        }
        return std::move(*r);
    }

    const Row& row_;
    std::optional<StoreError> failure_;
};

class StatementCache;

// What a row reader (a function of const Row& giving Result<T>) gives for one row: T.
template <class R>
using RowType = typename std::invoke_result_t<R&, const Row&>::value_type;

// One prepared statement. Taken from the cache, it goes back there (reset, bindings cleared) when it
// is dropped; otherwise it is finalized.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds ?1..?N to the arguments in order; the count must match the statement's parameters.
    // Accepted: text (string, string_view, const char*), Blob, Pointer, bool, integers up to 64 bits signed
    // or 32 bits unsigned, std::nullopt and std::optional of those.
    template <class... A>
    Result<void> bind(const A&... args) {
        if (auto r = start_binding(static_cast<int>(sizeof...(A))); !r) return r;
        int index = 0;
        Result<void> result;
        auto one = [&](const auto& arg) {
            if (result) result = bind_arg(++index, arg);
        };
        (one(args), ...);
        (void)one;
        return result;
    }

    // For statements with many parameters bound piece by piece: `restart` resets the statement and
    // clears its bindings (it fails unless the statement takes `count` parameters), then `bind_from`
    // binds its arguments to ?first, ?first+1, ... in order.
    Result<void> restart(int count) { return start_binding(count); }
    template <class... A>
    Result<void> bind_from(int first, const A&... args) {
        int index = first - 1;
        Result<void> result;
        auto one = [&](const auto& arg) {
            if (result) result = bind_arg(++index, arg);
        };
        (one(args), ...);
        (void)one;
        return result;
    }

    // Advances to the next row: true when one is ready, false when the statement has finished.
    Result<bool> step();
    // Binds the arguments and runs the statement to its end; the number of rows it changed.
    template <class... A>
    Result<std::uint64_t> run(const A&... args) {
        if (auto r = bind(args...); !r) return std::unexpected(r.error());
        return run_to_end();
    }

    Row row() const { return Row(stmt_.get()); }

private:
    friend class Connection;
    friend class StatementCache;
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Handle = std::unique_ptr<sqlite3_stmt, Finalize>;

    Statement(sqlite3* db, Handle stmt, StatementCache* home, std::string key);

    Result<void> start_binding(int count);
    Result<std::uint64_t> run_to_end();
    Result<void> bind_null(int index);
    Result<void> bind_text(int index, std::string_view value);
    Result<void> bind_blob(int index, std::string_view value);
    Result<void> bind_int(int index, std::int64_t value);
    Result<void> bind_pointer(int index, Pointer value);

    template <class T>
    Result<void> bind_arg(int index, const T& value) {
        if constexpr (std::is_same_v<T, std::nullopt_t>) {
            return bind_null(index);
        } else if constexpr (std::is_same_v<T, Blob>) {
            return bind_blob(index, value.bytes);
        } else if constexpr (std::is_same_v<T, Pointer>) {
            return bind_pointer(index, value);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return bind_text(index, std::string_view(value));
        } else if constexpr (std::is_same_v<T, bool>) {
            return bind_int(index, value ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t),
                          "unsigned 64-bit values go through to_i64 first");
            return bind_int(index, static_cast<std::int64_t>(value));
        } else if constexpr (requires {
                                 value.has_value();
                                 *value;
                             }) {
            if (!value.has_value()) return bind_null(index);
            return bind_arg(index, *value);
        } else {
            static_assert(sizeof(T) == 0, "no SQLite binding for this type");
        }
    }

    sqlite3* db_;
    Handle stmt_;
    StatementCache* home_;
    std::string key_;
};

// One open SQLite connection. Not thread-safe: the store's lock guards every use.
class Connection {
public:
    // `name` is a file name (or ":memory:"), `flags` the sqlite3_open_v2 flags.
    static Result<Connection> open(const std::string& name, int flags);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    sqlite3* raw() const { return db_.get(); }
    bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

    Result<Statement> prepare(Sql sql);

    // Runs one statement with its arguments; the number of rows it changed.
    template <class... A>
    Result<std::uint64_t> execute(Sql sql, const A&... args) {
        auto st = prepare(sql);
        if (!st) return std::unexpected(st.error());
        return st->run(args...);
    }

    // The first row as read by `read` (a function of const Row& giving Result<T>), or none.
    template <class R, class... A>
    Result<std::optional<RowType<R>>> query_row(Sql sql, R&& read, const A&... args) {
        auto rows = read_rows(sql, read, 1, args...);
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return std::optional<RowType<R>>{};
        return std::optional<RowType<R>>{std::move(rows->front())};
    }

    // Every row, read by `read` in order; the first failure ends the call.
    template <class R, class... A>
    Result<std::vector<RowType<R>>> query_rows(Sql sql, R&& read, const A&... args) {
        return read_rows(sql, read, std::numeric_limits<std::size_t>::max(), args...);
    }

    // A fixed multi-statement script of the program's own (the schema batches); never outside text.
    Result<void> execute_script(const char* script);

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit Connection(sqlite3* db);

    template <class R, class... A>
    Result<std::vector<RowType<R>>> read_rows(Sql sql, R& read, std::size_t limit, const A&... args) {
        auto st = prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
        std::vector<RowType<R>> out;
        while (out.size() < limit) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto value = read(st->row());
            if (!value) return std::unexpected(value.error());
            out.push_back(std::move(*value));
        }
        return out;
    }

    std::unique_ptr<sqlite3, Close> db_;
    // Declared after db_ so that cached statements are finalized before the connection closes.
    std::unique_ptr<StatementCache> cache_;
};

// "BEGIN DEFERRED" … "COMMIT". Leaving the guard any other way than a successful commit (an error
// return, an exception) runs "ROLLBACK" if the connection is still inside a transaction, ignoring a
// failure of the rollback itself.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // On failure the transaction is rolled back and COMMIT's error returned.
    Result<void> commit();

    Connection& conn() const { return *conn_; }
    Connection* operator->() const { return conn_; }

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    void rollback() noexcept;

    Connection* conn_;
    bool active_ = true;
};

} // namespace mail_store::detail
