// Who may change the user's event through a message: the test that every invitation command makes
// before it writes, and that the message view makes to offer only what the command would do. A
// message speaks for an event in the user's calendar only when it comes from the person it speaks
// for: an invitation or a cancellation from the stored event's organizer (never one for an event the
// user organizes), a reply from the attendee it names; and it is never older than the stored copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mail_core/ical_records.hpp"
#include "mail_store/calendar.hpp"

namespace tovik_mail_desktop_lib::invitations {

inline constexpr std::string_view OUTDATED = "This invitation has been updated since. Answer the newest one.";
inline constexpr std::string_view INVITATION_NOT_FROM_ORGANIZER =
    "This invitation doesn't come from the event's organizer.";
inline constexpr std::string_view YOUR_OWN_EVENT = "This invitation is for an event you organize.";
inline constexpr std::string_view NOT_FROM_ATTENDEE = "This reply doesn't come from the attendee it names.";
inline constexpr std::string_view NOT_FROM_ORGANIZER =
    "This cancellation doesn't come from the event's organizer.";
inline constexpr std::string_view OLDER_CANCELLATION =
    "This cancellation is older than the event in your calendar.";

// What a message with `message`'s invitation may not do to `stored` (the stored event of its UID, if
// any), sent from `sender` to the user at `my_address`; none when its command may go ahead. A reply
// is judged by who sent it alone (whether it would change anything is the caller's question); a
// message of another method, or one about an event that is not stored, is never refused here.
std::optional<std::string_view> refusal(const mail_core::ical::Invitation& message,
                                        const std::optional<mail_store::calendar::StoredEvent>& stored,
                                        const std::optional<std::string>& sender,
                                        std::string_view my_address);

// A request newer (a higher SEQUENCE) than the stored copy: the user's saved answer was for an older
// version of the event, and the request is to be answered again.
bool newer_than_stored(const mail_core::ical::Invitation& message,
                       const std::optional<mail_store::calendar::StoredEvent>& stored,
                       std::string_view my_address);

} // namespace tovik_mail_desktop_lib::invitations
