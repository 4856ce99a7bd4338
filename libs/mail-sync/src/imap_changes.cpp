// The changing side of an IMAP connection: APPEND, the search by Message-ID, moves (MOVE, or COPY
// + STORE + expunge), permanent deletion, expunging, and creating, renaming and deleting folders.
// Calls the command runner; every step runs under its time limit.
#include <algorithm>

#include "detail/imap_session.hpp"
#include "detail/uid_runs.hpp"
#include "mail_sync/imap.hpp"

namespace mail_sync::imap {
namespace {

using protocol::literal;
using protocol::raw;
using protocol::string;

constexpr std::string_view MARK_DELETED = "+FLAGS.SILENT (\\Deleted)";
constexpr std::string_view HEADERS = "(UID BODY.PEEK[HEADER])";

// Whether every UID of `uids` lies in `set`. A set that cannot be read holds nothing.
bool all_in_set(const std::vector<std::uint32_t>& uids, std::string_view set) {
    const auto runs = detail::uid_runs(set);
    return std::all_of(uids.begin(), uids.end(),
                       [&](std::uint32_t uid) { return detail::in_runs(runs, uid); });
}

// The UIDs of `set` in `from` whose message `to` does not hold yet, as a UID set (empty when there is
// none). Without MOVE a move is COPY, \Deleted and EXPUNGE, and a connection lost after the COPY
// leaves the change queued: its replay must not copy again. So a message whose Message-ID the target
// already holds, exactly, is left out; a message without one is always copied.
asio::awaitable<Result<std::string>> not_yet_in(ImapConnection& connection, std::string from, std::string set,
                                                std::string to) {
    auto items = co_await connection.fetch(from, std::move(set), std::string(HEADERS));
    if (!items) co_return std::unexpected(std::move(items.error()));
    std::vector<std::uint32_t> copy;
    for (const auto& message : collect_remote_messages(*items)) {
        const auto& id = message.summary.message_id;
        bool held = false;
        if (id && !bare_message_id(*id).empty()) {
            auto found = co_await connection.uids_with_exact_message_id(to, *id);
            if (!found) co_return std::unexpected(std::move(found.error()));
            held = !found->empty();
        }
        if (!held) copy.push_back(message.uid);
    }
    co_return uid_set(std::move(copy)).value_or(std::string{});
}

} // namespace

asio::awaitable<Result<void>> ImapConnection::append(std::string folder, std::string bytes,
                                                     std::string flags) {
    const std::vector args{string(folder), raw(flags), literal(bytes)};
    auto appended = co_await simple("APPEND", args, transfer_timeout(bytes.size()));
    if (!appended) co_return appended;
    // A message appended to the selected folder is not in the view it was selected with: the next
    // operation that needs a folder selects again.
    selected_.reset();
    co_return appended;
}

asio::awaitable<Result<std::vector<std::uint32_t>>>
ImapConnection::uids_with_message_id(std::string folder, std::string message_id) {
    if (auto quoted = quote_search(message_id); !quoted) co_return std::unexpected(std::move(quoted.error()));
    // The encoder writes a 7-bit Message-ID exactly as quote_search does, and one with 8-bit bytes as
    // a literal, which a quoted string cannot carry.
    std::vector keys{raw("HEADER Message-ID"), string(message_id)};
    co_return co_await uid_search(std::move(folder), std::move(keys));
}

asio::awaitable<Result<std::vector<std::uint32_t>>>
ImapConnection::uids_with_exact_message_id(std::string folder, std::string message_id) {
    const std::string wanted(bare_message_id(message_id));
    if (wanted.empty())
        co_return std::unexpected(
            error::SyncError::Invalid{"a message can't be looked up without its Message-ID"});
    auto found = co_await uids_with_message_id(folder, wanted);
    if (!found) co_return found;
    const auto candidates = uid_set(std::move(*found));
    if (!candidates) co_return std::vector<std::uint32_t>{};
    auto headers = co_await fetch(std::move(folder), *candidates, std::string(HEADERS));
    if (!headers) co_return std::unexpected(std::move(headers.error()));
    std::vector<std::uint32_t> exact;
    for (const auto& candidate : collect_remote_messages(*headers)) {
        const auto& theirs = candidate.summary.message_id;
        if (theirs && bare_message_id(*theirs) == wanted) exact.push_back(candidate.uid);
    }
    std::sort(exact.begin(), exact.end());
    exact.erase(std::unique(exact.begin(), exact.end()), exact.end());
    co_return exact;
}

asio::awaitable<Result<void>> ImapConnection::move_messages(std::string from, std::vector<std::uint32_t> uids,
                                                            std::string to) {
    const auto set = uid_set(std::move(uids));
    if (!set) co_return Result<void>{};
    if (auto selected = co_await ensure_selected(from); !selected) co_return selected;
    if (has("MOVE")) {
        const std::vector args{raw(*set), string(to)};
        co_return co_await simple("UID MOVE", args, limits_.time.imap_step);
    }
    auto copying = co_await not_yet_in(*this, from, *set, to);
    if (!copying) co_return std::unexpected(std::move(copying.error()));
    // The check may have selected the target.
    if (auto selected = co_await ensure_selected(from); !selected) co_return selected;
    if (!copying->empty()) {
        const std::vector args{raw(*copying), string(to)};
        if (auto copied = co_await simple("UID COPY", args, limits_.time.imap_step); !copied)
            co_return copied;
    }
    if (auto marked = co_await store(*set, std::string(MARK_DELETED)); !marked) co_return marked;
    co_return co_await expunge_uids(*set);
}

asio::awaitable<Result<void>> ImapConnection::delete_forever(std::string folder,
                                                             std::vector<std::uint32_t> uids) {
    const auto set = uid_set(std::move(uids));
    if (!set) co_return Result<void>{};
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected) co_return selected;
    if (auto marked = co_await store(*set, std::string(MARK_DELETED)); !marked) co_return marked;
    co_return co_await expunge_uids(*set);
}

asio::awaitable<Result<void>> ImapConnection::expunge_uids(std::string set) {
    if (has("UIDPLUS")) {
        const std::vector args{raw(set)};
        co_return co_await simple("UID EXPUNGE", args, limits_.time.imap_step);
    }
    // Plain EXPUNGE removes every \Deleted message of the folder, also those another client marked and
    // may still mean to keep: it is sent only when nothing outside `set` carries the flag. Otherwise our
    // messages keep \Deleted (hidden from the user already) and a later expunge removes them.
    if (selected_) {
        std::vector keys{raw("DELETED")};
        auto marked = co_await uid_search(*selected_, std::move(keys));
        if (!marked) co_return std::unexpected(std::move(marked.error()));
        if (!all_in_set(*marked, set)) co_return Result<void>{};
    }
    const std::vector<protocol::Arg> none;
    co_return co_await simple("EXPUNGE", none, limits_.time.imap_step);
}

asio::awaitable<Result<void>> ImapConnection::create_folder(std::string name) {
    const std::vector args{string(name)};
    co_return co_await simple("CREATE", args, limits_.time.imap_step);
}

asio::awaitable<Result<void>> ImapConnection::rename_folder(std::string from, std::string to) {
    const std::vector args{string(from), string(to)};
    co_return co_await simple("RENAME", args, limits_.time.imap_step);
}

asio::awaitable<Result<void>> ImapConnection::delete_folder(std::string name) {
    const std::vector args{string(name)};
    co_return co_await simple("DELETE", args, limits_.time.imap_step);
}

} // namespace mail_sync::imap
