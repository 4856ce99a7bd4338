// The messages table as the synchronisation and the user change it: storing a fetched message in two
// steps (a bare row, then its headers), UIDs of a folder, deletion by UID, look-up by Message-ID, the
// cached source, and the user's flag changes, moves and deletions. Also the JSON of the message
// records. The schema's triggers index every row and give it its thread key; nothing here writes
// messages_fts or thread_key.
#include "mail_store/messages.hpp"

#include <unordered_set>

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
constexpr const char* INSERT_COLUMNS =
    "INSERT INTO messages (id, account_id, folder_id, uid, message_id_header, subject, from_name, "
    "from_address, to_json, cc_json, reply_to_json, references_json, attachments_json, in_reply_to, date, "
    "preview, has_attachments, seen, flagged, answered, size, bulk, thread_key) VALUES ";
constexpr int INSERT_PARAMETERS = 22;

// The VALUES row of one new message whose 22 parameters start after ?`base`: ?1 id, ?2 uid ... ?20
// bulk as in UPDATE_HEADERS, ?21 account, ?22 folder.
std::string insert_row(int base) {
    auto p = [base](int k) { return "?" + std::to_string(base + k); };
    std::string row = "(" + p(1) + ", " + p(21) + ", " + p(22);
    for (int k = 2; k <= 20; ++k) row += ", " + p(k);
    row += ", lower(trim(coalesce(nullif(json_extract(" + p(10) + ", '$[0]'), ''), nullif(" + p(12) +
           ", ''), nullif(" + p(3) + ", ''), " + p(1) + "), '<> ')))";
    return row;
}

// An insert of `rows` new messages in one statement.
std::string insert_rows(std::size_t rows) {
    std::string sql = INSERT_COLUMNS;
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) sql += ", ";
        sql += insert_row(static_cast<int>(r) * INSERT_PARAMETERS);
    }
    return sql;
}

// New messages of a batch go up to 2^INSERT_CHUNK_LEVELS to a statement, in pieces of powers of two
// so that a few statements, prepared once and kept in the statement cache, serve every batch. SQLite
// writes the full-text rows of each statement as one index segment (FTS5 flushes at every
// statement's savepoint), so a statement per message would write a segment per message and then
// merge them again and again.
constexpr std::size_t INSERT_CHUNK_LEVELS = 6;
constexpr std::size_t INSERT_CHUNK = std::size_t{1} << INSERT_CHUNK_LEVELS;

