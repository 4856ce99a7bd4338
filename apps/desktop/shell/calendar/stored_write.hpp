// The store half of an event write that a command (an event command or an invitation command) made
// on the CalDAV server: what the server accepted, read back when its answer carried no usable tag,
// and the row written or removed through the state's write register, so that a calendar run in
// progress leaves it alone. A store that cannot catch up with the server starts one run (`soon`).
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "calendar/calendar.hpp"
#include "mail_store/calendar.hpp"
#include "mail_store/error.hpp"
#include "mail_sync/dav.hpp"

namespace tovik_mail_desktop_lib::calendar {

// What the server accepted and the store is to keep.
struct Accepted {
    std::string href;
    std::optional<std::string> etag;
    std::string text;
    bool refresh = false; // the store cannot hold the server's version yet: a run is to fetch it
};

// A reply without a usable entity tag means the server keeps other bytes than were sent: its own
// text and tag are read back, so that the next change goes out under If-Match. When that fails, the
// sent text is kept without a tag and a run fetches the server's. Never fails.
asio::awaitable<Accepted> settled(const CalendarClient& reach, mail_sync::dav::UploadResult uploaded,
                                  std::string sent);

// Stores `accepted` under `calendar_id` and gives the row's id. The server has the change either way:
// when the store fails, or keeps less than the server's version, one run starts to bring it up to it.
mail_store::Result<std::string> stored(const AppHandle& app, const StatePtr& state,
                                       const std::string& calendar_id, const Accepted& accepted);

// Removes the row of an event the server no longer holds. Starts no run: the caller knows whether one
// is needed.
mail_store::Result<void> removed_row(const StatePtr& state, const mail_store::calendar::StoredEvent& event);

} // namespace tovik_mail_desktop_lib::calendar
