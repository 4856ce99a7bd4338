// tovik_mail_desktop_lib::sync::session: one synchronisation session of an account: log in once, then
// passes over that one connection (replay the queued changes, bring the folders up to date, report new
// mail and "idle", wait in IDLE or poll) until a wake or the session's lifetime ends it cleanly, or an
// error ends it. Run and awaited by the account's supervisor task, which also contains a crash of it.
#pragma once

#include <expected>
#include <memory>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "state/wake.hpp"

namespace tovik_mail_desktop_lib::sync {

// `account` as the supervisor read it just before; `wake` is the account's wake signal, which ends the
// wait between passes. Success: the lifetime ran out after a clean pass, or a wake ended a wait.
asio::awaitable<std::expected<void, AppError>> session(AppHandle app, StatePtr state,
                                                       mail_store::accounts::Account account,
                                                       std::shared_ptr<state::WakeSignal> wake);

} // namespace tovik_mail_desktop_lib::sync
