// Finding an account's folder by role in the stored folder list, and the outbox change errors.
#include "outbox/queue_sender_stand_in.hpp"

#include <fmt/format.h>

namespace tovik_mail_desktop_lib::outbox {

std::expected<std::optional<std::string>, AppError>
folder_path(state::AppState& state, std::string_view account_id, mail_core::folders::FolderRole role) {
    auto folders = state.store->list_folders(account_id);
    if (!folders) return std::unexpected(AppError::from(folders.error()));
    for (const auto& f : *folders)
        if (f.role == role) return f.path;
    return std::nullopt;
}

std::expected<void, AppError> transition(const mail_core::outbox::Step& step) {
    if (step) return {};
    return std::unexpected(
        AppError::invalid(fmt::format("That isn't possible right now: {}.", step.error().message())));
}

AppError changed_meanwhile() {
    return AppError::invalid(std::string(CHANGED_MEANWHILE));
}

} // namespace tovik_mail_desktop_lib::outbox
