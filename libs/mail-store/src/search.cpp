// The FTS5 MATCH string from the user's search text. Calls mail_core's text and UTF-8 helpers and
// ICU's character properties; no database.
#include "mail_store/search.hpp"

#include <unicode/uchar.h>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_store::search {

namespace {

bool letter_or_digit(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

// One word as it goes between the quotes: without controls and double quotes, which are the only
// characters that could end the phrase or disturb the expression. Empty when nothing in it is a
// letter or digit. The word is valid UTF-8 here, so removing a character never joins the bytes
// around it into a new one.
std::string usable_word(std::string_view word) {
    std::string out;
    bool usable = false;
    for (std::size_t i = 0; i < word.size();) {
        const auto d = mail_core::utf8::decode_at(word, i);
        const auto bytes = word.substr(i, d.length);
        i += d.length;
        if (mail_core::text::is_control(d.scalar) || d.scalar == U'"') continue;
        usable = usable || letter_or_digit(d.scalar);
        out.append(bytes);
    }
    if (!usable) out.clear();
    return out;
}

} // namespace

FtsQuery fts_query(std::optional<std::string_view> text) {
    if (!text) return {};
    // Ill-formed bytes become U+FFFD, which is neither a letter nor a digit.
    const auto valid = mail_core::utf8::decode_lossy(*text);
    const auto trimmed = mail_core::text::trim(valid);
    if (trimmed.empty()) return {};

    std::string expression;
    std::size_t kept = 0;
    std::size_t i = 0;
    while (i < trimmed.size() && kept < MAX_SEARCH_WORDS) {
        // Skip the white space before the next word, then take the word up to the next white space.
        auto d = mail_core::utf8::decode_at(trimmed, i);
        if (d.valid && mail_core::text::is_white_space(d.scalar)) {
            i += d.length;
            continue;
        }
        const std::size_t start = i;
        while (i < trimmed.size()) {
            d = mail_core::utf8::decode_at(trimmed, i);
            if (d.valid && mail_core::text::is_white_space(d.scalar)) break;
            i += d.length;
        }
        const auto word = usable_word(trimmed.substr(start, i - start));
        if (word.empty()) continue;
        if (kept > 0) expression += ' ';
        expression += '"';
        expression += word;
        expression += "\"*";
        ++kept;
    }
    if (kept == 0) return FtsQuery{FtsOutcome::no_match, {}};
    return FtsQuery{FtsOutcome::match, std::move(expression)};
}

} // namespace mail_store::search
