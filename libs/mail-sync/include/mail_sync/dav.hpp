// The CalDAV/CardDAV client: DavClient, one password login over https, and `send`, the one exchange
// every WebDAV request passes through (Basic login on the first request, https on every hop, at most
// five same-host redirects followed by hand with the request unchanged, 401/403 as a refused login,
// the reply body capped at 32 MiB); and on top of it the XML requests whose answer must be a 207
// multistatus (`xml_request`), the member listing of a collection and the multiget report; the
// discovery of a user's calendars and address books; and the uploads and deletions of single
// resources under entity-tag preconditions.
//
// Operations are Asio coroutines that only read the client: several may run at once on any threads.
// The HTTPS exchanges themselves (libcurl) run on a small pool of their own, so an exchange never
// blocks a thread of the caller's io_context. Nothing here writes to standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "mail_sync/dav_url.hpp"
#include "mail_sync/dav_xml.hpp"
#include "mail_sync/error.hpp"

namespace mail_sync::dav {

namespace detail {
struct Testing;
}

template <class T>
using Result = std::expected<T, error::SyncError>;

inline constexpr std::size_t MAX_REDIRECTS = 5;
inline constexpr std::size_t MAX_REPLY_BODY = 33'554'432;
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30}; // each request of a send, body included
inline constexpr std::string_view USER_AGENT = "Tovik Mail";
inline constexpr std::size_t MULTIGET_BATCH = 50;

// Header names and values in order, as given or received; names compare without ASCII case.
using Headers = std::vector<std::pair<std::string, std::string>>;
// The first value of `name`, if any.
std::optional<std::string_view> header(const Headers& headers, std::string_view name);

// The Basic login sent with every request. Its printed form leaves the password out.
struct DavLogin {
    std::string username;
    std::string password;
};
// `DavLogin { username: "ann", .. }`
std::string debug_string(const DavLogin& login);
std::ostream& operator<<(std::ostream& out, const DavLogin& login);

// The reply of one successful send.
struct DavReply {
    Url url; // the URL that answered: the caller's, or the last redirect target
    std::uint16_t status = 0;
    Headers headers;  // as received
    std::string body; // as UTF-8, each ill-formed sequence replaced by U+FFFD
};

// A failure of the HTTPS client, as `http_error` sorts it.
struct HttpFailure {
    enum class Kind {
        timeout, // no reply, or no whole body, in time
        connect, // no connection, no name, or no secure connection to the server
        other,
    };
    Kind kind = Kind::other;
    std::string description; // one line, no final full stop
};

// SyncError::Config "{url} isn't a secure (https) address, ..." unless the scheme is https.
std::expected<void, error::SyncError> check_scheme(const Url& url);
// Timeout with the URL's host, Connect with its host, port (explicit, else the scheme's default) and
// the description, or Protocol with the description.
error::SyncError http_error(const Url& url, const HttpFailure& failure);
// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(std::uint16_t status);

// A member of a collection: its href (canonical, see list_resources) and its entity tag.
using Member = std::pair<std::string, std::optional<std::string>>;

// The URL that answered a Depth 1 listing of a home set and the responses of that reply, in order.
using Listing = std::pair<Url, std::vector<DavResponse>>;

// The href a home-sets response names for one service, if any.
using HomeSelector = std::optional<std::string> (*)(const DavResponse&);
std::optional<std::string> calendar_home_of(const DavResponse& r);
std::optional<std::string> addressbook_home_of(const DavResponse& r);

// One use of discovery: the word of its well-known path, the label of its error texts and its home
// set. Pass a row to home_collections, then give its result to the row's conversion:
// calendar_collections for CALDAV_SERVICE, address_books for CARDDAV_SERVICE.
struct DiscoveryService {
    std::string_view word;
    std::string_view label;
    HomeSelector home;
};
inline constexpr DiscoveryService CALDAV_SERVICE{"caldav", "calendars", calendar_home_of};
inline constexpr DiscoveryService CARDDAV_SERVICE{"carddav", "contacts", addressbook_home_of};

// A calendar that discovery found.
struct CalendarCollection {
    Url url;
    std::optional<std::string> name;
    std::optional<std::string> color;
    bool operator==(const CalendarCollection&) const = default;
};

// An address book that discovery found.
struct AddressBook {
    Url url;
    std::optional<std::string> name;
    bool operator==(const AddressBook&) const = default;
};

// The calendars of a listing that can hold events (no component set, or one naming VEVENT), in
// listing order. Entries whose href does not resolve, or resolves to another host, are left out.
std::vector<CalendarCollection> calendar_collections(Listing listing);
// The address books of a listing, in listing order, left out as above.
std::vector<AddressBook> address_books(Listing listing);

// What an upload or deletion writes: it decides the name of a new resource, the content type, the
// Schedule-Reply header and the word of the error texts.
enum class ResourceKind {
    Contact,       // "vcf", text/vcard
    Event,         // "ics", text/calendar
    AnsweredEvent, // as Event, with "Schedule-Reply: F": the server sends no scheduling reply of its own
};

// Where an upload now lives (canonical, as list_resources gives hrefs) and its new entity tag. A
// tag is absent when the server sent none or none usable: the server then keeps other bytes than
// were sent, so read_back gives its own.
struct UploadResult {
    std::string href;
    std::optional<std::string> etag;
    bool operator==(const UploadResult&) const = default;
};

// The file-name stem of a new resource: the UID's ASCII letters, digits, "-", "." and "_", at most
// MAX_NAME_STEM of them; "contact" when none are left.
inline constexpr std::size_t MAX_NAME_STEM = 100;
std::string safe_name(std::string_view uid);

