// The reading side of an IMAP connection: SELECT and the remembered selected folder, LIST, UID FETCH
// with its collected records, UID SEARCH ALL, and the flag changes of UID STORE. Calls the command
// runner; every step runs under its time limit.
#include <algorithm>
#include <charconv>

#include "detail/imap_session.hpp"
#include "mail_core/text.hpp"
#include "mail_sync/imap.hpp"

namespace mail_sync::imap {
namespace {

using error::SyncError;
using protocol::raw;
using protocol::string;

// The number a code such as "[UIDVALIDITY 3857529045]" carries; none when it carries no number.
std::optional<std::uint32_t> code_number(const protocol::Code& code) {
    const auto args = mail_core::text::trim_start(code.args);
    std::uint32_t n = 0;
    const auto* end = args.data() + args.size();
    const auto [ptr, ec] = std::from_chars(args.data(), end, n);
    if (ec != std::errc{} || ptr == args.data() || (ptr != end && *ptr != ' ')) return std::nullopt;
    return n;
}

const detail::OnData IGNORE_DATA;

} // namespace

asio::awaitable<Result<void>>
ImapConnection::simple(std::string_view name, const std::vector<protocol::Arg>& args, net::Duration limit) {
    auto op = detail::command(*session_, name, args, IGNORE_DATA);
    auto answer = co_await within_for<protocol::StatusText>(host_, limit, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return Result<void>{};
}

asio::awaitable<Result<Selected>> ImapConnection::select(std::string folder) {
    std::optional<std::uint32_t> uidvalidity;
    Selected out;
    const auto read_code = [&](const protocol::StatusText& status) {
        if (!status.code) return;
        if (status.code->name == "UIDVALIDITY") uidvalidity = code_number(*status.code);
        if (status.code->name == "UIDNEXT") out.uid_next = code_number(*status.code);
    };
    const detail::OnData collect = [&](protocol::Response& r) {
        if (const auto* u = std::get_if<protocol::Untagged>(&r))
            read_code(u->status);
        else if (const auto* c = std::get_if<protocol::Count>(&r);
                 c && c->kind == protocol::Count::Kind::exists)
            out.exists = c->number;
    };
    const std::vector args{string(folder)};
    auto op = detail::command(*session_, "SELECT", args, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limits_.time.imap_step, std::move(op));
    if (!answer) {
        // After a failed SELECT the server has no folder selected.
        selected_.reset();
        co_return std::unexpected(std::move(answer.error()));
    }
    read_code(*answer);
    selected_ = std::move(folder);
    selected_uidvalidity_ = uidvalidity;
    if (!uidvalidity) co_return std::unexpected(SyncError::Protocol{"the server didn't report UIDVALIDITY"});
    out.uidvalidity = *uidvalidity;
    co_return out;
}

asio::awaitable<Result<void>> ImapConnection::ensure_selected(std::string folder) {
    if (selected_ && *selected_ == folder) co_return Result<void>{};
    auto selected = co_await select(std::move(folder));
    if (!selected) co_return std::unexpected(std::move(selected.error()));
    co_return Result<void>{};
}

asio::awaitable<Result<std::vector<RemoteFolder>>> ImapConnection::list_folders() {
    std::vector<RemoteFolder> out;
    const detail::OnData collect = [&out](protocol::Response& r) {
        auto* entry = std::get_if<protocol::ListEntry>(&r);
        if (!entry) return;
        RemoteFolder folder{std::move(entry->name), {}, std::move(entry->delimiter), true};
        for (const auto& attribute : entry->attributes) {
            auto named = name_attribute(attribute);
            if (named.empty()) continue;
            if (mail_core::text::iequals(named, "\\Noselect")) folder.selectable = false;
            folder.attributes.push_back(std::move(named));
        }
        out.push_back(std::move(folder));
    };
    const std::vector args{string(""), raw("*")};
    auto op = detail::command(*session_, "LIST", args, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limits_.time.imap_step, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(out);
}

asio::awaitable<Result<std::vector<Fetched>>> ImapConnection::fetch(std::string folder, std::string set,
                                                                    std::string items) {
    return fetch_within(std::move(folder), std::move(set), std::move(items), limits_.time.imap_step);
}

asio::awaitable<Result<std::vector<Fetched>>>
ImapConnection::fetch_within(std::string folder, std::string set, std::string items, net::Duration limit) {
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected)
        co_return std::unexpected(std::move(selected.error()));
    std::vector<Fetched> out;
    const detail::OnData collect = [&out](protocol::Response& r) {
        if (auto* item = std::get_if<Fetched>(&r)) out.push_back(std::move(*item));
    };
    const std::vector args{raw(set), raw(items)};
    auto op = detail::command(*session_, "UID FETCH", args, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limit, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(out);
}

asio::awaitable<Result<std::vector<Fetched>>> ImapConnection::fetch_raw(std::string folder, std::uint32_t uid,
                                                                        std::uint64_t size) {
    return fetch_within(std::move(folder), std::to_string(uid), "(UID BODY.PEEK[])", transfer_timeout(size));
}

asio::awaitable<Result<std::vector<std::uint32_t>>> ImapConnection::all_uids(std::string folder) {
    std::vector keys{raw("ALL")};
    co_return co_await uid_search(std::move(folder), std::move(keys));
}

asio::awaitable<Result<std::vector<std::uint32_t>>>
ImapConnection::uid_search(std::string folder, std::vector<protocol::Arg> keys) {
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected)
        co_return std::unexpected(std::move(selected.error()));
    std::vector<std::uint32_t> out;
    const detail::OnData collect = [&out](protocol::Response& r) {
        if (const auto* found = std::get_if<protocol::SearchResult>(&r))
            out.insert(out.end(), found->numbers.begin(), found->numbers.end());
    };
    auto op = detail::command(*session_, "UID SEARCH", keys, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limits_.time.imap_step, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    co_return std::move(out);
}

asio::awaitable<Result<void>> ImapConnection::store(std::string set, std::string change) {
    const std::vector args{raw(set), raw(change)};
    co_return co_await simple("UID STORE", args, limits_.time.imap_step);
}

asio::awaitable<Result<void>> ImapConnection::store_flags(std::string folder, std::vector<std::uint32_t> uids,
                                                          StoredFlag flag, bool value) {
    const auto set = uid_set(std::move(uids));
    if (!set) co_return Result<void>{};
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected)
        co_return std::unexpected(std::move(selected.error()));
    const std::string_view name = flag == StoredFlag::seen      ? "\\Seen"
                                  : flag == StoredFlag::flagged ? "\\Flagged"
                                                                : "\\Answered";
    std::string change = (value ? "+FLAGS.SILENT (" : "-FLAGS.SILENT (") + std::string(name) + ")";
    co_return co_await store(*set, std::move(change));
}

} // namespace mail_sync::imap
