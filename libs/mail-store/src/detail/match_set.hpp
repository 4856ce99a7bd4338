// What a search request reads once before its statements run: the messages a full-text search
// matches, which the statements test rows against with the SQL function match_has(set, seq). Private
// to the store; calls only SQLite and the access layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "detail/sqlite.hpp"

namespace mail_store::detail {

class MatchSet {
public:
    // The rowids (= messages.seq) that `expression` matches in messages_fts, in ascending order.
    static Result<MatchSet> read(Connection& c, std::string_view expression);

    std::size_t size() const { return seqs_.size(); }
    // The matching seqs, ascending.
    const std::vector<std::int64_t>& seqs() const { return seqs_; }
    bool has(std::int64_t seq) const {
        if (!use_bits_) return std::binary_search(seqs_.begin(), seqs_.end(), seq);
        if (seq < 0) return false;
        const auto at = static_cast<std::uint64_t>(seq);
        return at / 64 < bits_.size() && ((bits_[at / 64] >> (at % 64)) & 1U) != 0;
    }
    // The matches as a JSON array of integers, for json_each.
    std::string json() const;
    // The set as the first argument of match_has.
    Pointer pointer() const { return Pointer{this, TYPE}; }

    static constexpr const char* TYPE = "tovik_match_set";

private:
    std::vector<std::int64_t> seqs_;
    std::vector<std::uint64_t> bits_;
    bool use_bits_ = false;
};

// Creates the connection's view of the full-text index's terms (temp.messages_fts_terms), which
// MatchSet::read asks; once per connection, after the schema is in place.
Result<void> create_term_view(Connection& c);

// Registers match_has on the connection (direct use only: never from a trigger or view).
Result<void> register_list_functions(Connection& c);

} // namespace mail_store::detail
