// One stored message in full, and the conversation of a message oldest first with the copies of one
// message listed once. Calls the access layer and the shared list-column reading.
#include <algorithm>

#include "detail/item_row.hpp"
#include "detail/store_state.hpp"
#include "mail_store/store.hpp"

namespace mail_store::messages {

namespace {

constexpr const char* GET_MESSAGE =
    "SELECT " TOVIK_ITEM_COLUMNS ", m.uid, m.message_id_header, m.cc_json, m.reply_to_json, "
    "m.references_json, m.in_reply_to, m.size, m.attachments_json, "
    "EXISTS (SELECT 1 FROM message_sources s WHERE s.seq = m.seq AND s.raw IS NOT NULL) "
    "FROM messages m WHERE m.id = ?1";
constexpr const char* THREAD_ANCHOR = "SELECT m.account_id, coalesce(m.thread_key, m.id), f.role "
                                      "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1";
// The members are the account's rows whose coalesce(thread_key, id) is the anchor's key, found as the
// union of the rows with that thread key and the row with that id and no thread key, so that the
// thread index and the id index serve them (the coalesce itself would scan the whole account).
constexpr const char* THREAD_MEMBERS =
    "SELECT " TOVIK_ITEM_COLUMNS " FROM messages m JOIN folders f ON f.id = m.folder_id "
    "WHERE m.seq IN (SELECT seq FROM messages WHERE account_id = ?1 AND thread_key = ?2 "
    "UNION ALL SELECT seq FROM messages WHERE id = ?2 AND account_id = ?1 AND thread_key IS NULL) "
    "AND (?3 = 0 OR f.role NOT IN ('trash', 'junk')) "
    "ORDER BY m.date IS NULL, m.date ASC, m.seq ASC LIMIT 200";
static_assert(MAX_THREAD == 200, "THREAD_MEMBERS names the cap");

struct Anchor {
    std::string account_id;
    std::string key;
    std::string role;
};

Result<Anchor> read_anchor(const detail::Row& row) {
    detail::RowReader r(row);
    Anchor a{r.text(0), r.text(1), r.text(2)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return a;
}

// Copies of one message in several folders of the conversation: same date, subject and sender.
bool same_message(const MessageListItem& a, const MessageListItem& b) {
    return a.date == b.date && a.subject == b.subject && a.from == b.from;
}

} // namespace

// The list columns of a message followed by the nine detail columns, as read.
struct DetailRow {
    ItemRow item;
    std::optional<std::int64_t> uid;
    std::optional<std::string> message_id_header;
    std::string cc_json;
    std::string reply_to_json;
    std::string references_json;
    std::optional<std::string> in_reply_to;
    std::int64_t size = 0;
    std::string attachments_json;
    bool has_raw = false;

    static Result<DetailRow> read(const detail::Row& row) {
        auto item = ItemRow::read(row);
        if (!item) return std::unexpected(item.error());
        constexpr int c = ITEM_COLUMN_COUNT;
        detail::RowReader r(row);
        DetailRow d{std::move(*item), r.optional_integer(c), r.optional_text(c + 1), r.text(c + 2),
                    r.text(c + 3),    r.text(c + 4),         r.optional_text(c + 5), r.integer(c + 6),
                    r.text(c + 7),    r.integer(c + 8) != 0};
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        return d;
    }

    Result<StoredMessage> into_message() && {
        auto list_item = std::move(item).into_item();
        if (!list_item) return std::unexpected(list_item.error());
        std::optional<std::uint32_t> placed;
        if (uid) {
            if (!detail::Row::fits<std::uint32_t>(*uid)) return std::unexpected(error::Corrupt{"uid"});
            placed = static_cast<std::uint32_t>(*uid);
        }
        auto cc = json_list<Mailbox>(cc_json);
        if (!cc) return std::unexpected(cc.error());
        auto reply_to = json_list<Mailbox>(reply_to_json);
        if (!reply_to) return std::unexpected(reply_to.error());
        auto references = json_list<std::string>(references_json);
        if (!references) return std::unexpected(references.error());
        auto attachments = json_list<AttachmentInfo>(attachments_json);
        if (!attachments) return std::unexpected(attachments.error());
        if (size < 0) return std::unexpected(error::Corrupt{"message size"});
        return StoredMessage{std::move(*list_item),        placed,
                             std::move(message_id_header), std::move(*cc),
                             std::move(*reply_to),         std::move(*references),
                             std::move(in_reply_to),       static_cast<std::uint64_t>(size),
                             std::move(*attachments),      has_raw};
    }
};

namespace {

Result<StoredMessage> read_message(const detail::Row& row) {
    auto d = DetailRow::read(row);
    if (!d) return std::unexpected(d.error());
    return std::move(*d).into_message();
}

} // namespace

} // namespace mail_store::messages

namespace mail_store {

using namespace messages;

Result<StoredMessage> Store::get_message(std::string_view id) const {
    auto c = conn();
    return detail::found(c->query_row(GET_MESSAGE, read_message, id), "message");
}

Result<std::vector<MessageListItem>> Store::get_thread(std::string_view id) const {
    auto c = conn();
    auto anchor = detail::found(c->query_row(THREAD_ANCHOR, read_anchor, id), "message");
    if (!anchor) return std::unexpected(anchor.error());
    // Opened from the trash or junk, a conversation shows its trashed and junk messages too.
    const bool leave_out_trash = anchor->role != "trash" && anchor->role != "junk";
    auto members = c->query_rows(detail::cached(THREAD_MEMBERS), read_item, anchor->account_id, anchor->key,
                                 leave_out_trash);
    if (!members) return std::unexpected(members.error());

    std::vector<MessageListItem> shown;
    shown.reserve(members->size());
    for (auto& m : *members) {
        const bool repeat = std::any_of(shown.begin(), shown.end(),
                                        [&](const MessageListItem& s) { return same_message(s, m); });
        if (!repeat) shown.push_back(std::move(m));
    }
    return shown;
}

} // namespace mail_store
