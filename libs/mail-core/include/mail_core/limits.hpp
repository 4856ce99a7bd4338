// Outgoing message size: the estimate of a message's size once every part is Base64-encoded, and the
// refusal of one that exceeds the server's limit. Integer arithmetic only; nothing wraps.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace mail_core::limits {

// Headers and part structure: everything that is not body or attachment content.
inline constexpr std::uint64_t HEADER_ALLOWANCE = 16'384;

// A message estimated to exceed the server's limit.
struct TooLarge {
    std::uint64_t size = 0;  // the estimate, in bytes
    std::uint64_t limit = 0; // the largest size the server accepts, in bytes
    // "message is about {size} bytes once encoded; the server accepts {limit}"
    std::string message() const;
    bool operator==(const TooLarge&) const = default;
};

// enc(body) + HEADER_ALLOWANCE + enc(each attachment), where enc(n) is the length of n bytes in Base64
// with CRLF between lines of 76 characters. Saturates at the largest unsigned 64-bit value.
std::uint64_t estimate_message_size(std::uint64_t body_size, std::span<const std::uint64_t> attachment_sizes);

// The estimate when it is at most `limit`, else TooLarge with the estimate and the limit.
std::expected<std::uint64_t, TooLarge> check_message_size(std::uint64_t body_size,
                                                          std::span<const std::uint64_t> attachment_sizes,
                                                          std::uint64_t limit);

} // namespace mail_core::limits
