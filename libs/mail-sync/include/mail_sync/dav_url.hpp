// The parsed URL of the CalDAV/CardDAV client: an absolute URI (RFC 3986) with its scheme and host in
// ASCII lower case, resolution of references against it (RFC 3986 section 5), and the pieces the
// transport and the multistatus layer compare. Percent escapes are never decoded or re-encoded, so a
// path comes back exactly as the server wrote it; only bytes that may not stand in a URL at all (white
// space, controls, non-ASCII) are escaped when a text is parsed. Plain values, safe to share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace mail_sync::dav {

class Url {
public:
    // An absolute URL, or the reason it is not one ("relative URL without a base", "invalid port
    // number", ...).
    static std::expected<Url, std::string> parse(std::string_view text);

    // `reference` resolved against this URL as its base: an absolute URL replaces it, a relative one
    // is merged with it and its dot segments removed; the empty reference gives this URL without its
    // fragment.
    std::expected<Url, std::string> join(std::string_view reference) const;

    // The serialized form.
    const std::string& text() const { return text_; }
    // Lower case.
    const std::string& scheme() const { return scheme_; }
    // Lower case; none when the URL has no authority.
    const std::optional<std::string>& host() const { return host_; }
    // The explicit port, if any.
    std::optional<std::uint16_t> port() const { return port_; }
    // The explicit port, else the scheme's default (80 for http), else 443.
    std::uint16_t port_or_default() const;
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The path, with "?" and the query when there is one; "/" for an empty path.
    std::string path_and_query() const;
    // The URL without user information or fragment: what goes on the wire.
    std::string request_target() const;
    // True when both have the same scheme, host and port (explicit or default).
    bool same_origin(const Url& other) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

    // The pieces of a parsed reference; known to the implementation only.
    struct Parts;

private:
    explicit Url(Parts parts);

    std::string scheme_;
    std::optional<std::string> userinfo_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const Url& url);

} // namespace mail_sync::dav
