// The one-time bulk-sender check of an Inbox: the headers of every stored message read again to
// decide its bulk mark, after which a setting records that the folder was checked.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "error/app_error.hpp"
#include "mail_store/folders.hpp"
#include "mail_sync/imap.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::sync {

inline constexpr std::size_t BULK_CHUNK = 200;

// "bulk_checked:{folder id}": present (whatever its value) once the folder was checked.
std::string bulk_checked_key(std::string_view folder_id);

// Nothing when the folder was checked before. A failed run writes no setting, so the next one starts
// again from the first chunk.
asio::awaitable<std::expected<void, AppError>> mark_bulk_once(state::AppState& state,
                                                              mail_sync::imap::ImapConnection& connection,
                                                              const mail_store::folders::Folder& folder);

} // namespace tovik_mail_desktop_lib::sync
