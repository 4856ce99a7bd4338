// The invitation commands' writes of one event: the CalDAV server first, the store after it, each
// stored pair recorded in the state's write register so that a calendar run in progress leaves it
// alone. Nothing is queued or retried; a refusal leaves the store untouched and starts no run.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "calendar/calendar.hpp"
#include "error/app_error.hpp"
#include "mail_store/calendar.hpp"
#include "mail_sync/dav.hpp"

namespace tovik_mail_desktop_lib::invitations {

inline constexpr std::string_view CHANGED_ELSEWHERE =
    "This event was changed elsewhere, so the calendar server didn't take the change.";

// A write that failed, and whether the server refused it because its copy is no longer the one the
// stored entity tag names (412: the event changed elsewhere, or a resource of that name exists).
struct WriteFailure {
    AppError error;
    bool stale = false;
};
using Written = std::expected<void, WriteFailure>;

// Puts `text` at `href` (a new resource without one) and stores what the server keeps under
// `calendar_id`. An upload answered without a usable entity tag is read back, so the next change goes
// out under If-Match; when that fails or gives no tag either, what is kept has no tag and one
// calendar run starts to fetch the server's version, as it does when the store fails after the
// server accepted.
asio::awaitable<Written> put_and_store(AppHandle app, StatePtr state, const calendar::CalendarClient& reach,
                                       std::string calendar_id, std::optional<std::string> href,
                                       std::optional<std::string> etag, std::string text,
                                       mail_sync::dav::ResourceKind kind);

// Before a second attempt at a write the server refused as stale: the calendar brought up to the
// server's version. Its own failure is dropped: the second attempt meets the same trouble.
asio::awaitable<void> refresh(StatePtr state, std::string calendar_id);

// The error of a failed write: invalid CHANGED_ELSEWHERE for one still refused as stale after the
// refresh, else its own.
AppError final_error(WriteFailure failure);

// Deletes the stored event on the server with Schedule-Reply "F" (one already gone counts as
// deleted), then its row.
asio::awaitable<Written> delete_and_forget(StatePtr state, const calendar::CalendarClient& reach,
                                           mail_store::calendar::StoredEvent event);

} // namespace tovik_mail_desktop_lib::invitations
