// Shared text helpers (white space, controls, ASCII case, scalar counting). Decoding goes through
// utf8::decode_at so every helper agrees on where a character ends.
#include "mail_core/text.hpp"

#include "mail_core/utf8.hpp"

namespace mail_core::text {

// Classifies, trims, filters, compares and cuts UTF-8 text held in byte views. The trimming,
// filtering and counting functions step through the text by the decoded length, so they do not
// split a character, and they treat ill-formed bytes as ordinary content to keep. The trimming and
// cutting functions return views into the caller's bytes, which must outlive the result.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto d = utf8::decode_at(s, i);
        if (!d.valid || !is_white_space(d.scalar)) break;
        i += d.length;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    // Walk forward, remembering where the last non-white character ended: a backward walk would have
    // to re-find character boundaries in possibly ill-formed text.
    std::size_t end = 0;
    // For "a b " the end moves to 1 after "a" and to 3 after "b", and the last space leaves it
    // there; text of white space alone gives an empty view.
    for (std::size_t i = 0; i < s.size();) {
        const auto d = utf8::decode_at(s, i);
        i += d.length;
        if (!d.valid || !is_white_space(d.scalar)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

// Tabs and line breaks count as controls and go too, so text that must keep its lines has to be
// split first.
std::string remove_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto d = utf8::decode_at(s, i);
        if (!d.valid || !is_control(d.scalar)) out.append(s.substr(i, d.length));
        i += d.length;
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_upper(c);
    return out;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool iends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool icontains(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    // Adding on the left avoids the unsigned wrap that a subtraction would cause when the needle
    // is longer than the haystack.
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (iequals(haystack.substr(i, needle.size()), needle)) return true;
    return false;
}

// Each ill-formed stretch that decode_at reports counts as one character.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += utf8::decode_at(s, i).length;
    return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) i += utf8::decode_at(s, i).length;
    return s.substr(0, i);
}

// Stops before a character that would cross the limit: "a€" with 3 bytes allowed gives "a", since
// "€" alone needs 3.
std::string_view take_bytes(std::string_view s, std::size_t max_bytes) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto len = utf8::decode_at(s, i).length;
        if (i + len > max_bytes) break;
        i += len;
    }
    return s.substr(0, i);
}

} // namespace mail_core::text
