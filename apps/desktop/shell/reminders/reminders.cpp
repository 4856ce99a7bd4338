// The reminders task and one check: the interval from the stored last check, the store reads, the
// notices through the desktop notifier, and then the new last check. Calls the store, the settings,
// the scan of due.cpp and events::notify.
#include "reminders/reminders.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "events/events.hpp"
#include "mail_core/text.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/lock.hpp"
#include "state/periodic.hpp"
#include "state/runtime.hpp"

namespace tovik_mail_desktop_lib::reminders {

namespace {

// Behind a lock because a check reads it on the blocking pool while a test may be replacing it
// from its own thread.
state::Mutex<Clock> test_clock;

// The job holds its own copies of both handles, so the app and the state outlive the wait for the
// blocking pool. A failed check only leaves a line on stderr, and the coroutine still ends
// normally.
asio::awaitable<void> check(AppHandle app, StatePtr state) {
    auto job = [app, state] { return tick(*app, *state); };
    auto checking = state::blocking(app->runtime(), job);
    auto checked = co_await std::move(checking);
    if (!checked) fmt::print(stderr, "reminders: {}\n", checked.error().message());
}

} // namespace

std::int64_t now() {
    {
        // The replacement clock runs while this lock is held, so it must not call back into now()
        // or set_clock_for_tests(). The lock is released before the system clock is read.
        const auto clock = state::lock(test_clock);
        if (*clock) return (*clock)();
    }
    const std::uint64_t secs = state::now();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Without the cap, a count above the signed maximum would turn into a negative time.
    return static_cast<std::int64_t>(std::min(secs, max));
}

void set_clock_for_tests(Clock clock) {
    *state::lock(test_clock) = std::move(clock);
}

void start(const AppHandle& app, const StatePtr& state) {
    state::start_periodic(app->runtime().executor(), "reminders", CHECK_PERIOD,
                          [app, state] { return check(app, state); });
}

std::expected<void, AppError> tick(const App& app, state::AppState& state) {
    // Read once: the same moment ends this scan and is stored as the last check, so the next
    // interval begins exactly where this one ended, with no gap and no overlap.
    const std::int64_t at = now();
    auto stored = state.store->get_setting(CHECKED_KEY);
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    Scan scan{from_of(*stored, at), at, mail_core::ical::local_zone(), {}};

    auto settings = settings::load(state);
    if (!settings) return std::unexpected(std::move(settings.error()));
    std::vector<Due> notices;
    // With reminders switched off the store is not scanned, but the check time still moves on
    // below. Time that passed while they were off is therefore not part of the next interval once
    // they are on again.
    if (settings->event_reminders) {
        auto calendars = state.store->list_calendars();
        if (!calendars) return std::unexpected(AppError::from(calendars.error()));
        auto accounts = state.store->list_accounts();
        if (!accounts) return std::unexpected(AppError::from(accounts.error()));
        // The window reaches one day back and 29 days ahead: with at = 10,000,000 it runs from
        // 9,913,600 to 12,505,600. The sums saturate, so an extreme clock value cannot overflow.
        auto stored_events = state.store->calendar_events_between(
            mail_core::text::sat_sub(at, CATCH_UP_LIMIT), mail_core::text::sat_add(at, EVENT_LOOK_AHEAD));
        if (!stored_events) return std::unexpected(AppError::from(stored_events.error()));
        auto arrived = state.store->calendar_events_arrived_since(scan.from);
        if (!arrived) return std::unexpected(AppError::from(arrived.error()));
        scan.arrived = std::move(*arrived);
        notices = due(*stored_events, *calendars, *accounts, scan);
    }
    for (const auto& notice : notices) events::notify(app, notice.title, notice.body);
    // Only now: a check that failed before this point is repeated whole by the next one.
    if (auto written = state.store->set_setting(CHECKED_KEY, fmt::format("{}", at)); !written)
        return std::unexpected(AppError::from(written.error()));
    return {};
}

} // namespace tovik_mail_desktop_lib::reminders