// Where put files a new resource of `kind` named from `uid` in `collection`; SyncError::Invalid when
// that name does not resolve.
Result<Url> new_resource_url(const Url& collection, std::string_view uid, ResourceKind kind);

// The HTTP status of a refusal of put or remove (412 for a failed precondition); none for any other
// error.
std::optional<std::uint16_t> refused_status(const error::SyncError& e);

// The start of a server's reply quoted in an upload's error.
inline constexpr std::size_t REPLY_EXCERPT_CHARS = 200;

class DavClient {
public:
    // Builds the HTTPS client; SyncError::Config with its description when it cannot be built.
    static Result<DavClient> create(DavLogin login);

    DavClient(DavClient&&) noexcept;
    DavClient& operator=(DavClient&&) noexcept;
    ~DavClient();
    DavClient(const DavClient&) = delete;
    DavClient& operator=(const DavClient&) = delete;

    // One exchange. `method` must be an HTTP token and every header a valid name and value
    // (SyncError::Invalid otherwise). Every reply that is neither a redirect nor 401/403 comes back,
    // whatever its status.
    asio::awaitable<Result<DavReply>> send(std::string method, Url url, Headers headers,
                                           std::optional<std::string> body) const;

    // PROPFIND or REPORT with `depth` and an XML body; the URL that answered and the responses of its
    // 207 reply, hrefs as the server wrote them (resolve them against that URL). Any other status is
    // SyncError::Protocol "the server answered {} to {}".
    asio::awaitable<Result<std::pair<Url, std::vector<DavResponse>>>>
    xml_request(std::string method, Url url, std::string depth, std::string body) const;

    // The resources of a collection in the server's order, without the collection itself,
    // sub-collections, calendars, address books and 404 answers. Each href is canonical: the path
    // (and query) of the server's href resolved against the URL that answered, escapes untouched;
    // hrefs of another origin are left out.
    asio::awaitable<Result<std::vector<Member>>> list_resources(const Url& collection) const;

    // The resources at `hrefs`, fetched MULTIGET_BATCH at a time with a report body made of `open`,
    // the escaped hrefs and `close`. Only answers to requested hrefs count, matched in canonical
    // form, and each card carries that form; responses without data are left out. The first failing
    // batch is the result.
    asio::awaitable<Result<std::vector<RemoteCard>>> multiget(const Url& collection,
                                                              const std::vector<std::string>& hrefs,
                                                              std::string_view open,
                                                              std::string_view close) const;

    // Discovery: the principal named at "/.well-known/{word}" on `start`'s host, its home set for
    // the service, and that home set's listing (Depth 1), with no fallback and nothing retried. A
    // principal or home set on another host fails as a redirect there would, before anything is sent
    // to it. The arguments are borrowed until the result is ready.
    asio::awaitable<Result<Listing>> home_collections(const Url& start, std::string_view word,
                                                      std::string_view label, HomeSelector home) const;
    asio::awaitable<Result<Listing>> home_collections(const Url& start,
                                                      const DiscoveryService& service) const;

    // Writes one vCard or iCalendar object into `collection`: at `href` when given (replacing it under
    // If-Match with `etag`, unconditionally without a usable tag), else as a new resource named from
    // `uid` under If-None-Match "*". An href on another origin than the collection is SyncError::Invalid
    // and nothing is sent; a reply outside 2xx is SyncError::Refused, a failed precondition included.
    asio::awaitable<Result<UploadResult>> put(const Url& collection, std::optional<std::string> href,
                                              std::string uid, std::optional<std::string> etag,
                                              const std::string& body, ResourceKind kind) const;
    asio::awaitable<Result<UploadResult>> put_card(const Url& collection, std::optional<std::string> href,
                                                   std::string uid, std::optional<std::string> etag,
                                                   const std::string& body) const;
    asio::awaitable<Result<UploadResult>> put_event(const Url& collection, std::optional<std::string> href,
                                                    std::string uid, std::optional<std::string> etag,
                                                    const std::string& body) const;
    asio::awaitable<Result<UploadResult>> put_answered_event(const Url& collection,
                                                             std::optional<std::string> href, std::string uid,
                                                             std::optional<std::string> etag,
                                                             const std::string& body) const;

    // Removes the resource at `href` (If-Match with a usable `etag`); one already gone (404) counts as
    // removed. Other origins and refusals as for put.
    asio::awaitable<Result<void>> remove(const Url& collection, std::string href,
                                         std::optional<std::string> etag, ResourceKind kind) const;
    asio::awaitable<Result<void>> delete_card(const Url& collection, std::string href,
                                              std::optional<std::string> etag) const;
    asio::awaitable<Result<void>> delete_event(const Url& collection, std::string href,
                                               std::optional<std::string> etag) const;
    asio::awaitable<Result<void>> delete_answered_event(const Url& collection, std::string href,
                                                        std::optional<std::string> etag) const;

    // The server's own text and tag of the resource at `href` (one multiget of the kind's report),
    // for an upload answered without a usable tag; none when the server gives no data for it.
    asio::awaitable<Result<std::optional<RemoteCard>>> read_back(const Url& collection, std::string href,
                                                                 ResourceKind kind) const;

    // The client's HTTPS client and login; known to the implementation only.
    struct State;

private:
    explicit DavClient(std::unique_ptr<State> state);
    friend struct detail::Testing;
    std::unique_ptr<State> state_;
};

// The canonical form of `href` resolved against `base`: its path and query, or none when it does not
// resolve or names another origin.
std::optional<std::string> canonical_href(const Url& base, std::string_view href);

} // namespace mail_sync::dav

template <>
struct fmt::formatter<mail_sync::dav::DavLogin> : fmt::formatter<std::string_view> {
    auto format(const mail_sync::dav::DavLogin& login, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(mail_sync::dav::debug_string(login), ctx);
    }
};
