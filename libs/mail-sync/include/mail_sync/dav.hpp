// The CalDAV/CardDAV client: DavClient, one password login over https, and `send`, the one exchange
// every WebDAV request passes through (Basic login on the first request, https on every hop, at most
// five same-host redirects followed by hand with the request unchanged, 401/403 as a refused login,
// the reply body capped at 32 MiB); and on top of it the XML requests whose answer must be a 207
// multistatus (`xml_request`), the member listing of a collection and the multiget report.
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
