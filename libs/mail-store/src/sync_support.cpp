// What the synchronisation pass needs of the messages table besides storing fetched messages: the
// bulk mark and the server's flags by UID, the messages whose source is still to be downloaded, the
// clean-up of local copies the server never placed, and the storing of a downloaded source. Calls
// the access layer only.
#include <algorithm>
#include <limits>

#include "detail/batch.hpp"
#include "detail/store_state.hpp"
#include "mail_store/store.hpp"

namespace mail_store::sync_support {

namespace {

constexpr const char* SET_BULK_BY_UID = "UPDATE messages SET bulk = ?3 WHERE folder_id = ?1 AND uid = ?2";
constexpr const char* SET_FLAGS_BY_UID = "UPDATE messages SET seen = ?3, flagged = ?4, answered = ?5\n"
                                         "WHERE folder_id = ?1 AND uid = ?2\n"
                                         "AND (seen != ?3 OR flagged != ?4 OR answered != ?5)";
constexpr const char* MESSAGES_MISSING_RAW =
    "SELECT m.id, m.uid FROM messages m LEFT JOIN message_sources s ON s.seq = m.seq\n"
    "WHERE m.folder_id = ?1 AND s.raw IS NULL AND m.uid IS NOT NULL AND m.size <= ?3\n"
    "ORDER BY m.date IS NULL, m.date DESC LIMIT ?2";
constexpr const char* DELETE_UNPLACED_MOVES =
    "DELETE FROM messages\n"
    "WHERE folder_id = ?1 AND uid IS NULL\n"
    "AND NOT EXISTS (SELECT 1 FROM pending_ops WHERE pending_ops.account_id = messages.account_id)";
// The preview first, then the source: the full-text row is rewritten with the new body last.
constexpr const char* SET_PREVIEW = "UPDATE messages SET preview = ?2 WHERE id = ?1 AND ?2 <> ''";
constexpr const char* SET_SOURCE =
    "INSERT INTO message_sources (seq, raw, body_text) SELECT seq, ?2, ?3 FROM messages WHERE id = ?1 "
    "ON CONFLICT (seq) DO UPDATE SET raw = excluded.raw, body_text = excluded.body_text";

Result<std::pair<std::string, std::uint32_t>> read_id_uid(const detail::Row& row) {
    detail::RowReader r(row);
    std::pair<std::string, std::uint32_t> p{r.text(0), r.integer_in<std::uint32_t>(1)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return p;
}

} // namespace

} // namespace mail_store::sync_support

namespace mail_store {

using namespace sync_support;

Result<void> Store::set_bulk_by_uid(std::string_view folder_id,
                                    std::span<const std::pair<std::uint32_t, bool>> marks) {
    auto c = conn();
    auto update = c->prepare(detail::cached(SET_BULK_BY_UID));
    if (!update) return std::unexpected(update.error());
    // No enclosing transaction: each mark commits on its own.
    for (const auto& [uid, bulk] : marks)
        if (auto r = update->run(folder_id, uid, bulk); !r) return std::unexpected(r.error());
    return {};
}

Result<bool> Store::set_flags_by_uid(std::string_view folder_id, std::uint32_t uid, bool seen, bool flagged,
                                     bool answered) {
    auto c = conn();
    auto n = c->execute(SET_FLAGS_BY_UID, folder_id, uid, seen, flagged, answered);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

Result<std::vector<std::pair<std::string, std::uint32_t>>>
Store::messages_missing_raw(std::string_view folder_id, std::uint32_t limit, std::uint64_t largest) const {
    // Beyond the signed range every size fits: no bound rather than an error.
    const auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(
        largest, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    auto c = conn();
    return c->query_rows(MESSAGES_MISSING_RAW, read_id_uid, folder_id, limit, bound);
}

Result<std::uint64_t> Store::delete_unplaced_moves(std::string_view folder_id) {
    auto c = conn();
    return c->execute(DELETE_UNPLACED_MOVES, folder_id);
}

Result<void> Store::set_body(std::string_view message_id, std::string_view raw,
                             std::optional<std::string_view> body_text, std::string_view preview) {
    auto c = conn();
    return detail::in_transaction(*c, [&]() -> Result<void> {
        if (auto r = c->execute(SET_PREVIEW, message_id, preview); !r) return std::unexpected(r.error());
        return detail::changed_a_row(c->execute(SET_SOURCE, message_id, detail::Blob{raw}, body_text),
                                     "message");
    });
}

} // namespace mail_store
