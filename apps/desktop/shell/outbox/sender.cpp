// The sender task and its pass: the order of the entries, what each state gets, the look-ups deferred
// after a `NotNow` (until their back-off ends or a wake comes), the containment of a pass that throws,
// and the wait between passes. Calls the store, the steps of outbox/delivery and outbox/sent_check, and
// the shared timer-or-wake wait.
#include "outbox/sender.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "events/events.hpp"
#include "outbox/entries.hpp"
#include "state/app_state.hpp"
#include "sync/wait.hpp"

namespace tovik_mail_desktop_lib::outbox {

namespace {

using mail_core::outbox::OutboxState;
using mail_store::outbox::OutboxEntry;

// Whether the entry's look-up waits out a back-off; a changed item ends the back-off.
bool deferred(Memory& memory, const OutboxEntry& entry, std::uint64_t now) {
    const auto it = memory.deferred.find(entry.id);
    if (it == memory.deferred.end()) return false;
    if (it->second.item != entry.item) {
        memory.deferred.erase(it);
        return false;
    }
    return now < it->second.next_at;
}

void defer(Memory& memory, const OutboxEntry& entry, std::uint64_t now, const Tuning& tuning) {
    auto [it, inserted] = memory.deferred.try_emplace(entry.id, Memory::Deferred{entry.item, 0, 0});
    if (it->second.item != entry.item) it->second = Memory::Deferred{entry.item, 0, 0};
    it->second.failures += 1;
    it->second.next_at = now + tuning.policy.delay_after(it->second.failures);
}

// Records the outcome of a look-up for the entry's back-off.
void note_check(Memory& memory, const OutboxEntry& entry, bool not_now, std::uint64_t now,
                const Tuning& tuning) {
    if (not_now)
        defer(memory, entry, now, tuning);
    else
        memory.deferred.erase(entry.id);
}

// What the memory holds of entries no longer listed goes.
void prune(Memory& memory, const std::vector<OutboxEntry>& entries) {
    std::set<std::string_view> listed;
    for (const auto& e : entries) listed.insert(e.id);
    std::erase_if(memory.deferred, [&](const auto& d) { return !listed.contains(d.first); });
    std::erase_if(memory.unanswered, [&](const auto& u) { return !listed.contains(u.first); });
    std::erase_if(memory.copy_pending, [&](const auto& id) { return !listed.contains(id); });
}

// Why the entry may have gone out: unanswered while its item is still the one stored then.
MaybeSent why_maybe_sent(const Memory& memory, const OutboxEntry& entry) {
    const auto it = memory.unanswered.find(entry.id);
    return it != memory.unanswered.end() && it->second == entry.item ? MaybeSent::unanswered
                                                                     : MaybeSent::stopped;
}

// A wake (check for mail, a password change, ...) may mean the server is back: every deferred look-up
// is due at the next pass. The failures stay counted, so a server still away is not asked more often
// than one look-up per wake.
void end_back_offs(Memory& memory) {
    for (auto& [id, d] : memory.deferred) d.next_at = 0;
}

// An entry left "sending" by a pass that threw may have gone out: it is looked up in Sent before any
// new attempt, as after a stop. No other pass runs meanwhile, so no entry is sending for real.
void recover_after_crash(AppHandle app, state::AppState& state, const Tuning& tuning) {
    auto recovered = state.store->recover_outbox_after_restart(tuning.clock());
    if (!recovered)
        fmt::print(stderr, "outbox: {}\n", AppError::from(recovered.error()).message());
    else if (*recovered > 0)
        events::outbox_changed(*app, state);
}

// The pass's own outcome, or a throw turned into a failed pass. An abort of the task is no crash: it
// goes on up and ends the task.
asio::awaitable<std::expected<std::uint64_t, AppError>> contained(AppHandle app, StatePtr state,
                                                                  const Tuning& tuning, Memory& memory) {
    std::exception_ptr crash;
    std::expected<std::uint64_t, AppError> outcome;
    try {
        auto pass = process(app, state, tuning, memory);
        outcome = co_await std::move(pass);
    } catch (...) {
        crash = std::current_exception();
    }
    if (!crash) co_return outcome;
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) std::rethrow_exception(crash);
    recover_after_crash(app, *state, tuning);
    co_return std::unexpected(AppError::internal(std::string(CRASHED_PASS)));
}

} // namespace

Tuning product_tuning() {
    Tuning t;
    t.clock = &state::now;
    return t;
}

asio::awaitable<void> run(AppHandle app, StatePtr state) {
    return run_with(std::move(app), std::move(state), product_tuning());
}

asio::awaitable<void> run_with(AppHandle app, StatePtr state, Tuning tuning) {
    if (!tuning.clock) tuning.clock = &state::now;
    Memory memory;
    for (;;) {
        auto pass = contained(app, state, tuning, memory);
        auto wait = co_await std::move(pass);
        std::uint64_t secs = PASS_WAIT;
        if (wait)
            secs = *wait;
        else
            fmt::print(stderr, "outbox: {}\n", wait.error().message());
        auto waiting =
            sync::timer_or_wake(*state->outbox_wake, tuning.second * static_cast<std::int64_t>(secs));
        if (co_await std::move(waiting)) end_back_offs(memory);
    }
}

asio::awaitable<std::expected<std::uint64_t, AppError>> process(AppHandle app, StatePtr state,
                                                                const Tuning& tuning, Memory& memory) {
    std::uint64_t wait = PASS_WAIT;
    auto entries = state->store->list_outbox();
    if (!entries) co_return std::unexpected(AppError::from(entries.error()));
    prune(memory, *entries);
    for (const auto& entry : *entries) {
        const auto now = tuning.clock();
        std::expected<void, AppError> outcome;
        const auto& s = entry.item.state;
        if (s.get_if<OutboxState::Sent>() != nullptr) {
            if (deferred(memory, entry, now)) continue;
            auto finishing = finish_sent(app, state, tuning, entry, memory);
            auto done = co_await std::move(finishing);
            if (done)
                note_check(memory, entry, !*done, now, tuning);
            else
                outcome = std::unexpected(std::move(done.error()));
        } else if (s.get_if<OutboxState::Cancelled>() != nullptr) {
            outcome = forget(*app, *state, entry.id);
        } else if (const auto* q = s.get_if<OutboxState::Queued>()) {
            if (q->maybe_sent) {
                // Never sent in this pass, whatever the look-up finds, and no lower wait.
                if (deferred(memory, entry, now)) continue;
                auto resolving = resolve_duplicate(app, state, tuning, entry, why_maybe_sent(memory, entry));
                auto check = co_await std::move(resolving);
                if (check)
                    note_check(memory, entry, std::holds_alternative<SentCheck::NotNow>(check->value), now,
                               tuning);
                else
                    outcome = std::unexpected(std::move(check.error()));
            } else if (q->next_attempt_at > now) {
                wait = std::min(wait, q->next_attempt_at - now);
            } else {
                auto sending = send_one(app, state, tuning, entry);
                auto attempt = co_await std::move(sending);
                if (!attempt)
                    outcome = std::unexpected(std::move(attempt.error()));
                else if (*attempt)
                    memory.unanswered.insert_or_assign(entry.id, std::move(**attempt));
            }
        }
        if (!outcome)
            fmt::print(stderr, "outbox: skipping one message for now: {}\n", outcome.error().message());
    }
    co_return std::max<std::uint64_t>(wait, 1);
}

} // namespace tovik_mail_desktop_lib::outbox
