// The Store handle: opening, the connection set-up, the lock. The schema comes from schema.cpp;
// the table methods live in their modules' files.
#include "mail_store/store.hpp"

#include <mutex>

#include "detail/match_set.hpp"
#include "detail/store_state.hpp"
#include "mail_store/schema.hpp"

namespace mail_store {

namespace {

// Read-write, create when missing, URI names allowed, SQLite's own mutex off: the store's lock is the
// only serialisation of the connection.
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(OPEN_FLAGS == 0x8046);

constexpr int BUSY_TIMEOUT_MS = 5000;

// The pragma takes no bound parameter; its text is this constant only.
constexpr const char* WAL_CHECKPOINT_PRAGMA = "PRAGMA wal_autocheckpoint = 8000";

} // namespace

Store::Store(std::unique_ptr<detail::StoreState> state) : state_(std::move(state)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

detail::Locked Store::conn() const {
    return detail::Locked(*state_);
}

std::uint64_t Store::change_count() const {
    auto c = conn();
    return static_cast<std::uint64_t>(sqlite3_total_changes64(c->raw()));
}

Result<std::optional<std::uint64_t>> Store::release_memory() {
    // Only between two calls, so no statement is running; waiting behind a long write would hold up
    // the caller, which only asks because it believes the program idle.
    std::unique_lock lock(state_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::optional<std::uint64_t>{};
    sqlite3* db = state_->conn.raw();
    int before = 0;
    int after = 0;
    int high = 0;
    if (const int rc = sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &before, &high, 0); rc != SQLITE_OK)
        return std::unexpected(detail::sqlite_error(db, rc));
    if (const int rc = sqlite3_db_release_memory(db); rc != SQLITE_OK)
        return std::unexpected(detail::sqlite_error(db, rc));
    if (const int rc = sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &after, &high, 0); rc != SQLITE_OK)
        return std::unexpected(detail::sqlite_error(db, rc));
    return std::optional<std::uint64_t>{before > after ? static_cast<std::uint64_t>(before - after) : 0};
}

Result<Store> Store::open(std::filesystem::path path) {
    const std::string& name = path.native();
    if (name.find('\0') != std::string::npos)
        return std::unexpected(detail::layer_error("the database path contains a NUL byte"));
    auto conn = detail::Connection::open(name, OPEN_FLAGS);
    if (!conn) return std::unexpected(conn.error());

    // A file system without shared memory stays in its old journal mode; the store opens all the same.
    auto mode =
        conn->query_row("PRAGMA journal_mode = WAL", [](const detail::Row&) { return Result<bool>{true}; });
    if (!mode) return std::unexpected(mode.error());
    if (!*mode) return std::unexpected(detail::layer_error("PRAGMA journal_mode returned no row"));
    if (auto r = conn->execute("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());
    // Batches of fetched messages touch the same index and summary pages again and again: copying the
    // log back into the file every WAL_CHECKPOINT_PAGES pages instead of every 1,000 copies each of
    // them once per round. A commit is durable in the log either way.
    auto checkpoint =
        conn->query_row(WAL_CHECKPOINT_PRAGMA, [](const detail::Row&) { return Result<bool>{true}; });
    if (!checkpoint) return std::unexpected(checkpoint.error());
    return init(std::move(*conn));
}

Result<Store> Store::open_in_memory() {
    auto conn = detail::Connection::open(":memory:", OPEN_FLAGS);
    if (!conn) return std::unexpected(conn.error());
    return init(std::move(*conn));
}

Result<Store> Store::init(detail::Connection conn) {
    if (auto r = conn.execute("PRAGMA foreign_keys = 1"); !r) return std::unexpected(r.error());
    // A 1 MiB page cache holds the index and summary pages a synchronisation writes again and again;
    // the rest of the file is read through the system's file cache. A memory mapping or a cache the
    // size of the file would count every page the program ever read as its own memory: a first
    // synchronisation of 10,000 headers held 99 MB that way (a 1 GiB mapping and a 64 MiB cache), 27
    // MB with a 2 MiB cache and 26 MB with this one, in the same time; the searches and lists of a
    // store of 100,000 messages took as long with either.
    // Sorts and temporary tables stay off the disk.
    for (const char* pragma :
         {"PRAGMA mmap_size = 0", "PRAGMA cache_size = -1024", "PRAGMA temp_store = MEMORY"}) {
        auto r = conn.query_row(pragma, [](const detail::Row&) { return Result<bool>{true}; });
        if (!r) return std::unexpected(r.error());
    }
    if (auto r = detail::register_list_functions(conn); !r) return std::unexpected(r.error());
    if (const int rc = sqlite3_busy_timeout(conn.raw(), BUSY_TIMEOUT_MS); rc != SQLITE_OK)
        return std::unexpected(detail::sqlite_error(conn.raw(), rc));
    if (auto r = schema::migrate(conn); !r) return std::unexpected(r.error());
    if (auto r = detail::create_term_view(conn); !r) return std::unexpected(r.error());
    return Store(std::make_unique<detail::StoreState>(std::move(conn)));
}

} // namespace mail_store
