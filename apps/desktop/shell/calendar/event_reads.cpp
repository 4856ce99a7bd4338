// The reading event commands. list_events reads the calendars, the accounts and the events of the
// window once each and finds an event's calendar and owner by a linear search of those lists: a
// window is at most 400 days, which bounds both the events the store returns and their expansion.
#include "calendar/event_reads.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "calendar/declined.hpp"
#include "calendar/event_rules.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace {

using mail_store::calendar::Calendar;

const Calendar* calendar_of(const std::vector<Calendar>& calendars, std::string_view id) {
    for (const auto& c : calendars)
        if (c.id == id) return &c;
    return nullptr;
}

} // namespace

std::expected<std::vector<Calendar>, AppError> list_calendars(StatePtr state) {
    auto calendars = state->store->list_calendars();
    if (!calendars) return std::unexpected(AppError::from(calendars.error()));
    return std::move(*calendars);
}

std::expected<std::vector<CalendarEvent>, AppError> list_events(StatePtr state, std::int64_t from,
                                                                std::int64_t to) {
    if (auto window = check_window(from, to); !window) return std::unexpected(window.error());
    auto calendars = state->store->list_calendars();
    if (!calendars) return std::unexpected(AppError::from(calendars.error()));
    auto accounts = state->store->list_accounts();
    if (!accounts) return std::unexpected(AppError::from(accounts.error()));
    auto stored = state->store->calendar_events_between(from, to);
    if (!stored) return std::unexpected(AppError::from(stored.error()));

    std::vector<CalendarEvent> listed;
    for (const auto& event : *stored) {
        const Calendar* calendar = calendar_of(*calendars, event.calendar_id);
        if (calendar == nullptr) continue;
        const auto owner = own_address(event.calendar_id, *calendars, *accounts);
        for (auto& occurrence : mail_core::ical::occurrences(event.ics, from, to)) {
            if (declined(occurrence, owner)) continue;
            listed.push_back(with_place(*calendar, event.id, std::move(occurrence)));
        }
    }
    sort_events(listed);
    return listed;
}

std::expected<CalendarEvent, AppError> get_event(StatePtr state, std::string id) {
    auto event = state->store->get_calendar_event(id);
    if (!event) return std::unexpected(AppError::from(event.error()));
    auto calendar = state->store->get_calendar(event->calendar_id);
    if (!calendar) return std::unexpected(AppError::from(calendar.error()));
    auto master = mail_core::ical::master(event->ics);
    if (!master) return std::unexpected(AppError::invalid(std::string(NOT_AN_EVENT)));
    return with_place(*calendar, std::move(event->id), std::move(*master));
}

} // namespace tovik_mail_desktop_lib::calendar