// The insert of 2^level new messages.
const std::string& insert_chunk(std::size_t level) {
    static const auto texts = [] {
        std::array<std::string, INSERT_CHUNK_LEVELS + 1> t;
        for (std::size_t k = 0; k < t.size(); ++k) t[k] = insert_rows(std::size_t{1} << k);
        return t;
    }();
    return texts[level];
}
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
        auto row_of_uid = c.prepare(detail::cached(ROW_OF_UID));
        if (!row_of_uid) return std::unexpected(row_of_uid.error());
        auto unplaced = c.prepare(detail::cached(OLDEST_UNPLACED_COPY));
        if (!unplaced) return std::unexpected(unplaced.error());
        auto insert = c.prepare(detail::cached(insert_chunk(0)));
        if (!insert) return std::unexpected(insert.error());
        auto update = c.prepare(detail::cached(UPDATE_HEADERS));
        if (!update) return std::unexpected(update.error());
        return Upserter(std::move(*row_of_uid), std::move(*unplaced), std::move(*insert), std::move(*update));
    }

    // The row of the UID, else the oldest unplaced copy of the same Message-ID: the row the message
    // updates, or none for a new row.
    Result<std::optional<std::string>> existing(std::string_view folder_id, std::uint32_t uid,
                                                const EncodedSummary& encoded) {
        auto id = first_text_of(row_of_uid_, folder_id, uid);
        if (!id) return std::unexpected(id.error());
        // A copy moved here locally waits for the server's UID; it keeps its id so that whatever refers
        // to it keeps working.
        if (!*id && encoded.summary.message_id)
            id = first_text_of(unplaced_, folder_id, *encoded.summary.message_id);
        return id;
    }

    // Every header column, the flags and the size from the server's values, into the existing row or
    // a new one. The row's id.
    Result<std::string> store(std::string_view account, std::string_view folder_id, std::uint32_t uid,
                              const EncodedSummary& encoded, bool seen, bool flagged, bool answered,
                              std::int64_t size) {
        auto id = existing(folder_id, uid, encoded);
        if (!id) return std::unexpected(id.error());
        if (*id) return update(std::move(**id), uid, encoded, seen, flagged, answered, size);
        auto fresh = ids::new_id();
        if (!fresh) return std::unexpected(fresh.error());
        if (auto r = insert_.restart(INSERT_PARAMETERS); !r) return std::unexpected(r.error());
        auto r =
            bind_new(insert_, 0, *fresh, account, folder_id, uid, encoded, seen, flagged, answered, size);
        if (!r) return std::unexpected(r.error());
        if (auto done = insert_.step(); !done) return std::unexpected(done.error());
        return std::move(*fresh);
    }

    // The server's values into the row `id`, found by `existing`. The row's id.
    Result<std::string> update(std::string id, std::uint32_t uid, const EncodedSummary& encoded, bool seen,
                               bool flagged, bool answered, std::int64_t size) {
        const auto& s = encoded.summary;
        auto r =
            update_.run(id, uid, s.message_id, s.subject, from_name(s), from_address(s), encoded.to,
                        encoded.cc, encoded.reply_to, encoded.references, encoded.attachments, s.in_reply_to,
                        s.date, s.preview, !s.attachments.empty(), seen, flagged, answered, size, s.bulk);
        if (!r) return std::unexpected(r.error());
        return id;
    }

    // The parameters of one new row at ?base+1 .. ?base+22 of an insert_rows statement.
    static Result<void> bind_new(detail::Statement& st, int base, std::string_view id,
                                 std::string_view account, std::string_view folder_id, std::uint32_t uid,
                                 const EncodedSummary& encoded, bool seen, bool flagged, bool answered,
                                 std::int64_t size) {
        const auto& s = encoded.summary;
        return st.bind_from(base + 1, id, uid, s.message_id, s.subject, from_name(s), from_address(s),
                            encoded.to, encoded.cc, encoded.reply_to, encoded.references, encoded.attachments,
                            s.in_reply_to, s.date, s.preview, !s.attachments.empty(), seen, flagged, answered,
                            size, s.bulk, account, folder_id);
    }

