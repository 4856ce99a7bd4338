// The raw source of a received message for the invitation commands: the stored copy, or downloaded
// from the server by the mailbox's on-demand fetch and stored.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::invitations {

// The message's source, with the download's errors unchanged.
asio::awaitable<std::expected<std::string, AppError>> message_source(StatePtr state, std::string message_id);

} // namespace tovik_mail_desktop_lib::invitations
