// The replay of queued changes and the one-change step it is built on.
#include "sync/replay.hpp"

#include <fmt/format.h>

namespace tovik_mail_desktop_lib::sync {
namespace {

using mail_sync::error::SyncError;
using mail_sync::imap::ImapConnection;
using mail_sync::imap::Result;
using mail_sync::imap::StoredFlag;

// Whether the UIDs of a change queued under `queued` still name the same messages of `folder`: none
// queued (older rows) trusts them; otherwise the folder is selected (unless it is) and the values
// compared. A refused SELECT is the change's failure.
asio::awaitable<Result<bool>> same_folder(ImapConnection& connection, const std::string& folder,
                                          std::optional<std::uint32_t> queued) {
    if (!queued) co_return true;
    std::optional<std::uint32_t> current;
    if (connection.selected() == folder) current = connection.selected_uidvalidity();
    if (!current) {
        auto selected = co_await connection.select(folder);
        if (!selected) co_return std::unexpected(std::move(selected.error()));
        current = selected->uidvalidity;
    }
    if (*current == *queued) co_return true;
    fmt::print(stderr, "dropping a queued change for a folder the server has replaced since: {}\n", folder);
    co_return false;
}

// Seen, flagged and answered in that order, each one given; the first failure ends it.
template <class Change>
asio::awaitable<Result<void>> store_each(ImapConnection& connection, const Change& op,
                                         const std::vector<std::uint32_t>& uids) {
    const std::pair<std::optional<bool>, StoredFlag> flags[] = {
        {op.seen, StoredFlag::seen}, {op.flagged, StoredFlag::flagged}, {op.answered, StoredFlag::answered}};
    for (const auto& [value, flag] : flags) {
        if (!value) continue;
        auto stored = co_await connection.store_flags(op.folder, uids, flag, *value);
        if (!stored) co_return stored;
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> set_flags(ImapConnection& connection, const Op::SetFlags& op) {
    if (!op.seen && !op.flagged && !op.answered) co_return Result<void>{};
    auto same = co_await same_folder(connection, op.folder, op.uidvalidity);
    if (!same) co_return std::unexpected(std::move(same.error()));
    if (!*same) co_return Result<void>{};
    co_return co_await store_each(connection, op, op.uids);
}

// The message is found by its own Message-ID, never by a longer one that merely contains it.
asio::awaitable<Result<void>> set_flags_by_id(ImapConnection& connection, const Op::SetFlagsByMessageId& op) {
    if (!op.seen && !op.flagged && !op.answered) co_return Result<void>{};
    auto found = co_await connection.uids_with_exact_message_id(op.folder, op.message_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_return co_await store_each(connection, op, *found);
}

// A failure that may pass by itself (the server busy or in trouble, an answer it broke) rather than
// one of the connection, which ends the session.
bool is_passing(const SyncError& e) {
    if (const auto* smtp = e.get_if<SyncError::Smtp>()) return !smtp->permanent;
    return e.is<SyncError::Protocol>();
}

// The account's queue; rows that can't be read are dropped first, one line each, rather than stop
// every later pass.
std::expected<std::vector<mail_store::ops::PendingOp>, AppError> queue_of(state::AppState& state,
                                                                          std::string_view account_id) {
    auto rows = state.store->list_ops(account_id);
    if (rows) return std::move(*rows);
    auto dropped = state.store->drop_unreadable_ops(account_id);
    if (!dropped || dropped->empty()) return std::unexpected(AppError::from(rows.error()));
    for (const auto& id : *dropped) {
        if (id.empty())
            fmt::print(stderr, "mail sync: dropping a queued change whose row can't be read\n");
        else
            fmt::print(stderr, "mail sync: dropping queued change {}: its row can't be read\n", id);
    }
    auto again = state.store->list_ops(account_id);
    if (!again) return std::unexpected(AppError::from(again.error()));
    return std::move(*again);
}

asio::awaitable<Result<void>> move_to(ImapConnection& connection, const std::string& from,
                                      std::vector<std::uint32_t> uids, const std::string& to,
                                      bool create_target) {
    // The outcome of CREATE is ignored: the target usually exists already.
    if (create_target) (void)co_await connection.create_folder(to);
    co_return co_await connection.move_messages(from, std::move(uids), to);
}

} // namespace

bool counts_as_refusal(const SyncError& e) {
    if (const auto* smtp = e.get_if<SyncError::Smtp>()) return smtp->permanent;
    return e.is<SyncError::Tls>() || e.is<SyncError::Auth>() || e.is<SyncError::Refused>() ||
           e.is<SyncError::Config>() || e.is<SyncError::Invalid>() || e.is<SyncError::Keyring>();
}

asio::awaitable<Result<void>> apply(ImapConnection& connection, const Op& op) {
    if (const auto* flags = op.get_if<Op::SetFlags>()) co_return co_await set_flags(connection, *flags);
    if (const auto* m = op.get_if<Op::Move>()) {
        // The UIDs are checked before anything is sent, CREATE included.
        if (!m->uids.empty()) {
            auto same = co_await same_folder(connection, m->from, m->uidvalidity);
            if (!same) co_return std::unexpected(std::move(same.error()));
            if (!*same) co_return Result<void>{};
        }
        co_return co_await move_to(connection, m->from, m->uids, m->to, m->create_target);
    }
    // By Message-ID, only the messages whose own Message-ID it is: a longer one that contains it
    // belongs to another message.
    if (const auto* m = op.get_if<Op::MoveByMessageId>()) {
        auto found = co_await connection.uids_with_exact_message_id(m->from, m->message_id);
        if (!found) co_return std::unexpected(std::move(found.error()));
        if (found->empty()) co_return Result<void>{};
        co_return co_await move_to(connection, m->from, std::move(*found), m->to, m->create_target);
    }
    if (const auto* d = op.get_if<Op::DeleteByMessageId>()) {
        auto found = co_await connection.uids_with_exact_message_id(d->folder, d->message_id);
        if (!found) co_return std::unexpected(std::move(found.error()));
        co_return co_await connection.delete_forever(d->folder, std::move(*found));
    }
    if (const auto* f = op.get_if<Op::SetFlagsByMessageId>())
        co_return co_await set_flags_by_id(connection, *f);
    const auto& d = std::get<Op::Delete>(op.value);
    if (d.uids.empty()) co_return Result<void>{};
    auto same = co_await same_folder(connection, d.folder, d.uidvalidity);
    if (!same) co_return std::unexpected(std::move(same.error()));
    if (!*same) co_return Result<void>{};
    co_return co_await connection.delete_forever(d.folder, d.uids);
}

asio::awaitable<std::expected<void, AppError>>
replay_ops(state::AppState& state, const mail_store::accounts::Account& account, ImapConnection& connection) {
    auto rows = queue_of(state, account.id);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    for (const auto& row : *rows) {
        const auto op = read_queued(row);
        Result<void> applied;
        if (op) applied = co_await apply(connection, *op);
        if (!applied) {
            if (!counts_as_refusal(applied.error())) {
                // A lost connection says nothing about the change. A passing failure does not count
                // until it keeps coming back: then it is a refusal, so that the change is given up in
                // the end instead of holding back every later one for ever.
                if (!is_passing(applied.error())) co_return std::unexpected(AppError::from(applied.error()));
                auto passing = state.store->record_op_temporary_failure(row.id);
                if (!passing) co_return std::unexpected(AppError::from(passing.error()));
                if (*passing <= PASSING_FAILURES_ALLOWED)
                    co_return std::unexpected(AppError::from(applied.error()));
            }
            auto count = state.store->record_op_refusal(row.id);
            if (!count) co_return std::unexpected(AppError::from(count.error()));
            const auto text = applied.error().message();
            if (*count < GIVE_UP_AFTER)
                co_return std::unexpected(AppError::internal(
                    fmt::format("The mail server refused a change ({}). Trying again shortly.", text)));
            fmt::print(stderr, "giving up on a change the server refused {} times: {}\n", *count, text);
        }
        if (auto deleted = state.store->delete_op(row.id); !deleted)
            co_return std::unexpected(AppError::from(deleted.error()));
    }
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::sync
