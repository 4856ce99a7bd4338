// The writing event commands. The order inside each is what keeps the user's data safe: the server
// first, the store after it; a move creates the copy before it removes the original, so a failure
// never loses the event on the server; a refusal changes nothing and reports a change made elsewhere
// (the editor still holds the user's edit). Store calls are single short operations; no lock is held
// across a request. Calls the calendar module's client, run starter and event sender.
#include "calendar/commands.hpp"

#include <limits>
#include <utility>

#include "calendar/calendar.hpp"
#include "calendar/event_rules.hpp"
#include "calendar/stored_write.hpp"
#include "mail_core/ical_edit.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_store/calendar.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace {

using mail_store::calendar::Calendar;
using mail_store::calendar::StoredEvent;

std::int64_t clock_now() {
    const auto now = state::now();
    return now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(now);
}

// What one upload is to send.
struct Plan {
    std::optional<std::string> href; // none: a new resource, under If-None-Match "*"
    std::string uid;
    std::optional<std::string> etag;
    std::string text;
    std::optional<StoredEvent> moved_from; // the original of a move, removed once the copy exists
};

std::expected<Plan, AppError> new_plan(const mail_core::ical::EventInput& input, std::int64_t now) {
    auto uid = mail_store::calendar::new_event_uid();
    if (!uid) return std::unexpected(AppError::from(uid.error()));
    auto text = mail_core::ical::new_event(*uid, input, now);
    return Plan{std::nullopt, std::move(*uid), std::nullopt, std::move(text), std::nullopt};
}

std::expected<Plan, AppError> edit_plan(state::AppState& state, const std::string& id, const Calendar& target,
                                        const mail_core::ical::EventInput& input, std::int64_t now) {
    auto stored = state.store->get_calendar_event(id);
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    auto text = mail_core::ical::edit_event(stored->ics, input, now);
    if (!text) return std::unexpected(AppError::invalid(std::string(NOT_AN_EVENT)));
    auto uid = mail_core::ical::uid_of(*text).value_or("");
    if (stored->calendar_id == target.id)
        return Plan{stored->href, std::move(uid), stored->etag, std::move(*text), std::nullopt};
    return Plan{std::nullopt, std::move(uid), std::nullopt, std::move(*text), std::move(*stored)};
}

// The second half of a move: the original resource and its row. Failures come back as they are,
// without a run: the copy exists, so the next run stores it beside the original.
asio::awaitable<std::expected<void, AppError>> remove_original(StatePtr state, StoredEvent original) {
    auto calendar = state->store->get_calendar(original.calendar_id);
    if (!calendar) co_return std::unexpected(AppError::from(calendar.error()));
    auto reach = co_await client_for(state, std::move(*calendar));
    if (!reach) co_return std::unexpected(reach.error());
    auto gone = co_await reach->client.delete_event(reach->url, original.href, original.etag);
    if (!gone) co_return std::unexpected(AppError::from(gone.error()));
    if (auto r = removed_row(state, original); !r) co_return std::unexpected(AppError::from(r.error()));
    co_return std::expected<void, AppError>{};
}

} // namespace

asio::awaitable<std::expected<CalendarEvent, AppError>> save_event(AppHandle app, StatePtr state,
                                                                   EventSave event) {
    auto input = checked(std::move(event.input));
    if (!input) co_return std::unexpected(input.error());
    auto target = state->store->get_calendar(event.calendar_id);
    if (!target) co_return std::unexpected(AppError::from(target.error()));
    auto reach = co_await client_for(state, *target);
    if (!reach) co_return std::unexpected(reach.error());

    const auto now = clock_now();
    auto plan = event.id ? edit_plan(*state, *event.id, *target, *input, now) : new_plan(*input, now);
    if (!plan) co_return std::unexpected(plan.error());
    auto uploaded =
        co_await reach->client.put_event(reach->url, plan->href, plan->uid, plan->etag, plan->text);
    if (!uploaded) {
        soon(app, state);
        co_return std::unexpected(changed_elsewhere(std::move(uploaded.error())));
    }
    const auto accepted = co_await settled(*reach, std::move(*uploaded), std::move(plan->text));
    if (plan->moved_from) {
        auto moved = co_await remove_original(state, std::move(*plan->moved_from));
        if (!moved) co_return std::unexpected(moved.error());
    }

    auto id = stored(app, state, target->id, accepted);
    if (!id) co_return std::unexpected(AppError::from(id.error()));
    changed(*app, {});
    auto master = mail_core::ical::master(accepted.text);
    if (!master) co_return std::unexpected(AppError::internal(std::string(SAVED_UNREADABLE)));
    co_return with_place(*target, std::move(*id), std::move(*master));
}

asio::awaitable<std::expected<void, AppError>> delete_event(AppHandle app, StatePtr state, std::string id,
                                                            std::optional<std::int64_t> occurrence) {
    auto event = state->store->get_calendar_event(id);
    if (!event) co_return std::unexpected(AppError::from(event.error()));
    auto calendar = state->store->get_calendar(event->calendar_id);
    if (!calendar) co_return std::unexpected(AppError::from(calendar.error()));
    auto reach = co_await client_for(state, *calendar);
    if (!reach) co_return std::unexpected(reach.error());

    // Without a master event or a readable start there is no instance to exclude: the whole event goes.
    std::optional<std::string> shortened;
    if (occurrence) shortened = mail_core::ical::skip_occurrence(event->ics, *occurrence);
    if (shortened) {
        const auto uid = mail_core::ical::uid_of(*shortened).value_or("");
        auto uploaded =
            co_await reach->client.put_event(reach->url, event->href, uid, event->etag, *shortened);
        if (!uploaded) {
            soon(app, state);
            co_return std::unexpected(changed_elsewhere(std::move(uploaded.error())));
        }
        const auto accepted = co_await settled(*reach, std::move(*uploaded), std::move(*shortened));
        auto kept = stored(app, state, calendar->id, accepted);
        if (!kept) co_return std::unexpected(AppError::from(kept.error()));
    } else {
        auto gone = co_await reach->client.delete_event(reach->url, event->href, event->etag);
        if (!gone) {
            soon(app, state);
            co_return std::unexpected(changed_elsewhere(std::move(gone.error())));
        }
        if (auto r = removed_row(state, *event); !r) {
            soon(app, state);
            co_return std::unexpected(AppError::from(r.error()));
        }
    }
    changed(*app, {});
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::calendar
