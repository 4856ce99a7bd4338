// The supervisor task of one account: the loop over sessions, the back-off between failed ones, the
// containment of a session's crash, and the engine map's one entry per account. Calls the store (to
// read the account), the status emitter, the session and the shared wait.
#include "sync/supervisor.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "events/events.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "sync/session.hpp"
#include "sync/wait.hpp"

namespace tovik_mail_desktop_lib::sync {

using error::Kind;

namespace {

// The session's own outcome, or a crash turned into its failure. An abort of the task is no crash: it
// goes on up and ends the task.
asio::awaitable<std::expected<void, AppError>> contained(const Session& session, AppHandle app,
                                                         StatePtr state,
                                                         mail_store::accounts::Account account,
                                                         std::shared_ptr<state::WakeSignal> wake) {
    std::exception_ptr crash;
    std::expected<void, AppError> outcome;
    try {
        auto running = session(std::move(app), std::move(state), std::move(account), std::move(wake));
        outcome = co_await std::move(running);
    } catch (...) {
        crash = std::current_exception();
    }
    if (!crash) co_return outcome;
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) std::rethrow_exception(crash);
    fmt::print(stderr, "{}\n", CRASH_LINE);
    co_return std::unexpected(AppError::internal(std::string(CRASH_MESSAGE)));
}

} // namespace

std::uint32_t Backoff::after_failure(Kind kind) {
    const auto wait = (kind == Kind::auth || kind == Kind::config) ? LONG_WAIT_SECS : secs_;
    secs_ = std::min(secs_ * 2, MAX_BACKOFF_SECS);
    return wait;
}

Supervision product_supervision() {
    return Supervision{.session = Session(&session), .second = std::chrono::seconds(1)};
}

void start(const AppHandle& app, const StatePtr& state, std::string_view account_id) {
    start_with(app, state, account_id, product_supervision());
}

void start_with(const AppHandle& app, const StatePtr& state, std::string_view account_id,
                Supervision supervision) {
    auto executor = app->runtime().executor();
    auto wake = std::make_shared<state::WakeSignal>(executor);
    auto task =
        state::spawn(executor, run_with(app, state, std::string(account_id), wake, std::move(supervision)));
    auto map = state::lock(state->engines);
    state::EngineHandle handle{std::move(wake), std::move(task)};
    auto [it, inserted] = map->try_emplace(std::string(account_id), handle);
    if (inserted) return;
    // The older task stops at its next suspension point; its wake signal goes with its handle.
    auto older = std::exchange(it->second, std::move(handle));
    older.task.abort();
}

asio::awaitable<void> run(AppHandle app, StatePtr state, std::string account_id,
                          std::shared_ptr<state::WakeSignal> wake) {
    return run_with(std::move(app), std::move(state), std::move(account_id), std::move(wake),
                    product_supervision());
}

asio::awaitable<void> run_with(AppHandle app, StatePtr state, std::string account_id,
                               std::shared_ptr<state::WakeSignal> wake, Supervision supervision) {
    Backoff backoff;
    for (;;) {
        auto account = state->store->get_account(account_id);
        if (!account) co_return;
        events::sync_status(*app, account_id, "syncing", std::nullopt);
        // Named first: g++ 12 may destroy a temporary made inside a co_await expression twice.
        auto running = contained(supervision.session, app, state, std::move(*account), wake);
        auto outcome = co_await std::move(running);
        if (outcome) {
            backoff.reset();
            continue;
        }
        const auto& failure = outcome.error();
        const auto status = failure.kind() == Kind::connect ? "offline" : "error";
        events::sync_status(*app, account_id, status, failure.message());
        const auto secs = backoff.after_failure(failure.kind());
        co_await timer_or_wake(*wake, supervision.second * secs);
    }
}

std::expected<void, AppError> stop_if_disconnected(AppError error, std::optional<AppError>& first) {
    switch (error.kind()) {
    case Kind::tls:
    case Kind::auth:
    case Kind::config:
    case Kind::connect:
    case Kind::keyring:
        return std::unexpected(std::move(error));
    default:
        break;
    }
    fmt::print(stderr, "mail sync: {}\n", error.message());
    if (!first) first = std::move(error);
    return {};
}

} // namespace tovik_mail_desktop_lib::sync
