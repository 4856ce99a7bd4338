// The conversation of every message, numbered, with the stamp that tells whether it is still current.
#include "detail/conversation_map.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mail_store::detail {

namespace {

// Messages with a thread key in the conversation index's order, so that the members of one
// conversation come one after another; then the few without one, whose key is their own id.
constexpr const char* THREADED =
    "SELECT seq, account_id, thread_key FROM messages INDEXED BY messages_thread "
    "WHERE thread_key IS NOT NULL ORDER BY account_id, thread_key";
constexpr const char* UNTHREADED =
    "SELECT seq, account_id, id FROM messages INDEXED BY messages_unthreaded WHERE thread_key IS NULL";
constexpr const char* DATA_VERSION = "PRAGMA data_version";

struct Member {
    std::int64_t seq;
    std::string account_id;
    std::string key;
};

Result<std::vector<Member>> members(Connection& c, const char* sql) {
    return c.query_rows(sql, [](const Row& row) -> Result<Member> {
        RowReader r(row);
        Member m{r.integer(0), r.text(1), r.text(2)};
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        return m;
    });
}

std::string joined(std::string_view account_id, std::string_view key) {
    std::string k(account_id);
    k += '\0';
    k += key;
    return k;
}

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

std::string_view text_of(sqlite3_stmt* st, int col) {
    const auto* p = sqlite3_column_text(st, col);
    if (p == nullptr) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, col))};
}

} // namespace

Result<ConversationMap::Stamp> ConversationMap::stamp(Connection& c, std::int64_t kept) {
    auto version = c.query_row(cached(DATA_VERSION), [](const Row& r) { return r.integer(0); });
    if (!version) return std::unexpected(version.error());
    if (!*version) return std::unexpected(layer_error("PRAGMA data_version returned no row"));
    return Stamp{sqlite3_total_changes64(c.raw()) - kept, **version};
}

Result<ConversationMap> ConversationMap::read(Connection& c, const Stamp& now) {
    ConversationMap map;
    auto unthreaded = members(c, UNTHREADED);
    if (!unthreaded) return std::unexpected(unthreaded.error());

    std::vector<std::pair<std::int64_t, std::uint32_t>> pairs;
    // Only needed when a message without a thread key may share its conversation with others: one
    // whose thread key is that message's id.
    std::unordered_map<std::string, std::uint32_t> by_key;
    // The walk over every message reads the keys in place, copying only the first of each
    // conversation: it is most of the cost of a search's first request after a change.
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(c.raw(), THREADED, -1, &raw, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::unexpected(sqlite_error(c.raw(), rc));
    }
    const std::unique_ptr<sqlite3_stmt, Finalize> threaded(raw);
    std::string account, key;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto seq = sqlite3_column_int64(raw, 0);
        const auto this_account = text_of(raw, 1), this_key = text_of(raw, 2);
        if (map.conversations_ == 0 || this_account != account || this_key != key) {
            ++map.conversations_;
            account.assign(this_account);
            key.assign(this_key);
            if (!unthreaded->empty()) by_key.emplace(joined(account, key), map.conversations_ - 1);
        }
        pairs.emplace_back(seq, map.conversations_ - 1);
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(c.raw(), rc));
    for (const auto& m : *unthreaded) {
        const auto [it, fresh] = by_key.emplace(joined(m.account_id, m.key), map.conversations_);
        if (fresh) ++map.conversations_;
        pairs.emplace_back(m.seq, it->second);
    }
    std::int64_t largest = -1;
    bool negative = false;
    for (const auto& p : pairs) {
        largest = std::max(largest, p.first);
        negative = negative || p.first < 0;
    }
    if (!negative && largest <= MAX_DENSE_SEQ) {
        // Seqs are dense in practice: each message's conversation is found at its seq, no sort needed.
        map.by_seq_.assign(static_cast<std::size_t>(largest + 1), 0);
        for (const auto& [seq, n] : pairs) map.by_seq_[static_cast<std::size_t>(seq)] = n + 1;
    } else {
        std::sort(pairs.begin(), pairs.end());
        map.seqs_.reserve(pairs.size());
        map.conversation_.reserve(pairs.size());
        for (const auto& [seq, n] : pairs) {
            map.seqs_.push_back(seq);
            map.conversation_.push_back(n);
        }
    }
    map.stamp_ = now;
    return map;
}

std::uint64_t ConversationMap::conversations_of(const MatchSet& matches) const {
    std::vector<bool> counted(conversations_, false);
    std::uint64_t n = 0;
    const auto& wanted = matches.seqs();
    if (!by_seq_.empty()) {
        for (const auto seq : wanted) {
            if (seq < 0 || static_cast<std::uint64_t>(seq) >= by_seq_.size()) continue;
            const auto k = by_seq_[static_cast<std::size_t>(seq)];
            if (k == 0 || counted[k - 1]) continue;
            counted[k - 1] = true;
            ++n;
        }
        return n;
    }
    std::size_t i = 0;
    // Both lists ascend: one walk over the two.
    for (const auto seq : wanted) {
        while (i < seqs_.size() && seqs_[i] < seq) ++i;
        if (i == seqs_.size()) break;
        if (seqs_[i] != seq) continue;
        if (!counted[conversation_[i]]) {
            counted[conversation_[i]] = true;
            ++n;
        }
    }
    return n;
}

} // namespace mail_store::detail
