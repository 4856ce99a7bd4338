// The folders table: reading folders with their counts, the folder list order, storing the server's
// folders, and the UIDVALIDITY and highest-UID bookkeeping of the synchronisation.
#include "mail_store/folders.hpp"

#include <algorithm>

#include "detail/store_state.hpp"
#include "detail/unicode.hpp"
#include "detail/words.hpp"
#include "mail_core/text.hpp"
#include "mail_store/ids.hpp"
#include "mail_store/store.hpp"

namespace mail_store::folders {

namespace {

// The counts come from the per-folder summary that every message write keeps current.
constexpr const char* GET_FOLDER =
    "SELECT f.id, f.account_id, f.path, f.name, f.role, f.delimiter, f.uidvalidity, f.highest_uid, "
    "coalesce(c.unread, 0), coalesce(c.total, 0) "
    "FROM folders f LEFT JOIN folder_counts c ON c.folder_id = f.id WHERE f.id = ?1";
// Must select the same ten columns in the same order as GET_FOLDER, since FolderRow::read takes
// both by position. The LEFT JOIN with coalesce keeps a folder that has no summary row and gives
// it zero counts. There is no ORDER BY because sort_for_display sets the order.
constexpr const char* LIST_FOLDERS =
    "SELECT f.id, f.account_id, f.path, f.name, f.role, f.delimiter, f.uidvalidity, f.highest_uid, "
    "coalesce(c.unread, 0), coalesce(c.total, 0) "
    "FROM folders f LEFT JOIN folder_counts c ON c.folder_id = f.id WHERE f.account_id = ?1";
// On a conflict the existing row keeps its id, uidvalidity and highest_uid, as the SET list leaves
// them out. RETURNING then gives that older id, not ?1.
constexpr const char* UPSERT_FOLDER =
    "INSERT INTO folders (id, account_id, path, name, role, delimiter) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (account_id, path) DO UPDATE SET "
    "name = excluded.name, role = excluded.role, delimiter = excluded.delimiter "
    "RETURNING id";
// The row the upsert would leave as it is: an unchanged folder list writes nothing.
constexpr const char* SAME_FOLDER = "SELECT id FROM folders WHERE account_id = ?1 AND path = ?2 "
                                    "AND name IS ?3 AND role IS ?4 AND delimiter IS ?5";
constexpr const char* SET_HIGHEST_UID = "UPDATE folders SET highest_uid = ?2 WHERE id = ?1";
constexpr const char* GET_UIDVALIDITY = "SELECT uidvalidity FROM folders WHERE id = ?1";
constexpr const char* DELETE_FOLDER_MESSAGES = "DELETE FROM messages WHERE folder_id = ?1";
constexpr const char* CLEAR_HIGHEST_UID = "UPDATE folders SET highest_uid = NULL WHERE id = ?1";
constexpr const char* SET_UIDVALIDITY = "UPDATE folders SET uidvalidity = ?2 WHERE id = ?1";
// The IS NOT NULL test keeps an already empty value from being written again.
constexpr const char* CLEAR_HIGHEST_MODSEQ =
    "UPDATE folders SET highest_modseq = NULL WHERE id = ?1 AND highest_modseq IS NOT NULL";
constexpr const char* GET_HIGHEST_MODSEQ = "SELECT highest_modseq FROM folders WHERE id = ?1";
// Checked in the same statement as the write: a change queued just before it keeps the value away.
constexpr const char* SET_HIGHEST_MODSEQ =
    "UPDATE folders SET highest_modseq = ?2 WHERE id = ?1 AND highest_modseq IS NOT ?2\n"
    "AND NOT EXISTS (SELECT 1 FROM pending_ops WHERE pending_ops.account_id = folders.account_id)";
// Whether the value is recorded already, under the same condition as the write.
constexpr const char* HAS_HIGHEST_MODSEQ =
    "SELECT 1 FROM folders WHERE id = ?1 AND highest_modseq = ?2\n"
    "AND NOT EXISTS (SELECT 1 FROM pending_ops WHERE pending_ops.account_id = folders.account_id)";
constexpr const char* ACCOUNT_FOLDER_PATHS = "SELECT id, path FROM folders WHERE account_id = ?1";
constexpr const char* DELETE_FOLDER = "DELETE FROM folders WHERE id = ?1";

// Position in the folder list: Inbox, Drafts, Sent, Archive, Flagged, All, Junk, Trash, others.
int role_rank(FolderRole role) {
    switch (role) {
    case FolderRole::inbox:
        return 0;
    case FolderRole::drafts:
        return 1;
    case FolderRole::sent:
        return 2;
    case FolderRole::archive:
        return 3;
    case FolderRole::flagged:
        return 4;
    case FolderRole::all:
        return 5;
    case FolderRole::junk:
        return 6;
    case FolderRole::trash:
        return 7;
    case FolderRole::other:
        break;
    }
    // Reached for `other` and for a value outside the enumerators, so both sort last.
    return 8;
}

std::optional<FolderRole> role_from_word(std::string_view word) {
    return detail::exact_word(word, mail_core::folders::FOLDER_ROLES);
}

bool is_u32(std::int64_t v) {
    return detail::Row::fits<std::uint32_t>(v);
}

} // namespace

// The ten columns of one folder row as read, before their values are judged.
struct FolderRow {
    std::string id;
    std::string account_id;
    std::string path;
    std::string name;
    std::string role;
    std::optional<std::string> delimiter;
    std::optional<std::int64_t> uidvalidity;
    std::optional<std::int64_t> highest_uid;
    std::int64_t unread = 0;
    std::int64_t total = 0;

