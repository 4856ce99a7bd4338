// The sets of one list request and the SQL functions that test rows against them. Matches are a bit
// per seq up to the largest: a test is one load, so a statement can walk a date index and stop after
// one page instead of building SQLite's temporary index of every match. Focus keys are the Inbox's
// sender groups of one half, so a row costs a hash look-up instead of the focus rules' joins.
#include "detail/match_set.hpp"

#include "mail_core/json.hpp"
#include "mail_core/utf8.hpp"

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

void focus_in(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* data = static_cast<const Connection::FunctionData*>(sqlite3_user_data(ctx));
    const auto* keys = static_cast<const FocusKeys*>(data->focus_keys);
    const auto* text = sqlite3_value_text(argv[0]);
    if (keys == nullptr || text == nullptr) {
        sqlite3_result_error(ctx, "focus_in needs focus keys and a key", -1);
        return;
    }
    const std::string_view key(reinterpret_cast<const char*>(text),
                               static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_result_int(ctx, keys->has(key) ? 1 : 0);
}

} // namespace

Result<FocusKeys> FocusKeys::read(Connection& c, const std::string& sql, std::string_view focus) {
    struct Group {
        std::string key;
        std::string sender;
        bool has_sender;
    };
    auto rows = c.query_rows(
        cached(sql),
        [](const Row& row) -> Result<Group> {
            RowReader r(row);
            Group g{r.text(0), r.text(1), r.integer(2) == 1};
            if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
            return g;
        },
        focus);
    if (!rows) return std::unexpected(rows.error());
    FocusKeys keys;
    std::unordered_set<std::string> senders;
    for (auto& g : *rows) {
        keys.keys_.insert(std::move(g.key));
        // A sender that JSON cannot carry unchanged is treated like a group without one: the caller
        // then tests every message instead.
        if (!g.has_sender || !mail_core::utf8::is_valid(g.sender))
            keys.without_sender_ = true;
        else
            senders.insert(std::move(g.sender));
    }
    keys.senders_json_ = mail_core::json::to_text(
        mail_core::json::value(std::vector<std::string>(senders.begin(), senders.end())));
    return keys;
}

Result<MatchSet> MatchSet::read(Connection& c, std::string_view expression) {
    auto rows = c.query_rows(
        cached(READ_MATCHES), [](const Row& r) { return r.integer(0); }, expression);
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
    int rc = sqlite3_create_function_v2(c.raw(), "match_has", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                        match_has, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(c.raw(), "focus_in", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                        &c.function_data(), focus_in, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(c.raw(), rc));
    return {};
}

} // namespace mail_store::detail
