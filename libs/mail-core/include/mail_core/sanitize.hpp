// Making message HTML safe to display: the allow-list sanitizer, with remote pictures blocked and
// counted on request, and the inlining of a message's own cid: pictures as data: URLs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mail_core/message.hpp"

namespace mail_core::sanitize {

// The HTML elements that survive sanitizing; everything else is dropped (its text may stay).
inline constexpr std::array<std::string_view, 75> ALLOWED_ELEMENTS{
    "a",          "abbr",   "acronym", "area",   "article", "aside",  "b",   "bdi",      "bdo",
    "blockquote", "br",     "caption", "center", "cite",    "code",   "col", "colgroup", "data",
    "dd",         "del",    "details", "dfn",    "div",     "dl",     "dt",  "em",       "figcaption",
    "figure",     "footer", "h1",      "h2",     "h3",      "h4",     "h5",  "h6",       "header",
    "hgroup",     "hr",     "i",       "img",    "ins",     "kbd",    "li",  "map",      "mark",
    "nav",        "ol",     "p",       "pre",    "q",       "rp",     "rt",  "rtc",      "ruby",
    "s",          "samp",   "small",   "span",   "strike",  "strong", "sub", "summary",  "sup",
    "table",      "tbody",  "td",      "th",     "thead",   "time",   "tr",  "tt",       "u",
    "ul",         "var",    "wbr",
};

struct Sanitized {
    std::string html;
    std::uint64_t blocked = 0; // img elements whose remote src was removed
    // Of those, the ones from http:, which allowing remote pictures never shows: the mail frame's
    // policy lets pictures in over https only.
    std::uint64_t blocked_insecure = 0;
    bool operator==(const Sanitized&) const = default;
};

// Parses `html` as a fragment inside a div and keeps only the allowed elements, attributes, URL
// schemes and CSS properties; every link opens in a new browsing context without a referrer. Never
// fails: what cannot be kept is removed.
Sanitized sanitize_html(std::string_view html, bool allow_remote);

// Replaces every src="cid:{id}" of `html` (output of sanitize_html) by the picture's data: URL.
std::string embed_inline_images(std::string_view html, std::span<const message::InlineImage> pictures);

// The attribute filter's rules, public for their tests.
// Whether a URL would be fetched from the network: http: or https:, after leading blanks.
bool is_remote(std::string_view url);
// Whether it would be fetched without encryption: http:, read as is_remote reads it.
bool is_insecure_remote(std::string_view url);
// The colour of a CSS `background` value, when it names one and no picture.
std::optional<std::string> background_colour(std::string_view value);
bool is_colour_token(std::string_view token);

} // namespace mail_core::sanitize
