// The declined test and the owner's address of a calendar.
#include "calendar/declined.hpp"

#include <algorithm>

#include "mail_core/text.hpp"

namespace tovik_mail_desktop_lib::calendar {

// Finds the e-mail address behind a calendar by going from calendar to account, and tests an
// occurrence's attendees against such an address. An id without a match ends the lookup with no
// address, which the test then takes as not declined.
std::optional<std::string> own_address(std::string_view calendar_id,
                                       const std::vector<mail_store::calendar::Calendar>& calendars,
                                       const std::vector<mail_store::accounts::Account>& accounts) {
    const auto cal = std::ranges::find(calendars, calendar_id, &mail_store::calendar::Calendar::id);
    if (cal == calendars.end()) return std::nullopt;
    const auto account = std::ranges::find(accounts, cal->account_id, &mail_store::accounts::Account::id);
    if (account == accounts.end()) return std::nullopt;
    return account->email;
}

bool declined(const mail_core::ical::Occurrence& occurrence, const std::optional<std::string>& own) {
    if (!own) return false;
    // One matching entry is enough: an address listed twice, once accepted and once declined,
    // counts as declined.
    return std::ranges::any_of(occurrence.attendees, [&](const mail_core::ical::Person& p) {
        return p.status == "declined" && mail_core::text::iequals(p.email, *own);
    });
}

} // namespace tovik_mail_desktop_lib::calendar
