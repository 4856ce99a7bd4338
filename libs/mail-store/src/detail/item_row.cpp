// Reading the list columns of one message row. Calls the access layer and mail_core's JSON readers.
#include "detail/item_row.hpp"

namespace mail_store::messages {

Result<ItemRow> ItemRow::read(const detail::Row& row) {
    detail::RowReader r(row);
    // Braced initialisers run left to right and fill the fields by position, so the indexes, the
    // struct's field order and TOVIK_ITEM_COLUMNS must change together; two swapped text columns
    // would still compile.
    ItemRow item{
        r.text(0),          r.text(1),          r.text(2),         r.optional_text(3),    r.optional_text(4),
        r.text(5),          r.text(6),          r.text(7),         r.optional_integer(8), r.integer(9) != 0,
        r.integer(10) != 0, r.integer(11) != 0, r.integer(12) != 0};
    // One check covers all thirteen reads, so no item leaves here before it.
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return item;
}

Result<MessageListItem> ItemRow::into_item() && {
    // Parsed before any field is moved out, so a failure leaves the row intact.
    auto to = json_list<Mailbox>(to_json);
    if (!to) return std::unexpected(to.error());
    std::optional<Mailbox> from;
    // A stored name without an address names nobody.
    if (from_address) from = Mailbox{std::move(from_name), std::move(*from_address)};
    // The strings are moved out, so the row is spent afterwards. The seen flag is inverted: a
    // stored 0 becomes true.
    return MessageListItem{std::move(id),
                           std::move(account_id),
                           std::move(folder_id),
                           std::move(from),
                           std::move(*to),
                           std::move(subject),
                           std::move(preview),
                           date,
                           !seen,
                           flagged,
                           answered,
                           has_attachments,
                           1,
                           {}};
}

Result<MessageListItem> read_item(const detail::Row& row) {
    auto r = ItemRow::read(row);
    if (!r) return std::unexpected(r.error());
    // into_item accepts only an rvalue, hence the move.
    return std::move(*r).into_item();
}

} // namespace mail_store::messages
