// What a Store owns: its one connection and the lock that guards it, and the locked view of the
// connection that store methods work through. Private to the store.
#pragma once

#include <mutex>

#include "detail/sqlite.hpp"

namespace mail_store::detail {

struct StoreState {
    explicit StoreState(Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    Connection conn;
};

// The connection with the store's lock held; the lock is released when this is dropped. Statements
// and transactions made through it are locals declared after it, so they end while the lock is
// still held (a cached statement goes back into the connection's cache as it ends).
class Locked {
public:
    explicit Locked(StoreState& state) : lock_(state.mutex), conn_(&state.conn) {}

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_; }

private:
    std::unique_lock<std::mutex> lock_;
    Connection* conn_;
};

} // namespace mail_store::detail
