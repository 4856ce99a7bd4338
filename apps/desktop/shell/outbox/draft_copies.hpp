// Files a new draft can carry, made from a stored message's attachments (forwarding a message,
// continuing a draft from Drafts): each attachment written as "attachments/{safe key}/{position}-{name}"
// under the local-data directory and added to the set of picked files, since a draft may attach only
// picked paths. The copies are kept; a later copy of the same attachment replaces the earlier one.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail/draft_attachment.hpp"

namespace tovik_mail_desktop_lib::state {
class Runtime;
}

namespace tovik_mail_desktop_lib::outbox {

// The folder of the local-data directory that holds the copies.
inline constexpr std::string_view ATTACHMENT_COPIES = "attachments";

// One entry per attachment of `raw`, in order; a message without attachments leaves an empty folder.
asio::awaitable<std::expected<std::vector<mail::DraftAttachment>, AppError>>
copy_attachments(state::Runtime& runtime, StatePtr state, std::string raw, std::string key);

// The command "attachments_for_draft": the stored message's attachments copied under its id.
asio::awaitable<std::expected<std::vector<mail::DraftAttachment>, AppError>>
attachments_for_draft(AppHandle app, StatePtr state, std::string message_id);

} // namespace tovik_mail_desktop_lib::outbox
