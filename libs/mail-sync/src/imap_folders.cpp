// The reading side of an IMAP connection: SELECT and the remembered selected folder, LIST, UID FETCH
// with its collected records, UID SEARCH ALL and UNDELETED, the flag changes of UID STORE, and the
// count of changes the server reported in passing. Calls the command runner; every step runs under
// its time limit.
#include <algorithm>
#include <charconv>

#include "detail/imap_session.hpp"
#include "detail/uid_runs.hpp"
#include "mail_core/text.hpp"
#include "mail_sync/imap.hpp"

namespace mail_sync::imap {
namespace {

using error::SyncError;
using protocol::raw;
using protocol::string;

// The number a code such as "[UIDVALIDITY 3857529045]" carries; none when it carries no number (or
// one too large for T).
template <class T = std::uint32_t>
std::optional<T> code_number(const protocol::Code& code) {
    // std::from_chars skips no leading blanks, so the blanks in front of the number are dropped
    // first.
    const auto args = mail_core::text::trim_start(code.args);
    T n = 0;
    const auto* end = args.data() + args.size();
    const auto [ptr, ec] = std::from_chars(args.data(), end, n);
    // An overflow or a text without a digit gives an error code. The last test refuses digits that
    // run into something else: "12 x" gives 12, "12x" gives none.
    if (ec != std::errc{} || ptr == args.data() || (ptr != end && *ptr != ' ')) return std::nullopt;
    return n;
}

// Whether the FETCH item list `items` names FLAGS.
bool asks_flags(std::string_view items) {
    // Only a whole word counts: it must stand at either edge of the text or next to a blank or a
    // parenthesis. "(UID FLAGS)" matches, while in "(UID FLAGSX)" the hit fails the end test and
    // the search goes on behind it. The comparison is case-sensitive.
    std::size_t at = 0;
    while ((at = items.find("FLAGS", at)) != std::string_view::npos) {
        const auto end = at + 5;
        const bool starts = at == 0 || items[at - 1] == '(' || items[at - 1] == ' ';
        const bool ends = end == items.size() || items[end] == ')' || items[end] == ' ';
        if (starts && ends) return true;
        at = end;
    }
    return false;
}

} // namespace

// Keeps exists_ in step with the server and adds each change to reported_. With exists_ at 10, an
// EXPUNGE makes it 9 and counts one change; a following EXISTS 9 is no news, but EXISTS 10 counts
// a second one. `answers` marks a Fetched record as the reply to the client's own command, which
// is not a change.
void ImapConnection::note(const protocol::Response& r, bool answers) {
    if (const auto* count = std::get_if<protocol::Count>(&r)) {
        if (count->kind == protocol::Count::Kind::exists) {
            if (count->number != exists_) ++reported_;
            exists_ = count->number;
        } else if (count->kind == protocol::Count::Kind::expunge) {
            ++reported_;
            // The count stops at zero, so an EXPUNGE that comes while no message is known can't
            // take it below.
            if (exists_ > 0) --exists_;
        }
    } else if (std::holds_alternative<Fetched>(r) && !answers) {
        ++reported_;
    }
}

asio::awaitable<Result<void>>
ImapConnection::simple(std::string_view name, const std::vector<protocol::Arg>& args, net::Duration limit) {
    const detail::OnData watch = [this](protocol::Response& r) { note(r); };
    auto op = detail::command(*session_, name, args, watch);
    auto answer = co_await within_for<protocol::StatusText>(host_, limit, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return Result<void>{};
}

// Sends SELECT even when the folder is already selected, so it also serves to read fresh values.
// The data is gathered in locals, and the members change only once the outcome is known.
asio::awaitable<Result<Selected>> ImapConnection::select(std::string folder, bool changes) {
    std::optional<std::uint32_t> uidvalidity;
    Selected out;
    bool no_modseq = false;
    // Runs on the codes of untagged lines and on that of the tagged answer, so a value is found in
    // either place. When a code comes twice the later one counts, even if it carries no number.
    const auto read_code = [&](const protocol::StatusText& status) {
        if (!status.code) return;
        const auto& name = status.code->name;
        if (name == "UIDVALIDITY") uidvalidity = code_number(*status.code);
        if (name == "UIDNEXT") out.uid_next = code_number(*status.code);
        if (name == "HIGHESTMODSEQ") out.highest_modseq = code_number<std::uint64_t>(*status.code);
        if (name == "NOMODSEQ") no_modseq = true;
    };
    // These responses don't go through note(): they describe the folder as it is being opened, and
    // counting them would report changes that never happened.
    const detail::OnData collect = [&](protocol::Response& r) {
        if (const auto* u = std::get_if<protocol::Untagged>(&r))
            read_code(u->status);
        else if (const auto* c = std::get_if<protocol::Count>(&r);
                 c && c->kind == protocol::Count::Kind::exists)
            out.exists = c->number;
    };
    const bool condstore = changes && supports_condstore();
    std::vector args{string(folder)};
    if (condstore) args.push_back(raw("(CONDSTORE)"));
    auto op = detail::command(*session_, "SELECT", args, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limits_.time.imap_step, std::move(op));
    if (!answer) {
        // After a failed SELECT the server has no folder selected.
        selected_.reset();
        co_return std::unexpected(std::move(answer.error()));
    }
    read_code(*answer);
    // The members are set before the UIDVALIDITY check because the server has this folder selected
    // by now, whatever this call returns. reported_ starts again at zero, as earlier changes
    // belong to the former selection.
    selected_ = std::move(folder);
    selected_uidvalidity_ = uidvalidity;
    exists_ = out.exists;
    reported_ = 0;
    if (!uidvalidity) co_return std::unexpected(SyncError::Protocol{"the server didn't report UIDVALIDITY"});
    out.uidvalidity = *uidvalidity;
    // A value the client did not ask for, or one beside NOMODSEQ, is not to be relied on.
    if (!condstore || no_modseq) out.highest_modseq.reset();
    co_return out;
}

// Message numbers and UIDs mean something only inside the selected folder, so the FETCH, SEARCH
// and STORE paths come through here first. The name is compared byte for byte, and a match saves
// the round trip.
asio::awaitable<Result<void>> ImapConnection::ensure_selected(std::string folder) {
    if (selected_ && *selected_ == folder) co_return Result<void>{};
    auto selected = co_await select(std::move(folder));
    if (!selected) co_return std::unexpected(std::move(selected.error()));
    co_return Result<void>{};
}

asio::awaitable<Result<std::vector<RemoteFolder>>> ImapConnection::list_folders() {
    std::vector<RemoteFolder> out;
    const detail::OnData collect = [this, &out](protocol::Response& r) {
        auto* entry = std::get_if<protocol::ListEntry>(&r);
        // A folder may be selected while LIST runs, so whatever is not a LIST entry can still be a
        // change to it and is counted.
        if (!entry) return note(r);
        // A folder is taken as selectable until a \Noselect attribute, in either case, says
        // otherwise.
        RemoteFolder folder{std::move(entry->name), {}, std::move(entry->delimiter), true};
        for (const auto& attribute : entry->attributes) {
            auto named = name_attribute(attribute);
            if (named.empty()) continue;
            if (mail_core::text::iequals(named, "\\Noselect")) folder.selectable = false;
            folder.attributes.push_back(std::move(named));
        }
        out.push_back(std::move(folder));
    };
    // "*" also matches across hierarchy delimiters, so one LIST brings nested folders too.
    const std::vector args{string(""), raw("*")};
    auto op = detail::command(*session_, "LIST", args, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limits_.time.imap_step, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(out);
}

// Not a coroutine itself: it hands back the awaitable of fetch_within, whose own parameters hold
// the moved strings while it runs.
asio::awaitable<Result<std::vector<Fetched>>> ImapConnection::fetch(std::string folder, std::string set,
                                                                    std::string items) {
    return fetch_within(std::move(folder), std::move(set), std::move(items), limits_.time.imap_step);
}

asio::awaitable<Result<std::vector<Fetched>>>
ImapConnection::fetch_within(std::string folder, std::string set, std::string items, net::Duration limit) {
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected)
        co_return std::unexpected(std::move(selected.error()));
    std::vector<Fetched> out;
    // The requested UIDs as runs, and whether flags were asked for, let the collector tell an
    // answer from a change the server reports in between.
    const auto asked = detail::uid_runs(set);
    const bool flags_asked = asks_flags(items);
    const detail::OnData collect = [&](protocol::Response& r) {
        auto* item = std::get_if<Fetched>(&r);
        if (!item) return note(r);
        // For set "5:7" and items "(UID)", a record with UID 6 and no flags is an answer. The same
        // record with flags, one with UID 9 or one without a UID counts as a change. All of them
        // are returned, and r is inspected before its record is moved out.
        note(r, item->uid && detail::in_runs(asked, *item->uid) && (flags_asked || !item->flags));
        out.push_back(std::move(*item));
    };
    const std::vector args{raw(set), raw(items)};
    auto op = detail::command(*session_, "UID FETCH", args, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limit, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(out);
}

// Keeps up to two commands under way: the next set is requested before the current answer is read,
// which saves a round trip per set. Answers reach on_answer one at a time, in the order of `sets`.
// When it returns false no more sets are requested, and the call still succeeds.
asio::awaitable<Result<void>> ImapConnection::fetch_each(std::string folder, std::vector<std::string> sets,
                                                         std::string items, const OnAnswer& on_answer) {
    if (sets.empty()) co_return Result<void>{};
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected)
        co_return std::unexpected(std::move(selected.error()));
    const bool flags_asked = asks_flags(items);
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> asked;
    asked.reserve(sets.size());
    for (const auto& set : sets) asked.push_back(detail::uid_runs(set));
    // The arguments live here, named, while their command is sent.
    std::vector<protocol::Arg> args{raw(sets[0]), raw(items)};
    auto sent = co_await detail::send_command(*session_, "UID FETCH", args);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    std::string tag = std::move(*sent);
    std::optional<SyncError> failure;
    bool stopped = false;
    std::vector<Fetched> ahead; // records of the next set that came before this answer's end
    for (std::size_t i = 0; i < sets.size(); ++i) {
        std::optional<std::string> following;
        // After a failure or a stop nothing new is sent, but a command already sent has an answer
        // coming, and that must be read before the connection can serve another command.
        if (i + 1 < sets.size() && !failure && !stopped) {
            args = {raw(sets[i + 1]), raw(items)};
            auto next = co_await detail::send_command(*session_, "UID FETCH", args);
            if (next)
                following = std::move(*next);
            else
                failure = std::move(next.error()); // the answer on its way is still read
        }
        // Records that arrived early open this answer's list. A moved-from vector has no specified
        // content, hence the clear().
        std::vector<Fetched> out = std::move(ahead);
        ahead.clear();
        const detail::OnData collect = [&](protocol::Response& r) {
            auto* item = std::get_if<Fetched>(&r);
            if (!item) return note(r);
            // The current set has precedence when a UID is in both. `following` is tested before
            // asked[i + 1] is read, which keeps the index in range. With sets "1:5" and "6:9", UID
            // 7 arriving during the first answer goes to `ahead`.
            const bool ours = item->uid && detail::in_runs(asked[i], *item->uid);
            const bool next = !ours && following && item->uid && detail::in_runs(asked[i + 1], *item->uid);
            note(r, (ours || next) && (flags_asked || !item->flags));
            (next ? ahead : out).push_back(std::move(*item));
        };
        auto op = detail::finish(*session_, tag, collect);
        auto answer = co_await within_for<protocol::StatusText>(host_, limits_.time.imap_step, std::move(op));
        if (!answer) {
            // A late answer closed the connection; after a refusal the command after it is still read.
            if (!session_->connection().is_open()) co_return std::unexpected(std::move(answer.error()));
            if (!failure) failure = std::move(answer.error());
        } else if (!failure && !stopped) {
            // Reached only while nothing has failed. If this stops the run, the answer to the
            // command already sent is read in the next turn and its records are dropped.
            stopped = !on_answer(i, out);
        }
        // No command is waiting: this was the last set, or none was sent after a failure or a
        // stop.
        if (!following) break;
        tag = std::move(*following);
    }
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return Result<void>{};
}

asio::awaitable<Result<std::vector<Fetched>>> ImapConnection::fetch_raw(std::string folder, std::uint32_t uid,
                                                                        std::uint64_t size) {
    // BODY.PEEK[] fetches the whole message without setting \Seen. The time limit depends on the
    // size and covers the fetch alone; a SELECT needed before it has its own.
    return fetch_within(std::move(folder), std::to_string(uid), "(UID BODY.PEEK[])", transfer_timeout(size));
}

asio::awaitable<Result<std::vector<std::uint32_t>>> ImapConnection::all_uids(std::string folder) {
    std::vector keys{raw("ALL")};
    co_return co_await uid_search(std::move(folder), std::move(keys));
}

asio::awaitable<Result<std::vector<std::uint32_t>>> ImapConnection::undeleted_uids(std::string folder) {
    std::vector keys{raw("UNDELETED")};
    co_return co_await uid_search(std::move(folder), std::move(keys));
}

asio::awaitable<Result<std::vector<std::uint32_t>>>
ImapConnection::uid_search(std::string folder, std::vector<protocol::Arg> keys) {
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected)
        co_return std::unexpected(std::move(selected.error()));
    std::vector<std::uint32_t> out;
    // A server may spread the result over several SEARCH lines, so the numbers are appended rather
    // than replaced.
    const detail::OnData collect = [this, &out](protocol::Response& r) {
        if (const auto* found = std::get_if<protocol::SearchResult>(&r))
            out.insert(out.end(), found->numbers.begin(), found->numbers.end());
        else
            note(r);
    };
    auto op = detail::command(*session_, "UID SEARCH", keys, collect);
    auto answer = co_await within_for<protocol::StatusText>(host_, limits_.time.imap_step, std::move(op));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // std::unique drops only neighbouring duplicates, so the sort has to come first: 7 3 7 becomes
    // 3 7 7, then 3 7. Callers get ascending UIDs.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    co_return std::move(out);
}

// Acts on whatever folder is selected; the caller has to select the right one first, as
// store_flags does.
asio::awaitable<Result<void>> ImapConnection::store(std::string set, std::string change) {
    const std::vector args{raw(set), raw(change)};
    co_return co_await simple("UID STORE", args, limits_.time.imap_step);
}

asio::awaitable<Result<void>> ImapConnection::store_flags(std::string folder, std::vector<std::uint32_t> uids,
                                                          StoredFlag flag, bool value) {
    const auto set = uid_set(std::move(uids));
    // Without a set there is nothing to change, so the call succeeds before any folder is
    // selected.
    if (!set) co_return Result<void>{};
    if (auto selected = co_await ensure_selected(std::move(folder)); !selected)
        co_return std::unexpected(std::move(selected.error()));
    const std::string_view name = flag == StoredFlag::seen      ? "\\Seen"
                                  : flag == StoredFlag::flagged ? "\\Flagged"
                                                                : "\\Answered";
    // "+" adds and "-" removes the one flag and leaves the others alone, and .SILENT asks the
    // server not to echo the new flags. Flagged with false gives "-FLAGS.SILENT (\Flagged)".
    std::string change = (value ? "+FLAGS.SILENT (" : "-FLAGS.SILENT (") + std::string(name) + ")";
    co_return co_await store(*set, std::move(change));
}

} // namespace mail_sync::imap
