// Unicode character classes over ICU's property tables; decoding goes through utf8::decode_at so a
// step back agrees with the forward walk of every other helper.
#include "detail/unicode.hpp"

#include <unicode/uchar.h>

#include "mail_core/utf8.hpp"

namespace mail_core::detail {

bool is_alphanumeric(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(u);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

char32_t scalar_before(std::string_view text, std::size_t pos) {
    // A scalar is at most four bytes: look for its lead byte among the last four.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto d = utf8::decode_at(text, start);
    if (!d.valid || start + d.length != pos) return utf8::REPLACEMENT;
    return d.scalar;
}

} // namespace mail_core::detail
