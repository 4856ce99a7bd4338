// RFC 3986 parsing, reference resolution (section 5.2) and serialization of the DAV client's URLs.
// Uses only the standard library and mail_core's ASCII helpers.
#include "mail_sync/dav_url.hpp"

#include <charconv>

#include "mail_core/text.hpp"

namespace mail_sync::dav {

struct Url::Parts {
    std::optional<std::string> scheme;
    bool has_authority = false;
    std::optional<std::string> userinfo;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

namespace {

constexpr std::string_view RELATIVE_WITHOUT_BASE = "relative URL without a base";
constexpr std::string_view INVALID_PORT = "invalid port number";
constexpr std::string_view EMPTY_HOST = "empty host";
constexpr std::string_view INVALID_IPV6 = "invalid IPv6 address";
constexpr std::string_view INVALID_DOMAIN_CHARACTER = "invalid domain character";

// Range tests hold for every char value, while std::isalpha is undefined for negative ones, which
// UTF-8 bytes are wherever char is signed.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that may not stand in a URL as they are; they are percent-encoded, never refused, since
// servers do write raw UTF-8 and spaces into hrefs.
bool needs_escape(unsigned char c) {
    // "%" is not in the set, so escapes that are already there pass through and escaping a text
    // twice changes nothing more.
    if (c <= 0x20 || c >= 0x7F) return true;
    return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string escaped(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        // The unsigned value is needed for the shift and the table index; a negative char would
        // index outside HEX. The bytes C3 A9 of "é" become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// A registered name or IP literal: unreserved, sub-delims, escapes (left as they are) and, for an
// IPv6 literal in brackets, hex digits, colons and dots.
std::expected<std::string, std::string> parse_host(std::string_view host) {
    if (host.starts_with('[')) {
        // The size test refuses "[]", and also a lone "[".
        if (host.size() < 3 || !host.ends_with(']')) return std::unexpected(std::string(INVALID_IPV6));
        for (const char c : host.substr(1, host.size() - 2))
            if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return std::unexpected(std::string(INVALID_IPV6));
        // The brackets stay part of the host, so the constructor can write it back as it is and a
        // port can follow it.
        return mail_core::text::ascii_lower(host);
    }
    // An empty host passes through as empty; whether it is allowed depends on the scheme, which
    // web_without_host judges later.
    std::string out;
    out.reserve(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        const bool plain = is_alpha(c) || is_digit(c) ||
                           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
        // A "%" counts only with two hex digits after it, both inside the host. Otherwise it falls
        // through to the refusal below, since it is not among the plain characters.
        if (c == '%' && i + 2 < host.size() && is_hex(host[i + 1]) && is_hex(host[i + 2])) {
            out.append(host.substr(i, 3)); // an escape keeps its own letter case
            i += 2;
            continue;
        }
        if (!plain) return std::unexpected(std::string(INVALID_DOMAIN_CHARACTER));
        // Lower case lets same_origin compare hosts as plain strings.
        out += mail_core::text::ascii_lower(c);
    }
    return out;
}

// Takes "userinfo@host:port" without the leading "//" and without the path. After an error `parts`
// may be half filled, and the caller discards it.
std::expected<void, std::string> parse_authority(std::string_view authority, Url::Parts& parts) {
    // Unlike in a path, raw spaces and non-ASCII bytes are refused here rather than encoded. The
    // quote is let through for the userinfo, where it becomes "%22"; in a host parse_host still
    // refuses it.
    for (const char c : authority)
        if (needs_escape(static_cast<unsigned char>(c)) && c != '"')
            return std::unexpected(std::string(INVALID_DOMAIN_CHARACTER));
    parts.has_authority = true;
    // The last "@" separates, so "a@b@h" has the userinfo "a@b" and the host "h".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        parts.userinfo = escaped(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    // The port follows the last colon that is not inside an IPv6 literal.
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    std::string_view host = authority;
    // In "[::1]:8080" the last colon is at 5, after the bracket at 4, and starts a port. In
    // "[::1]" it is at 2 and belongs to the address.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        const auto digits = authority.substr(colon + 1);
        // "h:" is accepted as having no port, and is written back without the colon.
        if (!digits.empty()) {
            // The type sets the limit: 65535 fits, 65536 makes from_chars report an error, and
            // "80x" leaves ptr short of the end.
            std::uint16_t port = 0;
            const auto* end = digits.data() + digits.size();
            const auto [ptr, ec] = std::from_chars(digits.data(), end, port);
            if (ec != std::errc{} || ptr != end || !is_digit(digits.front()))
                return std::unexpected(std::string(INVALID_PORT));
            parts.port = port;
        }
    }
    auto parsed = parse_host(host);
    if (!parsed) return std::unexpected(parsed.error());
    parts.host = std::move(*parsed);
    return {};
}

// Splits a reference without resolving it. The fragment is cut first because it may contain "?":
// "a#b?c" has no query. The query is cut before the authority is sought, so that a "/" inside it,
// as in "//h?x/y", is not taken for the start of the path.
std::expected<Url::Parts, std::string> parse_reference(std::string_view text) {
    Url::Parts parts;
    // A scheme: a letter, then letters, digits, "+", "-", ".", up to the first colon.
    if (!text.empty() && is_alpha(text.front())) {
        std::size_t i = 1;
        while (i < text.size() &&
               (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
            ++i;
        // The scan must have stopped at a colon: "a/b:c" stops at "/" and has no scheme, while
        // "ab:c" has the scheme "ab".
        if (i < text.size() && text[i] == ':') {
            parts.scheme = mail_core::text::ascii_lower(text.substr(0, i));
            text.remove_prefix(i + 1);
        }
    }
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = escaped(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (const auto q = text.find('?'); q != std::string_view::npos) {
        parts.query = escaped(text.substr(q + 1));
        text = text.substr(0, q);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        if (auto ok = parse_authority(text.substr(0, slash), parts); !ok) return std::unexpected(ok.error());
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    }
    // Dot segments stay in, because join must merge a relative path with the base before they can
    // be resolved.
    parts.path = escaped(text);
    return parts;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
    // Moves segments from `in` to `out`, where ".." takes the last one back. For "/a/b/../c",
    // `out` grows to "/a/b", falls back to "/a" when "/../c" is met, and ends as "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Only "/." is dropped; the second slash stays to begin the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // With nothing left to take back `out` is simply emptied, so "/../x" gives "/x" and
            // never climbs above the root.
            const auto last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts behind a leading slash; otherwise it would find that slash at 0,
            // move nothing and loop forever.
            const auto next = in.find('/', in.starts_with('/') ? 1 : 0);
            out.append(in.substr(0, next));
            in = next == std::string_view::npos ? std::string_view{} : in.substr(next);
        }
    }
    return out;
}

// An authority without a host is no address for the web schemes (a URL without any authority, such
// as "http:g", is still a URL).
bool web_without_host(std::string_view scheme, const Url::Parts& parts) {
    return (scheme == "https" || scheme == "http") && parts.has_authority && parts.host.empty();
}

} // namespace

// `parts.scheme` must be set, since it is dereferenced unchecked; parse and join see to that.
// text_ is composed here once from the fields, so code that changed a field later would have to
// rebuild it.
Url::Url(Parts parts)
    : scheme_(std::move(*parts.scheme)), userinfo_(std::move(parts.userinfo)),
      host_(parts.has_authority ? std::optional<std::string>(std::move(parts.host)) : std::nullopt),
      port_(parts.port), path_(std::move(parts.path)), query_(std::move(parts.query)),
      fragment_(std::move(parts.fragment)) {
    // Without an authority a path may not begin with "//", or it would read back as one.
    if (!host_ && path_.starts_with("//")) path_.insert(0, "/.");
    text_ = scheme_ + ':';
    if (host_) {
        text_ += "//";
        if (userinfo_) text_ += *userinfo_ + '@';
        text_ += *host_;
        if (port_) text_ += ':' + std::to_string(*port_);
    }
    text_ += path_;
    if (query_) text_ += '?' + *query_;
    if (fragment_) text_ += '#' + *fragment_;
}

std::expected<Url, std::string> Url::parse(std::string_view text) {
    auto parts = parse_reference(text);
    if (!parts) return std::unexpected(parts.error());
    if (!parts->scheme) return std::unexpected(std::string(RELATIVE_WITHOUT_BASE));
    if (web_without_host(*parts->scheme, *parts)) return std::unexpected(std::string(EMPTY_HOST));
    parts->path = remove_dot_segments(parts->path);
    return Url(std::move(*parts));
}

// The first part that the reference has itself, in the order scheme, authority, path, query,
// decides; what comes before it is taken from this URL. Whether the base path ends in "/" matters:
// "a.vcf" gives "/dav/c/a.vcf" against "/dav/c/" but "/dav/a.vcf" against "/dav/c".
std::expected<Url, std::string> Url::join(std::string_view reference) const {
    auto r = parse_reference(reference);
    if (!r) return std::unexpected(r.error());
    if (r->scheme) {
        if (web_without_host(*r->scheme, *r)) return std::unexpected(std::string(EMPTY_HOST));
        r->path = remove_dot_segments(r->path);
        return Url(std::move(*r));
    }
    Parts t;
    t.scheme = scheme_;
    // The base's fragment is never inherited, whichever branch follows.
    t.fragment = std::move(r->fragment);
    if (r->has_authority) {
        // The reference has no scheme here, so the base's scheme decides whether an empty host is
        // allowed.
        if (web_without_host(scheme_, *r)) return std::unexpected(std::string(EMPTY_HOST));
        t.has_authority = true;
        t.userinfo = std::move(r->userinfo);
        t.host = std::move(r->host);
        t.port = r->port;
        t.path = remove_dot_segments(r->path);
        t.query = std::move(r->query);
        return Url(std::move(t));
    }
    // "" and "#f" keep the base's path and query; "?x" keeps the path and replaces the query. Even
    // an empty "?" replaces it.
    if (r->path.empty()) {
        t.path = path_;
        t.query = r->query ? std::move(r->query) : query_;
    } else if (r->path.starts_with('/')) {
        t.path = remove_dot_segments(r->path);
        t.query = std::move(r->query);
    } else {
        // Merge (section 5.2.3): the base path up to its last "/", or "/" under an empty path.
        std::string merged;
        if (host_ && path_.empty())
            merged = '/' + r->path;
        else
            merged = path_.substr(0, path_.rfind('/') + 1) + r->path; // npos + 1 is 0
        // Merging comes first so that ".." climbs from the base's directory: "../d" against
        // "/a/b/c" merges to "/a/b/../d" and ends as "/a/d".
        t.path = remove_dot_segments(merged);
        t.query = std::move(r->query);
    }
    t.has_authority = host_.has_value();
    // The userinfo is inherited only together with the base's host; a reference with its own
    // authority brings its own or none.
    t.userinfo = userinfo_;
    t.host = host_.value_or("");
    t.port = port_;
    return Url(std::move(t));
}

// Every scheme other than "http" falls back to 443.
std::uint16_t Url::port_or_default() const {
    if (port_) return *port_;
    return scheme_ == "http" ? 80 : 443;
}

std::string Url::path_and_query() const {
    std::string out = path_.empty() ? std::string("/") : path_;
    if (query_) out += '?' + *query_;
    return out;
}

// The absolute form without userinfo and fragment.
std::string Url::request_target() const {
    std::string out = scheme_ + ':';
    if (host_) {
        out += "//" + *host_;
        if (port_) out += ':' + std::to_string(*port_);
    }
    out += path_;
    if (query_) out += '?' + *query_;
    return out;
}

bool Url::same_origin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_or_default() == other.port_or_default();
}

std::ostream& operator<<(std::ostream& out, const Url& url) {
    return out << url.text();
}

} // namespace mail_sync::dav
