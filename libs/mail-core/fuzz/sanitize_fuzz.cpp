// Fuzzes the sanitizer and the HTML-to-text converter. Whatever the input, the sanitizer's output may
// hold only allowed elements and attributes, links and pictures with allowed schemes and no remote
// picture while remote pictures are blocked; it must be valid UTF-8; nothing may crash or hang.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail_core/html_text.hpp"
#include "mail_core/sanitize.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::array<std::string_view, 26> ATTRIBUTES{
    "lang",    "title",   "style",    "href",    "hreflang", "dir",   "cite",   "align",  "char",
    "charoff", "span",    "datetime", "size",    "width",    "alt",   "height", "src",    "start",
    "summary", "bgcolor", "colspan",  "headers", "rowspan",  "scope", "rel",    "target",
};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
    for (auto v : set)
        if (v == s) return true;
    return false;
}

// The serializer writes tags as <name attr="value" ...> and escapes every "<" and quote elsewhere,
// so a plain scan reads its output exactly.
void check_markup(std::string_view html, bool allow_remote) {
    for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
        std::size_t j = i + 1;
        if (j < html.size() && html[j] == '/') ++j;
        std::size_t k = j;
        while (k < html.size() && html[k] != ' ' && html[k] != '>') ++k;
        check(k < html.size());
        check(one_of(html.substr(j, k - j), mail_core::sanitize::ALLOWED_ELEMENTS));
        while (html[k] == ' ') {
            const auto eq = html.find("=\"", k);
            check(eq != std::string_view::npos);
            const std::string_view name = html.substr(k + 1, eq - k - 1);
            check(one_of(name, ATTRIBUTES));
            const auto close = html.find('"', eq + 2);
            check(close != std::string_view::npos);
            // As a URL parser reads it: blanks in front and tabs and line breaks anywhere do not count.
            std::string value;
            for (char c : html.substr(eq + 2, close - eq - 2)) {
                if (c == '\t' || c == '\n' || c == '\r' ||
                    (value.empty() && static_cast<unsigned char>(c) <= 0x20))
                    continue;
                value.push_back(mail_core::text::ascii_lower(c));
            }
            if (name == "href" || name == "src") {
                check(value.starts_with("http:") || value.starts_with("https:") ||
                      value.starts_with("mailto:") || value.starts_with("tel:") || value.starts_with("cid:"));
            }
            if (name == "src" && !allow_remote) check(!mail_core::sanitize::is_remote(value));
            if (name == "style")
                check(value.find("url(") == std::string::npos && value.find('\\') == std::string::npos);
            k = close + 1;
        }
        check(html[k] == '>');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_core;
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const bool allow_remote = size > 0 && (data[0] & 1) != 0;
    const auto r = sanitize::sanitize_html(html, allow_remote);
    check(utf8::is_valid(r.html));
    check_markup(r.html, allow_remote);
    if (allow_remote) check(r.blocked == 0);
    check(r.blocked_insecure <= r.blocked);
    const std::array<message::InlineImage, 2> pictures{{{"a", "image/png", "x"}, {"b\"", "image/gif", "y"}}};
    check(utf8::is_valid(sanitize::embed_inline_images(r.html, pictures)));
    const auto text = html_text::to_text(html);
    check(utf8::is_valid(text));
    check(text.find("\n\n\n") == std::string::npos);
    return 0;
}
