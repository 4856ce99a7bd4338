// The calendar runs: the task, the one-shot run, the command, the run over all accounts under the
// calendar lock, the interface event, and the DAV client of a stored calendar. One account's work is
// in sync_account.cpp.
#include "calendar/calendar.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "calendar/client.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "state/app_state.hpp"
#include "state/periodic.hpp"
#include "state/runtime.hpp"
#include "state/task.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace json = mail_core::json;
namespace dav = mail_sync::dav;

namespace {

// Fits sync_all to the periodic task and the one-shot spawn, which have no use for a result. The
// statuses still reach the interface, because sync_all sends them itself before returning.
asio::awaitable<void> run_dropped(AppHandle app, StatePtr state) {
    auto running = sync_all(std::move(app), std::move(state));
    (void)co_await std::move(running);
}

// Turns the nested outcome into one of three states: an error, a message saying why the calendar
// is unavailable, or synced when the inner optional is empty. Only a real error is logged.
CalendarStatus status_of(const mail_store::accounts::Account& account, AccountOutcome outcome) {
    if (!outcome) {
        fmt::print(stderr, "calendar: {}: {}\n", account.email, outcome.error().message());
        return CalendarStatus::error(account.id, outcome.error().message());
    }
    if (*outcome) return CalendarStatus::unavailable(account.id, std::move(**outcome));
    return CalendarStatus::synced(account.id);
}

} // namespace

void start(const AppHandle& app, const StatePtr& state) {
    // The lambda holds its own copies of both handles, because the task outlives this call, and
    // starts a fresh run each time. The pause is 900 seconds, counted from the end of a run, so a
    // long run pushes the next one back.
    state::start_periodic(app->runtime().executor(), "calendar", PAUSE,
                          [app, state] { return run_dropped(app, state); });
}

void soon(const AppHandle& app, const StatePtr& state) {
    state::spawn(app->runtime().executor(), run_dropped(app, state));
}

asio::awaitable<std::vector<CalendarStatus>> sync_all(AppHandle app, StatePtr state) {
    // Held until the coroutine ends, which includes sending the event, so one run's statuses go
    // out before a waiting run starts.
    auto held = co_await state->calendar_lock.lock();
    // Read after the lock is gained, so a run that had to wait works from the accounts as they are
    // now, not as they were when it was requested.
    auto accounts = state->store->list_accounts();
    if (!accounts) {
        fmt::print(stderr, "calendar: couldn't list accounts: {}\n", accounts.error().message());
        // An empty result here goes with no event. A store that lists zero accounts also gives an
        // empty result, but that one is sent.
        co_return std::vector<CalendarStatus>{};
    }
    std::vector<CalendarStatus> statuses;
    statuses.reserve(accounts->size());
    // Accounts are handled one after another. An error in one becomes its status and the loop goes
    // on, so the others still get their turn.
    for (auto& account : *accounts) {
        auto running = sync_account(state, account);
        auto outcome = co_await std::move(running);
        statuses.push_back(status_of(account, std::move(outcome)));
    }
    changed(*app, statuses);
    co_return statuses;
}

void changed(const App& app, const std::vector<CalendarStatus>& statuses) {
    json::Value payload = json::Value::object();
    payload["calendars"] = json::value(statuses);
    if (auto sent = app.sink().emit(CALENDAR_CHANGED, payload); !sent)
        fmt::print(stderr, "couldn't emit calendar-changed: {}\n", sent.error());
}

asio::awaitable<std::expected<CalendarClient, AppError>> client_for(StatePtr state,
                                                                    mail_store::calendar::Calendar calendar) {
    auto accounts = state->store->list_accounts();
    if (!accounts) co_return std::unexpected(AppError::from(accounts.error()));
    // The stored calendar carries only its account's id, so the account is looked up afresh. The
    // iterator points into the list above, which must stay alive across the wait for the login.
    auto account = std::ranges::find(*accounts, calendar.account_id, &mail_store::accounts::Account::id);
    if (account == accounts->end())
        co_return std::unexpected(AppError::invalid(std::string(ACCOUNT_REMOVED)));
    auto asking = credentials::for_account(state, *account);
    auto login = co_await std::move(asking);
    if (!login) co_return std::unexpected(std::move(login.error()));
    // Only password logins get a client; any other kind of credentials is refused before the URL
    // is parsed or a client is built.
    if (login->kind != mail_sync::config::Credentials::Kind::Password)
        co_return std::unexpected(AppError::invalid(std::string(CANT_CHANGE)));
    auto url = dav::Url::parse(calendar.url);
    if (!url) co_return std::unexpected(AppError::internal(std::move(url.error())));
    auto client = make_client(*login);
    if (!client) co_return std::unexpected(std::move(client.error()));
    // The client and the URL are moved out together, so the caller owns both and nothing here
    // refers to them afterwards.
    co_return CalendarClient{std::move(*client), std::move(*url)};
}

asio::awaitable<std::expected<std::vector<CalendarStatus>, AppError>> sync_calendars(AppHandle app,
                                                                                     StatePtr state) {
    auto running = sync_all(std::move(app), std::move(state));
    // sync_all returns a plain vector, which becomes the success value here. Failures of single
    // accounts are therefore found in the statuses, not in the error side of this result.
    co_return co_await std::move(running);
}

} // namespace tovik_mail_desktop_lib::calendar
