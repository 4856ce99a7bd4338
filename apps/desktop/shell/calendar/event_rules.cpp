// The event commands' pure rules. `checked` tries its rules in a fixed order so that an input that
// breaks several gets the message of the first; the window's length saturates instead of overflowing.
#include "calendar/event_rules.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "calendar/tidy.hpp"
#include "mail_core/text.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace {

// Tidies and validates an editor's input, bounds a listing's window, orders listed occurrences and
// words a server's refusal for the user. The input is taken by value and comes back altered, so a
// caller must go on with the returned copy. Nothing is kept between calls.
bool saveable(std::int64_t instant) {
    return instant >= 0 && instant < LATEST_INSTANT;
}

bool whole_day(std::int64_t instant) {
    return instant % DAY_SECONDS == 0;
}

AppError invalid(std::string_view message) {
    return AppError::invalid(std::string(message));
}

} // namespace

std::expected<mail_core::ical::EventInput, AppError> checked(mail_core::ical::EventInput input) {
    input.title = tidy(input.title, MAX_TITLE_CHARS, false);
    input.location = tidy(input.location, MAX_LOCATION_CHARS, false);
    input.notes = tidy(input.notes, MAX_NOTES_CHARS, true);
    input.time_zone = tidy(input.time_zone, MAX_TIME_ZONE_CHARS, false);
    // Both instants are bounded first, so the rules below compare and divide only values that are
    // not negative.
    if (!saveable(input.start) || !saveable(input.end)) return std::unexpected(invalid(NO_DATE));
    if (input.end < input.start) return std::unexpected(invalid(ENDS_BEFORE_START));
    // An end of 172800 passes, while 176400 leaves a remainder of 3600 and is refused. An all-day
    // end equal to its start passes too.
    if (input.all_day && (!whole_day(input.start) || !whole_day(input.end)))
        return std::unexpected(invalid(NOT_WHOLE_DAYS));
    if (input.repeat == mail_core::ical::Repeat::custom) input.repeat = mail_core::ical::Repeat::keep;
    if (input.reminders) {
        const auto& r = *input.reminders;
        const bool too_far = std::ranges::any_of(r, [](std::uint32_t m) { return m > MAX_REMINDER_MINUTES; });
        if (r.size() > MAX_REMINDERS || too_far) return std::unexpected(invalid(TOO_MANY_REMINDERS));
    }
    return input;
}

std::expected<void, AppError> check_window(std::int64_t from, std::int64_t to) {
    // From 0 to 34560000 passes and one second more is refused. The order test is needed as well,
    // since an inverted window has a negative length, which is under the limit.
    if (to <= from || mail_core::text::sat_sub(to, from) > MAX_WINDOW_SECONDS)
        return std::unexpected(invalid(RANGE_TOO_LONG));
    return {};
}

void sort_events(std::vector<CalendarEvent>& events) {
    std::ranges::stable_sort(events, [](const CalendarEvent& a, const CalendarEvent& b) {
        const auto& x = a.occurrence;
        const auto& y = b.occurrence;
        // The flags differ here, so x goes first exactly when it is the all-day one.
        if (x.all_day != y.all_day) return x.all_day;
        if (x.start != y.start) return x.start < y.start;
        return x.end < y.end;
    });
}

AppError changed_elsewhere(mail_sync::error::SyncError error) {
    if (error.is<mail_sync::error::SyncError::Refused>()) return invalid(CHANGED_ELSEWHERE);
    return AppError::from(error);
}

} // namespace tovik_mail_desktop_lib::calendar
