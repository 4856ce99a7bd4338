// The outbox entry commands the interface calls: the list, cancelling an entry and sending it now.
// Each runs inline in the dispatcher: it reads the entry, runs the state machine's step on a copy and
// writes only while nobody changed the entry since the read, so a race with the sender is lost by
// whichever writes second.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"
#include "outbox/dto.hpp"

namespace tovik_mail_desktop_lib::outbox {

// Every entry, oldest first.
std::expected<std::vector<OutboxDto>, AppError> list_outbox(StatePtr state);

// A queued or failed entry disappears; nothing else may be cancelled.
std::expected<void, AppError> outbox_cancel(AppHandle app, StatePtr state, std::string id);

// A queued entry becomes due now (still marked when it may have gone out); a failed one is queued
// again, due now, with its attempts reset. The sender is woken after the write.
std::expected<void, AppError> outbox_send_now(AppHandle app, StatePtr state, std::string id);

} // namespace tovik_mail_desktop_lib::outbox
