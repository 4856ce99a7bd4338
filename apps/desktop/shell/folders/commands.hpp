// The folder commands: create, rename and delete an account's own folders directly on its IMAP server,
// over a connection of the command's own, never queued. The store learns the outcome only from the
// folder list read again on that same connection afterwards, so a change the server refuses leaves
// the store as it was. Each runs as a task of the runtime and answers null on success.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/imap.hpp"

namespace tovik_mail_desktop_lib::folders {

inline constexpr std::string_view NAME_TAKEN = "There's already a folder with that name here.";
// "{}" is the folder's name.
inline constexpr std::string_view CHANGES_WAITING =
    "Some changes in {} haven't reached the mail server yet. Try again in a moment.";

// The account's login, then a new connection to its IMAP server.
asio::awaitable<std::expected<mail_sync::imap::ImapConnection, AppError>>
connect(StatePtr state, mail_store::accounts::Account account);

// After a change the server accepted: the folder list refreshed as a session's first pass does, LOGOUT
// (whatever the refresh did), then "mail://changed" with no folder ids when the refresh succeeded.
asio::awaitable<std::expected<void, AppError>> finish(AppHandle app, StatePtr state,
                                                      mail_store::accounts::Account account,
                                                      mail_sync::imap::ImapConnection connection);

// A parent of another account is ignored (the folder goes to the top level).
asio::awaitable<std::expected<void, AppError>> create_folder(AppHandle app, StatePtr state,
                                                             std::string account_id, std::string name,
                                                             std::optional<std::string> parent_id);
// Renaming and deleting are refused (CHANGES_WAITING) while a queued change still names the folder or
// one inside it: the server would refuse the change once the folder has gone, and a move out of it
// would lose its messages with the folder.
// The folder keeps its parent; renaming to the same path does nothing at all.
asio::awaitable<std::expected<void, AppError>> rename_folder(AppHandle app, StatePtr state,
                                                             std::string folder_id, std::string name);
// Refused while folders lie inside it.
asio::awaitable<std::expected<void, AppError>> delete_folder(AppHandle app, StatePtr state,
                                                             std::string folder_id);

} // namespace tovik_mail_desktop_lib::folders
