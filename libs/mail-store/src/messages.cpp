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
// A new row gets every header column and its conversation key in one insert, so that its full-text
// row and its summaries are written once. The key is the one the thread-key triggers compute.
constexpr const char* INSERT_MESSAGE =
    "INSERT INTO messages (id, account_id, folder_id, uid, message_id_header, subject, from_name, "
    "from_address, to_json, cc_json, reply_to_json, references_json, attachments_json, in_reply_to, date, "
    "preview, has_attachments, seen, flagged, answered, size, bulk, thread_key) VALUES (?1, ?21, ?22, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "lower(trim(coalesce(nullif(json_extract(?10, '$[0]'), ''), nullif(?12, ''), nullif(?3, ''), ?1), "
    "'<> ')))";
// A header fetch carries no preview: an empty one keeps what the body gave (a cached body is not
// fetched again, so a moved message placed by the server would otherwise lose its preview for good).
constexpr const char* UPDATE_HEADERS =
    "UPDATE messages SET uid = ?2, message_id_header = ?3, subject = ?4, from_name = ?5, "
    "from_address = ?6, to_json = ?7, cc_json = ?8, reply_to_json = ?9, references_json = ?10, "
    "attachments_json = ?11, in_reply_to = ?12, date = ?13, preview = coalesce(nullif(?14, ''), preview), "
    "has_attachments = ?15, "
    "seen = ?16, flagged = ?17, answered = ?18, size = ?19, bulk = ?20 WHERE id = ?1";
constexpr const char* UIDS_IN_FOLDER =
    "SELECT uid FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL ORDER BY uid";
constexpr const char* DELETE_BY_UID = "DELETE FROM messages WHERE folder_id = ?1 AND uid = ?2";
constexpr const char* FIND_BY_MESSAGE_ID =
    "SELECT id FROM messages WHERE account_id = ?1 AND folder_id = ?2 AND message_id_header IN (?3, ?4) "
    "ORDER BY seq LIMIT 1";
constexpr const char* GET_RAW =
    "SELECT s.raw FROM messages m LEFT JOIN message_sources s ON s.seq = m.seq WHERE m.id = ?1";
constexpr const char* SET_RAW =
    "INSERT INTO message_sources (seq, raw, body_text) "
    "SELECT seq, ?2, ?3 FROM messages WHERE id = ?1 "
    "ON CONFLICT (seq) DO UPDATE SET raw = excluded.raw, body_text = excluded.body_text";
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

namespace {

// The statements of storing fetched messages, prepared once per call and run for every message.
class Upserter {
public:
    static Result<Upserter> prepare(detail::Connection& c) {
        auto row_of_uid = c.prepare(ROW_OF_UID);
        if (!row_of_uid) return std::unexpected(row_of_uid.error());
        auto unplaced = c.prepare(OLDEST_UNPLACED_COPY);
        if (!unplaced) return std::unexpected(unplaced.error());
        auto insert = c.prepare(INSERT_MESSAGE);
        if (!insert) return std::unexpected(insert.error());
        auto update = c.prepare(UPDATE_HEADERS);
        if (!update) return std::unexpected(update.error());
        return Upserter(std::move(*row_of_uid), std::move(*unplaced), std::move(*insert), std::move(*update));
    }

    // The row of the UID, else the oldest unplaced copy of the same Message-ID, else a new row; every
    // header column, the flags and the size from the server's values. The row's id.
    Result<std::string> store(std::string_view account, std::string_view folder_id, std::uint32_t uid,
                              const EncodedSummary& encoded, bool seen, bool flagged, bool answered,
                              std::int64_t size) {
        const auto& s = encoded.summary;
        auto id = first_text_of(row_of_uid_, folder_id, uid);
        if (!id) return std::unexpected(id.error());
        // A copy moved here locally waits for the server's UID; it keeps its id so that whatever refers
        // to it keeps working.
        if (!*id && s.message_id) {
            id = first_text_of(unplaced_, folder_id, *s.message_id);
            if (!id) return std::unexpected(id.error());
        }
        std::optional<std::string_view> from_name;
        std::optional<std::string_view> from_address;
        if (s.from) {
            if (s.from->name) from_name = *s.from->name;
            from_address = s.from->address;
        }
        const bool attachments = !s.attachments.empty();
        if (*id) {
            auto r = update_.run(**id, uid, s.message_id, s.subject, from_name, from_address, encoded.to,
                                 encoded.cc, encoded.reply_to, encoded.references, encoded.attachments,
                                 s.in_reply_to, s.date, s.preview, attachments, seen, flagged, answered, size,
                                 s.bulk);
            if (!r) return std::unexpected(r.error());
            return std::move(**id);
        }
        auto fresh = ids::new_id();
        if (!fresh) return std::unexpected(fresh.error());
        auto r =
            insert_.run(*fresh, uid, s.message_id, s.subject, from_name, from_address, encoded.to, encoded.cc,
                        encoded.reply_to, encoded.references, encoded.attachments, s.in_reply_to, s.date,
                        s.preview, attachments, seen, flagged, answered, size, s.bulk, account, folder_id);
        if (!r) return std::unexpected(r.error());
        return std::move(*fresh);
    }

private:
    Upserter(detail::Statement row_of_uid, detail::Statement unplaced, detail::Statement insert,
             detail::Statement update)
        : row_of_uid_(std::move(row_of_uid)), unplaced_(std::move(unplaced)), insert_(std::move(insert)),
          update_(std::move(update)) {}

    template <class... A>
    static Result<std::optional<std::string>> first_text_of(detail::Statement& st, const A&... args) {
        if (auto b = st.bind(args...); !b) return std::unexpected(b.error());
        auto more = st.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::optional<std::string>{};
        auto text = st.row().text(0);
        if (!text) return std::unexpected(text.error());
        return std::optional<std::string>{std::move(*text)};
    }

    detail::Statement row_of_uid_;
    detail::Statement unplaced_;
    detail::Statement insert_;
    detail::Statement update_;
};

// Rolls back to its savepoint unless released: one message of a batch is all or nothing.
class Savepoint {
public:
    static Result<Savepoint> begin(detail::Connection& c) {
        if (auto r = c.execute("SAVEPOINT upsert_message"); !r) return std::unexpected(r.error());
        return Savepoint(c);
    }
    Savepoint(Savepoint&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint() {
        if (c_ == nullptr) return;
        (void)c_->execute("ROLLBACK TO upsert_message");
        (void)c_->execute("RELEASE upsert_message");
    }
    Result<void> release() {
        auto r = std::exchange(c_, nullptr)->execute("RELEASE upsert_message");
        if (!r) return std::unexpected(r.error());
        return {};
    }

private:
    explicit Savepoint(detail::Connection& c) : c_(&c) {}
    detail::Connection* c_;
};

} // namespace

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
    auto upserter = Upserter::prepare(*c);
    if (!upserter) return std::unexpected(upserter.error());
    auto id = upserter->store(*account, folder_id, uid, encoded, seen, flagged, answered, *stored_size);
    if (!id) return std::unexpected(id.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return std::move(*id);
}

Result<std::vector<Result<std::string>>> Store::upsert_messages(std::string_view folder_id,
                                                                std::span<const SyncedMessage> batch) {
    std::vector<std::optional<EncodedSummary>> encoded;
    encoded.reserve(batch.size());
    for (const auto& m : batch) encoded.emplace_back(EncodedSummary::of(m.summary));

    auto c = conn();
    return detail::in_transaction(*c, [&]() -> Result<std::vector<Result<std::string>>> {
        auto account = detail::found(c->query_row(FOLDER_ACCOUNT, first_text, folder_id), "folder");
        if (!account) return std::unexpected(account.error());
        auto upserter = Upserter::prepare(*c);
        if (!upserter) return std::unexpected(upserter.error());
        std::vector<Result<std::string>> ids;
        ids.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto& m = batch[i];
            const auto size = detail::to_i64(m.size, "message size");
            if (!size) {
                ids.emplace_back(std::unexpected(size.error()));
                continue;
            }
            auto point = Savepoint::begin(*c);
            if (!point) return std::unexpected(point.error());
            auto id = upserter->store(*account, folder_id, m.uid, *encoded[i], m.seen, m.flagged, m.answered,
                                      *size);
            if (id) {
                if (auto r = point->release(); !r) return std::unexpected(r.error());
            }
            ids.push_back(std::move(id));
        }
        return ids;
    });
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
