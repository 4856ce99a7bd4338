// Removing a superseded copy in the account's Drafts folder by its Message-ID: at once in the local
// store, and on the server through the queue of server changes the account's task replays.
#pragma once

#include <expected>
#include <string_view>

#include "app.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::outbox {

// Without a Drafts folder nothing happens. Otherwise the local copy, when there is one, is deleted
// (with "mail://changed" for the folder), and then the server deletion is queued whether or not a
// local copy was found, also when the local step failed (its error is then the result); the queued
// change carries `message_id` exactly as given.
std::expected<void, AppError> remove_saved_draft(const App& app, state::AppState& state,
                                                 std::string_view account_id, std::string_view message_id);

} // namespace tovik_mail_desktop_lib::outbox
