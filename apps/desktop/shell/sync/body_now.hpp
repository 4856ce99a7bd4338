// tovik_mail_desktop_lib::sync::body_now: the one way the back end gets a received message's whole
// source. The stored copy when there is one; else a download over a short-lived IMAP connection of
// its own (never the account task's), stored with its text and preview before it is returned. Runs on
// the caller's task; each store call takes the store's lock for that call only, none is held across
// the network.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::sync {

inline constexpr std::string_view STILL_MOVING =
    "This message is still being moved on the server. Try again in a moment.";
inline constexpr std::string_view DELETED_ON_SERVER = "This message was deleted on the server.";

// The raw source of the stored message `message_id`. A folder whose UIDVALIDITY changed on the server
// since it was stored gives DELETED_ON_SERVER without storing anything (the UID now names another
// message) and wakes the account's task, whose next pass reloads the folder.
asio::awaitable<std::expected<std::string, AppError>> body_now(StatePtr state, std::string message_id);

} // namespace tovik_mail_desktop_lib::sync
