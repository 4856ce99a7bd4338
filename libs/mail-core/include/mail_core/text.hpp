// Text helpers every module of the domain library shares: the Unicode White_Space set, trimming,
// control characters, ASCII-only case folding, counting and cutting by Unicode scalar values, and
// saturating arithmetic. Text is UTF-8; ill-formed bytes are never white space or control characters.
#pragma once

#include <concepts>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace mail_core::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);
// U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string remove_controls(std::string_view s);

// Inline: the parsers compare every name and attribute they read.
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}
// True when every byte is 7-bit.
inline bool is_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
bool istarts_with(std::string_view s, std::string_view prefix);
bool iends_with(std::string_view s, std::string_view suffix);
bool icontains(std::string_view haystack, std::string_view needle);

// Number of Unicode scalar values (an ill-formed subpart counts as one).
std::size_t char_count(std::string_view s);
// The longest prefix of at most `n` scalar values; never splits a character.
std::string_view take_chars(std::string_view s, std::size_t n);
// The longest prefix of at most `max_bytes` bytes that does not split a character.
std::string_view take_bytes(std::string_view s, std::size_t max_bytes);

template <std::integral T>
constexpr T sat_add(T a, T b) {
    T r{};
    if (__builtin_add_overflow(a, b, &r))
        return (b > T{0}) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return r;
}

template <std::integral T>
constexpr T sat_sub(T a, T b) {
    T r{};
    if (__builtin_sub_overflow(a, b, &r))
        return (b > T{0}) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return r;
}

template <std::integral T>
constexpr T sat_mul(T a, T b) {
    T r{};
    if (__builtin_mul_overflow(a, b, &r))
        return ((a < T{0}) != (b < T{0})) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return r;
}

} // namespace mail_core::text
