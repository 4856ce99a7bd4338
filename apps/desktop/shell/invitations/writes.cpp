// Server first, then the store, with the read-back of an untagged upload.
#include "invitations/writes.hpp"

#include <utility>

#include "mail_core/ical_occurrences.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

asio::awaitable<std::expected<void, AppError>>
put_and_store(StatePtr state, const calendar::CalendarClient& reach, std::string calendar_id,
              std::optional<std::string> href, std::optional<std::string> etag, std::string text,
              mail_sync::dav::ResourceKind kind) {
    const auto uid = mail_core::ical::uid_of(text).value_or("");
    auto uploading = reach.client.put(reach.url, std::move(href), uid, std::move(etag), text, kind);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return std::unexpected(AppError::from(uploaded.error()));
    std::optional<std::string> tag = std::move(uploaded->etag);
    if (!tag) {
        auto reading = reach.client.read_back(reach.url, uploaded->href, kind);
        auto back = co_await std::move(reading);
        if (back && *back && (*back)->etag) {
            tag = std::move((*back)->etag);
            text = std::move((*back)->data);
        }
    }
    auto kept = state->calendar_writes.write(calendar_id, uploaded->href, [&] {
        return state->store->put_calendar_event(calendar_id, uploaded->href, tag, text);
    });
    if (!kept) co_return std::unexpected(AppError::from(kept.error()));
    co_return std::expected<void, AppError>{};
}

asio::awaitable<std::expected<void, AppError>> delete_and_forget(StatePtr state,
                                                                 const calendar::CalendarClient& reach,
                                                                 mail_store::calendar::StoredEvent event) {
    auto deleting = reach.client.delete_answered_event(reach.url, event.href, event.etag);
    auto gone = co_await std::move(deleting);
    if (!gone) co_return std::unexpected(AppError::from(gone.error()));
    auto removed = state->calendar_writes.write(
        event.calendar_id, event.href, [&] { return state->store->delete_calendar_event(event.id); });
    if (!removed) co_return std::unexpected(AppError::from(removed.error()));
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::invitations
