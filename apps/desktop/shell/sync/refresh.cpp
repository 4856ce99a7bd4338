// The folder list refresh. The LIST answer is checked whole before anything is stored, so a refused
// answer leaves the store as it was.
#include "sync/refresh.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "mail_core/folders.hpp"
#include "mail_core/text.hpp"
#include "sync/rules.hpp"

namespace tovik_mail_desktop_lib::sync {
namespace {

using mail_core::folders::FolderRole;

// The attribute is matched without regard to case; a folder with no attributes is not important.
bool is_important(const mail_sync::imap::RemoteFolder& folder) {
    return std::any_of(folder.attributes.begin(), folder.attributes.end(),
                       [](const std::string& a) { return mail_core::text::iequals(a, "\\Important"); });
}

} // namespace

asio::awaitable<std::expected<void, AppError>> refresh_folders(state::AppState& state,
                                                               const mail_store::accounts::Account& account,
                                                               mail_sync::imap::ImapConnection& connection) {
    auto listed = co_await connection.list_folders();
    if (!listed) co_return std::unexpected(AppError::from(listed.error()));

    // Gathered in memory first, because the Inbox check below needs the whole list before the
    // first write.
    std::vector<mail_store::folders::NewFolder> kept;
    for (const auto& folder : *listed) {
        // A folder skipped here is also missing from `paths`, so a row stored for it earlier is
        // deleted at the end.
        if (!folder.selectable || is_important(folder)) continue;
        std::optional<std::string_view> delimiter;
        if (folder.delimiter) delimiter = *folder.delimiter;
        const auto role = mail_core::folders::detect_role(folder.name, folder.attributes, delimiter);
        // The Inbox gets a fixed display name whatever the server's spelling; its path stays as
        // the server gave it.
        auto name = role == FolderRole::inbox ? std::string("Inbox") : leaf_name(folder.name, delimiter);
        kept.push_back({folder.name, std::move(name), folder.delimiter, role});
    }
    // An empty `kept` is refused here too, so the deletion below never runs with an empty list.
    if (std::none_of(kept.begin(), kept.end(), [](const auto& f) { return f.role == FolderRole::inbox; }))
        co_return std::unexpected(
            AppError::internal("The mail server listed no Inbox, so the folder list was left as it was."));

    std::vector<std::string> paths;
    for (const auto& folder : kept) {
        // A failure returns before the deletion; the folders already written in this loop are not
        // undone here.
        if (auto stored = state.store->upsert_folder(account.id, folder); !stored)
            co_return std::unexpected(AppError::from(stored.error()));
        paths.push_back(folder.path);
    }
    // Deletion comes last, when `paths` holds every kept folder: with a partial list it would
    // remove folders the server still has.
    if (auto deleted = state.store->delete_folders_not_in(account.id, paths); !deleted)
        co_return std::unexpected(AppError::from(deleted.error()));
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::sync
