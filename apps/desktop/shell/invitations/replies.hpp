// The commands that act on a message about an event already in the user's calendar: an attendee's
// reply is recorded in the stored event, an organizer's cancellation removes it (or, when it names one
// instance, excludes that instance). The CalDAV server is changed first, under If-Match with the
// stored entity tag and with Schedule-Reply "F" so that nobody is notified; the store follows once the
// server accepted, and each pair written is recorded in the state's write register. A change is made
// only when the message's sender is the person it speaks for: the replying attendee, or the stored
// event's organizer. Both run as tasks and take no calendar lock; they start a calendar run only when
// the store cannot keep the server's version of what they wrote.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "invitations/checks.hpp"
#include "invitations/view.hpp"

namespace tovik_mail_desktop_lib::invitations {

inline constexpr std::string_view NOT_IN_CALENDAR = "This event isn't in your calendar.";
inline constexpr std::string_view NOT_CANCELLED = "This event wasn't cancelled.";

// A reply that changes nothing (already applied, no status, not a reply, a replier who is no
// attendee) sends nothing and answers the current view.
asio::awaitable<std::expected<InvitationView, AppError>> apply_invitation_reply(AppHandle app, StatePtr state,
                                                                                std::string id);

// A cancellation of an event that is not stored answers the current view without a request.
asio::awaitable<std::expected<InvitationView, AppError>> remove_cancelled_event(AppHandle app, StatePtr state,
                                                                                std::string id);

} // namespace tovik_mail_desktop_lib::invitations
