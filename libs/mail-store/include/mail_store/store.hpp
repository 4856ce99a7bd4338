// mail_store::Store: the program's one handle on its SQLite database. Every table is read and
// written through its methods; each module of the store defines its own methods in its own source
// file (accounts.cpp, folders.cpp, ...) and declares them below in its section.
//
// Rules every method keeps: it takes the store's one lock before its first statement and holds it to
// its result (compound methods: once per step); several writes run in one transaction that is rolled
// back on any way out but its commit; every value reaches SQL as a bound parameter; unsigned 64-bit
// inputs above 2^63 - 1 are refused as Invalid before anything is written. Methods may be called from
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail_store/accounts.hpp"
#include "mail_store/error.hpp"
#include "mail_store/folders.hpp"

namespace mail_store {

namespace detail {
class Connection;
class Locked;
struct StoreState;
} // namespace detail

class Store {
public:
    // Opens or creates the file, switches it to write-ahead logging with synchronous NORMAL, turns
    // foreign keys on, sets a 5 s busy time-out and brings the schema to the current version.
    static Result<Store> open(std::filesystem::path path);
    // A private in-memory database with the same set-up (no journal or synchronous pragmas).
    static Result<Store> open_in_memory();

    // A moved-from Store may only be destroyed or assigned to.
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    // ---- accounts (accounts.cpp) ----------------------------------------------------------------
    Result<accounts::Account> get_account(std::string_view id) const;
    // In creation order (created_at, then insertion order).
    Result<std::vector<accounts::Account>> list_accounts() const;
    // The new account as read back.
    Result<accounts::Account> insert_account(const accounts::NewAccount& account);
    Result<void> update_account_display_name(std::string_view id, std::string_view display_name);
    // Removes the account with everything that belongs to it (schema cascades).
    Result<void> delete_account(std::string_view id);

    // ---- folders (folders.cpp) ------------------------------------------------------------------
    Result<folders::Folder> get_folder(std::string_view id) const;
    // Inbox, Drafts, Sent, Archive, Flagged, All, Junk, Trash, then the others; by name within a role.
    Result<std::vector<folders::Folder>> list_folders(std::string_view account_id) const;
    // The folder's id: a new one, or that of the account's folder with the same path (which keeps its
    // UIDVALIDITY and highest UID; name, role and delimiter are replaced).
    Result<std::string> upsert_folder(std::string_view account_id, const folders::NewFolder& folder);
    Result<void> set_highest_uid(std::string_view folder_id, std::uint32_t uid);
    // True when a different UIDVALIDITY was stored before: the folder's messages are then deleted and
    // its highest UID cleared.
    Result<bool> set_uidvalidity(std::string_view folder_id, std::uint32_t uidvalidity);
    // Deletes the account's folders whose path is none of `keep` (byte-equal); the number deleted.
    Result<std::uint64_t> delete_folders_not_in(std::string_view account_id,
                                                std::span<const std::string> keep);

    // ---- messages (messages.cpp) ----------------------------------------------------------------

    // ---- search (search.cpp) --------------------------------------------------------------------

    // ---- sync_support (sync_support.cpp) --------------------------------------------------------

    // ---- ops (ops.cpp) --------------------------------------------------------------------------

    // ---- outbox (outbox.cpp) --------------------------------------------------------------------

    // ---- settings (settings.cpp) ----------------------------------------------------------------

    // ---- calendar (calendar.cpp) ----------------------------------------------------------------

    // ---- contacts (contacts.cpp) ----------------------------------------------------------------

private:
    explicit Store(std::unique_ptr<detail::StoreState> state);
    static Result<Store> init(detail::Connection conn);
    // The connection with the lock held until the returned value is dropped.
    detail::Locked conn() const;

    std::unique_ptr<detail::StoreState> state_;
};

} // namespace mail_store
