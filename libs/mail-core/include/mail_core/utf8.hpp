// UTF-8 at the byte level: validation, scalar decoding and encoding, and the lossy decoder that turns
// any bytes into valid UTF-8 text with one U+FFFD per maximal ill-formed subpart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mail_core::utf8 {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';

// One decoded scalar and the number of bytes it took. An ill-formed sequence decodes as REPLACEMENT
// with the length of its maximal subpart (at least 1), so stepping by `length` always advances.
struct Decoded {
    char32_t scalar;
    std::size_t length;
    bool valid;
};

Decoded decode_at(std::string_view bytes, std::size_t pos);
bool is_valid(std::string_view bytes);
// Valid UTF-8 comes back unchanged; every maximal ill-formed subpart becomes one U+FFFD.
std::string decode_lossy(std::string_view bytes);
void append(std::string& out, char32_t scalar);

} // namespace mail_core::utf8
