/*
 * Parses addresses with GLib and sorts them by scheme and host. Both is_own_origin and
 * outside_link go through parse_url, so they compare a lower-cased scheme. open_outside launches
 * only what outside_link returns, so the text that was checked is the text handed on.
 */
#include "shell/urls.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

#include <gio/gio.h>

namespace tovik_mail_desktop_lib {

namespace {

struct UriFree {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<Url> parse_url(std::string_view text) {
    // g_uri_parse needs a terminated string, which a string_view does not promise.
    const std::string owned(text);
    GError* raw_error = nullptr;
    std::unique_ptr<GUri, UriFree> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!uri) return std::nullopt;
    Url url{owned, g_uri_get_scheme(uri.get()), {}};
    // The scheme comparisons below are exact, so "HTTPS" has to become "https" first; text keeps
    // the caller's spelling.
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
    if (const char* host = g_uri_get_host(uri.get())) url.host = host;
    return url;
}

bool is_app_url(const Url& url) {
    return url.scheme == APP_SCHEME || url.scheme == "about";
}

bool is_own_origin(std::string_view uri) {
    const auto url = parse_url(uri);
    return url && url->scheme == APP_SCHEME && url->host == APP_HOST;
}

std::optional<Url> outside_link(std::string_view target) {
    const std::string_view trimmed = trim(target);
    // Runs after trim, so a newline at the end is dropped but one in the middle refuses the link.
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as control characters.
    if (std::any_of(trimmed.begin(), trimmed.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    auto url = parse_url(trimmed);
    if (!url || (url->scheme != "http" && url->scheme != "https" && url->scheme != "mailto"))
        return std::nullopt;
    return url;
}

void open_outside(std::string_view target) {
    const auto url = outside_link(target);
    if (!url) return;
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->text.c_str(), nullptr, &raw_error)) {
        std::unique_ptr<GError, ErrorFree> error(raw_error);
        fmt::print(stderr, "couldn't open link: {}\n", error ? error->message : "unknown error");
    }
}

} // namespace tovik_mail_desktop_lib
