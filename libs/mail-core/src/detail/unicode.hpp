// Unicode character classes that several modules test, from ICU: "alphanumeric" (the Alphabetic
// property or a number of category Nd, Nl or No), and stepping back one character in UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace mail_core::detail {

bool is_alphanumeric(char32_t c);

// The character that ends just before byte `pos`; U+FFFD when the bytes there are ill-formed.
// `pos` must be greater than 0.
char32_t scalar_before(std::string_view text, std::size_t pos);

} // namespace mail_core::detail
