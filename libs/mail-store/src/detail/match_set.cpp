// What a list request reads once: the matches of a search, a bit per seq up to the largest (a test is
// one load, so a statement can walk a date index and stop after one page instead of building
// SQLite's temporary index of every match).
#include "detail/match_set.hpp"

namespace mail_store::detail {

namespace {

constexpr const char* READ_MATCHES =
    "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1 ORDER BY rowid";

// Past this seq (an 8 MiB bit set) the matches are searched rather than looked up.
constexpr std::int64_t MAX_BIT_SEQ = std::int64_t{1} << 26;

void match_has(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* set = static_cast<const MatchSet*>(sqlite3_value_pointer(argv[0], MatchSet::TYPE));
    if (set == nullptr) {
        sqlite3_result_error(ctx, "match_has needs a match set", -1);
        return;
    }
    sqlite3_result_int(ctx, set->has(sqlite3_value_int64(argv[1])) ? 1 : 0);
}

// The index's terms (a view of the full-text index kept by SQLite itself), for the question whether
// a prefix matches any term but itself.
constexpr const char* CREATE_TERMS =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.messages_fts_terms USING fts5vocab(main, messages_fts, row)";
constexpr const char* LONGER_TERM =
    "SELECT 1 FROM temp.messages_fts_terms WHERE term >= ?1 AND term < ?2 LIMIT 1";

bool ascii_word(std::string_view w) {
    if (w.empty()) return false;
    for (const char ch : w)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return false;
    return true;
}

// The expression with each prefix phrase "w"* written as the phrase "w" where no other term of the
// index begins with w: the same matches, but FTS5 then walks the one term's list, skipping ahead for
// the other phrases, instead of first merging every list of the prefix. Only ASCII letters and digits
// are rewritten, as the tokenizer turns such a word into exactly its lower-case self.
Result<std::string> exact_where_alone(Connection& c, std::string_view expression) {
    std::string out;
    std::size_t i = 0;
    while (i < expression.size()) {
        const auto open = expression.find('"', i);
        const auto close = open == std::string_view::npos ? open : expression.find('"', open + 1);
        if (close == std::string_view::npos) {
            out.append(expression.substr(i));
            break;
        }
        out.append(expression.substr(i, open - i));
        const auto word = expression.substr(open + 1, close - open - 1);
        const bool prefix = close + 1 < expression.size() && expression[close + 1] == '*';
        i = close + (prefix ? 2 : 1);
        out.append(expression.substr(open, close - open + 1));
        if (!prefix) continue;
        bool alone = ascii_word(word);
        if (alone) {
            std::string token(word);
            for (auto& ch : token)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            // Every longer term with this prefix lies in [token + "\x01", token + one).
            std::string low = token + '\x01';
            std::string high = token;
            ++high.back();
            auto longer = c.query_row(
                cached(LONGER_TERM), [](const Row& r) { return r.integer(0); }, low, high);
            if (!longer) return std::unexpected(longer.error());
            alone = !longer->has_value();
        }
        if (!alone) out.push_back('*');
    }
    return out;
}

} // namespace

Result<void> create_term_view(Connection& c) {
    auto r = c.execute(CREATE_TERMS);
    if (!r) return std::unexpected(r.error());
    return {};
}

Result<MatchSet> MatchSet::read(Connection& c, std::string_view expression) {
    auto exact = exact_where_alone(c, expression);
    if (!exact) return std::unexpected(exact.error());
    auto rows = c.query_rows(
        cached(READ_MATCHES), [](const Row& r) { return r.integer(0); }, *exact);
    if (!rows) return std::unexpected(rows.error());
    MatchSet set;
    set.seqs_ = std::move(*rows);
    if (!std::is_sorted(set.seqs_.begin(), set.seqs_.end())) std::sort(set.seqs_.begin(), set.seqs_.end());
    // Seqs are dense in practice; a few far-flung ones (any value may be stored) are searched instead.
    set.use_bits_ = set.seqs_.empty() || (set.seqs_.front() >= 0 && set.seqs_.back() <= MAX_BIT_SEQ);
    if (set.use_bits_ && !set.seqs_.empty()) {
        set.bits_.assign(static_cast<std::size_t>(set.seqs_.back()) / 64 + 1, 0);
        for (const auto seq : set.seqs_) {
            const auto at = static_cast<std::uint64_t>(seq);
            set.bits_[at / 64] |= std::uint64_t{1} << (at % 64);
        }
    }
    return set;
}

std::string MatchSet::json() const {
    std::string out = "[";
    for (const auto seq : seqs_) {
        if (out.size() > 1) out += ',';
        out += std::to_string(seq);
    }
    out += ']';
    return out;
}

Result<void> register_list_functions(Connection& c) {
    const int rc = sqlite3_create_function_v2(c.raw(), "match_has", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                              nullptr, match_has, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(c.raw(), rc));
    return {};
}

} // namespace mail_store::detail
