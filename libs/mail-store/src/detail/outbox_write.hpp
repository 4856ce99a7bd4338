// The outbox's write discipline, on a connection whose lock the caller holds: one write with
// synchronous raised to FULL, the comparison behind the conditional writes, and the body of the
// start-up recovery. Private to the store (outbox.cpp); declared here so tests can drive them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "mail_core/outbox.hpp"
#include "sqlite.hpp" // beside this file, so tests can include it too

namespace mail_store::outbox {

// Runs `write` (normally one statement; the recovery's whole transaction) between
// "PRAGMA synchronous = FULL" and "PRAGMA synchronous = NORMAL". SQLite refuses to change the
// setting inside a transaction, so `write` must leave none open. When raising fails, nothing runs.
// When only restoring NORMAL fails, the write's outcome is still returned: a durable write that
// happened must never be reported as failed, or the sender would send the message again.
Result<std::uint64_t> durably(detail::Connection& conn, const std::function<Result<std::uint64_t>()>& write);

// Whether the entry's stored item equals `expected`; an unreadable stored item counts as
// OutboxItem::damaged(), a missing entry as not equal.
Result<bool> outbox_item_is(detail::Connection& conn, std::string_view id,
                            const mail_core::outbox::OutboxItem& expected);

// In one transaction: every item left sending becomes queued, due `now`, maybe sent; every
// unreadable item is replaced by the damaged item. The number of rows rewritten.
Result<std::uint64_t> recover_all(detail::Connection& conn, std::uint64_t now);

} // namespace mail_store::outbox
