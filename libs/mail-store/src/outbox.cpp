// The outbox table: queued messages with their delivery records. Every write is durable when it
// returns (synchronous FULL for that one write, the rest of the database stays at NORMAL); writes
// that depend on the record being unchanged compare and write under one hold of the lock; and the
// start-up recovery turns records left sending by a stop into queued, maybe-sent ones.
#include "mail_store/outbox.hpp"

#include <fmt/format.h>

#include "detail/outbox_write.hpp"
#include "detail/store_state.hpp"
#include "mail_core/text.hpp"
#include "mail_store/ids.hpp"
#include "mail_store/store.hpp"

namespace mail_store::outbox {

namespace json = mail_core::json;

namespace {

// The first ten columns stand in the order EntryRow::read expects, and raw and recipients_json
// follow as 10 and 11 for get_outbox. Adding or moving a column here means changing those indexes,
// and LIST_OUTBOX as well.
constexpr const char* GET_OUTBOX =
    "SELECT id, account_id, created_at, to_json, subject, preview, message_id_header, reply_to_message_id, "
    "sent_folder_hint, item, raw, recipients_json FROM outbox WHERE id = ?1";
// Leaves out raw and recipients_json, so listing does not load whole messages. seq settles ties:
// rows with the same created_at and seq 7 and 4 come out as 4, then 7.
constexpr const char* LIST_OUTBOX =
    "SELECT id, account_id, created_at, to_json, subject, preview, message_id_header, reply_to_message_id, "
    "sent_folder_hint, item FROM outbox ORDER BY created_at, seq";
// raw is ?7 here, ahead of the header columns, unlike in GET_OUTBOX; insert_outbox must pass its
// values in this order. seq is omitted, so SQLite assigns it.
constexpr const char* INSERT_OUTBOX =
    "INSERT INTO outbox (id, account_id, created_at, to_json, subject, preview, raw, message_id_header, "
    "reply_to_message_id, sent_folder_hint, item, recipients_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// The id is ?1 although it comes last in the text, so callers bind the id first and the item
// second.
constexpr const char* WRITE_ITEM = "UPDATE outbox SET item = ?2 WHERE id = ?1";
constexpr const char* DELETE_OUTBOX = "DELETE FROM outbox WHERE id = ?1";
constexpr const char* READ_ITEM = "SELECT item FROM outbox WHERE id = ?1";
constexpr const char* ALL_ITEMS = "SELECT id, item FROM outbox";

// The stored item, or the damaged stand-in when its text cannot be read (never an error).
OutboxItem item_or_damaged(std::string_view text, bool* was_damaged = nullptr) {
    auto item = json::from_text<OutboxItem>(text);
    if (was_damaged != nullptr) *was_damaged = !item.has_value();
    if (!item) return OutboxItem::damaged();
    return std::move(*item);
}

} // namespace

// The ten columns of one outbox row as read, before their values are converted.
struct EntryRow {
    std::string id;
    std::string account_id;
    std::int64_t created_at = 0;
    std::string to_json;
    std::string subject;
    std::string preview;
    std::optional<std::string> message_id_header;
    std::optional<std::string> reply_to_message_id;
    std::optional<std::string> sent_folder_hint;
    std::string item;

    // The values are taken first and the reader's status is checked once afterwards, so nothing in
    // `e` may be used before that check. The braces fill the fields in declaration order, which
    // therefore has to match the column order.
    static Result<EntryRow> read(const detail::Row& row) {
        detail::RowReader r(row);
        EntryRow e{r.text(0), r.text(1),          r.integer(2),       r.text(3),          r.text(4),
                   r.text(5), r.optional_text(6), r.optional_text(7), r.optional_text(8), r.text(9)};
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        return e;
    }

