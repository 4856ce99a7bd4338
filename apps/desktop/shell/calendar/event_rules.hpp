// The rules of the event commands that need no store or server: the editor's input checked and
// tidied, the window a listing may ask for, the order of a listing, and the error a refused change
// gives. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "calendar/event_records.hpp"
#include "error/app_error.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_sync/error.hpp"

namespace tovik_mail_desktop_lib::calendar {

inline constexpr std::size_t MAX_TITLE_CHARS = 500;
inline constexpr std::size_t MAX_LOCATION_CHARS = 500;
inline constexpr std::size_t MAX_NOTES_CHARS = 8'000;
inline constexpr std::size_t MAX_TIME_ZONE_CHARS = 64;
// 1 January 2200, 00:00 UTC: saved events start and end before it.
inline constexpr std::int64_t LATEST_INSTANT = 7'258'118'400;
inline constexpr std::int64_t DAY_SECONDS = 86'400;
inline constexpr std::size_t MAX_REMINDERS = 5;
inline constexpr std::uint32_t MAX_REMINDER_MINUTES = 40'320; // four weeks
// 400 days: the longest window list_events expands.
inline constexpr std::int64_t MAX_WINDOW_SECONDS = 34'560'000;

inline constexpr std::string_view NO_DATE = "Choose a date for the event.";
inline constexpr std::string_view ENDS_BEFORE_START = "The event ends before it starts.";
inline constexpr std::string_view NOT_WHOLE_DAYS = "All-day events start and end on whole days.";
inline constexpr std::string_view TOO_MANY_REMINDERS =
    "Choose up to five reminders, at most four weeks before.";
inline constexpr std::string_view RANGE_TOO_LONG = "That date range is too long.";
inline constexpr std::string_view NOT_AN_EVENT = "This calendar item isn't an event.";
inline constexpr std::string_view SAVED_UNREADABLE = "saved event unreadable";
inline constexpr std::string_view CHANGED_ELSEWHERE =
    "The calendar server didn't accept the change. The event may have been changed elsewhere; it has been "
    "refreshed, so try again.";

// The input with its texts tidied and "custom" made "keep", or the first rule it breaks (kind
// "invalid"): dates within [0, LATEST_INSTANT), end not before start, all-day on whole days, at most
// MAX_REMINDERS reminders of at most MAX_REMINDER_MINUTES each.
std::expected<mail_core::ical::EventInput, AppError> checked(mail_core::ical::EventInput input);

// Refuses an empty or inverted window and one longer than MAX_WINDOW_SECONDS.
std::expected<void, AppError> check_window(std::int64_t from, std::int64_t to);

// Stable: all-day entries first, then by start, then by end.
void sort_events(std::vector<CalendarEvent>& events);

// A refusal by the server is the changed-elsewhere message (kind "invalid"); anything else keeps the
// error's own conversion.
AppError changed_elsewhere(mail_sync::error::SyncError error);

} // namespace tovik_mail_desktop_lib::calendar
