// The server path of an account's folder by its role, as the outbox sender finds its Sent folder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "mail_core/folders.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::outbox {

// The path of the first of the account's folders (in the store's order) with that role; none when
// no folder has it.
std::expected<std::optional<std::string>, AppError>
folder_path(state::AppState& state, std::string_view account_id, mail_core::folders::FolderRole role);

} // namespace tovik_mail_desktop_lib::outbox
