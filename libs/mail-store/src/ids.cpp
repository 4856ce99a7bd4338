// Row identifiers from getrandom(2), the kernel's cryptographic random source.
#include "mail_store/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace mail_store::ids {

// Makes ids by filling ID_BYTES bytes from the random source and writing each as two lower-case
// hex digits, high half first, so 0x0a becomes "0a". new_id draws every byte afresh. Run::start
// draws the first SHARED_BYTES once and next() redraws only the rest, so the ids of one run share
// a prefix.
std::string from_bytes(const std::array<std::uint8_t, ID_BYTES>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * ID_BYTES);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

namespace {

// Fills `out` from the random source.
Result<void> fill(std::uint8_t* out, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        // getrandom may deliver fewer bytes than asked, so the loop continues after those already
        // filled; a call interrupted by a signal is repeated.
        const ssize_t n = getrandom(out + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error::Random{std::error_code(errno, std::system_category()).message()});
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

Result<std::string> new_id() {
    std::array<std::uint8_t, ID_BYTES> bytes{};
    if (auto r = fill(bytes.data(), bytes.size()); !r) return std::unexpected(r.error());
    return from_bytes(bytes);
}

Result<Run> Run::start() {
    std::array<std::uint8_t, ID_BYTES> bytes{};
    if (auto r = fill(bytes.data(), Run::SHARED_BYTES); !r) return std::unexpected(r.error());
    return Run(bytes);
}

Result<std::string> Run::next() {
    if (auto r = fill(bytes_.data() + SHARED_BYTES, ID_BYTES - SHARED_BYTES); !r)
        return std::unexpected(r.error());
    return from_bytes(bytes_);
}

} // namespace mail_store::ids
