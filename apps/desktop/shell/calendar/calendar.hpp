// tovik_mail_desktop_lib::calendar: the synchronisation of every password account's CalDAV calendars
// into the store, read-only towards the servers. `sync_all` is the one run (under the state's calendar
// lock, so runs never overlap, ending with "mail://calendar-changed"); the calendar task (`start`),
// the one-shot run after a failed event change (`soon`) and the command `sync_calendars` start it.
// `client_for` gives the event and invitation commands the DAV client of a stored calendar, and
// `changed` sends the interface event. Runs execute on the shared runtime; a run leaves alone every
// event a command wrote after the run began listing its calendar (the state's write register).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "events/dav_status.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/calendar.hpp"
#include "mail_sync/dav.hpp"

namespace tovik_mail_desktop_lib::calendar {

using CalendarStatus = events::DavStatus;

inline constexpr std::string_view CALENDAR_CHANGED = "mail://calendar-changed";
// The calendar task's pause after the end of each run.
inline constexpr std::chrono::seconds PAUSE{900};

inline constexpr std::string_view NOT_FOR_PROVIDERS =
    "Calendars for Gmail and Microsoft accounts aren't available here yet.";
inline constexpr std::string_view NO_PASSWORD = "This account has no password to sync its calendar with.";
inline constexpr std::string_view NO_CALENDAR = "The mail server doesn't offer a calendar.";
inline constexpr std::string_view ACCOUNT_REMOVED = "That account was removed.";
inline constexpr std::string_view CANT_CHANGE = "This account's calendar can't be changed here.";
// The name of a calendar the server gives none.
inline constexpr std::string_view DEFAULT_NAME = "Calendar";

// Spawns the calendar task (a run at once, then PAUSE after the end of each run) and lets go of it.
void start(const AppHandle& app, const StatePtr& state);

// Spawns one run whose statuses are dropped, and returns at once. Two calls start two runs, one
// after the other.
void soon(const AppHandle& app, const StatePtr& state);

// One run over all accounts in store order: one status each, sent in "mail://calendar-changed" and
// returned. Empty, and nothing sent, when the accounts cannot be listed. Never fails.
asio::awaitable<std::vector<CalendarStatus>> sync_all(AppHandle app, StatePtr state);

// One account's run: nothing when synced, a message when unavailable, or the error that ended it.
using AccountOutcome = std::expected<std::optional<std::string>, AppError>;
asio::awaitable<AccountOutcome> sync_account(StatePtr state, mail_store::accounts::Account account);

// One stored calendar brought up to the server's version (its listing, the fetch of new and changed
// events, the forgetting of those gone) under the calendar lock, for a command whose write the server
// refused because the event had changed there. Sends no event.
asio::awaitable<std::expected<void, AppError>> sync_stored_calendar(StatePtr state, std::string calendar_id);

// Sends "mail://calendar-changed" {"calendars": [...]}; a refusal is one line on standard error.
void changed(const App& app, const std::vector<CalendarStatus>& statuses);

// The DAV client of a stored calendar's account, logged in, and the calendar's URL parsed. No
// request is sent.
struct CalendarClient {
    mail_sync::dav::DavClient client;
    mail_sync::dav::Url url;
};
asio::awaitable<std::expected<CalendarClient, AppError>> client_for(StatePtr state,
                                                                    mail_store::calendar::Calendar calendar);

// The command "sync_calendars": waits for any run in progress, then runs once; always succeeds.
asio::awaitable<std::expected<std::vector<CalendarStatus>, AppError>> sync_calendars(AppHandle app,
                                                                                     StatePtr state);

namespace detail {
// Tests only: called with every DAV client this module builds (to reach a loopback server in place of
// port 443). Empty in the program.
using ClientHook = std::function<void(mail_sync::dav::DavClient&)>;
void set_client_hook(ClientHook hook);
} // namespace detail

} // namespace tovik_mail_desktop_lib::calendar
