// The folder list refresh: the account's stored folders made to match the server's LIST answer. Run
// once per session before the folders are synchronised, and by the folder commands after a change.
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/imap.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::sync {

// Lists the server's folders and stores every selectable one that is not \Important (role, display
// name, delimiter), then deletes the stored folders the server no longer lists. A LIST answer without
// an Inbox is refused with an error and changes nothing: a server that lists nothing (or lists it
// wrong) would otherwise take every stored folder with its messages.
asio::awaitable<std::expected<void, AppError>> refresh_folders(state::AppState& state,
                                                               const mail_store::accounts::Account& account,
                                                               mail_sync::imap::ImapConnection& connection);

} // namespace tovik_mail_desktop_lib::sync
