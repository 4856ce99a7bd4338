// tovik_mail_desktop_lib::sync: the supervisor of an account's synchronisation task. `start` spawns
// the task (one per account, its handle in `AppState::engines`); `run` opens one session after another,
// reports the account's state in "mail://sync-status", and after a failed or crashed session waits a
// back-off (15 s doubling to 300 s, 1800 s after "auth" or "config") that a wake ends early;
// `stop_if_disconnected` is the session's rule for which errors end it. The task runs on its own
// strand of the shared runtime; an abort stops it at its next suspension point.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "state/wake.hpp"

namespace tovik_mail_desktop_lib::sync {

inline constexpr std::uint32_t FIRST_BACKOFF_SECS = 15;
inline constexpr std::uint32_t MAX_BACKOFF_SECS = 300;
// After a failure only the user can mend (a refused login, bad settings).
inline constexpr std::uint32_t LONG_WAIT_SECS = 1800;

inline constexpr std::string_view CRASH_LINE = "mail sync stopped unexpectedly; restarting it";
inline constexpr std::string_view CRASH_MESSAGE = "Mail sync stopped unexpectedly. Restarting it.";

// The back-off of one task, in whole seconds.
class Backoff {
public:
    std::uint32_t current() const { return secs_; }
    // The wait after a session that failed with `kind`; the back-off doubles (to its cap) behind it,
    // whatever the wait was.
    std::uint32_t after_failure(error::Kind kind);
    // After a session that ended cleanly.
    void reset() { secs_ = FIRST_BACKOFF_SECS; }

private:
    std::uint32_t secs_ = FIRST_BACKOFF_SECS;
};

using Session = std::function<asio::awaitable<std::expected<void, AppError>>(
    AppHandle, StatePtr, mail_store::accounts::Account, std::shared_ptr<state::WakeSignal>)>;

// What a task runs: the session, and how long one second of the waits lasts. The product's are
// `sync::session` and a real second; tests shorten both.
struct Supervision {
    Session session;
    std::chrono::milliseconds second{1000};
};
Supervision product_supervision();

// Spawns the account's task and records its handle, aborting the task it replaces. Cannot fail.
void start(const AppHandle& app, const StatePtr& state, std::string_view account_id);
void start_with(const AppHandle& app, const StatePtr& state, std::string_view account_id,
                Supervision supervision);

// The task: ends (silently) only when the account can no longer be read from the store.
asio::awaitable<void> run(AppHandle app, StatePtr state, std::string account_id,
                          std::shared_ptr<state::WakeSignal> wake);
asio::awaitable<void> run_with(AppHandle app, StatePtr state, std::string account_id,
                               std::shared_ptr<state::WakeSignal> wake, Supervision supervision);

// An error of kind "tls", "auth", "config", "connect" or "keyring" ends the session: it is given back.
// Any other kind is written as "mail sync: {}" to standard error and kept in `first` unless an earlier
// one is there; the pass goes on.
std::expected<void, AppError> stop_if_disconnected(AppError error, std::optional<AppError>& first);

} // namespace tovik_mail_desktop_lib::sync
