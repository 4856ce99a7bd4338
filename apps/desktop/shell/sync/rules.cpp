// The pass rules. Pure functions over the store's records and the server's UIDs, and `cache_body`,
// which reads the source with the message reader and writes it through the store.
#include "sync/rules.hpp"

#include <algorithm>

#include "mail_core/folders.hpp"
#include "mail_core/message.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::sync {

using mail_core::folders::FolderRole;
using mail_store::folders::Folder;

// The result points into `folders`, so that vector must outlive it and must not grow or be
// reordered meanwhile; `session` keeps its list for the whole pass.
std::vector<const Folder*> folders_to_sync(const std::vector<Folder>& folders, bool inbox_only) {
    std::vector<const Folder*> out;
    for (const auto& folder : folders) {
        if (folder.role == FolderRole::all || folder.role == FolderRole::flagged) continue;
        if (inbox_only && folder.role != FolderRole::inbox) continue;
        out.push_back(&folder);
    }
    // Stable, so roles sent, inbox, trash come out as inbox, sent, trash; with `inbox_only` each
    // entry left is an Inbox and nothing moves.
    std::ranges::stable_partition(out, [](const Folder* f) { return f->role == FolderRole::inbox; });
    return out;
}

std::vector<std::uint32_t> uids_to_fetch(const UidSet& server, const UidSet& stored,
                                         std::uint32_t highest_known, bool backfill) {
    std::vector<std::uint32_t> uids(server.begin(), server.end());
    std::ranges::sort(uids);
    // The window is cut before the filter, so a UID older than the newest FETCH_WINDOW is not
    // downloaded even with `backfill`. Of 1200 UIDs the 200 lowest go. The size check keeps the
    // subtraction from reaching before the beginning.
    if (uids.size() > FETCH_WINDOW)
        uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(FETCH_WINDOW));
    // With `highest_known` 50, server 47, 48, 50, 51 and stored 48, 50, this leaves 51, and with
    // `backfill` 47 and 51.
    std::erase_if(uids, [&](std::uint32_t uid) {
        return !(uid > highest_known || (backfill && !stored.contains(uid)));
    });
    return uids;
}

// An empty `server` makes each stored UID count as vanished, so the set must be the folder's
// complete listing, not a part of it.
std::vector<std::uint32_t> vanished_uids(const std::vector<std::uint32_t>& stored, const UidSet& server) {
    std::vector<std::uint32_t> out;
    for (const auto uid : stored)
        if (!server.contains(uid)) out.push_back(uid);
    return out;
}

std::vector<std::uint32_t> uids_to_resync(const std::vector<std::uint32_t>& stored, const UidSet& server,
                                          std::uint32_t bound) {
    std::vector<std::uint32_t> out;
    // Stored 5, 9, 12 against server 5, 12, 13 with bound 10 gives 5 alone: 12 is above the bound,
    // and 9 is what `vanished_uids` reports.
    for (const auto uid : stored)
        if (uid <= bound && server.contains(uid)) out.push_back(uid);
    return out;
}

std::vector<std::pair<std::uint32_t, bool>> bulk_marks(const std::vector<mail_sync::imap::Fetched>& items) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (const auto& item : items) {
        if (!item.uid) continue;
        // Stays false when the header is missing or can't be parsed, so an item with a UID still
        // gets its entry.
        bool bulk = false;
        if (item.header) {
            if (auto summary = mail_core::message::parse_summary(*item.header)) bulk = summary->bulk;
        }
        out.emplace_back(*item.uid, bulk);
    }
    return out;
}

namespace {

// The preview and the body text (the text part, else the preview) of `raw`, from one parse; both empty
// when its headers can't be read.
std::pair<std::string, std::string> preview_and_text(std::string_view raw) {
    std::pair<std::string, std::string> out;
    if (auto parsed = mail_core::message::parse_body_text(raw)) {
        // Must come before the next line, which copies `out.first` when the message has no text
        // part.
        out.first = std::move(parsed->preview);
        out.second = parsed->text ? std::move(*parsed->text) : out.first;
    }
    return out;
}

} // namespace

std::expected<void, AppError> cache_body(state::AppState& state, std::string_view message_id,
                                         std::string_view raw) {
    const auto [preview, text] = preview_and_text(raw);
    auto stored = state.store->set_body(message_id, raw, text, preview);
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    return {};
}

std::expected<std::size_t, AppError>
cache_bodies(state::AppState& state, std::span<const std::pair<std::string_view, std::string_view>> sources) {
    std::vector<std::pair<std::string, std::string>> parsed;
    // Reserved for all sources so that `emplace_back` never reallocates: the strings keep their
    // addresses until `set_bodies` has run, and a row can refer to them.
    parsed.reserve(sources.size());
    std::vector<mail_store::messages::SourceText> rows;
    rows.reserve(sources.size());
    for (const auto& [id, raw] : sources) {
        const auto& [preview, text] = parsed.emplace_back(preview_and_text(raw));
        rows.push_back({id, raw, text, preview});
    }
    auto stored = state.store->set_bodies(rows);
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    return *stored;
}

std::string leaf_name(std::string_view path, std::optional<std::string_view> delimiter) {
    std::string_view leaf = path;
    // An empty delimiter is treated as none, because `rfind` would match it at the end of the path
    // and leave an empty name.
    if (delimiter && !delimiter->empty()) {
        // The search runs on the path as the server spells it, and only the leaf is decoded.
        // "Work/Plans/May" with "/" gives "May"; a path without the delimiter stays whole.
        if (const auto at = path.rfind(*delimiter); at != std::string_view::npos)
            leaf = path.substr(at + delimiter->size());
    }
    return mail_core::folders::decode_folder_name(leaf);
}

} // namespace tovik_mail_desktop_lib::sync