    // Takes the columns as they are stored, with integers still 64 bits wide; into_folder judges
    // them afterwards.
    static Result<FolderRow> read(const detail::Row& row) {
        detail::RowReader r(row);
        // The initializers follow both the SELECT's column order and the order of the fields, so a
        // new column has to be added in all three places.
        FolderRow f{r.text(0),
                    r.text(1),
                    r.text(2),
                    r.text(3),
                    r.text(4),
                    r.optional_text(5),
                    r.optional_integer(6),
                    r.optional_integer(7),
                    r.integer(8),
                    r.integer(9)};
        // The reader's calls return plain values, so a column that could not be read shows only
        // here. Check it before using f.
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        return f;
    }

    // Callable only on an rvalue, because it moves the strings out and leaves the row spent. The
    // first value that fails its check decides which Corrupt is returned.
    Result<Folder> into_folder() && {
        const auto folder_role = role_from_word(role);
        if (!folder_role) return std::unexpected(error::Corrupt{"folder role"});
        // NULL is allowed for uidvalidity and highest_uid and passes through as nullopt; only a
        // present value is checked.
        if (uidvalidity && !is_u32(*uidvalidity)) return std::unexpected(error::Corrupt{"uidvalidity"});
        if (highest_uid && !is_u32(*highest_uid)) return std::unexpected(error::Corrupt{"highest uid"});
        if (!is_u32(unread)) return std::unexpected(error::Corrupt{"unread count"});
        if (!is_u32(total)) return std::unexpected(error::Corrupt{"total count"});
        // The range checks have to come before these casts: 4294967296 would otherwise silently
        // become 0.
        const auto u32 = [](std::optional<std::int64_t> v) -> std::optional<std::uint32_t> {
            if (!v) return std::nullopt;
            return static_cast<std::uint32_t>(*v);
        };
        return Folder{std::move(id),
                      std::move(account_id),
                      std::move(path),
                      std::move(name),
                      *folder_role,
                      std::move(delimiter),
                      u32(uidvalidity),
                      u32(highest_uid),
                      static_cast<std::uint32_t>(unread),
                      static_cast<std::uint32_t>(total)};
    }
};

namespace {

// Row callback for GET_FOLDER and LIST_FOLDERS; a failed column read is returned before any value
// is judged.
Result<Folder> read_folder(const detail::Row& row) {
    auto r = FolderRow::read(row);
    if (!r) return std::unexpected(r.error());
    return std::move(*r).into_folder();
}

// Folders equal in all three keys keep the query's order (the position is the last key).
void sort_for_display(std::vector<Folder>& list) {
    // Holds the sort keys beside each folder, so that a name is lower-cased once and not in every
    // comparison. std::sort is not stable, which is why the original position is needed as a key.
    struct Keyed {
        int rank;
        std::string lower;
        std::size_t position;
        Folder folder;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string lower = detail::unicode_lower(list[i].name);
        // Braced initializers run from left to right, so the role is read before the folder is
        // moved out of the list.
        keyed.push_back(Keyed{role_rank(list[i].role), std::move(lower), i, std::move(list[i])});
    }
    // Rank decides first. Within one rank "alpha" comes before "Zeta", although a plain byte
    // comparison would put the capital first. "Work" and "work" are equal in lower case, so the
    // exact names decide and "Work" comes first.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.lower != b.lower) return a.lower < b.lower;
        if (a.folder.name != b.folder.name) return a.folder.name < b.folder.name;
        return a.position < b.position;
    });
    list.clear();
    for (auto& k : keyed) list.push_back(std::move(k.folder));
}

} // namespace

