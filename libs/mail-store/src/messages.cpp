// The messages table as the synchronisation and the user change it: storing a fetched message in two
// steps (a bare row, then its headers), UIDs of a folder, deletion by UID, look-up by Message-ID, the
// cached source, and the user's flag changes, moves and deletions. Also the JSON of the message
// records. The schema's triggers index every row and give it its thread key; nothing here writes
// messages_fts or thread_key.
#include "mail_store/messages.hpp"

#include "detail/batch.hpp"
#include "detail/store_state.hpp"
#include "mail_core/text.hpp"
#include "mail_store/ids.hpp"
#include "mail_store/store.hpp"

namespace mail_store::messages {

namespace {

constexpr std::array<std::string_view, 8> LIST_QUERY_FIELDS{
    "accountId", "folderId", "role", "filter", "search", "offset", "limit", "focus",
};

constexpr const char* FOLDER_ACCOUNT = "SELECT account_id FROM folders WHERE id = ?1";
constexpr const char* ROW_OF_UID = "SELECT id FROM messages WHERE folder_id = ?1 AND uid = ?2";
constexpr const char* OLDEST_UNPLACED_COPY =
    "SELECT id FROM messages WHERE folder_id = ?1 AND uid IS NULL AND message_id_header = ?2 "
    "ORDER BY seq LIMIT 1";
constexpr const char* INSERT_BARE = "INSERT INTO messages (id, account_id, folder_id) VALUES (?1, ?2, ?3)";
constexpr const char* UPDATE_HEADERS =
    "UPDATE messages SET uid = ?2, message_id_header = ?3, subject = ?4, from_name = ?5, "
    "from_address = ?6, to_json = ?7, cc_json = ?8, reply_to_json = ?9, references_json = ?10, "
    "attachments_json = ?11, in_reply_to = ?12, date = ?13, preview = ?14, has_attachments = ?15, "
    "seen = ?16, flagged = ?17, answered = ?18, size = ?19, bulk = ?20 WHERE id = ?1";
constexpr const char* UIDS_IN_FOLDER =
    "SELECT uid FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL ORDER BY uid";
constexpr const char* DELETE_BY_UID = "DELETE FROM messages WHERE folder_id = ?1 AND uid = ?2";
constexpr const char* FIND_BY_MESSAGE_ID =
    "SELECT id FROM messages WHERE account_id = ?1 AND folder_id = ?2 AND message_id_header IN (?3, ?4) "
    "ORDER BY seq LIMIT 1";
constexpr const char* GET_RAW = "SELECT raw FROM messages WHERE id = ?1";
constexpr const char* SET_RAW = "UPDATE messages SET raw = ?2, body_text = ?3 WHERE id = ?1";
constexpr const char* SET_FLAGS =
    "UPDATE messages SET seen = coalesce(?2, seen), flagged = coalesce(?3, flagged), "
    "answered = coalesce(?4, answered) WHERE id = ?1";
constexpr const char* MOVE_LOCAL = "UPDATE messages SET folder_id = ?2, uid = NULL\n"
                                   "WHERE id = ?1 AND account_id = ?3 AND folder_id <> ?2";
constexpr const char* DELETE_MESSAGE = "DELETE FROM messages WHERE id = ?1";

Result<std::string> first_text(const detail::Row& r) {
    return r.text(0);
}

} // namespace

// The JSON columns of one summary, written once before the lock is taken.
struct EncodedSummary {
    std::string to;
    std::string cc;
    std::string reply_to;
    std::string references;
    std::string attachments;
    const mail_core::message::MessageSummary& summary;

