// Form encoding and decoding; see form.hpp.
#include "detail/form.hpp"

namespace mail_auth::detail::form {
namespace {

// Turns name-value lists into form text and back. The two encoders share one escape routine: the
// list version escapes names and values separately, so the "&" and "=" it adds are the only bare
// ones. Parsing works the other way round, cutting at the separators first and decoding each part
// afterwards, so an escaped "%26" inside a value never splits a field.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_unreserved(c)) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            // The unsigned cast keeps bytes above 0x7F from giving a negative index: 0xE9 gives
            // HEX[14] and HEX[9], so "%E9".
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(HEX[b >> 4]);
            out.push_back(HEX[b & 0xF]);
        }
    }
    return out;
}

std::string encode(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Each field adds at least its "=", so an empty output can only mean the first field.
        if (!out.empty()) out.push_back('&');
        out += encode(name);
        out.push_back('=');
        out += encode(value);
    }
    return out;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, "A". A cut-off "%4" fails the length test and is copied
            // literally.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Fields parse(std::string_view query) {
    Fields out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        // Advancing before the empty-piece check keeps "&&" from looping forever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        // Only the first "=" splits: "a=b=c" gives "a" and "b=c".
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(decode(piece), std::string());
        else
            out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    return out;
}

} // namespace mail_auth::detail::form
