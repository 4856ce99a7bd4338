// Which conversation each message belongs to, read once and kept while the database stays as it was,
// so that a search over every message counts the conversations of its matches without walking the
// conversation index for each request. Private to the store; calls only the access layer.
#pragma once

#include <cstdint>
#include <vector>

#include "detail/match_set.hpp"
#include "detail/sqlite.hpp"

namespace mail_store::detail {

class ConversationMap {
public:
    // What the connection has seen of the database: the changes made through it, less the `kept`
    // ones that moved no message to another conversation, and the commits of others. Read inside the
    // read transaction the map is then used in.
    struct Stamp {
        std::int64_t changes = -1;
        std::int64_t data_version = -1;
        bool operator==(const Stamp&) const = default;
    };
    static Result<Stamp> stamp(Connection& c, std::int64_t kept);

    // Whether the map was read at `now`, with nothing changed since.
    bool current(const Stamp& now) const { return stamp_.changes >= 0 && stamp_ == now; }

    // Whether an earlier request found the map out of date at this same stamp (and remembers this
    // one): the database has then stayed as it is across two requests, and reading the map is worth
    // its cost, which is a little more than one count without it.
    bool asked_before(const Stamp& now) {
        const bool again = asked_ == now;
        asked_ = now;
        return again;
    }

    // Reads the map anew at `now`; call inside a read transaction.
    static Result<ConversationMap> read(Connection& c, const Stamp& now);

    // The number of conversations (account and conversation key, as the conversation lists group
    // them) with at least one message in `matches`; seqs without a message count nothing.
    std::uint64_t conversations_of(const MatchSet& matches) const;

private:
    // Past this seq (a 64 MiB table) the map keeps sorted seqs instead of a table indexed by seq.
    static constexpr std::int64_t MAX_DENSE_SEQ = std::int64_t{1} << 24;

    Stamp stamp_;
    Stamp asked_;
    // Conversation number + 1 at each seq, 0 for no message; or, when seqs are far-flung, the
    // ascending seqs and the conversation number of each.
    std::vector<std::uint32_t> by_seq_;
    std::vector<std::int64_t> seqs_;
    std::vector<std::uint32_t> conversation_;
    std::uint32_t conversations_ = 0;
};

} // namespace mail_store::detail
