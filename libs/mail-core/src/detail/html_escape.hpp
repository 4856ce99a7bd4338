// HTML escaping shared by the library's HTML writers: the characters that could end a text or an
// attribute value in double quotes, or start markup.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::detail::html {

// Appends `s` with "&", "<", ">" and '"' written as character references.
inline void escape_into(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto j = s.find_first_of("&<>\"", i);
        if (j == std::string_view::npos) {
            out.append(s.substr(i));
            return;
        }
        out.append(s.substr(i, j - i));
        switch (s[j]) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        default:
            out.append("&quot;");
            break;
        }
        i = j + 1;
    }
}

} // namespace mail_core::detail::html