    // Never fails: what cannot be read is replaced, and the row is left as it is.
    OutboxEntry into_entry() && {
        // An unreadable To list becomes an empty one, so one bad value does not hide the entry
        // from a listing.
        auto to = json::from_text<std::vector<Mailbox>>(to_json);
        // A negative created_at becomes 0, because the bare cast would wrap: -1 would turn into
        // 18446744073709551615.
        return OutboxEntry{std::move(id),
                           std::move(account_id),
                           created_at < 0 ? 0U : static_cast<std::uint64_t>(created_at),
                           to ? std::move(*to) : std::vector<Mailbox>{},
                           std::move(subject),
                           std::move(preview),
                           std::move(message_id_header),
                           std::move(reply_to_message_id),
                           std::move(sent_folder_hint),
                           item_or_damaged(item)};
    }
};

Result<std::uint64_t> durably(detail::Connection& conn, const std::function<Result<std::uint64_t>()>& write) {
    if (auto r = conn.execute("PRAGMA synchronous = FULL"); !r) return std::unexpected(r.error());
    auto outcome = write();
    if (auto r = conn.execute("PRAGMA synchronous = NORMAL"); !r) {
        // The next durable write tries again; until then other commits are merely slower.
        fmt::print(stderr, "mail store: could not restore synchronous NORMAL after an outbox write: {}\n",
                   r.error().message());
    }
    return outcome;
}

Result<bool> outbox_item_is(detail::Connection& conn, std::string_view id, const OutboxItem& expected) {
    auto stored = conn.query_row(
        READ_ITEM, [](const detail::Row& r) { return r.text(0); }, id);
    if (!stored) return std::unexpected(stored.error());
    // No row with this id counts as a mismatch, not as an error.
    if (!*stored) return false;
    return item_or_damaged(**stored) == expected;
}

// Rewrites the records in one transaction, so a failure on any row commits none of them. Returns
// how many rows were rewritten.
Result<std::uint64_t> recover_all(detail::Connection& conn, std::uint64_t now) {
    struct Stored {
        std::string id;
        std::string item;
    };
    auto tx = detail::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // All rows are copied out before the first update, so the table is not changed while it is
    // being read.
    auto rows = conn.query_rows(ALL_ITEMS, [](const detail::Row& row) -> Result<Stored> {
        detail::RowReader r(row);
        Stored s{r.text(0), r.text(1)};
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        return s;
    });
    if (!rows) return std::unexpected(rows.error());

    auto update = conn.prepare(WRITE_ITEM);
    if (!update) return std::unexpected(update.error());
    std::uint64_t rewritten = 0;
    for (const auto& row : *rows) {
        bool damaged = false;
        OutboxItem item = item_or_damaged(row.item, &damaged);
        const bool changed = item.recover_after_restart(now);
        if (!damaged && !changed) continue;
        if (auto r = update->run(row.id, json::to_text(item)); !r) return std::unexpected(r.error());
        rewritten = mail_core::text::sat_add<std::uint64_t>(rewritten, 1);
    }
    // This commit still runs inside the callback of durably, so it is made under FULL.
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return rewritten;
}

namespace {

// Fails only when a column cannot be read; bad JSON in the To list or the item is replaced by
// into_entry.
Result<OutboxEntry> read_entry(const detail::Row& row) {
    auto e = EntryRow::read(row);
    if (!e) return std::unexpected(e.error());
    return std::move(*e).into_entry();
}

} // namespace

} // namespace mail_store::outbox

