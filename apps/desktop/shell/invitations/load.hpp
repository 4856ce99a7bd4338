// tovik_mail_desktop_lib::invitations::load: where an invitation command begins, from a message id to
// the message's account, the text of its calendar part, and the address it came from (which the
// commands that act on a reply or a cancellation check against the event's people).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"

namespace tovik_mail_desktop_lib::invitations {

struct Loaded {
    mail_store::accounts::Account account;
    std::string calendar;              // the message's first calendar part
    std::optional<std::string> sender; // the stored record's From address; none without one
};

// Waits for the message's source when it has to be fetched; holds no lock meanwhile. Errors: the
// source's, not_found for a message or account no longer stored, invalid "This message couldn't be
// read: {}." and invalid NO_INVITATION.
asio::awaitable<std::expected<Loaded, AppError>> load(StatePtr state, std::string message_id);

} // namespace tovik_mail_desktop_lib::invitations
