// The decisions of a synchronisation pass that need no server: which folders a pass visits, which
// UIDs it downloads, which stored messages vanished or get their flags read again, the bulk marks of
// fetched headers, a folder's display name, and storing downloaded sources (the rules that write, to
// the store only). All but `cache_body` and `cache_bodies` are pure and never fail; the server's UIDs are a
// hash set, so each UID rule is linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "mail_store/folders.hpp"
#include "mail_sync/imap.hpp"

namespace tovik_mail_desktop_lib::state {
class AppState;
}

namespace tovik_mail_desktop_lib::sync {

using UidSet = std::unordered_set<std::uint32_t>;

// A folder sync downloads at most the newest this many of the server's UIDs.
inline constexpr std::size_t FETCH_WINDOW = 1000;

// The folders in the store's order without those of role "all" and "flagged" (with `inbox_only`, the
// Inbox-role folders alone), the Inbox-role ones moved first, the others keeping their order.
std::vector<const mail_store::folders::Folder*>
folders_to_sync(const std::vector<mail_store::folders::Folder>& folders, bool inbox_only);

// Among the newest FETCH_WINDOW of `server`, the UIDs above `highest_known`, and with `backfill` also
// those missing from `stored`; ascending.
std::vector<std::uint32_t> uids_to_fetch(const UidSet& server, const UidSet& stored,
                                         std::uint32_t highest_known, bool backfill);

// The stored UIDs the server no longer lists, in the stored order.
std::vector<std::uint32_t> vanished_uids(const std::vector<std::uint32_t>& stored, const UidSet& server);

// The stored UIDs the server still lists and that are not above `bound`, in the stored order.
std::vector<std::uint32_t> uids_to_resync(const std::vector<std::uint32_t>& stored, const UidSet& server,
                                          std::uint32_t bound);

// (UID, bulk) for each item that has a UID, in item order; no header section or an unreadable one is
// not bulk.
std::vector<std::pair<std::uint32_t, bool>> bulk_marks(const std::vector<mail_sync::imap::Fetched>& items);

// Stores `raw` with its body text (the text part, else the preview) and preview (empty when the
// headers can't be read, which keeps the stored one). Only a store failure is an error.
std::expected<void, AppError> cache_body(state::AppState& state, std::string_view message_id,
                                         std::string_view raw);
// cache_body for (message id, source) pairs of one download, in one store transaction; a message
// deleted meanwhile is passed over. How many were stored.
std::expected<std::size_t, AppError>
cache_bodies(state::AppState& state, std::span<const std::pair<std::string_view, std::string_view>> sources);

// The path after the delimiter's last occurrence (the whole path without a delimiter), decoded from
// modified UTF-7.
std::string leaf_name(std::string_view path, std::optional<std::string_view> delimiter);

} // namespace tovik_mail_desktop_lib::sync
