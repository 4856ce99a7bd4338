// The writing event commands: save an event (new, edited in place, or moved to another calendar) and
// delete one (the whole event, or one instance of a series). Each changes the CalDAV server first and
// writes the store only after the server accepted the change; nothing is queued or retried. A change
// the server did not accept starts one calendar run at once, so the store catches up with the server.
// Each pair a command stores or removes is recorded in the state's write register, so a run already
// in progress does not undo it. Both run as tasks on the shared runtime and hold no lock across a
// request.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "calendar/event_records.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::calendar {

// The saved event's master occurrence, as the server holds it. An upload answered without a usable
// entity tag is read back, so the store keeps the server's own text and tag.
asio::awaitable<std::expected<CalendarEvent, AppError>> save_event(AppHandle app, StatePtr state,
                                                                   EventSave event);

// Without `occurrence` the whole event goes (one already gone from the server counts as deleted);
// with it, the instance that starts at that instant is excluded and the event stays.
asio::awaitable<std::expected<void, AppError>> delete_event(AppHandle app, StatePtr state, std::string id,
                                                            std::optional<std::int64_t> occurrence);

} // namespace tovik_mail_desktop_lib::calendar