private:
    Upserter(detail::Statement row_of_uid, detail::Statement unplaced, detail::Statement insert,
             detail::Statement update)
        : row_of_uid_(std::move(row_of_uid)), unplaced_(std::move(unplaced)), insert_(std::move(insert)),
          update_(std::move(update)) {}

    static std::optional<std::string_view> from_name(const mail_core::message::MessageSummary& s) {
        if (s.from && s.from->name) return std::string_view(*s.from->name);
        return std::nullopt;
    }
    static std::optional<std::string_view> from_address(const mail_core::message::MessageSummary& s) {
        if (s.from) return std::string_view(s.from->address);
        return std::nullopt;
    }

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
        std::vector<Result<std::string>> ids(batch.size(), std::unexpected(error::NotFound{"message"}));

        // One message alone, all or nothing; into the row `known` when it was looked up already.
        auto store_one = [&](std::size_t i, std::int64_t size,
                             std::optional<std::string> known = std::nullopt) -> Result<void> {
            const auto& m = batch[i];
            auto point = Savepoint::begin(*c);
            if (!point) return std::unexpected(point.error());
            auto id = known ? upserter->update(std::move(*known), m.uid, *encoded[i], m.seen, m.flagged,
                                               m.answered, size)
                            : upserter->store(*account, folder_id, m.uid, *encoded[i], m.seen, m.flagged,
                                              m.answered, size);
            if (id) {
                if (auto r = point->release(); !r) return std::unexpected(r.error());
            }
            ids[i] = std::move(id);
            return {};
        };

        // New messages wait here and go in together, in their order. A statement is all or nothing, so
        // when it fails each of them is stored alone, and gets its own outcome.
        struct Waiting {
            std::size_t index;
            std::string id;
            std::int64_t size;
        };
        std::vector<Waiting> waiting;
        std::unordered_set<std::uint32_t> waiting_uids;
        // The new rows' ids, made as one run so that they go into the id index side by side.
        std::optional<ids::Run> run;
        auto fresh_id = [&]() -> Result<std::string> {
            if (!run) {
                auto started = ids::Run::start();
                if (!started) return std::unexpected(started.error());
                run.emplace(*started);
            }
            return run->next();
        };
        // The waiting messages [from, from + 2^level) in one statement.
        auto insert_piece = [&](std::size_t from, std::size_t level) -> Result<void> {
            const std::size_t n = std::size_t{1} << level;
            auto st = c->prepare(detail::cached(insert_chunk(level)));
            if (!st) return std::unexpected(st.error());
            auto bound = st->restart(static_cast<int>(n) * INSERT_PARAMETERS);
            for (std::size_t k = 0; bound && k < n; ++k) {
                const auto& w = waiting[from + k];
                const auto& m = batch[w.index];
                bound = Upserter::bind_new(*st, static_cast<int>(k) * INSERT_PARAMETERS, w.id, *account,
                                           folder_id, m.uid, *encoded[w.index], m.seen, m.flagged, m.answered,
                                           w.size);
            }
            if (bound && st->step()) {
                for (std::size_t k = 0; k < n; ++k)
                    ids[waiting[from + k].index] = std::move(waiting[from + k].id);
                return {};
            }
            for (std::size_t k = 0; k < n; ++k)
                if (auto r = store_one(waiting[from + k].index, waiting[from + k].size); !r) return r;
            return {};
        };
        auto flush = [&]() -> Result<void> {
            std::size_t from = 0;
            for (std::size_t level = INSERT_CHUNK_LEVELS + 1; level-- > 0;) {
                if (((waiting.size() - from) >> level) == 0) continue;
                if (auto r = insert_piece(from, level); !r) return r;
                from += std::size_t{1} << level;
            }
            waiting.clear();
            waiting_uids.clear();
            return {};
        };

        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto& m = batch[i];
            const auto size = detail::to_i64(m.size, "message size");
            if (!size) {
                ids[i] = std::unexpected(size.error());
                continue;
            }
            // A second message with a waiting one's UID updates that row, which must be there first.
            if (waiting_uids.contains(m.uid)) {
                if (auto r = flush(); !r) return std::unexpected(r.error());
            }
            auto existing = upserter->existing(folder_id, m.uid, *encoded[i]);
            if (!existing) {
                ids[i] = std::unexpected(existing.error());
                continue;
            }
            if (*existing) {
                // The waiting messages have other UIDs and are no unplaced copies: the row stays the one.
                if (auto r = flush(); !r) return std::unexpected(r.error());
                if (auto r = store_one(i, *size, std::move(*existing)); !r) return std::unexpected(r.error());
                continue;
            }
            auto fresh = fresh_id();
            if (!fresh) {
                ids[i] = std::unexpected(fresh.error());
                continue;
            }
            waiting.push_back(Waiting{i, std::move(*fresh), *size});
            waiting_uids.insert(m.uid);
            if (waiting.size() == INSERT_CHUNK) {
                if (auto r = flush(); !r) return std::unexpected(r.error());
            }
        }
        if (auto r = flush(); !r) return std::unexpected(r.error());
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
    const auto kept = c.keeps_conversations();
    return detail::changed_a_row(c->execute(SET_RAW, message_id, detail::Blob{raw}, body_text), "message");
}

Result<std::uint64_t> Store::set_flags_of(std::span<const std::string_view> ids, std::optional<bool> seen,
                                          std::optional<bool> flagged, std::optional<bool> answered) {
    auto c = conn();
    const auto kept = c.keeps_conversations();
    return detail::in_transaction(*c, [&]() -> Result<std::uint64_t> {
        auto update = c->prepare(SET_FLAGS);
        if (!update) return std::unexpected(update.error());
        return detail::add_up(ids,
                              [&](std::string_view id) { return update->run(id, seen, flagged, answered); });
    });
}

Result<std::uint64_t> Store::move_local(std::span<const std::string> ids, std::string_view folder_id) {
    auto c = conn();
    const auto kept = c.keeps_conversations();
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
