// Strict Base64 (standard alphabet, padded). Used for picture data in data: URLs and signatures,
// where a lenient decoder would let two different texts stand for the same bytes.
#include "mail_core/base64.hpp"

#include <array>
#include <cstdint>

namespace mail_core::base64 {
namespace {

// Converts bytes to Base64 text and back. ALPHABET drives encoding, and the reverse TABLE derived
// from it at compile time drives decoding, so the two directions can't drift apart. decode accepts
// just the text that encode would produce for the same bytes, and gives an absent result for
// anything else.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its 6-bit value, or to -1 for a byte outside the alphabet. "=" is outside it too,
// which decode depends on.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < ALPHABET.size(); ++i)
        t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto TABLE = make_table();

} // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(ALPHABET[(n >> 18) & 63]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(ALPHABET[(n >> 6) & 63]);
        out.push_back(ALPHABET[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over gives two characters and "==", two bytes give three characters and "=".
    // The single byte "M" becomes "TQ==".
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(ALPHABET[(n >> 18) & 63]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(rest == 2 ? ALPHABET[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        // Padding counts in the last group only. Anywhere else "=" reaches the table lookup, finds
        // -1 and makes the text invalid.
        if (last) {
            if (text[i + 3] == '=') ++pad;
            if (pad == 1 && text[i + 2] == '=') ++pad;
        }
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::int8_t v = 0;
            if (k < 4 - pad) {
                v = TABLE[static_cast<unsigned char>(c)];
                if (v < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // Bits that the padding leaves unused must be zero. "TQ==" passes, while "TR==" leaves
        // 0x1000 in the low 16 bits and is refused, although both would give the byte "M".
        if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
        if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

} // namespace mail_core::base64
