// The invitation view: the message's calendar part read for the account's address, the stored copy
// of its event found by UID (a linear scan: the store has no index by UID), the user's saved answer,
// whether a reply is still to be applied, whether the account has a calendar at all, and why the
// message's command would refuse, so that the card offers only what would be done.
#include "invitations/view.hpp"

#include <algorithm>
#include <utility>

#include "invitations/checks.hpp"
#include "mail_core/ical_invitations.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

namespace json = mail_core::json;
namespace ical = mail_core::ical;

json::Value to_json_value(const InvitationView& view) {
    json::Value out = json::Value::object();
    ical::write_fields(out, view.invitation);
    out["calendarEventId"] = json::value(view.calendar_event_id);
    out["savedStatus"] = json::value(view.saved_status);
    out["replyPending"] = view.reply_pending;
    out["hasCalendar"] = view.has_calendar;
    out["refusal"] = json::value(view.refusal);
    return out;
}

std::expected<std::optional<mail_store::calendar::StoredEvent>, AppError>
stored_event(const StatePtr& state, std::string_view account_id, std::string_view uid) {
    auto events = state->store->calendar_events_of_account(account_id);
    if (!events) return std::unexpected(AppError::from(events.error()));
    for (auto& event : *events) {
        const auto found = ical::uid_of(event.ics);
        if (found && *found == uid) return std::optional(std::move(event));
    }
    return std::optional<mail_store::calendar::StoredEvent>{};
}

std::expected<std::optional<InvitationView>, AppError> view(const StatePtr& state,
                                                            const mail_store::accounts::Account& account,
                                                            std::string_view calendar,
                                                            const std::optional<std::string>& sender) {
    auto invitation = ical::invitation(calendar, account.email);
    if (!invitation) return std::optional<InvitationView>{};
    auto stored = stored_event(state, account.id, invitation->event.uid);
    if (!stored) return std::unexpected(std::move(stored.error()));

    InvitationView out;
    if (*stored) {
        out.calendar_event_id = (*stored)->id;
        if (auto saved = ical::invitation((*stored)->ics, account.email);
            saved && !newer_than_stored(*invitation, *stored, account.email))
            out.saved_status = saved->my_status;
        // A reply that would change nothing is not refused: there is nothing to do.
        const bool reply = invitation->method == "REPLY";
        const bool changes = reply && ical::apply_reply((*stored)->ics, calendar).has_value();
        if (!reply || changes)
            if (auto why = refusal(*invitation, *stored, sender, account.email))
                out.refusal = std::string(*why);
        out.reply_pending = changes && !out.refusal;
    }
    auto calendars = state->store->list_calendars();
    if (!calendars) return std::unexpected(AppError::from(calendars.error()));
    out.has_calendar = std::ranges::any_of(
        *calendars, [&](const mail_store::calendar::Calendar& c) { return c.account_id == account.id; });
    out.invitation = std::move(*invitation);
    return std::optional(std::move(out));
}

std::expected<InvitationView, AppError> current(const StatePtr& state,
                                                const mail_store::accounts::Account& account,
                                                std::string_view calendar,
                                                const std::optional<std::string>& sender) {
    auto seen = view(state, account, calendar, sender);
    if (!seen) return std::unexpected(std::move(seen.error()));
    if (!*seen) return std::unexpected(AppError::invalid(std::string(NO_INVITATION)));
    return std::move(**seen);
}

} // namespace tovik_mail_desktop_lib::invitations
