// Message size estimates with saturating arithmetic (text::sat_add, text::sat_mul), and the too-large
// text that the outbox's size failure uses as well.
#include "mail_core/limits.hpp"

#include <fmt/format.h>

#include "mail_core/text.hpp"

namespace mail_core::limits {
namespace {

constexpr std::uint64_t LINE_LENGTH = 76;

std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) {
    return n / d + (n % d != 0 ? 1 : 0);
}

// Base64 of n bytes, CRLF between its lines.
std::uint64_t encoded(std::uint64_t n) {
    const auto chars = text::sat_mul<std::uint64_t>(4, ceil_div(n, 3));
    const auto lines = ceil_div(chars, LINE_LENGTH);
    const auto breaks = lines == 0 ? 0 : lines - 1;
    return text::sat_add(chars, text::sat_mul<std::uint64_t>(2, breaks));
}

} // namespace

std::string TooLarge::message() const {
    return fmt::format("message is about {} bytes once encoded; the server accepts {}", size, limit);
}

std::uint64_t estimate_message_size(std::uint64_t body_size,
                                    std::span<const std::uint64_t> attachment_sizes) {
    auto total = text::sat_add(encoded(body_size), HEADER_ALLOWANCE);
    for (auto size : attachment_sizes) total = text::sat_add(total, encoded(size));
    return total;
}

std::expected<std::uint64_t, TooLarge> check_message_size(std::uint64_t body_size,
                                                          std::span<const std::uint64_t> attachment_sizes,
                                                          std::uint64_t limit) {
    const auto size = estimate_message_size(body_size, attachment_sizes);
    if (size > limit) return std::unexpected(TooLarge{size, limit});
    return size;
}

} // namespace mail_core::limits
