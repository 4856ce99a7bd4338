// The FTS5 MATCH string from the user's search text (mail_core's text and UTF-8 helpers and ICU's
// character properties; no database), and the step that merges the full-text index's segments
// (the access layer).
#include "mail_store/search.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "detail/batch.hpp"
#include "detail/store_state.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"
#include "mail_store/store.hpp"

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

namespace mail_store {

namespace {

// FTS5 merges a level only once it has `usermerge` segments (4 unless set): with 2 a merge step
// leaves at most one segment per level. The setting is kept in the index's own configuration table
// and written only when it differs, so a step that finds nothing to do writes nothing.
constexpr const char* USERMERGE = "SELECT v FROM messages_fts_config WHERE k = 'usermerge'";
constexpr std::int64_t MERGE_SEGMENTS = 2;
constexpr const char* SET_USERMERGE =
    "INSERT INTO messages_fts (messages_fts, rank) VALUES ('usermerge', ?1)";
constexpr const char* MERGE = "INSERT INTO messages_fts (messages_fts, rank) VALUES ('merge', ?1)";

} // namespace

Result<bool> Store::merge_search_index(std::uint32_t pages) {
    if (pages == 0) return false;
    const auto budget = static_cast<std::int64_t>(
        std::min<std::uint32_t>(pages, static_cast<std::uint32_t>(std::numeric_limits<int>::max())));
    auto c = conn();
    return detail::in_transaction(*c, [&]() -> Result<bool> {
        auto usermerge =
            c->query_row(detail::cached(USERMERGE), [](const detail::Row& r) { return r.integer(0); });
        if (!usermerge) return std::unexpected(usermerge.error());
        if (*usermerge != MERGE_SEGMENTS)
            if (auto r = c->execute(SET_USERMERGE, MERGE_SEGMENTS); !r) return std::unexpected(r.error());
        // The command itself counts as one change; the merge's own writes add more, so a step that
        // merged nothing leaves the counter one higher.
        const auto before = sqlite3_total_changes64(c->raw());
        if (auto r = c->execute(detail::cached(MERGE), budget); !r) return std::unexpected(r.error());
        return sqlite3_total_changes64(c->raw()) - before >= 2;
    });
}

} // namespace mail_store
