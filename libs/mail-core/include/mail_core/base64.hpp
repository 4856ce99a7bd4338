// Base64 with the standard alphabet. Decoding is strict: padding is required, nothing but the
// alphabet is accepted (no white space), and the unused bits of the last group must be zero.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mail_core::base64 {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

} // namespace mail_core::base64
