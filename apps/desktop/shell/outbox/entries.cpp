// Stored outbox changes and their event. Calls the store's outbox writes and the event emitter.
#include "outbox/entries.hpp"

#include <fmt/format.h>

#include "events/events.hpp"

namespace tovik_mail_desktop_lib::outbox {

// Wraps the store's outbox writes so that a store error becomes an AppError and a write that went
// through is followed by the outbox event. The event is sent after the store call has returned,
// and a failed call returns before reaching it, so nothing is announced that was not stored.
std::expected<void, AppError> transition(const mail_core::outbox::Step& step) {
    if (step) return {};
    return std::unexpected(
        AppError::invalid(fmt::format("That isn't possible right now: {}.", step.error().message())));
}

AppError changed_meanwhile() {
    return AppError::invalid(std::string(CHANGED_MEANWHILE));
}

std::expected<bool, AppError> replace(const App& app, state::AppState& state, std::string_view id,
                                      const mail_core::outbox::OutboxItem& expected,
                                      const mail_core::outbox::OutboxItem& item) {
    auto written = state.store->replace_outbox_item(id, expected, item);
    if (!written) return std::unexpected(AppError::from(written.error()));
    // False is an answer, not an error: the stored item no longer equalled `expected` or was gone.
    // Nothing was written, so no event goes out, and the caller decides how to report it.
    if (*written) events::outbox_changed(app, state);
    return *written;
}

std::expected<void, AppError> update(const App& app, state::AppState& state, std::string_view id,
                                     const mail_core::outbox::OutboxItem& item) {
    if (auto r = state.store->update_outbox_item(id, item); !r)
        return std::unexpected(AppError::from(r.error()));
    events::outbox_changed(app, state);
    return {};
}

std::expected<void, AppError> forget(const App& app, state::AppState& state, std::string_view id) {
    if (auto r = state.store->delete_outbox(id); !r) return std::unexpected(AppError::from(r.error()));
    events::outbox_changed(app, state);
    return {};
}

} // namespace tovik_mail_desktop_lib::outbox
