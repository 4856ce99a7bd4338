// tovik_mail_desktop_lib::invitations, reading side: the calendar part of a message (an invitation, an
// attendee's reply, a cancellation) joined with what the store holds of the same event. The message
// view shows `view` beside an opened message; the invitation commands start from `current` and
// `stored_event`. Nothing here writes: each store call is one short read on the caller's thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_core/json.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/calendar.hpp"

namespace tovik_mail_desktop_lib::invitations {

inline constexpr std::string_view NO_INVITATION = "This message has no invitation.";

// Built and written only, never read back.
struct InvitationView {
    mail_core::ical::Invitation invitation; // the message's calendar part, read with the account's address
    std::optional<std::string> calendar_event_id; // the stored event with the same UID
    std::optional<std::string> saved_status;      // the user's own PARTSTAT in that stored event
    bool reply_pending = false;                   // a REPLY that would change the stored event
    bool has_calendar = false;                    // the account has at least one stored calendar
    // Why the message's command would refuse (its sender is not the person it speaks for, or it is
    // older than the stored copy); none when it would go ahead or has nothing to do.
    std::optional<std::string> refusal;
    bool operator==(const InvitationView&) const = default;
};

// The invitation's keys first, then "calendarEventId", "savedStatus", "replyPending", "hasCalendar",
// "refusal"; every key always written, absent values as null.
mail_core::json::Value to_json_value(const InvitationView& view);

// The view of a message from `sender` (its From address, none without one). None when the text
// holds no event, its event has no readable start, or its UID is empty. A request newer than the
// stored copy has no saved status: the saved answer was to an older version of the event.
std::expected<std::optional<InvitationView>, AppError> view(const StatePtr& state,
                                                            const mail_store::accounts::Account& account,
                                                            std::string_view calendar,
                                                            const std::optional<std::string>& sender);

// As view, with none turned into invalid NO_INVITATION.
std::expected<InvitationView, AppError> current(const StatePtr& state,
                                                const mail_store::accounts::Account& account,
                                                std::string_view calendar,
                                                const std::optional<std::string>& sender);

// The first stored event of the account's calendars whose UID is `uid` byte for byte; events of
// other accounts are never looked at.
std::expected<std::optional<mail_store::calendar::StoredEvent>, AppError>
stored_event(const StatePtr& state, std::string_view account_id, std::string_view uid);

} // namespace tovik_mail_desktop_lib::invitations
