// The full-text search expression: the user's search text turned into an FTS5 MATCH string in
// which every word is a quoted prefix phrase, so nothing the user types acts as an FTS5 operator,
// column filter or syntax (a pure function that touches no database); and the size of one step of
// merging the full-text index (Store::merge_search_index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mail_store::search {

// Leaf pages one merge step of the full-text index writes at most: a step holds the store's lock for
// some tens of milliseconds, so a list request waits no longer than that behind it.
inline constexpr std::uint32_t MERGE_STEP_PAGES = 64;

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
