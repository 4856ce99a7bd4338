// Finding an account's folder by role in the stored folder list.
#include "outbox/queue_folder_stand_in.hpp"

namespace tovik_mail_desktop_lib::outbox {

std::expected<std::optional<std::string>, AppError>
folder_path(state::AppState& state, std::string_view account_id, mail_core::folders::FolderRole role) {
    auto folders = state.store->list_folders(account_id);
    if (!folders) return std::unexpected(AppError::from(folders.error()));
    for (const auto& f : *folders)
        if (f.role == role) return f.path;
    return std::nullopt;
}

} // namespace tovik_mail_desktop_lib::outbox
