// Applying a received reply and removing a cancelled event. Who may change the user's event is
// checked before any request (checks.hpp): the sender of the message must be the attendee a reply
// names, or the organizer of the stored event for a cancellation, and a cancellation older than the
// stored event (a lower SEQUENCE) is refused. A write the server refuses as stale is tried once more,
// from the stored event read afresh, after the calendar is brought up to the server's version.
#include "invitations/replies.hpp"

#include <optional>
#include <utility>

#include "calendar/calendar.hpp"
#include "invitations/checks.hpp"
#include "invitations/load.hpp"
#include "invitations/writes.hpp"
#include "mail_core/ical_edit.hpp"
#include "mail_core/ical_invitations.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

namespace {

namespace ical = mail_core::ical;
using mail_store::calendar::StoredEvent;

asio::awaitable<std::expected<calendar::CalendarClient, AppError>> client_of(StatePtr state,
                                                                             const StoredEvent& event) {
    auto found = state->store->get_calendar(event.calendar_id);
    if (!found) co_return std::unexpected(AppError::from(found.error()));
    auto reaching = calendar::client_for(state, std::move(*found));
    co_return co_await std::move(reaching);
}

// The stored event replaced by `text` under its own href and tag, with Schedule-Reply "F".
asio::awaitable<Written> replace(AppHandle app, StatePtr state, StoredEvent event, std::string text) {
    auto reaching = client_of(state, event);
    auto reach = co_await std::move(reaching);
    if (!reach) co_return std::unexpected(WriteFailure{std::move(reach.error())});
    auto putting = put_and_store(app, state, *reach, event.calendar_id, event.href, event.etag,
                                 std::move(text), mail_sync::dav::ResourceKind::AnsweredEvent);
    co_return co_await std::move(putting);
}

asio::awaitable<Written> remove(StatePtr state, StoredEvent event) {
    auto reaching = client_of(state, event);
    auto reach = co_await std::move(reaching);
    if (!reach) co_return std::unexpected(WriteFailure{std::move(reach.error())});
    auto deleting = delete_and_forget(state, *reach, std::move(event));
    co_return co_await std::move(deleting);
}

// What an attempt did: nothing to do, or the calendar it changed.
using Outcome = std::expected<bool, WriteFailure>;

WriteFailure refused_with(std::string_view why) {
    return {AppError::invalid(std::string(why))};
}

// One attempt at recording the reply, from the stored event read now. True when the event changed;
// `event_calendar` names the stored event's calendar.
asio::awaitable<Outcome> apply_once(AppHandle app, StatePtr state, const Loaded& loaded,
                                    const InvitationView& seen, std::optional<std::string>& event_calendar) {
    auto event = stored_event(state, loaded.account.id, seen.invitation.event.uid);
    if (!event) co_return std::unexpected(WriteFailure{std::move(event.error())});
    if (!*event) co_return std::unexpected(refused_with(NOT_IN_CALENDAR));
    event_calendar = (*event)->calendar_id;
    auto applied = ical::apply_reply((*event)->ics, loaded.calendar);
    if (!applied) co_return false;
    if (auto why = refusal(seen.invitation, *event, loaded.sender, loaded.account.email))
        co_return std::unexpected(refused_with(*why));
    auto replacing = replace(app, state, std::move(**event), std::move(*applied));
    auto replaced = co_await std::move(replacing);
    if (!replaced) co_return std::unexpected(std::move(replaced.error()));
    co_return true;
}

// One attempt at removing the cancelled event (or its cancelled instance), from the stored event read
// now. True when the event changed.
asio::awaitable<Outcome> cancel_once(AppHandle app, StatePtr state, const Loaded& loaded,
                                     const InvitationView& seen, std::optional<std::string>& event_calendar) {
    const auto& cancel = seen.invitation;
    auto event = stored_event(state, loaded.account.id, cancel.event.uid);
    if (!event) co_return std::unexpected(WriteFailure{std::move(event.error())});
    if (!*event) co_return false;
    event_calendar = (*event)->calendar_id;
    if (auto why = refusal(cancel, *event, loaded.sender, loaded.account.email))
        co_return std::unexpected(refused_with(*why));

    // One cancelled instance is excluded and the series stays; without a master event to carry the
    // exclusion, the stored object is that instance alone and goes.
    std::optional<std::string> shortened;
    if (cancel.event.recurrence_id)
        shortened = ical::skip_occurrence((*event)->ics, *cancel.event.recurrence_id);
    Written done;
    if (shortened) {
        auto replacing = replace(app, state, std::move(**event), std::move(*shortened));
        done = co_await std::move(replacing);
    } else {
        auto removing = remove(state, std::move(**event));
        done = co_await std::move(removing);
    }
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return true;
}

// Runs `once` and, when the server refused its write as stale, once more after the event's calendar
// was brought up to the server's version. Sends "mail://calendar-changed" when the store changed.
template <class Once>
asio::awaitable<std::expected<void, AppError>> with_retry(AppHandle app, StatePtr state, Once once) {
    std::optional<std::string> event_calendar;
    auto trying = once(event_calendar);
    auto done = co_await std::move(trying);
    if (!done && done.error().stale && event_calendar) {
        auto refreshing = refresh(state, *event_calendar);
        co_await std::move(refreshing);
        auto again = once(event_calendar);
        done = co_await std::move(again);
        if (!done) calendar::changed(*app, {});
    }
    if (!done) co_return std::unexpected(final_error(std::move(done.error())));
    if (*done) calendar::changed(*app, {});
    co_return std::expected<void, AppError>{};
}

} // namespace

asio::awaitable<std::expected<InvitationView, AppError>> apply_invitation_reply(AppHandle app, StatePtr state,
                                                                                std::string id) {
    auto loading = load(state, std::move(id));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto seen = current(state, loaded->account, loaded->calendar, loaded->sender);
    if (!seen) co_return std::unexpected(std::move(seen.error()));
    auto applying = with_retry(app, state, [&](std::optional<std::string>& event_calendar) {
        return apply_once(app, state, *loaded, *seen, event_calendar);
    });
    if (auto applied = co_await std::move(applying); !applied)
        co_return std::unexpected(std::move(applied.error()));
    co_return current(state, loaded->account, loaded->calendar, loaded->sender);
}

asio::awaitable<std::expected<InvitationView, AppError>> remove_cancelled_event(AppHandle app, StatePtr state,
                                                                                std::string id) {
    auto loading = load(state, std::move(id));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto seen = current(state, loaded->account, loaded->calendar, loaded->sender);
    if (!seen) co_return std::unexpected(std::move(seen.error()));
    if (seen->invitation.method != "CANCEL")
        co_return std::unexpected(AppError::invalid(std::string(NOT_CANCELLED)));
    auto removing = with_retry(app, state, [&](std::optional<std::string>& event_calendar) {
        return cancel_once(app, state, *loaded, *seen, event_calendar);
    });
    if (auto removed = co_await std::move(removing); !removed)
        co_return std::unexpected(std::move(removed.error()));
    co_return current(state, loaded->account, loaded->calendar, loaded->sender);
}

} // namespace tovik_mail_desktop_lib::invitations
