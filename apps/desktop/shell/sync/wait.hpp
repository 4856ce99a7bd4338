// The end of a synchronisation pass and the wait before the next one: the new-mail notice, "idle",
// a few merge steps of the search index, then IDLE on the Inbox (raced against the account's wake and the
// session's lifetime) or, without IDLE or an Inbox, a poll delay raced against the wake. Also the one
// timer-or-wake wait that the supervisor's back-off uses. Runs in the account's task, on its strand; the
// connection is used by nothing else meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/folders.hpp"
#include "mail_sync/imap.hpp"
#include "state/wake.hpp"
#include "sync/search_index.hpp"

namespace tovik_mail_desktop_lib::sync {

// A session lasts at least this long (longer when the poll interval is).
inline constexpr std::uint32_t MIN_LIFETIME_SECS = 600;
// The poll interval when the settings can't be read.
inline constexpr std::uint32_t FALLBACK_INTERVAL_SECS = 120;
// Passes in a row that may follow one another without a wait: a server that reports news on every
// command gets IDLE after these rather than a pass without end.
inline constexpr std::uint32_t MAX_PASSES_AT_ONCE = 5;

// True when the wake ended the wait, false when `delay` passed first.
asio::awaitable<bool> timer_or_wake(state::WakeSignal& wake, std::chrono::milliseconds delay);

// The session's figures, in whole seconds.
struct Timing {
    std::uint32_t interval = FALLBACK_INTERVAL_SECS;
    std::uint32_t lifetime = MIN_LIFETIME_SECS;
};
// From the setting "checkEveryMins" (none: it could not be read).
Timing timing(std::optional<std::uint32_t> check_every_mins);
// What is left of the lifetime after `elapsed`; zero once it is used up.
std::chrono::milliseconds remaining(std::chrono::milliseconds lifetime, std::chrono::milliseconds elapsed);
// `remaining` when its whole seconds are fewer than the interval's, else the interval.
std::chrono::milliseconds poll_delay(std::chrono::milliseconds remaining, std::chrono::milliseconds interval,
                                     std::chrono::milliseconds second);
// The path of the first folder of role "inbox".
std::optional<std::string> inbox_path(const std::vector<mail_store::folders::Folder>& folders);

// How the session goes on after the wait: `next_pass_at_once` is a next pass without any wait.
enum class AfterWait { next_pass, next_pass_at_once, end_session };

// What the pass hands over to its end.
struct PassEnd {
    std::uint32_t new_mail = 0;
    std::optional<AppError> first_error;
    // The session's start instant, taken right after the login.
    std::chrono::steady_clock::time_point started;
    // The pass's folder list, as the store listed it.
    const std::vector<mail_store::folders::Folder>* folders = nullptr;
    // The pass read the Inbox and then visited other folders. A change made to the Inbox meanwhile is
    // not announced when the Inbox is selected again for IDLE, so an Inbox-only pass comes first.
    bool inbox_left = false;
    // How many passes before this one followed their predecessor at once.
    std::uint32_t at_once = 0;
    // The session's view of the full-text index; without it every end of pass merges.
    IndexMerge* index = nullptr;
};

// How long one second of the figures lasts (tests shorten it).
struct WaitClock {
    std::chrono::milliseconds second{1000};
};

// The session sets its first-pass-finished flag, then calls this. Sends "mail://new-mail" when the
// pass found new mail; ends with the pass's first error when it kept one; asks at once for the next pass
// (`next_pass_at_once`) where IDLE would follow but would not announce what the pass may have missed:
// the pass left the Inbox, or the server reported changes in the selected Inbox after its SELECT
// (these are never reported again); else sends "idle" and waits.
// `next_pass`: IDLE reported a change, or the poll delay passed. `end_session`: the wake came, or the
// lifetime is used up (the connection is dropped then, an unfinished IDLE with it, without DONE or LOGOUT).
// An IDLE failure is its converted error. After any outcome but `next_pass` the connection may be gone (moved
// out): only drop it.
asio::awaitable<std::expected<AfterWait, AppError>> end_of_pass(AppHandle app, StatePtr state,
                                                                const mail_store::accounts::Account& account,
                                                                state::WakeSignal& wake,
                                                                mail_sync::imap::ImapConnection& connection,
                                                                PassEnd pass, WaitClock clock = {});

// The wait alone: IDLE on `inbox` when it is given and the server offers IDLE, else polling.
asio::awaitable<std::expected<AfterWait, AppError>>
wait_between_passes(mail_sync::imap::ImapConnection& connection, std::optional<std::string> inbox,
                    state::WakeSignal& wake, std::chrono::milliseconds remaining,
                    std::chrono::milliseconds interval, std::chrono::milliseconds second);

} // namespace tovik_mail_desktop_lib::sync
