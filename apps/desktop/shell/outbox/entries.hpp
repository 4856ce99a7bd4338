// The only road by which an outbox item is stored and announced: conditional and unconditional writes
// and the deletion, each followed by "mail://outbox-changed" with the whole list, and the two errors of
// a change that cannot be made (a refused transition, an entry changed meanwhile). Used by the entry
// commands and by the sender. Any thread; each store call takes the store's lock for that call only.
#pragma once

#include <expected>
#include <string_view>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/outbox.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::outbox {

inline constexpr std::string_view CHANGED_MEANWHILE =
    "This message changed a moment ago (it may be sending now). Try again.";

// A successful step passes; a refused one is kind "invalid", "That isn't possible right now: {}.".
std::expected<void, AppError> transition(const mail_core::outbox::Step& step);

// Kind "invalid" with CHANGED_MEANWHILE.
AppError changed_meanwhile();

// Writes `item` only while the stored item equals `expected`; whether it wrote (a missing entry:
// false). The event goes out only after a write.
std::expected<bool, AppError> replace(const App& app, state::AppState& state, std::string_view id,
                                      const mail_core::outbox::OutboxItem& expected,
                                      const mail_core::outbox::OutboxItem& item);

// Writes `item` without comparing, then the event. A missing entry is "not_found".
std::expected<void, AppError> update(const App& app, state::AppState& state, std::string_view id,
                                     const mail_core::outbox::OutboxItem& item);

// Deletes the entry, then the event (also when there was nothing to delete).
std::expected<void, AppError> forget(const App& app, state::AppState& state, std::string_view id);

} // namespace tovik_mail_desktop_lib::outbox
