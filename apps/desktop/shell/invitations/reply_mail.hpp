// The iMIP reply to an invitation (RFC 6047): the message built for the organizer and its outbox
// entry, due at once without the undo delay of composed mail. The entry is durable before the outbox
// sender is woken, so the pass the wake starts finds it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "error/app_error.hpp"
#include "invitations/view.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_store/accounts.hpp"

namespace tovik_mail_desktop_lib::invitations {

inline constexpr std::string_view NO_TITLE = "(No title)";
inline constexpr std::string_view NO_EVENT = "This invitation has no event.";

// "Accepted", "Tentative", "Declined".
std::string_view subject_word(mail_core::ical::Answer answer);
// "accepted", "tentatively accepted", "declined".
std::string_view reply_verb(mail_core::ical::Answer answer);
// The account's display name when it is not blank, as stored; else none.
std::optional<std::string> user_name(const mail_store::accounts::Account& account);

// Builds the reply, inserts its outbox entry, wakes the outbox sender and sends
// "mail://outbox-changed".
std::expected<void, AppError> queue_reply(const AppHandle& app, const StatePtr& state,
                                          const mail_store::accounts::Account& account,
                                          std::string_view calendar, const mail_core::ical::Person& organizer,
                                          const InvitationView& view, mail_core::ical::Answer answer);

} // namespace tovik_mail_desktop_lib::invitations
