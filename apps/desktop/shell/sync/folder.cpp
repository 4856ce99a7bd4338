// One folder's synchronisation. The order of the steps matters: the highest UID never passes a header
// that is not stored yet, and unplaced local copies are deleted only while no change waits for the
// server. A folder counts as synchronised once a run recorded its highest UID (0 when it is empty);
// until then (never synchronised, UIDVALIDITY just replaced, or a first run cut short) nothing it
// downloads is new mail, and the highest UID is recorded only once all its headers are stored.
#include "sync/folder.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "sync/pending_flags.hpp"
#include "sync/rules.hpp"

namespace tovik_mail_desktop_lib::sync {
namespace {

using mail_core::folders::FolderRole;
using mail_sync::imap::ImapConnection;

constexpr std::string_view HEADER_ITEMS = "(UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])";
constexpr std::string_view FLAG_ITEMS = "(UID FLAGS)";
constexpr std::string_view BODY_ITEMS = "(UID BODY.PEEK[])";
constexpr std::size_t STORE_PIECE = 16;

std::vector<std::uint32_t> slice(const std::vector<std::uint32_t>& uids, std::size_t from, std::size_t to) {
    return {uids.begin() + static_cast<std::ptrdiff_t>(from), uids.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The UID set of each chunk.
std::vector<std::string> uid_sets(const std::vector<std::vector<std::uint32_t>>& chunks) {
    std::vector<std::string> sets;
    sets.reserve(chunks.size());
    for (const auto& chunk : chunks) sets.push_back(*mail_sync::imap::uid_set(chunk));
    return sets;
}

template <class T>
std::unexpected<AppError> fail(const T& e) {
    return std::unexpected(AppError::from(e));
}

struct HeaderRun {
    const mail_store::folders::Folder& folder;
    std::uint32_t highest_before;
    bool first_sync;
    std::uint32_t new_highest;
    // The folder's stored UIDs: their headers are never replaced by the placeholder.
    std::unordered_set<std::uint32_t> stored;
    FolderOutcome& out;
    // The user's flag changes still on their way to the server win over the server's flags.
    PendingFlags pending;
};

// The reported flags of the messages stored already, with the pending changes laid over them, in one
// store call: rows whose flags are as reported are not written.
std::expected<void, AppError>
apply_flags(state::AppState& state, HeaderRun& run,
            const std::vector<std::pair<std::uint32_t, mail_sync::imap::Flags>>& reported) {
    std::vector<mail_store::messages::UidFlags> batch;
    batch.reserve(reported.size());
    for (const auto& [uid, server] : reported) {
        const auto flags = run.pending.over(uid, std::nullopt, server);
        batch.push_back({uid, flags.seen, flags.flagged, flags.answered});
    }
    auto wrote = state.store->set_flags_by_uids(run.folder.id, batch);
    if (!wrote) return fail(wrote.error());
    if (!wrote->empty()) run.out.changed = true;
    return {};
}

// Stores one FETCH answer of headers for `asked`. The server may mix in news of other messages (another
// client's flag change, with or without the UID): of those, and of an answer without readable headers
// for a message stored already, only the flags are taken. Each UID gets the flags it was last reported
// with.
std::expected<void, AppError> store_headers(state::AppState& state, HeaderRun& run,
                                            const std::vector<std::uint32_t>& asked,
                                            const std::vector<mail_sync::imap::Fetched>& items) {
    const std::unordered_set<std::uint32_t> wanted(asked.begin(), asked.end());
    std::unordered_map<std::uint32_t, mail_sync::imap::Flags> latest;
    for (const auto& item : items)
        if (item.uid && item.flags) latest[*item.uid] = mail_sync::imap::Flags::from_fetch(item);

    // One record per asked UID, readable headers before the placeholder.
    const auto messages = mail_sync::imap::collect_remote_messages(items);
    std::vector<const mail_sync::imap::RemoteMessage*> chosen;
    std::unordered_map<std::uint32_t, std::size_t> slot;
    for (const auto& m : messages) {
        if (!wanted.contains(m.uid) || (m.placeholder && run.stored.contains(m.uid))) continue;
        const auto [at, added] = slot.try_emplace(m.uid, chosen.size());
        if (added)
            chosen.push_back(&m);
        else if (chosen[at->second]->placeholder && !m.placeholder)
            chosen[at->second] = &m;
    }
    std::vector<mail_store::messages::SyncedMessage> batch;
    batch.reserve(chosen.size());
    for (const auto* m : chosen) {
        const auto flags = run.pending.over(m->uid, m->summary.message_id,
                                            latest.contains(m->uid) ? latest.at(m->uid) : m->flags);
        batch.push_back({m->uid, m->summary, flags.seen, flags.flagged, flags.answered, m->size});
    }
    // A transaction for each piece of the chunk, each message still stored on its own. Small pieces
    // keep the store's journal of one statement small: with the whole chunk in one, the first
    // synchronisation of 10,000 headers peaked at 34 MB instead of 31 MB.
    for (std::size_t at = 0; at < batch.size(); at += STORE_PIECE) {
        const std::span piece(batch.data() + at, std::min(STORE_PIECE, batch.size() - at));
        auto stored = state.store->upsert_messages(run.folder.id, piece);
        if (!stored) return fail(stored.error());
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (!(*stored)[i]) return fail((*stored)[i].error());
            const auto& m = piece[i];
            run.stored.insert(m.uid);
            run.new_highest = std::max(run.new_highest, m.uid);
            if (!run.first_sync && m.uid > run.highest_before && !m.seen &&
                run.folder.role == FolderRole::inbox)
                run.out.new_mail = add_saturating(run.out.new_mail, 1);
            run.out.changed = true;
        }
    }
    std::vector<std::pair<std::uint32_t, mail_sync::imap::Flags>> others;
    for (const auto& [uid, flags] : latest)
        if (!slot.contains(uid)) others.emplace_back(uid, flags);
    return apply_flags(state, run, others);
}

// After each chunk of a folder that was synchronised before: what was counted as new mail is never
// counted again, even when a later step fails.
std::expected<void, AppError> record_highest(state::AppState& state, HeaderRun& run,
                                             std::uint32_t& recorded) {
    if (run.new_highest <= recorded) return {};
    if (auto set = state.store->set_highest_uid(run.folder.id, run.new_highest); !set)
        return fail(set.error());
    recorded = run.new_highest;
    return {};
}

// The server's side of a pass's refusal to send one message: skipped, with one line.
// The server's text when `e` refuses this one request (the message may still come another time).
std::optional<std::string> refusal(const mail_sync::error::SyncError& e) {
    if (const auto* refused = e.get_if<mail_sync::error::SyncError::Refused>()) return refused->text;
    if (const auto* passing = e.get_if<mail_sync::error::SyncError::Protocol>();
        passing && mail_sync::error::is_temporary_refusal(passing->text))
        return passing->text;
    return std::nullopt;
}

bool skipped_as_refused(const mail_sync::error::SyncError& e, const mail_store::folders::Folder& folder,
                        std::uint32_t uid) {
    const auto text = refusal(e);
    if (!text) return false;
    fmt::print(stderr, "skipping a message the server won't send (UID {} in {}): {}\n", uid, folder.path,
               *text);
    return true;
}

// The folder's copies that no queued change will place any more (the store checks again that none is
// queued); whether there were any.
std::expected<bool, AppError> delete_unplaced(state::AppState& state,
                                              const mail_store::folders::Folder& folder) {
    auto unplaced = state.store->delete_unplaced_moves(folder.id);
    if (!unplaced) return fail(unplaced.error());
    return *unplaced > 0;
}

// Downloads and caches the sources of `batch` (one folder's) with one UID FETCH; whether one was stored.
asio::awaitable<std::expected<bool, AppError>>
fetch_sources(state::AppState& state, ImapConnection& connection, const mail_store::folders::Folder& folder,
              std::span<const mail_store::messages::MissingSource> batch) {
    std::vector<std::uint32_t> uids;
    uids.reserve(batch.size());
    for (const auto& m : batch) uids.push_back(m.uid);
    auto set = mail_sync::imap::uid_set(uids);
    if (!set) co_return false;
    auto items = co_await connection.fetch_within(folder.path, *set, std::string(BODY_ITEMS),
                                                  mail_sync::imap::transfer_timeout(PREFETCH_LARGEST));
    if (!items) {
        if (batch.size() > 1 && refusal(items.error())) {
            bool stored_any = false;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                auto one = co_await fetch_sources(state, connection, folder, batch.subspan(i, 1));
                if (!one) co_return one;
                stored_any = stored_any || *one;
            }
            co_return stored_any;
        }
        if (batch.size() == 1 && skipped_as_refused(items.error(), folder, batch.front().uid))
            co_return false;
        co_return fail(items.error());
    }
    std::vector<std::pair<std::string_view, std::string_view>> sources;
    for (const auto& m : batch) {
        // News of the same messages (a flag change) may come among their sources.
        const auto item = std::find_if(items->begin(), items->end(),
                                       [&m](const auto& i) { return i.uid == m.uid && i.body; });
        if (item != items->end()) sources.emplace_back(m.id, *item->body);
    }
    if (sources.empty()) co_return false;
    auto cached = cache_bodies(state, sources);
    if (!cached) co_return std::unexpected(std::move(cached.error()));
    co_return *cached > 0;
}

} // namespace

asio::awaitable<std::expected<FolderOutcome, AppError>>
sync_folder(state::AppState& state, const mail_store::accounts::Account& account, ImapConnection& connection,
            const mail_store::folders::Folder& folder) {
    FolderOutcome done;
    co_return co_await sync_folder(state, account, connection, folder, done);
}

asio::awaitable<std::expected<FolderOutcome, AppError>>
sync_folder(state::AppState& state, const mail_store::accounts::Account& account, ImapConnection& connection,
            const mail_store::folders::Folder& folder, FolderOutcome& done) {
    done = FolderOutcome{};
    auto selected = co_await connection.select(folder.path, true);
    if (!selected) {
        if (const auto* refused = selected.error().get_if<mail_sync::error::SyncError::Refused>()) {
            fmt::print(stderr, "skipping a folder the server won't open: {}\n", refused->text);
            co_return FolderOutcome{};
        }
        co_return fail(selected.error());
    }

    auto reset = state.store->set_uidvalidity(folder.id, selected->uidvalidity);
    if (!reset) co_return fail(reset.error());
    done.changed = *reset;
    auto current = state.store->get_folder(folder.id);
    if (!current) co_return fail(current.error());
    const std::uint32_t highest_before = current->highest_uid.value_or(0);
    std::uint32_t recorded = highest_before;
    HeaderRun run{folder, highest_before, !current->highest_uid, highest_before, {}, done, {}};

    // What the last complete run left is still what the server has when its mod-sequence has not
    // moved; the store forgets the value whenever a change is queued, which could set the two apart.
    std::optional<std::uint64_t> since;
    if (selected->highest_modseq && current->highest_uid) {
        auto stored = state.store->highest_modseq(folder.id);
        if (!stored) co_return fail(stored.error());
        since = *stored;
    }
    if (since && *since == *selected->highest_modseq) {
        if (auto unplaced = delete_unplaced(state, folder); !unplaced)
            co_return std::unexpected(unplaced.error());
        else if (*unplaced)
            done.changed = true;
        auto prefetched = co_await prefetch_bodies(state, connection, folder);
        if (!prefetched) co_return std::unexpected(std::move(prefetched.error()));
        if (*prefetched) done.changed = true;
        co_return done;
    }

    std::vector<std::uint32_t> server_list;
    if (selected->exists > 0) {
        auto undeleted = co_await connection.undeleted_uids(folder.path);
        if (!undeleted) co_return fail(undeleted.error());
        server_list = std::move(*undeleted);
    }
    const std::unordered_set<std::uint32_t> server(server_list.begin(), server_list.end());

    auto ops = state.store->list_ops(account.id);
    if (!ops) co_return fail(ops.error());
    const bool queue_empty = ops->empty();
    if (!queue_empty) since.reset();

    auto pending = pending_flags(state, folder, selected->uidvalidity, *ops);
    if (!pending) co_return std::unexpected(std::move(pending.error()));
    run.pending = std::move(*pending);
    auto stored_before = state.store->uids_in_folder(folder.id);
    if (!stored_before) co_return fail(stored_before.error());
    run.stored.insert(stored_before->begin(), stored_before->end());
    const UidSet local = queue_empty ? UidSet(run.stored.begin(), run.stored.end()) : UidSet{};

    const auto wanted = uids_to_fetch(server, local, highest_before, queue_empty);
    std::vector<std::vector<std::uint32_t>> header_chunks;
    for (std::size_t at = 0; at < wanted.size(); at += HEADER_CHUNK)
        header_chunks.push_back(slice(wanted, at, std::min(wanted.size(), at + HEADER_CHUNK)));
    // Each chunk is stored while the server prepares the next.
    std::optional<AppError> kept_error;
    const mail_sync::imap::OnAnswer store_chunk = [&](std::size_t i,
                                                      std::vector<mail_sync::imap::Fetched>& items) {
        const auto headers = store_headers(state, run, header_chunks[i], items);
        if (!run.first_sync) {
            if (auto kept = record_highest(state, run, recorded); !kept) {
                kept_error = std::move(kept.error());
                return false;
            }
        }
        if (!headers) kept_error = headers.error();
        return headers.has_value();
    };
    auto header_sets = uid_sets(header_chunks);
    auto headers = co_await connection.fetch_each(folder.path, std::move(header_sets),
                                                  std::string(HEADER_ITEMS), store_chunk);
    if (kept_error) co_return std::unexpected(std::move(*kept_error));
    if (!headers) co_return fail(headers.error());
    if (run.first_sync) {
        if (auto set = state.store->set_highest_uid(folder.id, run.new_highest); !set)
            co_return fail(set.error());
    }

    if (queue_empty) {
        auto unplaced = delete_unplaced(state, folder);
        if (!unplaced) co_return std::unexpected(unplaced.error());
        if (*unplaced) done.changed = true;
    }

    auto stored = state.store->uids_in_folder(folder.id);
    if (!stored) co_return fail(stored.error());
    const auto vanished = vanished_uids(*stored, server);
    if (!vanished.empty()) {
        auto deleted = state.store->delete_by_uids(folder.id, vanished);
        if (!deleted) co_return fail(deleted.error());
        done.changed = true;
    }

    const auto resync = uids_to_resync(*stored, server, highest_before);
    // Read again: a change queued since the headers were stored must not be undone either.
    if (!resync.empty()) {
        auto now_queued = state.store->list_ops(account.id);
        if (!now_queued) co_return fail(now_queued.error());
        pending = pending_flags(state, folder, selected->uidvalidity, *now_queued);
        if (!pending) co_return std::unexpected(std::move(pending.error()));
        run.pending = std::move(*pending);
    }
    // Only the flags that changed since the last complete run, when the server can tell.
    const auto flag_items =
        since ? fmt::format("{} (CHANGEDSINCE {})", FLAG_ITEMS, *since) : std::string(FLAG_ITEMS);
    std::vector<std::vector<std::uint32_t>> flag_chunks;
    for (std::size_t at = 0; at < resync.size(); at += FLAG_CHUNK)
        flag_chunks.push_back(slice(resync, at, std::min(resync.size(), at + FLAG_CHUNK)));
    const mail_sync::imap::OnAnswer store_flags = [&](std::size_t,
                                                      std::vector<mail_sync::imap::Fetched>& items) {
        std::vector<std::pair<std::uint32_t, mail_sync::imap::Flags>> reported;
        for (const auto& item : items)
            if (item.uid && item.flags)
                reported.emplace_back(*item.uid, mail_sync::imap::Flags::from_fetch(item));
        auto applied = apply_flags(state, run, reported);
        if (!applied) kept_error = std::move(applied.error());
        return applied.has_value();
    };
    auto flag_sets = uid_sets(flag_chunks);
    auto flags = co_await connection.fetch_each(folder.path, std::move(flag_sets), flag_items, store_flags);
    if (kept_error) co_return std::unexpected(std::move(*kept_error));
    if (!flags) co_return fail(flags.error());

    // Everything the server reported up to the value is stored now. Without a value (no CONDSTORE,
    // NOMODSEQ) an older one is dropped: the server may have changed since without counting it.
    if (auto kept = state.store->set_highest_modseq(folder.id, selected->highest_modseq); !kept)
        co_return fail(kept.error());

    auto prefetched = co_await prefetch_bodies(state, connection, folder);
    if (!prefetched) co_return std::unexpected(std::move(prefetched.error()));
    if (*prefetched) done.changed = true;
    co_return done;
}

asio::awaitable<std::expected<bool, AppError>> prefetch_bodies(state::AppState& state,
                                                               ImapConnection& connection,
                                                               const mail_store::folders::Folder& folder) {
    const auto limit = folder.role == FolderRole::inbox ? PREFETCH_INBOX : PREFETCH_OTHER;
    auto missing = state.store->messages_missing_raw(folder.id, limit, PREFETCH_LARGEST);
    if (!missing) co_return fail(missing.error());
    const auto& all = *missing;
    bool stored_any = false;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = at + 1;
        std::uint64_t bytes = all[at].size;
        while (end < all.size() && end - at < PREFETCH_BATCH && all[end].size <= PREFETCH_LARGEST - bytes)
            bytes += all[end++].size;
        const std::span batch(all.data() + at, end - at);
        at = end;
        auto stored = co_await fetch_sources(state, connection, folder, batch);
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        stored_any = stored_any || *stored;
    }
    co_return stored_any;
}

} // namespace tovik_mail_desktop_lib::sync