// Leaves out uidvalidity and highest_uid, so a reader of this JSON does not see the
// synchronisation state.
json::Value to_json_value(const Folder& f) {
    json::Value v = json::Value::object();
    v["id"] = f.id;
    v["accountId"] = f.account_id;
    v["path"] = f.path;
    v["name"] = f.name;
    v["role"] = json::value(f.role);
    v["unread"] = f.unread;
    v["total"] = f.total;
    // The interface nests the folder tree by it.
    v["delimiter"] = json::value(f.delimiter);
    return v;
}

} // namespace mail_store::folders

namespace mail_store {

using folders::Folder;

Result<Folder> Store::get_folder(std::string_view id) const {
    auto c = conn();
    return detail::found(c->query_row(detail::cached(folders::GET_FOLDER), folders::read_folder, id),
                         "folder");
}

Result<std::vector<Folder>> Store::list_folders(std::string_view account_id) const {
    // The connection handle lives only inside this lambda, so it is given up before the names are
    // lower-cased and sorted.
    auto list = [&] {
        auto c = conn();
        return c->query_rows(detail::cached(folders::LIST_FOLDERS), folders::read_folder, account_id);
    }();
    if (!list) return std::unexpected(list.error());
    folders::sort_for_display(*list);
    return list;
}

// Looks for an identical row first and writes only if there is none. Callers must use the returned
// id, since a path the account already has keeps its old one.
Result<std::string> Store::upsert_folder(std::string_view account_id, const folders::NewFolder& folder) {
    const auto role = mail_core::folders::role_name(folder.role);
    auto c = conn();
    // SAME_FOLDER compares with IS, so an absent delimiter matches a stored NULL. With = that
    // comparison would never be true, and such a folder would be written on every call.
    auto same = c->query_row(
        detail::cached(folders::SAME_FOLDER), [](const detail::Row& r) { return r.text(0); }, account_id,
        folder.path, folder.name, role, folder.delimiter);
    if (!same) return std::unexpected(same.error());
    if (*same) return std::move(**same);
    // This id is stored only if the path is new to the account; on a conflict it is dropped.
    auto id = ids::new_id();
    if (!id) return std::unexpected(id.error());
    auto stored = c->query_row(
        folders::UPSERT_FOLDER, [](const detail::Row& r) { return r.text(0); }, *id, account_id, folder.path,
        folder.name, role, folder.delimiter);
    if (!stored) return std::unexpected(stored.error());
    // Both the insert and the update return a row, so an empty result is reported as a failure of
    // the database layer, not as a missing folder.
    if (!*stored) return std::unexpected(detail::layer_error("the folder upsert returned no id"));
    return std::move(**stored);
}

// Stores the value without comparing it to the old one, so a smaller uid lowers the mark.
Result<void> Store::set_highest_uid(std::string_view folder_id, std::uint32_t uid) {
    auto c = conn();
    return detail::changed_a_row(c->execute(folders::SET_HIGHEST_UID, folder_id, uid), "folder");
}

// Returns true only if a different earlier value was replaced and the folder's messages were
// therefore deleted. From NULL to 7 gives false and keeps the messages, 7 to 7 gives false, and 7
// to 9 gives true. The read and all writes share one transaction, so the new value is not
// committed without the reset that belongs to it.
Result<bool> Store::set_uidvalidity(std::string_view folder_id, std::uint32_t uidvalidity) {
    auto c = conn();
    auto tx = detail::Transaction::begin(*c);
    if (!tx) return std::unexpected(tx.error());
    // Two kinds of absence meet here: `found` deals with a missing folder row, while the optional
    // left inside it is a folder whose uidvalidity is still NULL.
    auto stored = detail::found(c->query_row(
                                    detail::cached(folders::GET_UIDVALIDITY),
                                    [](const detail::Row& r) { return r.optional_integer(0); }, folder_id),
                                "folder");
    if (!stored) return std::unexpected(stored.error());
    const std::optional<std::int64_t> old = *stored;
    const auto wanted = static_cast<std::int64_t>(uidvalidity);

    if (old && *old == wanted) {
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
        return false;
    }
    // A new UIDVALIDITY means the stored UIDs name other messages now (or none): start the folder over.
    const bool reset = old.has_value();
    if (reset) {
        if (auto r = c->execute(folders::DELETE_FOLDER_MESSAGES, folder_id); !r)
            return std::unexpected(r.error());
        // The highest UID and mod-sequence belong to the old numbering. If they stayed, the
        // emptied folder would still claim progress for messages it no longer holds.
        if (auto r = c->execute(folders::CLEAR_HIGHEST_UID, folder_id); !r) return std::unexpected(r.error());
        if (auto r = c->execute(folders::CLEAR_HIGHEST_MODSEQ, folder_id); !r)
            return std::unexpected(r.error());
    }
    // Also reached for a folder's first value, when nothing was cleared.
    if (auto r = c->execute(folders::SET_UIDVALIDITY, folder_id, wanted); !r)
        return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return reset;
}

// NULL and a negative number both read as "no value", so here a bad number is not reported as
// Corrupt. Without the sign test, -1 would be cast to 18446744073709551615.
Result<std::optional<std::uint64_t>> Store::highest_modseq(std::string_view folder_id) const {
    auto c = conn();
    auto stored = detail::found(c->query_row(
                                    detail::cached(folders::GET_HIGHEST_MODSEQ),
                                    [](const detail::Row& r) { return r.optional_integer(0); }, folder_id),
                                "folder");
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || **stored < 0) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(**stored)};
}

