// The SQLite access layer: connection, statement cache, statements, typed reads and the transaction
// guard. Calls only SQLite.
#include "detail/sqlite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <list>

namespace mail_store::detail {

// Least recently used first out. A statement in use is taken out of the cache, so the same SQL text
// can be in use twice at once (the second gets a fresh statement) without one resetting the other.
class StatementCache {
public:
    // The key is an owned copy of the SQL text. It travels with the handle into the Statement and
    // comes back with it, so a returned statement is filed under the text it was prepared from.
    struct Entry {
        std::string key;
        Statement::Handle stmt;
    };

    // A linear search from the most recently returned entry. Ownership passes to the caller: the
    // entry is moved out before its node is erased, so the cache holds no trace of a statement in
    // use.
    std::optional<Entry> take(std::string_view key) {
        const auto it =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
        if (it == entries_.end()) return std::nullopt;
        Entry e = std::move(*it);
        entries_.erase(it);
        return e;
    }

    // Equal keys are not merged: two statements of the same text that were in use together both
    // come back as entries, and take finds the later one first. With 16 entries held, a 17th
    // pushes the oldest off the back, which finalizes it.
    void give_back(std::string key, Statement::Handle stmt) {
        entries_.push_front(Entry{std::move(key), std::move(stmt)});
        while (entries_.size() > STATEMENT_CACHE_CAPACITY) entries_.pop_back();
    }

private:
    std::list<Entry> entries_;
};

// sqlite3_errmsg describes the latest call on the connection, so this must run before anything
// else uses `db`. Without a connection only the general text for `rc` is available.
StoreError sqlite_error(sqlite3* db, int rc) {
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return error::Sqlite{rc, text != nullptr ? text : "unknown error"};
}

StoreError layer_error(std::string text) {
    return error::Sqlite{0, std::move(text)};
}

Result<std::int64_t> to_i64(std::uint64_t value, error::StaticText field) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(error::Invalid{field});
    return static_cast<std::int64_t>(value);
}

// ---- rows ----------------------------------------------------------------------------------------

namespace {

std::string_view type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "integer";
    case SQLITE_FLOAT:
        return "real";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "blob";
    default:
        return "null";
    }
}

std::string column_label(sqlite3_stmt* stmt, int col) {
    const char* name = sqlite3_column_name(stmt, col);
    return fmt::format("column {} ({})", col, name != nullptr ? name : "?");
}

// Call this after sqlite3_column_text or sqlite3_column_blob on the same column, because the byte
// count refers to the form last fetched. The explicit length keeps embedded zero bytes; a
// zero-length blob comes as a null pointer and gives an empty string.
std::string column_bytes(sqlite3_stmt* stmt, int col, const void* data) {
    const int n = sqlite3_column_bytes(stmt, col);
    if (data == nullptr || n <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(n));
}

} // namespace

// The range is tested first because SQLite leaves the type of a column outside the result
// undefined. Since the readers go on only when the class matches, SQLite never converts a value
// for them.
bool Row::holds(int col, int type) const {
    return col >= 0 && col < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, col) == type;
}

// A column number outside the result is not taken for NULL: holds is false for it, so `read` runs
// and reports the missing column.
template <class T>
Result<std::optional<T>> Row::or_null(int col, Result<T> (Row::*read)(int) const) const {
    if (holds(col, SQLITE_NULL)) return std::optional<T>{};
    auto v = (this->*read)(col);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>{std::move(*v)};
}

StoreError Row::wrong_type(int col, std::string_view expected) const {
    if (col < 0 || col >= sqlite3_column_count(stmt_))
        return layer_error(fmt::format("no column {} in the result", col));
    return layer_error(fmt::format("{} holds {}, expected {}", column_label(stmt_, col),
                                   type_name(sqlite3_column_type(stmt_, col)), expected));
}

StoreError Row::out_of_range(int col, std::int64_t value) const {
    return layer_error(fmt::format("{} holds {}, which is out of range", column_label(stmt_, col), value));
}

Result<std::string> Row::text(int col) const {
    if (!holds(col, SQLITE_TEXT)) return std::unexpected(wrong_type(col, "text"));
    const unsigned char* data = sqlite3_column_text(stmt_, col);
    return column_bytes(stmt_, col, data);
}

Result<std::optional<std::string>> Row::optional_text(int col) const {
    return or_null(col, &Row::text);
}

