// Sets that a list request reads once and its statements then test rows against: the messages a
// full-text search matches (SQL function match_has(set, seq)) and the sender groups of the Inbox in
// the asked focus half (SQL function focus_in(key)). Private to the store; calls only SQLite and the
// access layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "detail/sqlite.hpp"

namespace mail_store::detail {

class MatchSet {
public:
    // The rowids (= messages.seq) that `expression` matches in messages_fts, in ascending order.
    static Result<MatchSet> read(Connection& c, std::string_view expression);

    std::size_t size() const { return seqs_.size(); }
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

// The sender groups (folder_senders rows) of Inbox folders in one focus half, each as the text
// FOCUS_KEY gives for the row `s` or FOCUS_KEY_OF_MESSAGE for the message row `m` of the group.
class FocusKeys {
public:
    // `sql` gives each group's key, its sender and whether it has one, for the half ?1.
    static Result<FocusKeys> read(Connection& c, const std::string& sql, std::string_view focus);
    bool has(std::string_view key) const { return keys_.contains(std::string(key)); }
    // The lower-cased senders of the groups as a JSON array of texts, and whether a group of
    // messages without a sender (or with one that is not valid UTF-8) is in the half.
    const std::string& senders_json() const { return senders_json_; }
    bool has_group_without_sender() const { return without_sender_; }

private:
    std::unordered_set<std::string> keys_;
    std::string senders_json_;
    bool without_sender_ = false;
};

// The group of a folder_senders row `s` and of a message row `m`: the same text for the same
// (folder, lower-cased sender or '', has a sender, bulk mark), quote() keeping the value types apart.
#define TOVIK_FOCUS_KEY                                                                                      \
    "quote(s.folder_id) || ',' || quote(s.sender) || ',' || quote(s.has_from) || ',' || quote(s.bulk)"
#define TOVIK_FOCUS_KEY_OF_MESSAGE                                                                           \
    "quote(m.folder_id) || ',' || quote(coalesce(lower(m.from_address), '')) || ',' || "                     \
    "quote(m.from_address IS NOT NULL) || ',' || quote(m.bulk)"

// focus_in(key) answers from these keys while it lives; the statements run within its life.
class UsingFocusKeys {
public:
    UsingFocusKeys(Connection& c, const FocusKeys& keys) : data_(c.function_data()) {
        data_.focus_keys = &keys;
    }
    UsingFocusKeys(const UsingFocusKeys&) = delete;
    UsingFocusKeys& operator=(const UsingFocusKeys&) = delete;
    ~UsingFocusKeys() { data_.focus_keys = nullptr; }

private:
    Connection::FunctionData& data_;
};

// Creates the connection's view of the full-text index's terms (temp.messages_fts_terms), which
// MatchSet::read asks; once per connection, after the schema is in place.
Result<void> create_term_view(Connection& c);

// Registers match_has and focus_in on the connection (direct use only: never from a trigger or view).
Result<void> register_list_functions(Connection& c);

} // namespace mail_store::detail
