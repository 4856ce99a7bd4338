// The store half of a command's event write: the read-back of an untagged upload, and the row written
// or removed under the write register. Store calls are single short operations; no lock is held across
// the read-back.
#include "calendar/stored_write.hpp"

#include <utility>

#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::calendar {

asio::awaitable<Accepted> settled(const CalendarClient& reach, mail_sync::dav::UploadResult uploaded,
                                  std::string sent) {
    if (uploaded.etag)
        co_return Accepted{std::move(uploaded.href), std::move(uploaded.etag), std::move(sent)};
    auto back =
        co_await reach.client.read_back(reach.url, uploaded.href, mail_sync::dav::ResourceKind::Event);
    if (!back || !*back) co_return Accepted{std::move(uploaded.href), std::nullopt, std::move(sent), true};
    auto& card = **back;
    const bool untagged = !card.etag;
    co_return Accepted{std::move(uploaded.href), std::move(card.etag), std::move(card.data), untagged};
}

mail_store::Result<std::string> stored(const AppHandle& app, const StatePtr& state,
                                       const std::string& calendar_id, const Accepted& accepted) {
    auto id = state->calendar_writes.write(calendar_id, accepted.href, [&] {
        return state->store->put_calendar_event(calendar_id, accepted.href, accepted.etag, accepted.text,
                                                static_cast<std::int64_t>(state::now()));
    });
    if (!id || accepted.refresh) soon(app, state);
    return id;
}

mail_store::Result<void> removed_row(const StatePtr& state, const mail_store::calendar::StoredEvent& event) {
    return state->calendar_writes.write(event.calendar_id, event.href,
                                        [&] { return state->store->delete_calendar_event(event.id); });
}

} // namespace tovik_mail_desktop_lib::calendar
