// Meeting invitations carried by mail: reading an invitation, reply or cancellation, and the texts
// that answering and tracking need — the REPLY sent to the organizer, the copy kept in the user's
// calendar, and a received reply applied to the organizer's stored event. The writers rewrite the
// given text line by line, so lines the library does not model pass through unchanged. Pure; no
// errors, unusable input gives an absent result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail_core/ical_records.hpp"

namespace mail_core::ical {

// The PARTSTAT an answer writes: "ACCEPTED", "TENTATIVE", "DECLINED".
std::string_view partstat_of(Answer answer);

// The invitation a calendar text carries, read for the user's address; absent without a readable
// event with a UID.
std::optional<Invitation> invitation(std::string_view text, std::string_view my_address);

// The METHOD:REPLY text answering an invitation; absent without an event.
std::optional<std::string> reply(std::string_view text, std::string_view my_address,
                                 std::optional<std::string_view> display_name, Answer answer,
                                 std::int64_t now);

// The invitation as the user's calendar keeps it after answering; absent without an event.
std::optional<std::string> calendar_copy(std::string_view text, std::string_view my_address,
                                         std::optional<std::string_view> display_name, Answer answer);

// The stored event with a received reply's participation status applied; absent when the reply
// carries none or nothing would change.
std::optional<std::string> apply_reply(std::string_view stored, std::string_view reply_text);

// Equal after trimming, ignoring ASCII case only.
bool same_address(std::string_view a, std::string_view b);

// Whether a logical line is an ATTENDEE line for the address.
bool is_me(std::string_view line, std::string_view my_address);

// A parameter value without double quotes and controls, quoted when it holds , : or ;.
std::string quote_param(std::string_view value);

// An ATTENDEE line with its PARTSTAT set to the answer's and RSVP removed; absent without a colon.
std::optional<std::string> answered_line(std::string_view line, Answer answer);

// A new ATTENDEE line for the user.
std::string my_attendee(std::string_view my_address, std::optional<std::string_view> display_name,
                        Answer answer);

} // namespace mail_core::ical
