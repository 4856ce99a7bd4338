// Saving the compose form to the account's Drafts folder on the IMAP server: the message is prepared
// and checked exactly as for sending, appended over a connection of its own, and only then is the
// copy it supersedes removed, so a failed save never loses the previous draft. The saved copy reaches
// the local Drafts folder through the account's next synchronisation pass, which the save wakes.
#pragma once

#include <expected>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "outbox/draft.hpp"

namespace tovik_mail_desktop_lib::outbox {

// The flags of a stored draft: marked as a draft and never counted as unread.
inline constexpr std::string_view DRAFT_FLAGS = "(\\Draft \\Seen)";
inline constexpr std::string_view NO_DRAFTS_FOLDER = "This account has no Drafts folder.";

// The command "save_draft": the new copy's Message-ID.
asio::awaitable<std::expected<DraftSaved, AppError>> save_draft(AppHandle app, StatePtr state, Draft draft);

} // namespace tovik_mail_desktop_lib::outbox
