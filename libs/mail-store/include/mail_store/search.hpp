// The full-text search expression: the user's search text turned into an FTS5 MATCH string in
// which every word is a quoted prefix phrase, so nothing the user types acts as an FTS5 operator,
// column filter or syntax. Pure function; touches no database.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mail_store::search {

// Words beyond this many usable ones are ignored.
inline constexpr std::size_t MAX_SEARCH_WORDS = 16;

enum class FtsOutcome {
    no_condition, // no text, or white space only: list as if no search was given
    no_match,     // text without a single usable word: nothing can match
    match,        // `expression` is the MATCH string
};

struct FtsQuery {
    FtsOutcome outcome = FtsOutcome::no_condition;
    std::string expression; // empty unless outcome is match
    bool operator==(const FtsQuery&) const = default;
};

// Reads ill-formed UTF-8 as U+FFFD; splits at Unicode white space; drops control characters and double quotes
// from each word; skips words without a letter or digit; keeps the first MAX_SEARCH_WORDS and writes each as
// "word"*, joined by spaces (FTS5 ANDs the phrases and matches them in every indexed column).
FtsQuery fts_query(std::optional<std::string_view> text);

} // namespace mail_store::search