namespace mail_store {

using outbox::OutboxEntry;
using outbox::OutboxItem;
using outbox::OutboxMessage;
namespace json = mail_core::json;

// The id is made here and returned only after the row is durably stored. Making the id, checking
// the time and building the JSON come before the connection is taken, so a failure there touches
// nothing and the lock is held for the write alone.
Result<std::string> Store::insert_outbox(const outbox::NewOutbox& message) {
    auto id = ids::new_id();
    if (!id) return std::unexpected(id.error());
    auto created_at = detail::to_i64(message.created_at, "created_at");
    if (!created_at) return std::unexpected(created_at.error());
    const std::string to = json::to_text(message.to);
    const std::string item = json::to_text(message.item);
    const std::string recipients = json::to_text(message.recipients);

    auto c = conn();
    auto r = outbox::durably(*c, [&] {
        // The values follow the numbering of INSERT_OUTBOX, and raw is wrapped so that it is bound
        // as a blob instead of text.
        return c->execute(outbox::INSERT_OUTBOX, *id, message.account_id, *created_at, to, message.subject,
                          message.preview, detail::Blob{message.raw}, message.message_id_header,
                          message.reply_to_message_id, message.sent_folder_hint, item, recipients);
    });
    if (!r) return std::unexpected(r.error());
    return std::move(*id);
}

Result<OutboxMessage> Store::get_outbox(std::string_view id) const {
    struct Read {
        outbox::EntryRow entry;
        std::string raw;
        std::string recipients;
    };
    // The lambda limits the hold on the connection to the query; the JSON is parsed after the lock
    // is released.
    auto row = [&] {
        auto c = conn();
        return c->query_row(
            outbox::GET_OUTBOX,
            [](const detail::Row& columns) -> Result<Read> {
                auto entry = outbox::EntryRow::read(columns);
                if (!entry) return std::unexpected(entry.error());
                detail::RowReader r(columns);
                // EntryRow::read has checked columns 0 to 9 with its own reader; this second one
                // covers the remaining two and needs its own status check.
                Read read{std::move(*entry), r.blob(10), r.text(11)};
                if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
                return read;
            },
            id);
    }();
    auto read = detail::found(std::move(row), "outbox item");
    if (!read) return std::unexpected(read.error());
    // Unlike the To list, the envelope has no fallback: sending to a guess is worse than not sending.
    auto recipients = json::from_text<std::vector<std::string>>(read->recipients);
    if (!recipients) return std::unexpected(error::Json{recipients.error()});
    return OutboxMessage{std::move(read->entry).into_entry(), std::move(read->raw), std::move(*recipients)};
}

Result<std::vector<OutboxEntry>> Store::list_outbox() const {
    auto c = conn();
    return c->query_rows(detail::cached(outbox::LIST_OUTBOX), outbox::read_entry);
}

// Overwrites the item whatever it holds now, and a missing row is an error. When the new item
// depends on the old one, replace_outbox_item is the call to use.
Result<void> Store::update_outbox_item(std::string_view id, const OutboxItem& item) {
    const std::string text = json::to_text(item);
    auto c = conn();
    return detail::changed_a_row(
        outbox::durably(*c, [&] { return c->execute(outbox::WRITE_ITEM, id, text); }), "outbox item");
}

// False means that nothing was written, either because the row is gone or because its item is no
// longer `expected`; the two cases are not told apart.
Result<bool> Store::replace_outbox_item(std::string_view id, const OutboxItem& expected,
                                        const OutboxItem& item) {
    auto c = conn();
    // The lock alone keeps the comparison and the write together: no other store call runs between.
    auto same = outbox::outbox_item_is(*c, id, expected);
    if (!same) return std::unexpected(same.error());
    if (!*same) return false;
    const std::string text = json::to_text(item);
    auto n = outbox::durably(*c, [&] { return c->execute(outbox::WRITE_ITEM, id, text); });
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// A missing row gives false, not an error, so deleting twice is harmless. The id is unique, so at
// most one row goes.
Result<bool> Store::delete_outbox(std::string_view id) {
    auto c = conn();
    auto n = outbox::durably(*c, [&] { return c->execute(outbox::DELETE_OUTBOX, id); });
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// Deletes only while the item still equals `expected`, with the same single hold and the same
// meaning of false as replace_outbox_item.
Result<bool> Store::delete_outbox_if(std::string_view id, const OutboxItem& expected) {
    auto c = conn();
    auto same = outbox::outbox_item_is(*c, id, expected);
    if (!same) return std::unexpected(same.error());
    if (!*same) return false;
    auto n = outbox::durably(*c, [&] { return c->execute(outbox::DELETE_OUTBOX, id); });
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

Result<std::uint64_t> Store::recover_outbox_after_restart(std::uint64_t now) {
    auto c = conn();
    // durably goes outside and the transaction inside: FULL has to be set before recover_all
    // begins its transaction.
    return outbox::durably(*c, [&] { return outbox::recover_all(*c, now); });
}

} // namespace mail_store
