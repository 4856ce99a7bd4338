// Applying a received reply and removing a cancelled event. Who may change the user's event is
// checked before any request: the sender of the message must be the attendee a reply names, or the
// organizer of the stored event for a cancellation, and a cancellation older than the stored event
// (a lower SEQUENCE) is refused. Calls the calendar module's client and event sender.
#include "invitations/replies.hpp"

#include <optional>
#include <utility>

#include "calendar/calendar.hpp"
#include "invitations/load.hpp"
#include "invitations/writes.hpp"
#include "mail_core/ical_edit.hpp"
#include "mail_core/ical_invitations.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

namespace {

namespace ical = mail_core::ical;
using mail_store::calendar::StoredEvent;

bool sent_by(const std::optional<std::string>& sender, std::string_view address) {
    return sender && !address.empty() && ical::same_address(*sender, address);
}

asio::awaitable<std::expected<calendar::CalendarClient, AppError>> client_of(StatePtr state,
                                                                             const StoredEvent& event) {
    auto found = state->store->get_calendar(event.calendar_id);
    if (!found) co_return std::unexpected(AppError::from(found.error()));
    auto reaching = calendar::client_for(state, std::move(*found));
    co_return co_await std::move(reaching);
}

// The stored event replaced by `text` under its own href and tag, with Schedule-Reply "F".
asio::awaitable<std::expected<void, AppError>> replace(AppHandle app, StatePtr state, StoredEvent event,
                                                       std::string text) {
    auto reaching = client_of(state, event);
    auto reach = co_await std::move(reaching);
    if (!reach) co_return std::unexpected(std::move(reach.error()));
    auto putting = put_and_store(app, state, *reach, event.calendar_id, event.href, event.etag,
                                 std::move(text), mail_sync::dav::ResourceKind::AnsweredEvent);
    co_return co_await std::move(putting);
}

asio::awaitable<std::expected<void, AppError>> remove(StatePtr state, StoredEvent event) {
    auto reaching = client_of(state, event);
    auto reach = co_await std::move(reaching);
    if (!reach) co_return std::unexpected(std::move(reach.error()));
    auto deleting = delete_and_forget(state, *reach, std::move(event));
    co_return co_await std::move(deleting);
}

// Only the stored event's organizer may cancel it, and never with an older version of it.
std::expected<void, AppError> may_cancel(const ical::Invitation& cancel, const StoredEvent& event,
                                         const Loaded& loaded) {
    const auto stored = ical::invitation(event.ics, loaded.account.email);
    const auto& ours = stored ? stored->event.organizer : std::nullopt;
    const auto& theirs = cancel.event.organizer;
    if (!ours || !theirs || !ical::same_address(ours->email, theirs->email) ||
        !sent_by(loaded.sender, ours->email))
        return std::unexpected(AppError::invalid(std::string(NOT_FROM_ORGANIZER)));
    if (cancel.sequence < stored->sequence)
        return std::unexpected(AppError::invalid(std::string(OLDER_CANCELLATION)));
    return {};
}

} // namespace

asio::awaitable<std::expected<InvitationView, AppError>> apply_invitation_reply(AppHandle app, StatePtr state,
                                                                                std::string id) {
    auto loading = load(state, std::move(id));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto seen = current(state, loaded->account, loaded->calendar);
    if (!seen) co_return std::unexpected(std::move(seen.error()));
    auto event = stored_event(state, loaded->account.id, seen->invitation.event.uid);
    if (!event) co_return std::unexpected(std::move(event.error()));
    if (!*event) co_return std::unexpected(AppError::invalid(std::string(NOT_IN_CALENDAR)));

    auto applied = ical::apply_reply((*event)->ics, loaded->calendar);
    if (applied) {
        const auto& replier = seen->invitation.replier;
        if (!replier || !sent_by(loaded->sender, replier->email))
            co_return std::unexpected(AppError::invalid(std::string(NOT_FROM_ATTENDEE)));
        auto replacing = replace(app, state, std::move(**event), std::move(*applied));
        auto replaced = co_await std::move(replacing);
        if (!replaced) co_return std::unexpected(std::move(replaced.error()));
        calendar::changed(*app, {});
    }
    co_return current(state, loaded->account, loaded->calendar);
}

asio::awaitable<std::expected<InvitationView, AppError>> remove_cancelled_event(AppHandle app, StatePtr state,
                                                                                std::string id) {
    auto loading = load(state, std::move(id));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto seen = current(state, loaded->account, loaded->calendar);
    if (!seen) co_return std::unexpected(std::move(seen.error()));
    const auto& cancel = seen->invitation;
    if (cancel.method != "CANCEL") co_return std::unexpected(AppError::invalid(std::string(NOT_CANCELLED)));
    auto event = stored_event(state, loaded->account.id, cancel.event.uid);
    if (!event) co_return std::unexpected(std::move(event.error()));
    if (!*event) co_return current(state, loaded->account, loaded->calendar);
    if (auto allowed = may_cancel(cancel, **event, *loaded); !allowed)
        co_return std::unexpected(std::move(allowed.error()));

    // One cancelled instance is excluded and the series stays; without a master event to carry the
    // exclusion, the stored object is that instance alone and goes.
    std::optional<std::string> shortened;
    if (cancel.event.recurrence_id)
        shortened = ical::skip_occurrence((*event)->ics, *cancel.event.recurrence_id);
    std::expected<void, AppError> done;
    if (shortened) {
        auto replacing = replace(app, state, std::move(**event), std::move(*shortened));
        done = co_await std::move(replacing);
    } else {
        auto removing = remove(state, std::move(**event));
        done = co_await std::move(removing);
    }
    if (!done) co_return std::unexpected(std::move(done.error()));
    calendar::changed(*app, {});
    co_return current(state, loaded->account, loaded->calendar);
}

} // namespace tovik_mail_desktop_lib::invitations
