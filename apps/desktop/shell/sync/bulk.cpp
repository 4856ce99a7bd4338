// The one-time bulk-sender check. Every UID is listed on its own in the message set, so the command
// names exactly the stored messages.
#include "sync/bulk.hpp"

#include <algorithm>
#include <unordered_set>

#include "sync/rules.hpp"

namespace tovik_mail_desktop_lib::sync {
namespace {

// The items that answer for `asked`: news the server mixes in (another client's flag change, of
// another message or without the header section beside the item that has it) marks nothing.
std::vector<mail_sync::imap::Fetched> answers(std::vector<mail_sync::imap::Fetched> items,
                                              const std::unordered_set<std::uint32_t>& asked) {
    std::unordered_set<std::uint32_t> with_header;
    for (const auto& item : items)
        if (item.uid && item.header) with_header.insert(*item.uid);
    std::unordered_set<std::uint32_t> taken;
    std::erase_if(items, [&](const mail_sync::imap::Fetched& item) {
        if (!item.uid || !asked.contains(*item.uid)) return true;
        if (with_header.contains(*item.uid) && !item.header) return true;
        return !taken.insert(*item.uid).second && !item.header;
    });
    return items;
}

} // namespace

std::string bulk_checked_key(std::string_view folder_id) {
    return "bulk_checked:" + std::string(folder_id);
}

asio::awaitable<std::expected<void, AppError>> mark_bulk_once(state::AppState& state,
                                                              mail_sync::imap::ImapConnection& connection,
                                                              const mail_store::folders::Folder& folder) {
    const auto key = bulk_checked_key(folder.id);
    auto checked = state.store->get_setting(key);
    if (!checked) co_return std::unexpected(AppError::from(checked.error()));
    if (*checked) co_return std::expected<void, AppError>{};

    auto uids = state.store->uids_in_folder(folder.id);
    if (!uids) co_return std::unexpected(AppError::from(uids.error()));
    for (std::size_t at = 0; at < uids->size(); at += BULK_CHUNK) {
        std::string set;
        std::unordered_set<std::uint32_t> asked;
        for (std::size_t i = at; i < std::min(uids->size(), at + BULK_CHUNK); ++i) {
            if (!set.empty()) set += ',';
            set += std::to_string((*uids)[i]);
            asked.insert((*uids)[i]);
        }
        auto items = co_await connection.fetch(folder.path, std::move(set), "(UID BODY.PEEK[HEADER])");
        if (!items) co_return std::unexpected(AppError::from(items.error()));
        const auto marks = bulk_marks(answers(std::move(*items), asked));
        if (auto stored = state.store->set_bulk_by_uid(folder.id, marks); !stored)
            co_return std::unexpected(AppError::from(stored.error()));
    }
    if (auto set = state.store->set_setting(key, "1"); !set)
        co_return std::unexpected(AppError::from(set.error()));
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::sync
