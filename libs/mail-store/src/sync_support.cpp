// What the synchronisation pass needs of the messages table besides storing fetched messages: the
// bulk mark and the server's flags by UID, the messages whose source is still to be downloaded, the
// clean-up of local copies the server never placed, and the storing of a downloaded source. Calls
// the access layer only.
#include <algorithm>
#include <limits>
#include <map>

#include "detail/batch.hpp"
#include "detail/store_state.hpp"
#include "mail_store/store.hpp"

namespace mail_store::sync_support {

namespace {

constexpr const char* SET_BULK_BY_UID = "UPDATE messages SET bulk = ?3 WHERE folder_id = ?1 AND uid = ?2";
constexpr const char* SET_FLAGS_BY_UID = "UPDATE messages SET seen = ?3, flagged = ?4, answered = ?5\n"
                                         "WHERE folder_id = ?1 AND uid = ?2\n"
                                         "AND (seen != ?3 OR flagged != ?4 OR answered != ?5)";
constexpr const char* FLAGS_IN_RANGE = "SELECT uid, seen, flagged, answered FROM messages\n"
                                       "WHERE folder_id = ?1 AND uid BETWEEN ?2 AND ?3";
// Whether a message has its source is read from the small index of the stored sources, not from
// the sources themselves: each of those rows fills a page of its own, so a pass that finds every source
// stored would otherwise read a page for every message of the folder.
constexpr const char* MESSAGES_MISSING_RAW =
    "SELECT m.id, m.uid, m.size FROM messages m\n"
    "WHERE m.folder_id = ?1 AND m.uid IS NOT NULL AND m.size <= ?3\n"
    "AND NOT EXISTS (SELECT 1 FROM message_sources s INDEXED BY message_sources_stored\n"
    "                WHERE s.seq = m.seq AND s.raw IS NOT NULL)\n"
    "ORDER BY m.date IS NULL, m.date DESC LIMIT ?2";
// Far more than the folders of every account, each asked with the one limit its role gives.
constexpr std::size_t MAX_REMEMBERED_REQUESTS = 1024;
constexpr const char* DELETE_UNPLACED_MOVES =
    "DELETE FROM messages\n"
    "WHERE folder_id = ?1 AND uid IS NULL\n"
    "AND NOT EXISTS (SELECT 1 FROM pending_ops WHERE pending_ops.account_id = messages.account_id)";
// The preview first, then the source: the full-text row is rewritten with the new body last.
constexpr const char* SET_PREVIEW = "UPDATE messages SET preview = ?2 WHERE id = ?1 AND ?2 <> ''";
constexpr const char* SET_SOURCE =
    "INSERT INTO message_sources (seq, raw, body_text) SELECT seq, ?2, ?3 FROM messages WHERE id = ?1 "
    "ON CONFLICT (seq) DO UPDATE SET raw = excluded.raw, body_text = excluded.body_text";

Result<messages::MissingSource> read_missing_source(const detail::Row& row) {
    detail::RowReader r(row);
    messages::MissingSource m{r.text(0), r.integer_in<std::uint32_t>(1), r.integer_in<std::uint64_t>(2)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return m;
}

} // namespace

} // namespace mail_store::sync_support

namespace mail_store {

using namespace sync_support;

Result<void> Store::set_bulk_by_uid(std::string_view folder_id,
                                    std::span<const std::pair<std::uint32_t, bool>> marks) {
    auto c = conn();
    const auto kept = c.keeps_conversations();
    auto update = c->prepare(detail::cached(SET_BULK_BY_UID));
    if (!update) return std::unexpected(update.error());
    // One commit for all the marks rather than one each. A mark that fails stops the loop as if each
    // had committed on its own: the failed statement undoes only itself, and the marks before it are
    // committed (unless SQLite itself ended the transaction, as it does on a full disk or an I/O error).
    auto tx = detail::Transaction::begin(*c);
    if (!tx) return std::unexpected(tx.error());
    for (const auto& [uid, bulk] : marks) {
        if (auto r = update->run(folder_id, uid, bulk); !r) {
            if (c->in_transaction()) {
                if (auto done = tx->commit(); !done) return std::unexpected(done.error());
            }
            return std::unexpected(r.error());
        }
    }
    return tx->commit();
}

Result<bool> Store::set_flags_by_uid(std::string_view folder_id, std::uint32_t uid, bool seen, bool flagged,
                                     bool answered) {
    auto c = conn();
    const auto kept = c.keeps_conversations();
    auto n = c->execute(detail::cached(SET_FLAGS_BY_UID), folder_id, uid, seen, flagged, answered);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

Result<std::vector<std::uint32_t>> Store::set_flags_by_uids(std::string_view folder_id,
                                                            std::span<const messages::UidFlags> flags) {
    std::vector<std::uint32_t> written;
    if (flags.empty()) return written;
    // The last report of each UID, in UID order.
    std::map<std::uint32_t, const messages::UidFlags*> wanted;
    for (const auto& f : flags) wanted[f.uid] = &f;
    auto c = conn();
    const auto kept = c.keeps_conversations();
    return detail::in_transaction(*c, [&]() -> Result<std::vector<std::uint32_t>> {
        auto stored = c->query_rows(
            detail::cached(FLAGS_IN_RANGE),
            [](const detail::Row& row) -> Result<messages::UidFlags> {
                detail::RowReader r(row);
                messages::UidFlags f{r.integer_in<std::uint32_t>(0), r.integer(1) != 0, r.integer(2) != 0,
                                     r.integer(3) != 0};
                if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
                return f;
            },
            folder_id, wanted.begin()->first, wanted.rbegin()->first);
        if (!stored) return std::unexpected(stored.error());
        auto update = c->prepare(detail::cached(SET_FLAGS_BY_UID));
        if (!update) return std::unexpected(update.error());
        for (const auto& now : *stored) {
            const auto found = wanted.find(now.uid);
            if (found == wanted.end() || *found->second == now) continue;
            const auto& f = *found->second;
            auto n = update->run(folder_id, f.uid, f.seen, f.flagged, f.answered);
            if (!n) return std::unexpected(n.error());
            if (*n > 0) written.push_back(f.uid);
        }
        return written;
    });
}

Result<std::vector<messages::MissingSource>>
Store::messages_missing_raw(std::string_view folder_id, std::uint32_t limit, std::uint64_t largest) const {
    // Beyond the signed range every size fits: no bound rather than an error.
    const auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(
        largest, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    auto c = conn();
    auto now = detail::ConversationMap::stamp(*c, 0);
    if (!now) return std::unexpected(now.error());
    auto& none_missing = c.no_missing_sources();
    detail::StoreState::SourceRequest request{std::string(folder_id), limit, bound};
    if (const auto known = none_missing.find(request); known != none_missing.end() && known->second == *now)
        return std::vector<messages::MissingSource>{};
    auto missing =
        c->query_rows(detail::cached(MESSAGES_MISSING_RAW), read_missing_source, folder_id, limit, bound);
    if (missing && missing->empty()) {
        if (none_missing.size() >= MAX_REMEMBERED_REQUESTS) none_missing.clear();
        none_missing.insert_or_assign(std::move(request), *now);
    }
    return missing;
}

Result<std::uint64_t> Store::delete_unplaced_moves(std::string_view folder_id) {
    auto c = conn();
    return c->execute(detail::cached(DELETE_UNPLACED_MOVES), folder_id);
}

Result<void> Store::set_body(std::string_view message_id, std::string_view raw,
                             std::optional<std::string_view> body_text, std::string_view preview) {
    const messages::SourceText source{message_id, raw, body_text, preview};
    auto stored = set_bodies(std::span(&source, 1));
    if (!stored) return std::unexpected(stored.error());
    if (*stored == 0) return std::unexpected(error::NotFound{"message"});
    return {};
}

Result<std::size_t> Store::set_bodies(std::span<const messages::SourceText> sources) {
    auto c = conn();
    const auto kept = c.keeps_conversations();
    return detail::in_transaction(*c, [&]() -> Result<std::size_t> {
        // Both from the statement cache: the prefetch stores one body after another, and preparing
        // these statements compiles every trigger they fire.
        std::size_t stored = 0;
        for (const auto& source : sources) {
            if (auto r = c->execute(detail::cached(SET_PREVIEW), source.message_id, source.preview); !r)
                return std::unexpected(r.error());
            auto n = c->execute(detail::cached(SET_SOURCE), source.message_id, detail::Blob{source.raw},
                                source.body_text);
            if (!n) return std::unexpected(n.error());
            if (*n > 0) ++stored;
        }
        return stored;
    });
}

} // namespace mail_store
