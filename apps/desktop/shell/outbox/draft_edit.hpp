// Taking a queued or failed message back out of the outbox as a draft (the back end of undoing a
// send). The outbox keeps only the finished message, so the draft is read back from it and its
// attachments are written out again as files the draft may carry. The entry is deleted only while it
// is still exactly as read, so a message the sender has begun on is never taken back.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/message.hpp"
#include "outbox/draft.hpp"

namespace tovik_mail_desktop_lib::outbox {

// The typed form of a recipient list: "address" or "\"name\" <address>" (double quotes of the name
// removed), joined by ", ".
std::string join(const std::vector<mail_core::message::Mailbox>& mailboxes);

// The command "outbox_edit".
asio::awaitable<std::expected<Draft, AppError>> outbox_edit(AppHandle app, StatePtr state, std::string id);

} // namespace tovik_mail_desktop_lib::outbox
