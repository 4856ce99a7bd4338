// The raw source of a received message for the invitation commands. This build reads the store's
// cached copy only: a message whose source was never downloaded cannot be answered yet.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::invitations {

inline constexpr std::string_view SOURCE_NOT_HERE =
    "This message hasn't been downloaded yet. Open it again in a moment.";

// The cached source; not_found for a message no longer stored, connect SOURCE_NOT_HERE without one.
asio::awaitable<std::expected<std::string, AppError>> message_source(StatePtr state, std::string message_id);

} // namespace tovik_mail_desktop_lib::invitations
