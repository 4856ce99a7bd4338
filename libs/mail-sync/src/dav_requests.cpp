// The WebDAV requests of DavClient whose answer must be a 207 multistatus: xml_request, the member
// listing and the multiget report, with the canonical href form that both hand on, and the standard
// reason phrases for the status texts of their errors. Each request is one DavClient::send.
#include <algorithm>
#include <set>
#include <span>

#include "mail_sync/dav.hpp"

namespace mail_sync::dav {

using error::SyncError;

namespace {

struct Phrase {
    std::uint16_t code;
    std::string_view text;
};

constexpr Phrase PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The result is a view into the argument's characters, which must outlive it. All final slashes
// go: "/dav/c//" becomes "/dav/c", and "/" becomes empty.
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

} // namespace

// The number comes first in both forms, and refused_status relies on that: it reads the three
// digits right after " (" in the texts that put and remove build from this. 412 gives "412
// Precondition Failed"; a code missing from the table, such as 599, gives "599 <unknown status
// code>".
std::string status_text(std::uint16_t status) {
    for (const auto& p : PHRASES)
        if (p.code == status) return fmt::format("{} {}", status, p.text);
    return fmt::format("{} <unknown status code>", status);
}

std::optional<std::string> canonical_href(const Url& base, std::string_view href) {
    auto url = base.join(href);
    if (!url || !url->same_origin(base)) return std::nullopt;
    return url->path_and_query();
}

asio::awaitable<Result<std::pair<Url, std::vector<DavResponse>>>>
DavClient::xml_request(std::string method, Url url, std::string depth, std::string body) const {
    Headers headers{{"Depth", std::move(depth)}, {"content-type", "application/xml; charset=utf-8"}};
    // Every argument named: g++ 12 destroys temporaries of a co_await expression twice.
    auto sending = send(method, std::move(url), std::move(headers), std::move(body));
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::unexpected(reply.error());
    // Even another success such as 200 is a Protocol error here. `method` went to send without a
    // move because this text still needs it.
    if (reply->status != 207)
        co_return std::unexpected(SyncError::Protocol{
            fmt::format("the server answered {} to {}", status_text(reply->status), method)});
    auto responses = parse_multistatus(reply->body);
    if (!responses) co_return std::unexpected(responses.error());
    // The URL of the reply travels with the responses because relative hrefs have to be resolved
    // against the address that answered, which may differ from the one requested.
    co_return std::pair{std::move(reply->url), std::move(*responses)};
}

// Depth "1" asks for the collection and its direct members, so the collection's own entry is
// expected in the answer and has to be filtered out below.
asio::awaitable<Result<std::vector<Member>>> DavClient::list_resources(const Url& collection) const {
    auto request = xml_request("PROPFIND", collection, "1", std::string(MEMBER_LISTING_BODY));
    auto listing = co_await std::move(request);
    if (!listing) co_return std::unexpected(listing.error());
    const auto& [answered, responses] = *listing;
    const auto own = without_trailing_slashes(collection.path());
    std::vector<Member> members;
    for (const auto& r : responses) {
        // Nested collections and entries reported as 404 are no members.
        if (r.is_addressbook || r.is_calendar || r.not_found) continue;
        auto href = canonical_href(answered, r.href);
        // A final "/" marks a collection. The comparison with `own` catches the collection's own
        // entry when the server writes it without the slash: for "/dav/c/", the entry "/dav/c/"
        // fails the second test and "/dav/c" the third.
        if (!href || href->ends_with('/') || without_trailing_slashes(*href) == own) continue;
        members.emplace_back(std::move(*href), r.etag);
    }
    co_return members;
}

// Fetches the hrefs batch by batch, one REPORT each, and gathers the cards in the order of the
// replies, not of `hrefs`. A resource the server sends no data for is simply absent from the
// result. Without hrefs nothing is sent; the first failing batch ends the call and the cards
// already gathered are dropped.
asio::awaitable<Result<std::vector<RemoteCard>>> DavClient::multiget(const Url& collection,
                                                                     const std::vector<std::string>& hrefs,
                                                                     std::string_view open,
                                                                     std::string_view close) const {
    std::vector<RemoteCard> cards;
    for (std::size_t first = 0; first < hrefs.size(); first += MULTIGET_BATCH) {
        // The minimum keeps the last batch inside the vector: if the batch size were 50, 120 hrefs
        // would go out as 50, 50 and 20.
        const auto batch = std::span(hrefs).subspan(first, std::min(MULTIGET_BATCH, hrefs.size() - first));
        std::string body(open);
        std::set<std::string> wanted;
        for (const auto& href : batch) {
            // The server gets the href as the caller spelled it, escaped because a query may hold
            // "&"; the canonical form serves only to recognize the answer.
            body += "<d:href>" + escape_xml(href) + "</d:href>";
            if (auto c = canonical_href(collection, href)) wanted.insert(std::move(*c));
        }
        body += close;
        auto request = xml_request("REPORT", collection, "1", std::move(body));
        auto reply = co_await std::move(request);
        if (!reply) co_return std::unexpected(reply.error());
        auto& [answered, responses] = *reply;
        for (auto& r : responses) {
            // An entry without data, such as one for a resource that is gone, yields no card.
            if (!r.data) continue;
            auto href = canonical_href(answered, r.href);
            // Only resources of this batch are accepted, whatever else the reply lists. The card
            // carries the canonical href, which can differ from the caller's spelling.
            if (!href || !wanted.contains(*href)) continue;
            cards.push_back(RemoteCard{std::move(*href), std::move(r.etag), std::move(*r.data)});
        }
    }
    co_return cards;
}

} // namespace mail_sync::dav
