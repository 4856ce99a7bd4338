// Uploads and deletions of single resources (vCards and iCalendar objects) under the preconditions
// of WebDAV: If-None-Match "*" for a new resource, If-Match with the last seen entity tag for an
// existing one; the file name of a new resource made from its UID; and the read-back of a resource
// whose upload came back without a usable tag. Each operation is one DavClient::send (or multiget).
#include "mail_core/text.hpp"
#include "mail_sync/dav.hpp"

namespace mail_sync::dav {

using error::SyncError;

namespace {

constexpr std::string_view SAVE_REFUSED = "the server didn't save the";
constexpr std::string_view DELETE_REFUSED = "the server didn't delete the";

struct KindTraits {
    std::string_view extension;
    std::string_view content_type;
    bool schedule_reply; // "Schedule-Reply: F"
    std::string_view word;
};

KindTraits traits(ResourceKind kind) {
    switch (kind) {
    case ResourceKind::Contact:
        return {"vcf", "text/vcard; charset=utf-8", false, "contact"};
    case ResourceKind::AnsweredEvent:
        return {"ics", "text/calendar; charset=utf-8", true, "event"};
    case ResourceKind::Event:
        break;
    }
    return {"ics", "text/calendar; charset=utf-8", false, "event"};
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// A new resource goes inside the collection even when its URL lacks the final "/": the name is then
// placed after the collection's last segment rather than in place of it, which would put it into the
// parent collection.
Result<Url> new_resource_url(const Url& collection, std::string_view uid, const KindTraits& t) {
    const auto name = fmt::format("{}.{}", safe_name(uid), t.extension);
    const auto& path = collection.path();
    const auto last = std::string_view(path).substr(path.rfind('/') + 1);
    // "./" keeps a segment holding ":" from reading as a scheme.
    auto url = last.empty() ? collection.join(name) : collection.join(fmt::format("./{}/{}", last, name));
    if (!url) return std::unexpected(SyncError::Invalid{std::move(url.error())});
    return std::move(*url);
}

// The resource's URL from the caller's href; SyncError::Invalid when it does not resolve or leaves
// the collection's origin, where the login may not go.
Result<Url> resource_url(const Url& collection, std::string_view href) {
    auto url = collection.join(href);
    if (!url) return std::unexpected(SyncError::Invalid{std::move(url.error())});
    if (!url->same_origin(collection))
        return std::unexpected(SyncError::Invalid{
            fmt::format("{} isn't on the server of the collection {}", url->text(), collection.text())});
    return std::move(*url);
}

// An entity tag is only sent back when it can stand as a header value; an empty one is no tag. Either
// way the request then carries no precondition.
std::optional<std::string_view> usable_tag(const std::optional<std::string>& etag) {
    if (!etag || etag->empty() || !is_header_value(*etag)) return std::nullopt;
    return std::string_view(*etag);
}

// The start of a reply body as the user may see it: whole characters, no control characters.
std::string excerpt(std::string_view body) {
    return mail_core::text::remove_controls(mail_core::text::take_chars(body, REPLY_EXCERPT_CHARS));
}

} // namespace

Result<Url> new_resource_url(const Url& collection, std::string_view uid, ResourceKind kind) {
    return new_resource_url(collection, uid, traits(kind));
}

std::optional<std::uint16_t> refused_status(const SyncError& e) {
    const auto* refused = e.get_if<SyncError::Refused>();
    if (refused == nullptr) return std::nullopt;
    // The texts of put and remove, written below: "the server didn't save the {} ({status} ...".
    const std::string_view text = refused->text;
    if (!text.starts_with(SAVE_REFUSED) && !text.starts_with(DELETE_REFUSED)) return std::nullopt;
    const auto open = text.find(" (");
    if (open == std::string_view::npos || text.size() < open + 5) return std::nullopt;
    std::uint16_t status = 0;
    for (const char c : text.substr(open + 2, 3)) {
        if (c < '0' || c > '9') return std::nullopt;
        status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
    }
    return status;
}

std::string safe_name(std::string_view uid) {
    std::string stem;
    for (const char c : uid) {
        if (stem.size() == MAX_NAME_STEM) break;
        if (is_name_char(c)) stem += c;
    }
    return stem.empty() ? std::string("contact") : stem;
}

asio::awaitable<Result<UploadResult>> DavClient::put(const Url& collection, std::optional<std::string> href,
                                                     std::string uid, std::optional<std::string> etag,
                                                     const std::string& body, ResourceKind kind) const {
    const auto t = traits(kind);
    auto target = href ? resource_url(collection, *href) : new_resource_url(collection, uid, t);
    if (!target) co_return std::unexpected(target.error());

    Headers headers{{"Content-Type", std::string(t.content_type)}};
    if (t.schedule_reply) headers.emplace_back("Schedule-Reply", "F");
    if (!href)
        headers.emplace_back("If-None-Match", "*");
    else if (const auto tag = usable_tag(etag))
        headers.emplace_back("If-Match", std::string(*tag));
    // Taken before sending: where a redirect leads does not change where the resource is filed.
    auto stored = target->path_and_query();

    auto sending = send("PUT", std::move(*target), std::move(headers), body);
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::unexpected(reply.error());
    if (reply->status < 200 || reply->status > 299)
        co_return std::unexpected(SyncError::Refused{fmt::format(
            "{} {} ({}): {}", SAVE_REFUSED, t.word, status_text(reply->status), excerpt(reply->body))});
    std::optional<std::string> new_tag;
    if (const auto tag = header(reply->headers, "etag"); tag && !tag->empty() && is_header_value(*tag))
        new_tag = std::string(*tag);
    co_return UploadResult{std::move(stored), std::move(new_tag)};
}

asio::awaitable<Result<UploadResult>> DavClient::put_card(const Url& collection,
                                                          std::optional<std::string> href, std::string uid,
                                                          std::optional<std::string> etag,
                                                          const std::string& body) const {
    return put(collection, std::move(href), std::move(uid), std::move(etag), body, ResourceKind::Contact);
}

asio::awaitable<Result<UploadResult>> DavClient::put_event(const Url& collection,
                                                           std::optional<std::string> href, std::string uid,
                                                           std::optional<std::string> etag,
                                                           const std::string& body) const {
    return put(collection, std::move(href), std::move(uid), std::move(etag), body, ResourceKind::Event);
}

asio::awaitable<Result<UploadResult>>
DavClient::put_answered_event(const Url& collection, std::optional<std::string> href, std::string uid,
                              std::optional<std::string> etag, const std::string& body) const {
    return put(collection, std::move(href), std::move(uid), std::move(etag), body,
               ResourceKind::AnsweredEvent);
}

asio::awaitable<Result<void>> DavClient::remove(const Url& collection, std::string href,
                                                std::optional<std::string> etag, ResourceKind kind) const {
    const auto t = traits(kind);
    auto target = resource_url(collection, href);
    if (!target) co_return std::unexpected(target.error());
    Headers headers;
    if (const auto tag = usable_tag(etag)) headers.emplace_back("If-Match", std::string(*tag));
    if (t.schedule_reply) headers.emplace_back("Schedule-Reply", "F");

    auto sending = send("DELETE", std::move(*target), std::move(headers), std::nullopt);
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::unexpected(reply.error());
    // A resource that is already gone is as good as deleted.
    if ((reply->status >= 200 && reply->status <= 299) || reply->status == 404) co_return Result<void>{};
    co_return std::unexpected(
        SyncError::Refused{fmt::format("{} {} ({})", DELETE_REFUSED, t.word, status_text(reply->status))});
}

asio::awaitable<Result<void>> DavClient::delete_card(const Url& collection, std::string href,
                                                     std::optional<std::string> etag) const {
    return remove(collection, std::move(href), std::move(etag), ResourceKind::Contact);
}

asio::awaitable<Result<void>> DavClient::delete_event(const Url& collection, std::string href,
                                                      std::optional<std::string> etag) const {
    return remove(collection, std::move(href), std::move(etag), ResourceKind::Event);
}

asio::awaitable<Result<void>> DavClient::delete_answered_event(const Url& collection, std::string href,
                                                               std::optional<std::string> etag) const {
    return remove(collection, std::move(href), std::move(etag), ResourceKind::AnsweredEvent);
}

asio::awaitable<Result<std::optional<RemoteCard>>>
DavClient::read_back(const Url& collection, std::string href, ResourceKind kind) const {
    const bool card = kind == ResourceKind::Contact;
    const std::vector<std::string> hrefs{std::move(href)};
    auto fetching = multiget(collection, hrefs, card ? ADDRESSBOOK_MULTIGET_OPEN : CALENDAR_MULTIGET_OPEN,
                             card ? ADDRESSBOOK_MULTIGET_CLOSE : CALENDAR_MULTIGET_CLOSE);
    auto cards = co_await std::move(fetching);
    if (!cards) co_return std::unexpected(cards.error());
    if (cards->empty()) co_return std::optional<RemoteCard>{};
    co_return std::optional<RemoteCard>(std::move(cards->front()));
}

} // namespace mail_sync::dav
