// What the IMAP client makes of the server's answers and how it writes UID sets: flags, folder
// attributes, the message records with their date rule, the placeholder summary, search quoting.
// Pure; calls mail_core's message reader and text helpers.
#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "mail_core/text.hpp"
#include "mail_sync/imap.hpp"

namespace mail_sync::imap {
namespace {

// A Date header this far after INTERNALDATE is taken for a forged or broken one.
constexpr std::int64_t DATE_SLACK = 86400;

} // namespace

// An answer without a flag list gives the same default Flags as an empty list, so callers can't
// tell the two apart. Names outside these five, such as keywords, fall through and are ignored.
Flags Flags::from_fetch(const Fetched& item) {
    Flags out;
    if (!item.flags) return out;
    for (const auto& name : *item.flags) {
        if (name == "\\Seen")
            out.seen = true;
        else if (name == "\\Answered")
            out.answered = true;
        else if (name == "\\Flagged")
            out.flagged = true;
        else if (name == "\\Deleted")
            out.deleted = true;
        else if (name == "\\Draft")
            out.draft = true;
    }
    return out;
}

std::string range(std::uint32_t first, std::uint32_t last) {
    if (first == last) return std::to_string(first);
    return fmt::format("{}:{}", first, last);
}

// Sorts its own copy, then folds neighbouring UIDs into runs: {7, 3, 4, 5, 4} becomes "3:5,7". The
// caller's order and duplicates are lost.
std::optional<std::string> uid_set(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    // A repeated UID would fail the previous + 1 test below and wrongly end the current run.
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    // IMAP can't write an empty set, and front() below needs at least one element.
    if (uids.empty()) return std::nullopt;
    std::string out;
    std::uint32_t start = uids.front();
    std::uint32_t previous = start;
    const auto close_run = [&] {
        if (!out.empty()) out += ',';
        out += range(start, previous);
    };
    for (std::size_t i = 1; i < uids.size(); ++i) {
        const auto uid = uids[i];
        // The limit test keeps previous + 1 from wrapping to 0 at the top of the UID range.
        if (previous < std::numeric_limits<std::uint32_t>::max() && uid == previous + 1) {
            previous = uid;
            continue;
        }
        close_run();
        start = previous = uid;
    }
    // The loop closes a run only when it meets a gap, so the last one is still open here; for a
    // single UID this is the only call.
    close_run();
    return out;
}

// Matches without regard to case and returns the spelling in the table, so "\\SENT" comes back as
// "\\Sent". Unknown attributes pass through unchanged.
std::string name_attribute(std::string_view attribute) {
    static constexpr std::array<std::string_view, 11> known{
        "\\Noinferiors", "\\Noselect", "\\Marked", "\\Unmarked", "\\All",  "\\Archive",
        "\\Drafts",      "\\Flagged",  "\\Junk",   "\\Sent",     "\\Trash"};
    for (const auto name : known)
        if (mail_core::text::iequals(attribute, name)) return std::string(name);
    return std::string(attribute);
}

mail_core::message::MessageSummary unreadable_summary(std::optional<std::int64_t> date) {
    mail_core::message::MessageSummary s;
    s.subject = "(This message's details could not be read)";
    s.date = date;
    return s;
}

// Keeps the order of the items but skips those without a UID, so the result can be shorter than
// the input and must not be matched to it by index.
std::vector<RemoteMessage> collect_remote_messages(const std::vector<Fetched>& items) {
    std::vector<RemoteMessage> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        if (!item.uid) continue;
        const auto internal = item.internal_date;
        std::optional<mail_core::message::MessageSummary> summary;
        if (item.header)
            if (auto parsed = mail_core::message::parse_summary(*item.header)) summary = std::move(*parsed);
        // Must be taken before the next line fills summary. It is true both for a missing header
        // and for one that didn't parse.
        const bool placeholder = !summary;
        if (placeholder) summary = unreadable_summary(internal);
        // The server's date fills a missing header date and replaces one too far ahead. With an
        // internal date of 1000000, a header date of 1086400 stays and 1086401 becomes 1000000.
        // Old header dates are kept, as is any header date when the server gave none.
        if (!summary->date)
            summary->date = internal;
        else if (internal && *summary->date > mail_core::text::sat_add(*internal, DATE_SLACK))
            summary->date = internal;
        out.push_back(RemoteMessage{std::move(*summary), *item.uid, item.size.value_or(0),
                                    Flags::from_fetch(item), placeholder});
    }
    return out;
}

// Follows the same skip rule as collect_remote_messages, without touching headers or dates.
std::vector<std::pair<std::uint32_t, Flags>> collect_fetched_flags(const std::vector<Fetched>& items) {
    std::vector<std::pair<std::uint32_t, Flags>> out;
    out.reserve(items.size());
    for (const auto& item : items)
        if (item.uid) out.emplace_back(*item.uid, Flags::from_fetch(item));
    return out;
}

// Trims and strips brackets until a pass changes nothing, as removing one layer can expose
// another: " < <a@b> > " needs two passes to reach "a@b" and a third to confirm it. The result is
// a view into the caller's text and must not outlive it.
std::string_view bare_message_id(std::string_view id) {
    for (;;) {
        const auto before = id.size();
        id = mail_core::text::trim(id);
        while (!id.empty() && id.front() == '<') id.remove_prefix(1);
        while (!id.empty() && id.back() == '>') id.remove_suffix(1);
        if (id.size() == before) return id;
    }
}

// Builds an IMAP quoted string: a"b becomes "a\"b". Line breaks are refused since a quoted string
// can't hold them, and one would end the command line early.
Result<std::string> quote_search(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected(error::SyncError::Invalid{"search text can't contain line breaks"});
    std::string out = "\"";
    for (const char c : text) {
        // Both characters need the backslash: a bare quote would end the string, and a bare
        // backslash would escape whatever follows it.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace mail_sync::imap
