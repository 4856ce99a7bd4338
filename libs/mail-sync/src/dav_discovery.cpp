// Discovery of a user's calendars and address books: the well-known URI of the service, the
// principal it names, the principal's home set and the Depth 1 listing of that home set, three
// requests one after the other through xml_request; then the conversions of a listing into
// CalendarCollection and AddressBook records. Nothing is kept between calls.
#include <algorithm>

#include "detail/dav_site.hpp"
#include "mail_sync/dav.hpp"

namespace mail_sync::dav {

using error::SyncError;

namespace {

// `href` resolved against `answered`. Hrefs are the server's text, so one that names another host
// than discovery began on is refused before anything is sent there: the login is for that host only.
Result<Url> follow(const Url& start, const Url& answered, std::string_view href) {
    auto url = answered.join(href);
    if (!url) return std::unexpected(SyncError::Protocol{std::move(url.error())});
    if (url->host() != start.host()) return std::unexpected(detail::another_site(url->host()));
    return std::move(*url);
}

// The listing entry's URL, unless its href does not resolve or leads off the listing's host.
std::optional<Url> entry_url(const Url& listing, const DavResponse& r) {
    auto url = listing.join(r.href);
    if (!url || url->host() != listing.host()) return std::nullopt;
    return std::move(*url);
}

bool holds_events(const DavResponse& r) {
    return r.components.empty() ||
           std::find(r.components.begin(), r.components.end(), "VEVENT") != r.components.end();
}

} // namespace

std::optional<std::string> calendar_home_of(const DavResponse& r) {
    return r.calendar_home;
}

std::optional<std::string> addressbook_home_of(const DavResponse& r) {
    return r.addressbook_home;
}

asio::awaitable<Result<Listing>> DavClient::home_collections(const Url& start, std::string_view word,
                                                             std::string_view label,
                                                             HomeSelector home) const {
    auto well_known = start.join(fmt::format("/.well-known/{}", word));
    if (!well_known) co_return std::unexpected(SyncError::Config{std::move(well_known.error())});

    auto asking = xml_request("PROPFIND", std::move(*well_known), "0", std::string(PRINCIPAL_BODY));
    auto principals = co_await std::move(asking);
    if (!principals) co_return std::unexpected(principals.error());
    const auto with_principal = std::find_if(principals->second.begin(), principals->second.end(),
                                             [](const DavResponse& r) { return r.principal.has_value(); });
    if (with_principal == principals->second.end())
        co_return std::unexpected(
            SyncError::Config{fmt::format("this server doesn't offer {} (no principal)", label)});
    auto principal = follow(start, principals->first, *with_principal->principal);
    if (!principal) co_return std::unexpected(principal.error());

    auto homing = xml_request("PROPFIND", std::move(*principal), "0", std::string(HOME_SETS_BODY));
    auto homes = co_await std::move(homing);
    if (!homes) co_return std::unexpected(homes.error());
    std::optional<std::string> home_href;
    for (const auto& r : homes->second)
        if ((home_href = home(r))) break;
    if (!home_href)
        co_return std::unexpected(
            SyncError::Config{fmt::format("this server doesn't offer {} (no home)", label)});
    auto home_set = follow(start, homes->first, *home_href);
    if (!home_set) co_return std::unexpected(home_set.error());

    auto listing = xml_request("PROPFIND", std::move(*home_set), "1", std::string(COLLECTION_LISTING_BODY));
    co_return co_await std::move(listing);
}

asio::awaitable<Result<Listing>> DavClient::home_collections(const Url& start,
                                                             const DiscoveryService& service) const {
    return home_collections(start, service.word, service.label, service.home);
}

std::vector<CalendarCollection> calendar_collections(Listing listing) {
    std::vector<CalendarCollection> out;
    for (auto& r : listing.second) {
        if (!r.is_calendar || !holds_events(r)) continue;
        if (auto url = entry_url(listing.first, r))
            out.push_back({std::move(*url), std::move(r.display_name), std::move(r.color)});
    }
    return out;
}

std::vector<AddressBook> address_books(Listing listing) {
    std::vector<AddressBook> out;
    for (auto& r : listing.second) {
        if (!r.is_addressbook) continue;
        if (auto url = entry_url(listing.first, r))
            out.push_back({std::move(*url), std::move(r.display_name)});
    }
    return out;
}

} // namespace mail_sync::dav
