// One folder's synchronisation. The order of the steps matters: the highest UID is stored only after
// every header of the run was stored, and unplaced local copies are deleted only while no change
// waits for the server.
#include "sync/folder.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "sync/rules.hpp"

namespace tovik_mail_desktop_lib::sync {
namespace {

using mail_core::folders::FolderRole;
using mail_sync::imap::ImapConnection;

constexpr std::string_view HEADER_ITEMS = "(UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])";
constexpr std::string_view FLAG_ITEMS = "(UID FLAGS)";
constexpr std::string_view BODY_ITEMS = "(UID BODY.PEEK[])";

std::vector<std::uint32_t> slice(const std::vector<std::uint32_t>& uids, std::size_t from, std::size_t to) {
    return {uids.begin() + static_cast<std::ptrdiff_t>(from), uids.begin() + static_cast<std::ptrdiff_t>(to)};
}

template <class T>
std::unexpected<AppError> fail(const T& e) {
    return std::unexpected(AppError::from(e));
}

// Stores one FETCH answer of headers; whether the run goes on.
struct HeaderRun {
    const mail_store::folders::Folder& folder;
    std::uint32_t highest_before;
    bool first_sync;
    std::uint32_t new_highest;
    FolderOutcome out;
};

std::expected<void, AppError> store_headers(state::AppState& state, HeaderRun& run,
                                            const std::vector<mail_sync::imap::Fetched>& items) {
    const auto messages = mail_sync::imap::collect_remote_messages(items);
    std::vector<mail_store::messages::SyncedMessage> batch;
    batch.reserve(messages.size());
    for (const auto& m : messages)
        batch.push_back({m.uid, m.summary, m.flags.seen, m.flags.flagged, m.flags.answered, m.size});
    // One transaction for the chunk; each message is still stored on its own.
    auto stored = state.store->upsert_messages(run.folder.id, batch);
    if (!stored) return fail(stored.error());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if ((*stored)[i]) {
            run.new_highest = std::max(run.new_highest, m.uid);
            if (!run.first_sync && m.uid > run.highest_before && !m.flags.seen &&
                run.folder.role == FolderRole::inbox)
                run.out.new_mail = add_saturating(run.out.new_mail, 1);
            run.out.changed = true;
        } else {
            return fail((*stored)[i].error());
        }
    }
    return {};
}

} // namespace

asio::awaitable<std::expected<FolderOutcome, AppError>>
sync_folder(state::AppState& state, const mail_store::accounts::Account& account, ImapConnection& connection,
            const mail_store::folders::Folder& folder) {
    auto selected = co_await connection.select(folder.path);
    if (!selected) {
        if (const auto* refused = selected.error().get_if<mail_sync::error::SyncError::Refused>()) {
            fmt::print(stderr, "skipping a folder the server won't open: {}\n", refused->text);
            co_return FolderOutcome{};
        }
        co_return fail(selected.error());
    }

    auto reset = state.store->set_uidvalidity(folder.id, selected->uidvalidity);
    if (!reset) co_return fail(reset.error());
    auto current = state.store->get_folder(folder.id);
    if (!current) co_return fail(current.error());
    const std::uint32_t highest_before = current->highest_uid.value_or(0);
    HeaderRun run{folder, highest_before, highest_before == 0, highest_before, FolderOutcome{*reset, 0}};

    std::vector<std::uint32_t> server_list;
    if (selected->exists > 0) {
        auto all = co_await connection.all_uids(folder.path);
        if (!all) co_return fail(all.error());
        server_list = std::move(*all);
    }
    const std::unordered_set<std::uint32_t> server(server_list.begin(), server_list.end());

    auto ops = state.store->list_ops(account.id);
    if (!ops) co_return fail(ops.error());
    const bool queue_empty = ops->empty();
    std::unordered_set<std::uint32_t> local;
    if (queue_empty) {
        auto stored = state.store->uids_in_folder(folder.id);
        if (!stored) co_return fail(stored.error());
        local.insert(stored->begin(), stored->end());
    }

    const auto wanted = uids_to_fetch(server, local, highest_before, queue_empty);
    for (std::size_t at = 0; at < wanted.size(); at += HEADER_CHUNK) {
        const auto end = std::min(wanted.size(), at + HEADER_CHUNK);
        auto set = mail_sync::imap::uid_set(slice(wanted, at, end));
        auto items = co_await connection.fetch(folder.path, *set, std::string(HEADER_ITEMS));
        if (!items) co_return fail(items.error());
        if (auto stored = store_headers(state, run, *items); !stored)
            co_return std::unexpected(stored.error());
    }
    if (run.new_highest > highest_before) {
        if (auto set = state.store->set_highest_uid(folder.id, run.new_highest); !set)
            co_return fail(set.error());
    }

    if (queue_empty) {
        auto unplaced = state.store->delete_unplaced_moves(folder.id);
        if (!unplaced) co_return fail(unplaced.error());
        if (*unplaced > 0) run.out.changed = true;
    }

    auto stored = state.store->uids_in_folder(folder.id);
    if (!stored) co_return fail(stored.error());
    const auto vanished = vanished_uids(*stored, server);
    if (!vanished.empty()) {
        auto deleted = state.store->delete_by_uids(folder.id, vanished);
        if (!deleted) co_return fail(deleted.error());
        run.out.changed = true;
    }

    const auto resync = uids_to_resync(*stored, server, highest_before);
    for (std::size_t at = 0; at < resync.size(); at += FLAG_CHUNK) {
        const auto end = std::min(resync.size(), at + FLAG_CHUNK);
        auto set = mail_sync::imap::uid_set(slice(resync, at, end));
        auto items = co_await connection.fetch(folder.path, *set, std::string(FLAG_ITEMS));
        if (!items) co_return fail(items.error());
        for (const auto& item : *items) {
            if (!item.uid || !item.flags) continue;
            const auto flags = mail_sync::imap::Flags::from_fetch(item);
            auto wrote = state.store->set_flags_by_uid(folder.id, *item.uid, flags.seen, flags.flagged,
                                                       flags.answered);
            if (!wrote) co_return fail(wrote.error());
            if (*wrote) run.out.changed = true;
        }
    }

    auto prefetched = co_await prefetch_bodies(state, connection, folder);
    if (!prefetched) co_return std::unexpected(std::move(prefetched.error()));
    if (*prefetched) run.out.changed = true;
    co_return run.out;
}

asio::awaitable<std::expected<bool, AppError>> prefetch_bodies(state::AppState& state,
                                                               ImapConnection& connection,
                                                               const mail_store::folders::Folder& folder) {
    const auto limit = folder.role == FolderRole::inbox ? PREFETCH_INBOX : PREFETCH_OTHER;
    auto missing = state.store->messages_missing_raw(folder.id, limit, PREFETCH_LARGEST);
    if (!missing) co_return fail(missing.error());
    bool stored_any = false;
    for (const auto& [id, uid] : *missing) {
        auto items =
            co_await connection.fetch_within(folder.path, std::to_string(uid), std::string(BODY_ITEMS),
                                             mail_sync::imap::transfer_timeout(PREFETCH_LARGEST));
        if (!items) co_return fail(items.error());
        const auto item =
            std::find_if(items->begin(), items->end(), [uid](const auto& i) { return i.uid == uid; });
        if (item == items->end() || !item->body) continue;
        if (auto cached = cache_body(state, id, *item->body); !cached)
            co_return std::unexpected(cached.error());
        stored_any = true;
    }
    co_return stored_any;
}

} // namespace tovik_mail_desktop_lib::sync
