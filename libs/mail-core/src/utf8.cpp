// UTF-8 decoding and encoding. The ill-formed cases follow the "maximal subpart" practice: a lead
// byte and the continuation bytes that could still start a valid sequence are replaced together.
#include "mail_core/utf8.hpp"

namespace mail_core::utf8 {

// Decodes, checks and encodes UTF-8, one scalar at a time. decode_at does the checking that
// is_valid and decode_lossy loop over; `pos` must be inside the bytes, and the reported length is
// at least 1, so such loops always advance. append is the encoding side and also writes the
// replacement character for decode_lossy.
Decoded decode_at(std::string_view bytes, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        cp = b0 & 0x0Fu;
        // The narrowed bounds apply to the first continuation byte: E0 and F0 exclude overlong
        // forms, ED excludes surrogates, and F4 excludes values above 10FFFF.
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        return {REPLACEMENT, 1, false};
    }
    std::size_t seen = 0;
    while (seen < needed) {
        const std::size_t at = pos + 1 + seen;
        if (at >= bytes.size()) return {REPLACEMENT, 1 + seen, false};
        const auto b = static_cast<unsigned char>(bytes[at]);
        // The offending byte is not counted, so it is decoded afresh next time: E2 82 41 gives one
        // replacement of length 2, then "A".
        if (b < lower || b > upper) return {REPLACEMENT, 1 + seen, false};
        // Later continuation bytes have the full range again.
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3Fu);
        ++seen;
    }
    return {cp, 1 + needed, true};
}

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        if (d.valid)
            out.append(bytes.substr(i, d.length));
        else
            append(out, REPLACEMENT);
        i += d.length;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    // Surrogates and values above 10FFFF have no UTF-8 form, so they are replaced before the
    // length is chosen.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Six bits go into each continuation byte: 20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace mail_core::utf8
