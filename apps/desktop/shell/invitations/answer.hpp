// Answering a meeting invitation: the event is filed with the user's answer in one of the account's
// calendars (the server first, then the store), and when the user asks for it the organizer is told,
// by the calendar server itself when it announces server-side scheduling, else by an iMIP reply
// queued in the outbox due at once. Runs as a task; takes no calendar lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "invitations/checks.hpp"
#include "invitations/view.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/calendar.hpp"
#include "mail_sync/dav.hpp"

namespace tovik_mail_desktop_lib::invitations {

inline constexpr std::string_view NOT_ANSWERABLE = "This isn't an invitation you can answer.";
// The DAV token of a server that schedules itself.
inline constexpr std::string_view AUTO_SCHEDULE = "calendar-auto-schedule";

// Answers with the refreshed view of the message.
asio::awaitable<std::expected<InvitationView, AppError>>
answer_invitation(AppHandle app, StatePtr state, std::string id, mail_core::ical::Answer answer, bool notify);

// The stored copy's calendar; without one, the account's first calendar whose URL ends in
// "/personal", else its first; none when the account has no calendar.
std::expected<std::optional<mail_store::calendar::Calendar>, AppError>
target_calendar(const StatePtr& state, const mail_store::accounts::Account& account,
                const std::optional<mail_store::calendar::StoredEvent>& stored);

// Whether the DAV header values of an OPTIONS reply hold AUTO_SCHEDULE (ASCII case folded); values
// with bytes outside tab and visible ASCII are skipped.
bool schedules(const mail_sync::dav::Headers& headers);

} // namespace tovik_mail_desktop_lib::invitations
