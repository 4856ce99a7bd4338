// HTML escaping by character; every byte that is not one of the special characters is copied as it is.
#include "detail/html_escape.hpp"

namespace mail_core::detail {

void append_html_escaped(std::string& out, std::string_view text, Apostrophe apostrophe) {
    out.reserve(out.size() + text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            if (apostrophe == Apostrophe::escape)
                out += "&#39;";
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
}

} // namespace mail_core::detail
