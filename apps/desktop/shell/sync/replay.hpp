// Replaying the account's queued changes on the server, oldest first, one at a time; a change the
// server keeps refusing is given up after its third refusal.
#pragma once

#include <cstdint>
#include <expected>

#include <asio/awaitable.hpp>

#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/error.hpp"
#include "mail_sync/imap.hpp"
#include "state/app_state.hpp"
#include "sync/ops.hpp"

namespace tovik_mail_desktop_lib::sync {

// The refusal count at which a change is dropped.
inline constexpr std::uint32_t GIVE_UP_AFTER = 3;
// How many times a change may fail for a passing reason (a response code such as [UNAVAILABLE], an
// answer the server broke) before each further such failure counts as a refusal. With the session's
// back-off this is about half an hour of trying.
inline constexpr std::uint32_t PASSING_FAILURES_ALLOWED = 10;

// Whether a failure of `apply` counts against the change (the server said no, for good) rather than
// against the moment (a lost connection, a passing server condition).
bool counts_as_refusal(const mail_sync::error::SyncError& e);

// Sends the operations queued before this call; each one the server accepts is deleted. A refusal
// (the first or second of a change) ends the replay with kind "internal"; a passing failure ends it
// with that error, counted, and past PASSING_FAILURES_ALLOWED as a refusal; a lost connection ends
// it uncounted. The change stays queued in each case. Rows of the queue that can't be read are
// dropped, one line each on standard error.
asio::awaitable<std::expected<void, AppError>> replay_ops(state::AppState& state,
                                                          const mail_store::accounts::Account& account,
                                                          mail_sync::imap::ImapConnection& connection);

// Performs one change. A change that names UIDs under a folder's UIDVALIDITY the server no longer
// has is dropped (success, one line on standard error): those UIDs now name other messages. A change
// by Message-ID acts only on the messages whose own Message-ID it is.
asio::awaitable<mail_sync::imap::Result<void>> apply(mail_sync::imap::ImapConnection& connection,
                                                     const Op& op);

} // namespace tovik_mail_desktop_lib::sync
