// The outbox entry commands. Calls the store, the state machine, the stored-change functions of
// outbox/entries and the sender's wake signal.
#include "outbox/commands.hpp"

#include "events/events.hpp"
#include "outbox/entries.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::outbox {

std::expected<std::vector<OutboxDto>, AppError> list_outbox(StatePtr state) {
    auto entries = state->store->list_outbox();
    if (!entries) return std::unexpected(AppError::from(entries.error()));
    std::vector<OutboxDto> out;
    out.reserve(entries->size());
    for (const auto& entry : *entries) out.push_back(dto(entry));
    return out;
}

std::expected<void, AppError> outbox_cancel(AppHandle app, StatePtr state, std::string id) {
    auto read = state->store->get_outbox(id);
    if (!read) return std::unexpected(AppError::from(read.error()));
    const auto& stored = read->entry.item;
    auto copy = stored;
    if (auto ok = transition(copy.cancel()); !ok) return ok;
    // The cancelled state is never stored: the entry goes, but only as it was read.
    auto deleted = state->store->delete_outbox_if(id, stored);
    if (!deleted) return std::unexpected(AppError::from(deleted.error()));
    if (!*deleted) return std::unexpected(changed_meanwhile());
    events::outbox_changed(*app, *state);
    return {};
}

std::expected<void, AppError> outbox_send_now(AppHandle app, StatePtr state, std::string id) {
    auto read = state->store->get_outbox(id);
    if (!read) return std::unexpected(AppError::from(read.error()));
    const auto& stored = read->entry.item;
    auto copy = stored;
    if (auto ok = transition(copy.send_now(state::now())); !ok) return ok;
    auto written = replace(*app, *state, id, stored, copy);
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::unexpected(changed_meanwhile());
    // After the write, so the pass this wake starts sees the new due time.
    state->outbox_wake->give();
    return {};
}

} // namespace tovik_mail_desktop_lib::outbox