// Returns whether the value stands recorded after the call, not whether a row changed. It is false
// after a clear, while the account has pending operations, and for an unknown folder id, which is
// not an error here.
Result<bool> Store::set_highest_modseq(std::string_view folder_id, std::optional<std::uint64_t> modseq) {
    auto c = conn();
    if (!modseq) {
        auto n = c->execute(detail::cached(folders::CLEAR_HIGHEST_MODSEQ), folder_id);
        if (!n) return std::unexpected(n.error());
        return false;
    }
    // The column holds signed 64-bit integers, so a mod-sequence above 9223372036854775807 has no
    // place in it.
    auto value = detail::to_i64(*modseq, "mod-sequence");
    if (!value) return std::unexpected(value.error());
    auto n = c->execute(detail::cached(folders::SET_HIGHEST_MODSEQ), folder_id, *value);
    if (!n) return std::unexpected(n.error());
    if (*n > 0) return true;
    // No changed row can mean that the value was already there or that the write was held back.
    // With 40 stored and 40 passed in, the update changes nothing and this query finds the row,
    // giving true; with an operation queued it finds none, giving false.
    auto kept = c->query_row(
        detail::cached(folders::HAS_HIGHEST_MODSEQ), [](const detail::Row&) -> Result<bool> { return true; },
        folder_id, *value);
    if (!kept) return std::unexpected(kept.error());
    return kept->has_value();
}

// Deletes the account's folders whose path is not in `keep` and returns how many rows went. An
// empty `keep` deletes every folder of the account. The deletions are committed together.
Result<std::uint64_t> Store::delete_folders_not_in(std::string_view account_id,
                                                   std::span<const std::string> keep) {
    struct IdPath {
        std::string id;
        std::string path;
    };
    auto c = conn();
    auto tx = detail::Transaction::begin(*c);
    if (!tx) return std::unexpected(tx.error());
    // The list is read completely before the first delete, so no row is removed under a running
    // SELECT.
    auto stored = c->query_rows(
        folders::ACCOUNT_FOLDER_PATHS,
        [](const detail::Row& row) -> Result<IdPath> {
            detail::RowReader r(row);
            IdPath p{r.text(0), r.text(1)};
            if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
            return p;
        },
        account_id);
    if (!stored) return std::unexpected(stored.error());

    // Prepared once and run again for each folder to be removed.
    auto remove = c->prepare(folders::DELETE_FOLDER);
    if (!remove) return std::unexpected(remove.error());
    std::uint64_t deleted = 0;
    for (const auto& folder : *stored) {
        // Paths are compared byte for byte, so one that differs only in case counts as missing and
        // its folder is deleted.
        if (std::find(keep.begin(), keep.end(), folder.path) != keep.end()) continue;
        auto n = remove->run(folder.id);
        if (!n) return std::unexpected(n.error());
        deleted = mail_core::text::sat_add(deleted, *n);
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return deleted;
}

} // namespace mail_store
