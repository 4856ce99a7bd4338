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

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail_store/accounts.hpp"
#include "mail_store/error.hpp"
#include "mail_store/folders.hpp"
#include "mail_store/messages.hpp"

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
    // Stores a fetched message under its folder and UID: the row of that UID, else the oldest copy of
    // the same Message-ID that the server has not placed yet, else a new row. Headers, flags and size
    // are the server's; a cached source and body text stay. The stored row's id.
    Result<std::string> upsert_message(std::string_view folder_id, std::uint32_t uid,
                                       const mail_core::message::MessageSummary& summary, bool seen,
                                       bool flagged, bool answered, std::uint64_t size);
    // Ascending.
    Result<std::vector<std::uint32_t>> uids_in_folder(std::string_view folder_id) const;
    // The number of rows deleted.
    Result<std::uint64_t> delete_by_uids(std::string_view folder_id, std::span<const std::uint32_t> uids);
    // The oldest row of the folder stored with this Message-ID, with or without angle brackets.
    Result<std::optional<std::string>> find_by_message_id_header(std::string_view account_id,
                                                                 std::string_view folder_id,
                                                                 std::string_view message_id) const;
    // None when the source is not cached.
    Result<std::optional<std::string>> get_raw(std::string_view message_id) const;
    Result<void> set_raw(std::string_view message_id, std::string_view raw,
                         std::optional<std::string_view> body_text);

    // One row per message, newest first (undated last).
    Result<messages::MessagePage> list_messages(const messages::ListQuery& query) const;
    // One row per conversation, shown by its newest matching message.
    Result<messages::MessagePage> list_threads(const messages::ListQuery& query) const;
    Result<messages::StoredMessage> get_message(std::string_view id) const;
    // The message's conversation, oldest first, copies of one message listed once; trash and junk
    // only when the message itself is in one of them.
    Result<std::vector<messages::MessageListItem>> get_thread(std::string_view id) const;

    // The user's changes, made at once (the server operation is queued by the caller). Absent flags
    // stay as they are; every existing id counts as changed.
    template <std::ranges::input_range Ids>
    requires std::convertible_to<std::ranges::range_reference_t<const Ids&>, std::string_view>
        Result<std::uint64_t> set_flags(const Ids& ids, std::optional<bool> seen, std::optional<bool> flagged,
                                        std::optional<bool> answered) {
        std::vector<std::string_view> views;
        for (auto&& id : ids) views.emplace_back(id);
        return set_flags_of(views, seen, flagged, answered);
    }
    // Moves the messages of the target folder's account into it; they lose their UID until the
    // server places them. Messages already there are not counted.
    Result<std::uint64_t> move_local(std::span<const std::string> ids, std::string_view folder_id);
    Result<std::uint64_t> delete_messages(std::span<const std::string> ids);

    // People the user wrote to (three times the weight) and heard from that fit the typed text,
    // newest contact first among equals; at most min(limit, MAX_SUGGESTIONS).
    Result<std::vector<mail_core::message::Mailbox>> suggest_recipients(std::string_view text,
                                                                        std::size_t limit) const;

    // ---- search (search.cpp) --------------------------------------------------------------------

    // ---- sync_support (sync_support.cpp) --------------------------------------------------------
    // Each (uid, bulk) pair is written on its own; a failure keeps the pairs before it.
    Result<void> set_bulk_by_uid(std::string_view folder_id,
                                 std::span<const std::pair<std::uint32_t, bool>> marks);
    // True when the row existed and one of its flags differed.
    Result<bool> set_flags_by_uid(std::string_view folder_id, std::uint32_t uid, bool seen, bool flagged,
                                  bool answered);
    // (id, uid) of placed messages without a cached source and no larger than `largest`, newest first.
    Result<std::vector<std::pair<std::string, std::uint32_t>>>
    messages_missing_raw(std::string_view folder_id, std::uint32_t limit, std::uint64_t largest) const;
    // The folder's unplaced copies, once their account has no queued server operation left.
    Result<std::uint64_t> delete_unplaced_moves(std::string_view folder_id);
    // A downloaded source with its body text; an empty preview keeps the stored one.
    Result<void> set_body(std::string_view message_id, std::string_view raw,
                          std::optional<std::string_view> body_text, std::string_view preview);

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

    Result<std::uint64_t> set_flags_of(std::span<const std::string_view> ids, std::optional<bool> seen,
                                       std::optional<bool> flagged, std::optional<bool> answered);

    std::unique_ptr<detail::StoreState> state_;
};

} // namespace mail_store
