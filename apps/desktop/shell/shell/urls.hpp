// Which addresses belong to the embedded interface, and handing every other link to the desktop's
// default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik_mail_desktop_lib {

// The custom scheme that serves the embedded interface, and its start page.
inline constexpr std::string_view APP_SCHEME = "tovik";
inline constexpr std::string_view APP_HOST = "app";
inline constexpr std::string_view START_PAGE = "tovik://app/index.html";

struct Url {
    std::string text;
    std::string scheme; // lower case
    std::string host;   // empty when none
};

// Parses an absolute URL; none when it cannot be parsed.
std::optional<Url> parse_url(std::string_view text);
// The interface's own scheme and about: (the mail frames' documents); nothing is served over http, so
// no http or https address is one of the interface's pages.
bool is_app_url(const Url& url);
// True when `uri` is a page of the interface's own origin (the custom scheme and its host).
bool is_own_origin(std::string_view uri);
// The trimmed target when it is an http, https or mailto link without a control character; else none.
std::optional<Url> outside_link(std::string_view target);
// Hands an http, https or mailto link to the desktop's default handler (GIO; never a shell); does
// nothing for any other scheme. The text is trimmed first; one with a control character is refused.
void open_outside(std::string_view target);

} // namespace tovik_mail_desktop_lib