Result<std::int64_t> Row::integer(int col) const {
    if (!holds(col, SQLITE_INTEGER)) return std::unexpected(wrong_type(col, "integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Row::optional_integer(int col) const {
    return or_null(col, &Row::integer);
}

Result<std::string> Row::blob(int col) const {
    if (!holds(col, SQLITE_BLOB)) return std::unexpected(wrong_type(col, "blob"));
    const void* data = sqlite3_column_blob(stmt_, col);
    return column_bytes(stmt_, col, data);
}

Result<std::optional<std::string>> Row::optional_blob(int col) const {
    return or_null(col, &Row::blob);
}

// ---- statements ----------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, Handle stmt, StatementCache* home, std::string key)
    : db_(db), stmt_(std::move(stmt)), home_(home), key_(std::move(key)) {}

// The source is left without handle and home, so its destructor returns early and the statement
// goes back to the cache only once.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::move(other.stmt_)), home_(std::exchange(other.home_, nullptr)),
      key_(std::move(other.key_)) {}

// Without a home, the handle's deleter finalizes the statement. With one, the reset ends an
// unfinished run, which could otherwise keep a read transaction open, and clearing the bindings
// drops values and pointers that the next user must not inherit.
Statement::~Statement() {
    if (!stmt_ || home_ == nullptr) return;
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    home_->give_back(std::move(key_), std::move(stmt_));
}

// SQLite refuses to bind to a statement that has been stepped and not reset, hence the reset
// first. The count is the highest parameter number, so a statement using ?1 twice takes one
// argument.
Result<void> Statement::start_binding(int count) {
    // The error of an earlier step is reported again by reset; that run is over, so it is not ours.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    const int wanted = sqlite3_bind_parameter_count(stmt_.get());
    if (wanted != count)
        return std::unexpected(layer_error(
            fmt::format("wrong number of parameters: the statement takes {}, {} given", wanted, count)));
    return {};
}

Result<void> Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_.get(), index);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
// The length is passed, so no terminator is needed.
Result<void> Statement::bind_text(int index, std::string_view value) {
    const int rc =
        sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    return {};
}

Result<void> Statement::bind_blob(int index, std::string_view value) {
    const int rc = sqlite3_bind_blob64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    return {};
}

Result<void> Statement::bind_int(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    return {};
}

Result<void> Statement::bind_pointer(int index, Pointer value) {
    // SQLite never writes through the pointer; the const is restored by the function that asks for it.
    const int rc =
        sqlite3_bind_pointer(stmt_.get(), index, const_cast<void*>(value.target), value.type, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(sqlite_error(db_, rc));
}

// Steps past any rows the statement yields, since it has finished only at SQLITE_DONE. The count
// is that of the connection's latest INSERT, UPDATE or DELETE; after another kind of statement,
// such as BEGIN, it still tells of an earlier write.
Result<std::uint64_t> Statement::run_to_end() {
    for (;;) {
        auto more = step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
    }
    return static_cast<std::uint64_t>(std::max<sqlite3_int64>(sqlite3_changes64(db_), 0));
}

// ---- connection ----------------------------------------------------------------------------------

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}
Connection::Connection(Connection&&) noexcept = default;
// Members are assigned in order, so the old database is closed before its cached statements are
// finalized. sqlite3_close_v2 allows this and puts off the real close until the last of them is
// gone.
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::string& name, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // SQLite usually hands out a handle even when opening fails, so it is owned before `rc` is
    // looked at. The error text is read from it before `conn` closes it on return.
    Connection conn(raw);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(raw, rc));
    sqlite3_extended_result_codes(raw, 1);
    return conn;
}

// A cache hit needs no preparation, as it was reset and cleared when it was given back.
Result<Statement> Connection::prepare(Sql sql) {
    if (sql.cached) {
        if (auto hit = cache_->take(sql.text))
            return Statement(db_.get(), std::move(hit->stmt), cache_.get(), std::move(hit->key));
    }
    if (sql.text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::unexpected(layer_error("statement text too long"));
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const unsigned flags = sql.cached ? SQLITE_PREPARE_PERSISTENT : 0U;
    const int rc =
        sqlite3_prepare_v3(db_.get(), sql.text.data(), static_cast<int>(sql.text.size()), flags, &raw, &tail);
    Statement::Handle handle(raw);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_.get(), rc));
    // Text that is blank or only a comment prepares without error but yields no statement.
    if (!handle) return std::unexpected(layer_error("the SQL text holds no statement"));
    // `tail` points just past the first statement. "SELECT 1; " leaves a blank and is accepted;
    // "SELECT 1; SELECT 2" is refused, and so is a comment after the semicolon.
    const std::string_view rest(tail, static_cast<std::size_t>(sql.text.data() + sql.text.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos)
        return std::unexpected(layer_error("the SQL text holds more than one statement"));
    if (sql.cached) return Statement(db_.get(), std::move(handle), cache_.get(), std::string(sql.text));
    return Statement(db_.get(), std::move(handle), nullptr, {});
}

// Stops at the first failing statement; what ran before it stays in effect unless the script
// opened a transaction itself. The message is SQLite's allocation and must be released with
// sqlite3_free.
Result<void> Connection::execute_script(const char* script) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), script, nullptr, nullptr, &message);
    std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
    if (rc != SQLITE_OK) {
        return std::unexpected(
            error::Sqlite{rc, message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc))});
    }
    return {};
}

// ---- transactions --------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
    // DEFERRED takes no lock yet, so a busy database shows up at a later statement. Transactions
    // do not nest: inside an open one this fails, and with no guard made the outer one is left
    // alone.
    if (auto r = conn.execute("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), active_(std::exchange(other.active_, false)) {}

Transaction::~Transaction() {
    if (active_) rollback();
}

// SQLite ends the transaction itself after some errors, such as a full disk, and a ROLLBACK would
// then fail, hence the check.
void Transaction::rollback() noexcept {
    active_ = false;
    if (conn_->in_transaction()) sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// A COMMIT refused as busy leaves the transaction open, so it is rolled back here. The error is
// already held in `r` by then, so the rollback cannot replace it.
Result<void> Transaction::commit() {
    auto r = conn_->execute("COMMIT");
    if (!r) {
        rollback();
        return std::unexpected(r.error());
    }
    active_ = false;
    return {};
}

} // namespace mail_store::detail
