// End of pass and the wait between passes. The races use Asio's awaitable operators: the first to
// finish wins and the others are cancelled (a cancelled IDLE closes its connection, a cancelled wake
// wait leaves a stored wake in place). Calls the emitters, the settings and the IMAP client.
#include "sync/wait.hpp"

#include <algorithm>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "events/events.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "sync/search_index.hpp"

namespace tovik_mail_desktop_lib::sync {

using mail_sync::imap::ImapConnection;
using std::chrono::milliseconds;

// True when the wake came first, false when the delay ran out. The supervisor's back-off ignores
// the answer; the polling wait below chooses its outcome by it.
asio::awaitable<bool> timer_or_wake(state::WakeSignal& wake, milliseconds delay) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto woken = wake.wait();
    auto expired = timer.async_wait(asio::use_awaitable);
    const auto first = co_await (std::move(woken) || std::move(expired));
    // The index follows the operand order above: 0 is the wake, 1 the timer.
    co_return first.index() == 0;
}

// The lifetime is never shorter than the interval, so a long check interval still fits into one
// session. A setting of 5 minutes gives an interval of 300 s.
Timing timing(std::optional<std::uint32_t> check_every_mins) {
    const std::uint32_t interval = check_every_mins ? *check_every_mins * 60 : FALLBACK_INTERVAL_SECS;
    return {interval, std::max(interval, MIN_LIFETIME_SECS)};
}

// Clamped at zero, which `end_of_pass` takes as the session's time being up.
milliseconds remaining(milliseconds lifetime, milliseconds elapsed) {
    return elapsed >= lifetime ? milliseconds(0) : lifetime - elapsed;
}

// Compared in whole units of `second`, which must not be zero. With a 1000 ms second and an
// interval of 90000 ms, 89900 ms remaining is 89 against 90 and wins; 90400 ms is a tie and gives
// the interval.
milliseconds poll_delay(milliseconds remaining, milliseconds interval, milliseconds second) {
    return remaining / second < interval / second ? remaining : interval;
}

std::optional<std::string> inbox_path(const std::vector<mail_store::folders::Folder>& folders) {
    for (const auto& folder : folders)
        if (folder.role == mail_core::folders::FolderRole::inbox) return folder.path;
    return std::nullopt;
}

asio::awaitable<std::expected<AfterWait, AppError>>
wait_between_passes(ImapConnection& connection, std::optional<std::string> inbox, state::WakeSignal& wake,
                    milliseconds remaining, milliseconds interval, milliseconds second) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    // Polling leaves `connection` untouched, so the next pass can go on with it after the delay; a
    // wake ends the session instead.
    if (!inbox || !connection.supports_idle()) {
        const auto woken = co_await timer_or_wake(wake, poll_delay(remaining, interval, second));
        co_return woken ? AfterWait::end_session : AfterWait::next_pass;
    }
    // Set to what remains of the session, not to the check interval: while idling, the interval
    // plays no part.
    asio::steady_timer lifetime(executor, remaining);
    // Each named first: g++ 12 may destroy a temporary made inside a co_await expression twice.
    auto idling = ImapConnection::idle(std::move(connection), std::move(*inbox));
    auto woken = wake.wait();
    auto expired = lifetime.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(idling) || std::move(woken) || std::move(expired));
    // Index 1 is the wake and 2 the lifetime. In both cases `connection` was moved into the
    // cancelled IDLE, so no further pass could use it and the session has to end.
    if (first.index() != 0) co_return AfterWait::end_session;
    auto& idled = std::get<0>(first);
    if (!idled) co_return std::unexpected(AppError::from(idled.error()));
    // IDLE hands the connection back; it returns to the caller's object, which the next pass uses.
    connection = std::move(*idled);
    co_return AfterWait::next_pass;
}

asio::awaitable<std::expected<AfterWait, AppError>>
end_of_pass(AppHandle app, StatePtr state, const mail_store::accounts::Account& account,
            state::WakeSignal& wake, ImapConnection& connection, PassEnd pass, WaitClock clock) {
    // Comes before the error check, whose return would otherwise skip the announcement.
    if (pass.new_mail > 0) events::new_mail(*app, *state, account, pass.new_mail);
    if (pass.first_error) co_return std::unexpected(std::move(*pass.first_error));
    auto inbox = pass.folders ? inbox_path(*pass.folders) : std::nullopt;
    // Reported changes count only while the Inbox is the selected folder, since they would
    // otherwise concern another one.
    const bool missed =
        pass.inbox_left || (inbox && connection.selected() == inbox && connection.reported_changes() > 0);
    // `session` counts these passes in a row and starts again from 0 after any other wait. The cap
    // ensures that a server reporting changes during each pass can't put off the wait for good.
    if (missed && connection.supports_idle() && pass.at_once < MAX_PASSES_AT_ONCE)
        co_return AfterWait::next_pass_at_once;
    events::sync_status(*app, account.id, "idle", std::nullopt);
    // A wake given meanwhile (the user asking for mail now) goes first; what is left waits.
    const auto woken = [&wake] { return wake.pending(); };
    // With an index record the merge is skipped when the store hasn't changed and no work was
    // left; without one it is tried after each pass.
    if (pass.index)
        merge_search_index(*state, *pass.index, woken);
    else
        merge_search_index(*state, woken);
    state->idle.settled();

    std::optional<std::uint32_t> minutes;
    // Read again at each wait, so a changed interval applies without a new session. A failed load
    // leaves `minutes` empty, and `timing` falls back to its default interval.
    if (auto settings = settings::load(*state)) minutes = settings->check_every_mins;
    const auto figures = timing(minutes);
    // Counted from the session's start, not this pass's, so the time left shrinks from pass to
    // pass: a lifetime of 1800 s after 1500 s leaves 300 s.
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - pass.started);
    const auto left = remaining(clock.second * figures.lifetime, elapsed);
    // A clean end: the supervisor resets its back-off and opens the next session without waiting.
    if (left <= milliseconds(0)) co_return AfterWait::end_session;
    auto waiting = wait_between_passes(connection, std::move(inbox), wake, left,
                                       clock.second * figures.interval, clock.second);
    co_return co_await std::move(waiting);
}

} // namespace tovik_mail_desktop_lib::sync
