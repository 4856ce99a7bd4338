// What the outbox's other commands share with composing: the server path of an account's folder by
// its role, and the two errors of an outbox change that cannot be made.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "mail_core/folders.hpp"
#include "mail_core/outbox.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::outbox {

inline constexpr std::string_view CHANGED_MEANWHILE =
    "This message changed a moment ago (it may be sending now). Try again.";

// The path of the first of the account's folders (in the store's order) with that role; none when
// no folder has it.
std::expected<std::optional<std::string>, AppError>
folder_path(state::AppState& state, std::string_view account_id, mail_core::folders::FolderRole role);

// A successful step passes; a refused one is kind "invalid", "That isn't possible right now: {}.".
std::expected<void, AppError> transition(const mail_core::outbox::Step& step);

// Kind "invalid" with CHANGED_MEANWHILE.
AppError changed_meanwhile();

} // namespace tovik_mail_desktop_lib::outbox
