// Test and fuzz support: a strict reader of the HTML that render_markdown writes, listing every way it
// could carry something active: an element or attribute outside what the renderer writes for
// Markdown, an event handler, a style, a comment or declaration, or a link or picture address whose
// scheme is off the list. Header only, so the fuzz targets can use it without the test framework.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace rendered_html {

inline constexpr std::array<std::string_view, 30> ELEMENTS{
    "p",     "br",    "hr",    "h1",  "h2",   "h3", "h4",     "h5",  "h6",      "blockquote",
    "ul",    "ol",    "li",    "pre", "code", "em", "strong", "del", "a",       "img",
    "table", "thead", "tbody", "tr",  "th",   "td", "input",  "sup", "section", "div"};
inline constexpr std::array<std::string_view, 16> ATTRIBUTES{"href",
                                                             "src",
                                                             "alt",
                                                             "title",
                                                             "class",
                                                             "id",
                                                             "start",
                                                             "align",
                                                             "type",
                                                             "checked",
                                                             "disabled",
                                                             "style",
                                                             "data-footnotes",
                                                             "data-footnote-ref",
                                                             "data-footnote-backref",
                                                             "aria-label"};
inline constexpr std::array<std::string_view, 6> LINK_SCHEMES{"http", "https",  "irc",
                                                              "ircs", "mailto", "xmpp"};
inline constexpr std::array<std::string_view, 2> IMAGE_SCHEMES{"http", "https"};

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The scheme rule as the renderer applies it, read on the attribute as written (entities included).
template <std::size_t N>
bool scheme_ok(std::string_view url, const std::array<std::string_view, N>& allowed) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || url.find_first_of("/?#") < colon) return true;
    return one_of(lower(url.substr(0, colon)), allowed);
}

// Every problem found, as readable lines; empty when the HTML is inert.
inline std::vector<std::string> problems(std::string_view html) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        ++i;
        if (i < html.size() && (html[i] == '!' || html[i] == '?')) {
            out.push_back("comment or declaration at byte " + std::to_string(i));
            continue;
        }
        if (i < html.size() && html[i] == '/') ++i;
        std::size_t j = i;
        while (j < html.size() && std::isalnum(static_cast<unsigned char>(html[j]))) ++j;
        const auto element = lower(html.substr(i, j - i));
        if (!one_of(element, ELEMENTS)) out.push_back("element <" + element + ">");
        // Attributes up to the tag's end: name, then an optional ="value".
        for (;;) {
            while (j < html.size() &&
                   (html[j] == ' ' || html[j] == '\n' || html[j] == '\r' || html[j] == '/'))
                ++j;
            if (j >= html.size() || html[j] == '>') break;
            const auto name_start = j;
            while (j < html.size() && html[j] != '=' && html[j] != ' ' && html[j] != '>' && html[j] != '/')
                ++j;
            const auto name = lower(html.substr(name_start, j - name_start));
            std::string value;
            if (j < html.size() && html[j] == '=') {
                ++j;
                if (j < html.size() && html[j] == '"') {
                    const auto end = html.find('"', j + 1);
                    if (end == std::string_view::npos) {
                        out.push_back("unclosed attribute " + name);
                        return out;
                    }
                    value = std::string(html.substr(j + 1, end - j - 1));
                    j = end + 1;
                } else {
                    out.push_back("unquoted attribute " + name);
                    while (j < html.size() && html[j] != ' ' && html[j] != '>') ++j;
                }
            }
            if (!one_of(name, ATTRIBUTES) || name.starts_with("on")) out.push_back("attribute " + name);
            // Only the renderer's own wrapper carries a style, and never one with a URL in it.
            if (name == "style" && (element != "div" || value.find('(') != std::string::npos))
                out.push_back("style on <" + element + ">");
            if (name == "href" && !scheme_ok(value, LINK_SCHEMES)) out.push_back("href " + value);
            if (name == "src" && !scheme_ok(value, IMAGE_SCHEMES)) out.push_back("src " + value);
        }
        i = j;
    }
    return out;
}

// The text a reader sees: tags removed, the renderer's escapes undone.
inline std::string visible_text(std::string_view html) {
    std::string out;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') in_tag = true;
        if (!in_tag) out += c;
        if (c == '>') in_tag = false;
    }
    std::string decoded;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto rest = std::string_view(out).substr(i);
        auto take = [&](std::string_view entity, char c) {
            if (!rest.starts_with(entity)) return false;
            decoded += c;
            i += entity.size() - 1;
            return true;
        };
        if (take("&lt;", '<') || take("&gt;", '>') || take("&quot;", '"') || take("&amp;", '&')) continue;
        decoded += out[i];
    }
    return decoded;
}

} // namespace rendered_html
