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

// Identifiers made together, as for the rows of one batch: each is new_id's form and all its bytes
// come from the random source, but the first SHARED_BYTES are drawn once for the run. The rows then
// sit side by side in an index of ids, on a page or two, instead of each on a page of its own.
class Run {
public:
    static constexpr std::size_t SHARED_BYTES = 8;

    static Result<Run> start();
    Result<std::string> next();

private:
    explicit Run(const std::array<std::uint8_t, ID_BYTES>& first) : bytes_(first) {}
    std::array<std::uint8_t, ID_BYTES> bytes_;
};

} // namespace mail_store::ids
