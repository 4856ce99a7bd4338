// Answering an invitation. The order keeps the user's data safe: nothing is written, and nothing is
// mailed, before the method, the sender and the version are checked (an invitation for a stored
// event must come from its organizer, never concern an event the user organizes, and never be older
// than the stored copy); the server is written before the store; the reply mail is queued only after
// the calendar write, and only when the server will not send one itself. A write the server refuses
// as stale is tried once more after the calendar is brought up to the server's version.
#include "invitations/answer.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "calendar/calendar.hpp"
#include "contacts/personal.hpp"
#include "invitations/checks.hpp"
#include "invitations/load.hpp"
#include "invitations/reply_mail.hpp"
#include "invitations/writes.hpp"
#include "mail_core/ical_invitations.hpp"
#include "mail_core/text.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

namespace {

namespace ical = mail_core::ical;
namespace dav = mail_sync::dav;
using mail_store::calendar::Calendar;
using mail_store::calendar::StoredEvent;

bool visible_ascii(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

bool same_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// A failed OPTIONS request counts as a server that does not schedule.
asio::awaitable<bool> server_schedules(const calendar::CalendarClient& reach) {
    auto asking = reach.client.send("OPTIONS", reach.url, {}, std::nullopt);
    auto reply = co_await std::move(asking);
    co_return reply&& schedules(reply->headers);
}

std::expected<std::string, AppError>
copy_of(std::string_view calendar, const mail_store::accounts::Account& account, ical::Answer answer) {
    const auto name = user_name(account);
    auto copy = ical::calendar_copy(calendar, account.email, name, answer);
    if (!copy) return std::unexpected(AppError::invalid(std::string(NO_EVENT)));
    return std::move(*copy);
}

// The event filed in the target calendar, the server first; true when the server sends the reply itself.
asio::awaitable<std::expected<bool, WriteFailure>> file_event(AppHandle app, StatePtr state,
                                                              const Loaded& loaded, const Calendar& target,
                                                              std::optional<StoredEvent> stored,
                                                              ical::Answer answer, bool notify) {
    auto reaching = calendar::client_for(state, target);
    auto reach = co_await std::move(reaching);
    if (!reach) co_return std::unexpected(WriteFailure{std::move(reach.error())});
    bool scheduling = false;
    if (notify) {
        auto asking = server_schedules(*reach);
        scheduling = co_await std::move(asking);
    }
    std::optional<std::string> href, etag;
    if (stored) {
        href = stored->href;
        etag = stored->etag;
    }
    if (!scheduling && answer == ical::Answer::declined) {
        if (!stored) co_return false;
        auto deleting = delete_and_forget(state, *reach, std::move(*stored));
        auto deleted = co_await std::move(deleting);
        if (!deleted) co_return std::unexpected(std::move(deleted.error()));
        co_return false;
    }
    auto copy = copy_of(loaded.calendar, loaded.account, answer);
    if (!copy) co_return std::unexpected(WriteFailure{std::move(copy.error())});
    const auto kind = scheduling ? dav::ResourceKind::Event : dav::ResourceKind::AnsweredEvent;
    auto putting = put_and_store(app, state, *reach, target.id, std::move(href), std::move(etag),
                                 std::move(*copy), kind);
    auto put = co_await std::move(putting);
    if (!put) co_return std::unexpected(std::move(put.error()));
    co_return scheduling;
}

// One attempt from the stored copy on: the checks, then the calendar write. True when the server
// sends the reply itself; `written_to` names the calendar it wrote to.
asio::awaitable<std::expected<bool, WriteFailure>>
answer_once(AppHandle app, StatePtr state, const Loaded& loaded, const InvitationView& seen,
            ical::Answer answer, bool notify, std::optional<std::string>& written_to) {
    auto stored = stored_event(state, loaded.account.id, seen.invitation.event.uid);
    if (!stored) co_return std::unexpected(WriteFailure{std::move(stored.error())});
    if (auto why = refusal(seen.invitation, *stored, loaded.sender, loaded.account.email))
        co_return std::unexpected(WriteFailure{AppError::invalid(std::string(*why))});
    auto target = target_calendar(state, loaded.account, *stored);
    if (!target) co_return std::unexpected(WriteFailure{std::move(target.error())});
    if (!*target) co_return false;
    written_to = (*target)->id;
    auto filing = file_event(app, state, loaded, **target, std::move(*stored), answer, notify);
    auto filed = co_await std::move(filing);
    if (!filed) co_return std::unexpected(std::move(filed.error()));
    calendar::changed(*app, {});
    co_return *filed;
}

} // namespace

bool schedules(const dav::Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (!same_ascii_case(name, "DAV") || !visible_ascii(value)) continue;
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            if (same_ascii_case(mail_core::text::trim(rest.substr(0, comma)), AUTO_SCHEDULE)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

std::expected<std::optional<Calendar>, AppError> target_calendar(const StatePtr& state,
                                                                 const mail_store::accounts::Account& account,
                                                                 const std::optional<StoredEvent>& stored) {
    if (stored) {
        auto found = state->store->get_calendar(stored->calendar_id);
        if (!found) return std::unexpected(AppError::from(found.error()));
        return std::optional(std::move(*found));
    }
    auto all = state->store->list_calendars();
    if (!all) return std::unexpected(AppError::from(all.error()));
    std::vector<Calendar> kept;
    for (auto& c : *all)
        if (c.account_id == account.id) kept.push_back(std::move(c));
    std::vector<std::string_view> urls;
    for (const auto& c : kept) urls.push_back(c.url);
    const auto chosen = contacts::personal(urls);
    if (!chosen) return std::optional<Calendar>{};
    return std::optional(std::move(kept[*chosen]));
}

asio::awaitable<std::expected<InvitationView, AppError>>
answer_invitation(AppHandle app, StatePtr state, std::string id, ical::Answer answer, bool notify) {
    auto loading = load(state, std::move(id));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto seen = current(state, loaded->account, loaded->calendar, loaded->sender);
    if (!seen) co_return std::unexpected(std::move(seen.error()));
    if (seen->invitation.method != "REQUEST")
        co_return std::unexpected(AppError::invalid(std::string(NOT_ANSWERABLE)));

    std::optional<std::string> written_to;
    auto answering = answer_once(app, state, *loaded, *seen, answer, notify, written_to);
    auto filed = co_await std::move(answering);
    if (!filed && filed.error().stale && written_to) {
        auto refreshing = refresh(state, *written_to);
        co_await std::move(refreshing);
        auto again = answer_once(app, state, *loaded, *seen, answer, notify, written_to);
        filed = co_await std::move(again);
        if (!filed) calendar::changed(*app, {});
    }
    if (!filed) co_return std::unexpected(final_error(std::move(filed.error())));
    const bool server_replies = *filed;
    const auto& organizer = seen->invitation.event.organizer;
    if (notify && !server_replies && organizer && !same_ascii_case(organizer->email, loaded->account.email)) {
        if (auto queued =
                queue_reply(app, state, loaded->account, loaded->calendar, *organizer, *seen, answer);
            !queued)
            co_return std::unexpected(std::move(queued.error()));
    }
    co_return current(state, loaded->account, loaded->calendar, loaded->sender);
}

} // namespace tovik_mail_desktop_lib::invitations
