// The pending_ops table: the queue of local mail changes that wait to be made on the server, in the
// order they were made, with the number of times the server refused each and the number of times it
// failed for a passing reason. Payloads are opaque JSON.
#include "mail_store/ops.hpp"

#include <limits>

#include "detail/store_state.hpp"
#include "detail/words.hpp"
#include "mail_store/ids.hpp"
#include "mail_store/store.hpp"

namespace mail_store::ops {

namespace {

// Names neither seq nor the two counters, so a new row gets whatever the table supplies for them.
constexpr const char* INSERT_OP = "INSERT INTO pending_ops (id, account_id, created_at, kind, payload)\n"
                                  "VALUES (?1, ?2, ?3, ?4, ?5)";
// The seq breaks ties: two operations with the same created_at come back in seq order. The column
// order must match what read_op_at reads from column 0.
constexpr const char* LIST_OPS = "SELECT id, account_id, created_at, kind, payload FROM pending_ops\n"
                                 "WHERE account_id = ?1 ORDER BY created_at, seq";
constexpr const char* DELETE_OP = "DELETE FROM pending_ops WHERE id = ?1";
// RETURNING gives the count after the increment, so adding and reading are one statement. An
// unknown id gives no row.
constexpr const char* RECORD_REFUSAL = "UPDATE pending_ops SET refusals = refusals + 1 WHERE id = ?1\n"
                                       "RETURNING refusals";
constexpr const char* RECORD_TEMPORARY_FAILURE =
    "UPDATE pending_ops SET temporary_failures = temporary_failures + 1 WHERE id = ?1\n"
    "RETURNING temporary_failures";
// Like LIST_OPS but with seq in front, which shifts the operation's own columns to start at 1.
constexpr const char* LIST_ROWS = "SELECT seq, id, account_id, created_at, kind, payload FROM pending_ops\n"
                                  "WHERE account_id = ?1 ORDER BY created_at, seq";
// Goes by seq because the id of an unreadable row may itself be unreadable.
constexpr const char* DELETE_ROW = "DELETE FROM pending_ops WHERE seq = ?1";

// The five columns of one operation from column `at` on.
Result<PendingOp> read_op_at(const detail::Row& row, int at) {
    // The reader collects failures, so the five values count only once status() has been checked
    // below.
    detail::RowReader r(row);
    std::string id = r.text(at);
    std::string account_id = r.text(at + 1);
    const std::int64_t created_at = r.integer(at + 2);
    const std::string kind = r.text(at + 3);
    const std::string payload = r.text(at + 4);
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());

    // A negative time would wrap in the unsigned cast below: -1 would become 18446744073709551615.
    if (created_at < 0) return std::unexpected(error::Corrupt{"op created_at"});
    const auto op_kind = detail::exact_word(kind, OP_KIND_NAMES);
    if (!op_kind) return std::unexpected(error::Corrupt{"pending op kind"});
    auto value = json::parse(payload);
    if (!value) return std::unexpected(error::Json{value.error()});
    return PendingOp{std::move(id), std::move(account_id), static_cast<std::uint64_t>(created_at), *op_kind,
                     std::move(*value)};
}

Result<PendingOp> read_op(const detail::Row& row) {
    return read_op_at(row, 0);
}

// A row that read_op cannot read, as its seq (always readable) and its id (empty when that column is
// what is wrong); none for a readable row.
struct Unreadable {
    std::int64_t seq = 0;
    std::string id;
};

// Runs the same reader as list_ops, so both agree on which rows are bad. A row that fails to read
// is a normal result here; only an unreadable seq is an error.
Result<std::optional<Unreadable>> unreadable_row(const detail::Row& row) {
    auto seq = row.integer(0);
    if (!seq) return std::unexpected(seq.error());
    if (read_op_at(row, 1)) return std::optional<Unreadable>{};
    return std::optional<Unreadable>{Unreadable{*seq, row.text(1).value_or(std::string{})}};
}

// The count a RETURNING statement gave, as unsigned 32-bit, saturating; 0 when there was no row.
std::uint32_t saturated_count(const std::optional<std::int64_t>& count) {
    // No row means no operation has that id. A count that started at zero or more is at least 1
    // after the increment, so 0 stands apart.
    if (!count) return 0U;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    const std::int64_t n = *count;
    // 4294967294 passes unchanged, while 5000000000 and -1 both give 4294967295 instead of
    // wrapping to a small count.
    if (n < 0 || n >= static_cast<std::int64_t>(max)) return max;
    return static_cast<std::uint32_t>(n);
}

} // namespace

