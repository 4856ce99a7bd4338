// The reading event commands: the stored calendars, the occurrences of a window, and one event as the
// editor opens it. They answer from the store alone, each read one short store call, and keep nothing
// between calls. They run inside the dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app.hpp"
#include "calendar/event_records.hpp"
#include "error/app_error.hpp"
#include "mail_store/calendar.hpp"

namespace tovik_mail_desktop_lib::calendar {

// In the store's order: by account, then by name without regard to ASCII letter case.
std::expected<std::vector<mail_store::calendar::Calendar>, AppError> list_calendars(StatePtr state);

// Every occurrence of [from, to) in every stored calendar, sorted by sort_events, without the ones
// the calendar's owner has declined; the window as check_window allows it.
std::expected<std::vector<CalendarEvent>, AppError> list_events(StatePtr state, std::int64_t from,
                                                                std::int64_t to);

// The stored event's master occurrence, declined or not.
std::expected<CalendarEvent, AppError> get_event(StatePtr state, std::string id);

} // namespace tovik_mail_desktop_lib::calendar