    static EncodedSummary of(const mail_core::message::MessageSummary& s) {
        return EncodedSummary{json::to_text(s.to),          json::to_text(s.cc),
                              json::to_text(s.reply_to),    json::to_text(s.references),
                              json::to_text(s.attachments), s};
    }
};

// Every header column, the flags and the size of row `id`, from the server's values.
Result<void> update_headers(detail::Transaction& tx, std::string_view id, std::uint32_t uid,
                            const EncodedSummary& encoded, bool seen, bool flagged, bool answered,
                            std::int64_t size) {
    const auto& s = encoded.summary;
    std::optional<std::string_view> from_name;
    std::optional<std::string_view> from_address;
    if (s.from) {
        if (s.from->name) from_name = *s.from->name;
        from_address = s.from->address;
    }
    auto r =
        tx->execute(UPDATE_HEADERS, id, uid, s.message_id, s.subject, from_name, from_address, encoded.to,
                    encoded.cc, encoded.reply_to, encoded.references, encoded.attachments, s.in_reply_to,
                    s.date, s.preview, !s.attachments.empty(), seen, flagged, answered, size, s.bulk);
    if (!r) return std::unexpected(r.error());
    return {};
}

json::Result<ListFilter> read_json(const json::Value& v, json::Tag<ListFilter>) {
    return json::read_enum(v, "ListFilter", LIST_FILTER_NAMES);
}

json::Value to_json_value(ListFilter f) {
    return json::value(json::enum_name(f, LIST_FILTER_NAMES));
}

json::Result<ListQuery> read_json(const json::Value& v, json::Tag<ListQuery>) {
    auto f = json::record(v, "ListQuery", LIST_QUERY_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto account_id = f->optional<std::string>(0);
    if (!account_id) return std::unexpected(account_id.error());
    auto folder_id = f->optional<std::string>(1);
    if (!folder_id) return std::unexpected(folder_id.error());
    auto role = f->optional<FolderRole>(2);
    if (!role) return std::unexpected(role.error());
    auto filter = f->required<ListFilter>(3);
    if (!filter) return std::unexpected(filter.error());
    auto search = f->optional<std::string>(4);
    if (!search) return std::unexpected(search.error());
    auto offset = f->required<std::uint32_t>(5);
    if (!offset) return std::unexpected(offset.error());
    auto limit = f->required<std::uint32_t>(6);
    if (!limit) return std::unexpected(limit.error());
    auto focus = f->optional<Focus>(7);
    if (!focus) return std::unexpected(focus.error());
    return ListQuery{std::move(*account_id),
                     std::move(*folder_id),
                     *role,
                     *filter,
                     std::move(*search),
                     *offset,
                     *limit,
                     *focus};
}

json::Value to_json_value(const MessageListItem& item) {
    json::Value v = json::Value::object();
    v["id"] = item.id;
    v["accountId"] = item.account_id;
    v["folderId"] = item.folder_id;
    v["from"] = json::value(item.from);
    v["to"] = json::value(item.to);
    v["subject"] = item.subject;
    v["preview"] = item.preview;
    v["date"] = json::value(item.date);
    v["unread"] = item.unread;
    v["flagged"] = item.flagged;
    v["answered"] = item.answered;
    v["hasAttachments"] = item.has_attachments;
    v["threadCount"] = item.thread_count;
    if (!item.thread_ids.empty()) v["threadIds"] = json::value(item.thread_ids);
    return v;
}

json::Value to_json_value(const MessagePage& page) {
    json::Value v = json::Value::object();
    v["items"] = json::value(page.items);
    v["total"] = page.total;
    return v;
}

std::string bare_message_id(std::string_view id) {
    auto s = mail_core::text::trim(id);
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
    return std::string(s);
}

} // namespace mail_store::messages

namespace mail_store {

using namespace messages;

Result<std::string> Store::upsert_message(std::string_view folder_id, std::uint32_t uid,
                                          const mail_core::message::MessageSummary& summary, bool seen,
                                          bool flagged, bool answered, std::uint64_t size) {
    const auto stored_size = detail::to_i64(size, "message size");
    if (!stored_size) return std::unexpected(stored_size.error());
    const auto encoded = EncodedSummary::of(summary);

    auto c = conn();
    auto tx = detail::Transaction::begin(*c);
    if (!tx) return std::unexpected(tx.error());
    auto account = detail::found(c->query_row(FOLDER_ACCOUNT, first_text, folder_id), "folder");
    if (!account) return std::unexpected(account.error());

    auto row = c->query_row(ROW_OF_UID, first_text, folder_id, uid);
    if (!row) return std::unexpected(row.error());
    std::optional<std::string> id = std::move(*row);
    // A copy moved here locally waits for the server's UID; it keeps its id so that whatever refers
    // to it keeps working.
    if (!id && summary.message_id) {
        auto copy = c->query_row(OLDEST_UNPLACED_COPY, first_text, folder_id, *summary.message_id);
        if (!copy) return std::unexpected(copy.error());
        id = std::move(*copy);
    }
    if (!id) {
        auto fresh = ids::new_id();
        if (!fresh) return std::unexpected(fresh.error());
        if (auto r = c->execute(INSERT_BARE, *fresh, *account, folder_id); !r)
            return std::unexpected(r.error());
        id = std::move(*fresh);
    }
    if (auto r = update_headers(*tx, *id, uid, encoded, seen, flagged, answered, *stored_size); !r)
        return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return std::move(*id);
}

Result<std::vector<std::uint32_t>> Store::uids_in_folder(std::string_view folder_id) const {
    auto c = conn();
    return c->query_rows(
        detail::cached(UIDS_IN_FOLDER),
        [](const detail::Row& r) -> Result<std::uint32_t> {
            auto uid = r.integer(0);
            if (!uid) return std::unexpected(uid.error());
            if (!detail::Row::fits<std::uint32_t>(*uid)) return std::unexpected(error::Corrupt{"uid"});
            return static_cast<std::uint32_t>(*uid);
        },
        folder_id);
}

Result<std::uint64_t> Store::delete_by_uids(std::string_view folder_id, std::span<const std::uint32_t> uids) {
    auto c = conn();
    return detail::in_transaction(*c, [&]() -> Result<std::uint64_t> {
        auto remove = c->prepare(DELETE_BY_UID);
        if (!remove) return std::unexpected(remove.error());
        return detail::add_up(uids, [&](std::uint32_t uid) { return remove->run(folder_id, uid); });
    });
}

Result<std::optional<std::string>> Store::find_by_message_id_header(std::string_view account_id,
                                                                    std::string_view folder_id,
                                                                    std::string_view message_id) const {
    const auto bare = bare_message_id(message_id);
    if (bare.empty()) return std::optional<std::string>{};
    const auto bracketed = "<" + bare + ">";
    auto c = conn();
    return c->query_row(FIND_BY_MESSAGE_ID, first_text, account_id, folder_id, bare, bracketed);
}

Result<std::optional<std::string>> Store::get_raw(std::string_view message_id) const {
    auto c = conn();
    return detail::found(c->query_row(
                             GET_RAW, [](const detail::Row& r) { return r.optional_blob(0); }, message_id),
                         "message");
}

Result<void> Store::set_raw(std::string_view message_id, std::string_view raw,
                            std::optional<std::string_view> body_text) {
    auto c = conn();
    return detail::changed_a_row(c->execute(SET_RAW, message_id, detail::Blob{raw}, body_text), "message");
}

Result<std::uint64_t> Store::set_flags_of(std::span<const std::string_view> ids, std::optional<bool> seen,
                                          std::optional<bool> flagged, std::optional<bool> answered) {
    auto c = conn();
    return detail::in_transaction(*c, [&]() -> Result<std::uint64_t> {
        auto update = c->prepare(SET_FLAGS);
        if (!update) return std::unexpected(update.error());
        return detail::add_up(ids,
                              [&](std::string_view id) { return update->run(id, seen, flagged, answered); });
    });
}

Result<std::uint64_t> Store::move_local(std::span<const std::string> ids, std::string_view folder_id) {
    auto c = conn();
    return detail::in_transaction(*c, [&]() -> Result<std::uint64_t> {
        auto account = detail::found(c->query_row(FOLDER_ACCOUNT, first_text, folder_id), "folder");
        if (!account) return std::unexpected(account.error());
        auto move = c->prepare(MOVE_LOCAL);
        if (!move) return std::unexpected(move.error());
        return detail::add_up(ids, [&](const std::string& id) { return move->run(id, folder_id, *account); });
    });
}

Result<std::uint64_t> Store::delete_messages(std::span<const std::string> ids) {
    auto c = conn();
    return detail::in_transaction(*c, [&]() -> Result<std::uint64_t> {
        auto remove = c->prepare(DELETE_MESSAGE);
        if (!remove) return std::unexpected(remove.error());
        return detail::add_up(ids, [&](const std::string& id) { return remove->run(id); });
    });
}

} // namespace mail_store
