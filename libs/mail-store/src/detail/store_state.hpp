// What a Store owns: its one connection and the lock that guards it, what the connection's requests
// keep between them (the conversation map), and the locked view of the connection that store methods
// work through. Private to the store.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "detail/conversation_map.hpp"
#include "detail/sqlite.hpp"

namespace mail_store::detail {

struct StoreState {
    explicit StoreState(Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    Connection conn;
    // Guarded by the mutex like the connection it describes.
    ConversationMap conversations;
    // The changes made through the connection by writes that leave every message in its conversation
    // (KeepsConversations): the conversation map is not out of date for them.
    std::int64_t kept_changes = 0;
    // The requests for a folder's messages still without a source (folder, limit, size bound) that
    // found none, each with the stamp it was answered at (no change counted as kept): asked again with
    // the database as it was, the answer is the same. A pass with nothing to download otherwise reads
    // every message of every folder to learn so.
    using SourceRequest = std::tuple<std::string, std::uint32_t, std::int64_t>;
    std::map<SourceRequest, ConversationMap::Stamp> no_missing_sources;
};

// While it lives, the writes made through the connection are ones that change no message's seq,
// account or conversation key (flags, bulk marks, cached sources, moves between folders), so that
// marking a message read does not make the next search read the conversation map again. A write
// that fails counts as kept too: what it undid changed nothing.
class KeepsConversations {
public:
    explicit KeepsConversations(StoreState& state)
        : state_(&state), before_(sqlite3_total_changes64(state.conn.raw())) {}
    KeepsConversations(const KeepsConversations&) = delete;
    KeepsConversations& operator=(const KeepsConversations&) = delete;
    ~KeepsConversations() { state_->kept_changes += sqlite3_total_changes64(state_->conn.raw()) - before_; }

private:
    StoreState* state_;
    std::int64_t before_;
};

// The connection with the store's lock held; the lock is released when this is dropped. Statements
// and transactions made through it are locals declared after it, so they end while the lock is
// still held (a cached statement goes back into the connection's cache as it ends).
class Locked {
public:
    explicit Locked(StoreState& state) : lock_(state.mutex), state_(&state) {}

    Connection& operator*() const { return state_->conn; }
    Connection* operator->() const { return &state_->conn; }
    ConversationMap& conversations() const { return state_->conversations; }
    std::int64_t kept_changes() const { return state_->kept_changes; }
    std::map<StoreState::SourceRequest, ConversationMap::Stamp>& no_missing_sources() const {
        return state_->no_missing_sources;
    }
    // Declared after the Locked and before any statement or transaction of the write it covers.
    KeepsConversations keeps_conversations() const { return KeepsConversations(*state_); }

private:
    std::unique_lock<std::mutex> lock_;
    StoreState* state_;
};

} // namespace mail_store::detail