// These names go into the kind column as well as into JSON. Changing one makes rows already stored
// under it unreadable, and drop_unreadable_ops would then delete them.
std::string_view op_kind_name(OpKind kind) {
    return json::enum_name(kind, OP_KIND_NAMES);
}

json::Result<OpKind> read_json(const json::Value& v, json::Tag<OpKind>) {
    return json::read_enum(v, "OpKind", OP_KIND_NAMES);
}

json::Value to_json_value(OpKind kind) {
    return json::value(op_kind_name(kind));
}

} // namespace mail_store::ops

namespace mail_store {

// The id, the payload text and the time are prepared before the connection is taken, so a failure
// there leaves the queue untouched.
Result<std::string> Store::enqueue_op(std::string_view account_id, ops::OpKind kind,
                                      const mail_core::json::Value& payload, std::uint64_t created_at) {
    auto id = ids::new_id();
    if (!id) return std::unexpected(id.error());
    const std::string payload_text = mail_core::json::write(payload);
    auto created = detail::to_i64(created_at, "created_at");
    if (!created) return std::unexpected(created.error());
    auto c = conn();
    auto r = c->execute(ops::INSERT_OP, *id, account_id, *created, ops::op_kind_name(kind), payload_text);
    if (!r) return std::unexpected(r.error());
    return std::move(*id);
}

// Gives the whole queue or one error, with no place for a single bad row; drop_unreadable_ops
// removes such rows.
Result<std::vector<ops::PendingOp>> Store::list_ops(std::string_view account_id) const {
    auto c = conn();
    return c->query_rows(detail::cached(ops::LIST_OPS), ops::read_op, account_id);
}

// False means that no row had the id, for example because it was deleted before; that is not an
// error.
Result<bool> Store::delete_op(std::string_view id) {
    auto c = conn();
    auto n = c->execute(ops::DELETE_OP, id);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// Reads the account's whole queue first and then deletes, in one transaction. The result has one
// entry per deleted row in queue order, and an entry is empty where the id could not be read.
Result<std::vector<std::string>> Store::drop_unreadable_ops(std::string_view account_id) {
    auto c = conn();
    auto tx = detail::Transaction::begin(*c);
    if (!tx) return std::unexpected(tx.error());
    auto rows = c->query_rows(ops::LIST_ROWS, ops::unreadable_row, account_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> dropped;
    for (const auto& row : *rows) {
        // An empty entry marks a readable row, which stays in the queue.
        if (!row) continue;
        if (auto deleted = c->execute(ops::DELETE_ROW, row->seq); !deleted)
            return std::unexpected(deleted.error());
        dropped.push_back(row->id);
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return dropped;
}

Result<std::uint32_t> Store::record_op_refusal(std::string_view id) {
    auto c = conn();
    auto count = c->query_row(
        ops::RECORD_REFUSAL, [](const detail::Row& r) { return r.integer(0); }, id);
    if (!count) return std::unexpected(count.error());
    return ops::saturated_count(*count);
}

// Counts apart from refusals: neither method changes the other's column, and the operation stays
// queued whatever the count reaches.
Result<std::uint32_t> Store::record_op_temporary_failure(std::string_view id) {
    auto c = conn();
    auto count = c->query_row(
        ops::RECORD_TEMPORARY_FAILURE, [](const detail::Row& r) { return r.integer(0); }, id);
    if (!count) return std::unexpected(count.error());
    return ops::saturated_count(*count);
}

} // namespace mail_store
