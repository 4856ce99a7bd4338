// Helpers for methods that run one prepared statement over a list inside one transaction: the
// transaction around a body, and the saturating sum of the rows each run changed. Private to the
// store; calls only the access layer.
#pragma once

#include <cstdint>
#include <utility>

#include "detail/sqlite.hpp"
#include "mail_core/text.hpp"

namespace mail_store::detail {

// Runs `body()` (giving a Result) between "BEGIN DEFERRED" and "COMMIT"; a failure of the body or of
// the commit rolls everything back and is returned.
template <class Body>
auto in_transaction(Connection& conn, Body&& body) -> decltype(body()) {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto result = body();
    if (!result) return result;
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return result;
}

// `run(item)` (giving Result<std::uint64_t>, the rows changed) for each item in order, added up with
// saturation; the first failure ends it.
template <class Items, class Run>
Result<std::uint64_t> add_up(const Items& items, Run&& run) {
    std::uint64_t total = 0;
    for (const auto& item : items) {
        auto n = run(item);
        if (!n) return std::unexpected(n.error());
        total = mail_core::text::sat_add(total, *n);
    }
    return total;
}

} // namespace mail_store::detail
