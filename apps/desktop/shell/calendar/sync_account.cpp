// One account's calendar run: sign-in kind, login, client, discovery, the calendar list, then each
// calendar's listing, the fetch of new and changed events and the forgetting of those gone. Only reads
// from the server; each request is awaited before the next, and each store call is one short call.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "calendar/client.hpp"
#include "credentials/credentials.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace dav = mail_sync::dav;
using mail_sync::error::SyncError;

namespace {

// Discovery errors that mean "no calendar here" rather than a failure: no CalDAV entry, an odd status,
// no principal or home set, a redirect elsewhere, an oversized reply. A connection, TLS or login
// failure is an error.
bool means_no_calendar(const SyncError& e) {
    return e.is<SyncError::Protocol>() || e.is<SyncError::Refused>() || e.is<SyncError::Config>();
}

// Whether the listed member must be fetched, given the stored tags.
bool wanted(const mail_store::calendar::EventTags& stored, const dav::Member& member) {
    if (stored.empty() || !member.second) return true;
    const auto it = stored.find(member.first);
    return it == stored.end() || !it->second || *it->second != *member.second;
}

std::vector<std::string> to_fetch(const mail_store::calendar::EventTags& stored,
                                  const std::vector<dav::Member>& members) {
    std::vector<std::string> hrefs;
    for (const auto& m : members)
        if (wanted(stored, m)) hrefs.push_back(m.first);
    return hrefs;
}

// Stores the fetched events in reply order, leaving alone those a command wrote since `since`.
std::expected<void, AppError> store_fetched(state::AppState& state, const std::string& calendar_id,
                                            const std::vector<dav::RemoteCard>& cards,
                                            WriteRegister::Generation since) {
    for (const auto& card : cards) {
        mail_store::Result<std::string> stored{std::string()};
        const auto put = [&] {
            const std::optional<std::string_view> etag =
                card.etag ? std::optional<std::string_view>(*card.etag) : std::nullopt;
            return state.store->put_calendar_event(calendar_id, card.href, etag, card.data,
                                                   static_cast<std::int64_t>(state::now()));
        };
        if (state.calendar_writes.unless_written_since(calendar_id, card.href, since, put, stored) && !stored)
            return std::unexpected(AppError::from(stored.error()));
    }
    return {};
}

// Forgets what the listing no longer names, keeping what a command wrote since `since`.
std::expected<void, AppError> forget_gone(state::AppState& state, const std::string& calendar_id,
                                          const std::vector<dav::Member>& members,
                                          WriteRegister::Generation since) {
    std::vector<std::string> keep;
    keep.reserve(members.size());
    for (const auto& m : members) keep.push_back(m.first);
    auto forgot = state.calendar_writes.with_written_since(
        calendar_id, since, [&](const std::vector<std::string>& written) {
            keep.insert(keep.end(), written.begin(), written.end());
            return state.store->forget_calendar_events_not_on_server(calendar_id, keep);
        });
    if (!forgot) return std::unexpected(AppError::from(forgot.error()));
    return {};
}

asio::awaitable<std::expected<void, AppError>> sync_calendar(state::AppState& state,
                                                             const dav::DavClient& client,
                                                             const mail_store::calendar::Calendar& calendar) {
    auto url = dav::Url::parse(calendar.url);
    if (!url) co_return std::unexpected(AppError::internal(std::move(url.error())));
    // Records older than this listing can no longer matter to any run.
    const auto since = state.calendar_writes.current();
    state.calendar_writes.forget_through(since);
    auto listing = client.list_resources(*url);
    auto members = co_await std::move(listing);
    if (!members) co_return std::unexpected(AppError::from(members.error()));
    auto stored = state.store->calendar_etags(calendar.id);
    if (!stored) co_return std::unexpected(AppError::from(stored.error()));
    const auto hrefs = to_fetch(*stored, *members);
    auto fetching = client.multiget(*url, hrefs, dav::CALENDAR_MULTIGET_OPEN, dav::CALENDAR_MULTIGET_CLOSE);
    auto cards = co_await std::move(fetching);
    if (!cards) co_return std::unexpected(AppError::from(cards.error()));
    if (auto r = store_fetched(state, calendar.id, *cards, since); !r) co_return r;
    co_return forget_gone(state, calendar.id, *members, since);
}

std::vector<mail_store::calendar::FoundCalendar>
found(const std::vector<dav::CalendarCollection>& collections) {
    std::vector<mail_store::calendar::FoundCalendar> out;
    out.reserve(collections.size());
    for (const auto& c : collections)
        out.push_back({c.url.text(), c.name.value_or(std::string(DEFAULT_NAME)), c.color});
    return out;
}

} // namespace

asio::awaitable<std::expected<void, AppError>> sync_stored_calendar(StatePtr state, std::string calendar_id) {
    auto held = co_await state->calendar_lock.lock();
    auto calendar = state->store->get_calendar(calendar_id);
    if (!calendar) co_return std::unexpected(AppError::from(calendar.error()));
    auto reaching = client_for(state, *calendar);
    auto reach = co_await std::move(reaching);
    if (!reach) co_return std::unexpected(std::move(reach.error()));
    auto syncing = sync_calendar(*state, reach->client, *calendar);
    co_return co_await std::move(syncing);
}

asio::awaitable<AccountOutcome> sync_account(StatePtr state, mail_store::accounts::Account account) {
    if (account.auth != mail_store::accounts::AuthKind::password)
        co_return std::optional<std::string>(std::string(NOT_FOR_PROVIDERS));
    auto asking = credentials::for_account(state, account);
    auto login = co_await std::move(asking);
    if (!login) co_return std::unexpected(std::move(login.error()));
    if (login->kind != mail_sync::config::Credentials::Kind::Password)
        co_return std::optional<std::string>(std::string(NO_PASSWORD));
    auto client = make_client(*login);
    if (!client) co_return std::unexpected(std::move(client.error()));

    auto start = dav::Url::parse(fmt::format("https://{}/", account.imap.host));
    if (!start) co_return std::unexpected(AppError::internal(std::move(start.error())));
    auto discovering = client->home_collections(*start, dav::CALDAV_SERVICE);
    auto listing = co_await std::move(discovering);
    if (!listing) {
        if (means_no_calendar(listing.error()))
            co_return std::optional<std::string>(std::string(NO_CALENDAR));
        co_return std::unexpected(AppError::from(listing.error()));
    }
    const auto collections = dav::calendar_collections(std::move(*listing));
    if (collections.empty()) co_return std::optional<std::string>(std::string(NO_CALENDAR));

    const auto list = found(collections);
    auto calendars = state->store->set_calendars(account.id, list);
    if (!calendars) co_return std::unexpected(AppError::from(calendars.error()));
    for (const auto& calendar : *calendars) {
        auto syncing = sync_calendar(*state, *client, calendar);
        auto done = co_await std::move(syncing);
        if (!done) co_return std::unexpected(std::move(done.error()));
    }
    co_return std::optional<std::string>();
}

} // namespace tovik_mail_desktop_lib::calendar
