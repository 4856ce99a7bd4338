// Server first, then the store, through the calendar module's stored writes (the read-back of an
// untagged upload, the write register, the run that catches the store up); a refusal as stale is told
// apart, so that the command can refresh the calendar and try once more.
#include "invitations/writes.hpp"

#include <utility>

#include "calendar/stored_write.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

namespace {

constexpr std::uint16_t PRECONDITION_FAILED = 412;

WriteFailure refused(const mail_sync::error::SyncError& e) {
    return {AppError::from(e), mail_sync::dav::refused_status(e) == PRECONDITION_FAILED};
}

WriteFailure failed(AppError e) {
    return {std::move(e), false};
}

} // namespace

asio::awaitable<void> refresh(StatePtr state, std::string calendar_id) {
    auto syncing = calendar::sync_stored_calendar(std::move(state), std::move(calendar_id));
    (void)co_await std::move(syncing);
}

AppError final_error(WriteFailure failure) {
    if (failure.stale) return AppError::invalid(std::string(CHANGED_ELSEWHERE));
    return std::move(failure.error);
}

asio::awaitable<Written> put_and_store(AppHandle app, StatePtr state, const calendar::CalendarClient& reach,
                                       std::string calendar_id, std::optional<std::string> href,
                                       std::optional<std::string> etag, std::string text,
                                       mail_sync::dav::ResourceKind kind) {
    const auto uid = mail_core::ical::uid_of(text).value_or("");
    auto uploading = reach.client.put(reach.url, std::move(href), uid, std::move(etag), text, kind);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return std::unexpected(refused(uploaded.error()));
    auto settling = calendar::settled(reach, std::move(*uploaded), std::move(text));
    const auto accepted = co_await std::move(settling);
    if (auto kept = calendar::stored(app, state, calendar_id, accepted); !kept)
        co_return std::unexpected(failed(AppError::from(kept.error())));
    co_return Written{};
}

asio::awaitable<Written> delete_and_forget(StatePtr state, const calendar::CalendarClient& reach,
                                           mail_store::calendar::StoredEvent event) {
    auto deleting = reach.client.delete_answered_event(reach.url, event.href, event.etag);
    auto gone = co_await std::move(deleting);
    if (!gone) co_return std::unexpected(refused(gone.error()));
    if (auto removed = calendar::removed_row(state, event); !removed)
        co_return std::unexpected(failed(AppError::from(removed.error())));
    co_return Written{};
}

} // namespace tovik_mail_desktop_lib::invitations
