// The raw source of a stored message, as the mailbox's on-demand download gives it. This build has
// only the stored copy: a message whose source was never downloaded answers as a missing one.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::sync {

// The stored source, or "not_found" "That message no longer exists.".
asio::awaitable<std::expected<std::string, AppError>> body_now(StatePtr state, std::string message_id);

} // namespace tovik_mail_desktop_lib::sync
