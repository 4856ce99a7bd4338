// Row identifiers: 16 bytes of the operating system's random source as 32 lowercase hex digits.
// Needs no lock; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mail_store/error.hpp"

namespace mail_store::ids {

inline constexpr std::size_t ID_BYTES = 16;

// A new identifier, or error::Random when the random source fails.
Result<std::string> new_id();

// Two lowercase hex digits per byte, high nibble first.
std::string from_bytes(const std::array<std::uint8_t, ID_BYTES>& bytes);

} // namespace mail_store::ids
