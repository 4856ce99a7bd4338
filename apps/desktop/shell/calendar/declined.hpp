// "Declined by me": whether the user turned down an event or one instance of it, judged by the
// attendee entry of the address of the account that owns the event's calendar. One rule for the
// event list and the reminders. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/ical_records.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/calendar.hpp"

namespace tovik_mail_desktop_lib::calendar {

// The e-mail address of the account that owns the calendar `calendar_id`; none when the calendar or
// its account is not among those given.
std::optional<std::string> own_address(std::string_view calendar_id,
                                       const std::vector<mail_store::calendar::Calendar>& calendars,
                                       const std::vector<mail_store::accounts::Account>& accounts);

// True when there is an own address and some attendee's address equals it without regard to ASCII
// letter case and that attendee's status is exactly "declined". The organizer is not looked at.
bool declined(const mail_core::ical::Occurrence& occurrence, const std::optional<std::string>& own);

} // namespace tovik_mail_desktop_lib::calendar
