// The ManageSieve reply reader and the string and capability helpers. Pure: no input or output;
// uses mail_core's text and UTF-8 helpers.
#include "mail_sync/sieve.hpp"

#include <limits>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_sync::sieve {
namespace {

using error::SyncError;
namespace text = mail_core::text;

// The quoted string that starts at the first double quote at or after `from`: its unescaped value
// and the position just after its closing quote.
std::optional<std::pair<std::string, std::size_t>> quoted_at(std::string_view s, std::size_t from) {
    // Text before the first quote is skipped, so a caller can pass a whole line. In `"SIEVE"
    // "fileinto"` a search from 0 gives SIEVE and position 7, and a search from 7 gives the second
    // string.
    const auto open = s.find('"', from);
    if (open == std::string_view::npos) return std::nullopt;
    std::string value;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            // A backslash makes the next character plain data, so an escaped quote does not end
            // the string. A backslash as the last character leaves the string unclosed, and
            // nothing is returned.
            if (++i == s.size()) return std::nullopt;
        } else if (s[i] == '"') {
            return std::pair{std::move(value), i + 1};
        }
        value.push_back(s[i]);
    }
    return std::nullopt;
}

std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

// The length of the status word that begins `line`, and whether it is OK; none for a data line.
std::optional<std::pair<std::size_t, bool>> status_word(std::string_view line) {
    const auto word = [&](std::string_view w) {
        // The word must fill the line or be followed by a space, so a data line such as `OKAY` is
        // not taken for a status.
        return text::istarts_with(line, w) && (line.size() == w.size() || line[w.size()] == ' ');
    };
    if (word("OK")) return std::pair{std::size_t{2}, true};
    if (word("NO")) return std::pair{std::size_t{2}, false};
    if (word("BYE")) return std::pair{std::size_t{3}, false};
    return std::nullopt;
}

// Pieces are joined by one space, and blank pieces add nothing. That matters for the bare line end
// that follows a literal, which would otherwise leave a trailing space.
void append_text(std::string& to, std::string_view more) {
    more = text::trim(more);
    if (more.empty()) return;
    if (!to.empty()) to.push_back(' ');
    to.append(more);
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

SyncError protocol(std::string_view message) {
    return SyncError::Protocol{std::string(message)};
}

// Lines and literals share this one total, so many small pieces reach the limit just as one large
// piece does.
std::expected<void, SyncError> ReplyReader::count(std::size_t bytes) {
    count_ = text::sat_add(count_, static_cast<std::uint64_t>(bytes));
    if (count_ > MAX_REPLY) return std::unexpected(protocol(TOO_LARGE));
    return {};
}

// Moves the reply out and leaves the count and the status flag as they are, so a reader serves one
// reply and a new one is needed for the next.
ReplyReader::Step ReplyReader::finish_status() {
    reply_.text = std::string(text::trim(reply_.text));
    return std::move(reply_);
}

// Takes one line with its line end and tells the caller what to supply next. The caller must
// follow the answer: after NeedLiteral the next call has to be literal() with exactly that many
// bytes.
std::expected<ReplyReader::Step, SyncError> ReplyReader::line(std::string_view raw) {
    if (auto c = count(raw.size()); !c) return std::unexpected(c.error());
    if (!mail_core::utf8::is_valid(raw))
        return std::unexpected(protocol("the filter server sent text that is not UTF-8"));
    const auto body = strip_line_end(raw);
    // Only true after a status line that ended in a literal. What is left of that line belongs to
    // the status text and ends the reply, even if it looks like data.
    if (in_status_) {
        append_text(reply_.text, body);
        return finish_status();
    }
    if (const auto status = status_word(body)) {
        reply_.ok = status->second;
        const auto rest = text::trim(body.substr(status->first));
        if (const auto size = literal_size(rest)) {
            // The announced size is checked before it is handed out, so the caller is not told to
            // wait for or hold more than a reply may contain.
            if (*size > MAX_REPLY) return std::unexpected(protocol(TOO_LARGE));
            // Keeps the text before the size mark: `NO (QUOTA) {12}` leaves `(QUOTA)` here, and
            // literal() adds the twelve bytes to it.
            reply_.text = std::string(text::trim(rest.substr(0, rest.rfind('{'))));
            in_status_ = true;
            return NeedLiteral{static_cast<std::size_t>(*size)};
        }
        reply_.text = std::string(rest);
        return finish_status();
    }
    if (const auto size = literal_size(body)) {
        if (*size > MAX_REPLY) return std::unexpected(protocol(TOO_LARGE));
        return NeedLiteral{static_cast<std::size_t>(*size)};
    }
    // The line end after a data literal arrives as an empty line of its own and must not become an
    // entry.
    if (!body.empty()) reply_.lines.emplace_back(body);
    return NeedLine{};
}

std::expected<ReplyReader::Step, SyncError> ReplyReader::literal(std::string_view bytes) {
    if (auto c = count(bytes.size()); !c) return std::unexpected(c.error());
    // A line that is not UTF-8 fails the reply, but a literal is decoded with replacements, so a
    // script with stray bytes can still be read.
    auto content = mail_core::utf8::decode_lossy(bytes);
    if (in_status_)
        append_text(reply_.text, content);
    else
        reply_.lines.push_back(std::move(content));
    return NeedLine{};
}

// Starts from the first byte on each call. No value means the reply is incomplete: the caller must
// call again with the same bytes and more after them.
std::expected<std::optional<std::pair<Reply, std::size_t>>, SyncError> parse_reply(std::string_view bytes) {
    ReplyReader reader;
    ReplyReader::Step step = ReplyReader::NeedLine{};
    std::size_t pos = 0;
    for (;;) {
        std::expected<ReplyReader::Step, SyncError> next;
        if (std::holds_alternative<ReplyReader::NeedLine>(step)) {
            const auto lf = bytes.find('\n', pos);
            if (lf == std::string_view::npos) {
                // Without this check, a server that sends no line feed would keep the caller
                // collecting bytes without end.
                if (bytes.size() - pos > MAX_REPLY) return std::unexpected(protocol(TOO_LARGE));
                return std::nullopt;
            }
            next = reader.line(bytes.substr(pos, lf + 1 - pos));
            pos = lf + 1;
        } else if (const auto* want = std::get_if<ReplyReader::NeedLiteral>(&step)) {
            // `pos` never passes the end of `bytes`, so the subtraction cannot wrap.
            if (bytes.size() - pos < want->size) return std::nullopt;
            next = reader.literal(bytes.substr(pos, want->size));
            pos += want->size;
        }
        if (!next) return std::unexpected(std::move(next.error()));
        step = std::move(*next);
        // `pos` is now just past the last line of the reply, so bytes from there on belong to
        // whatever follows it.
        if (auto* reply = std::get_if<Reply>(&step)) return std::pair{std::move(*reply), pos};
    }
}

std::optional<std::string> first_quoted(std::string_view s) {
    auto q = quoted_at(s, 0);
    if (!q) return std::nullopt;
    return std::move(q->first);
}

std::expected<std::string, SyncError> quoted(std::string_view s) {
    // The length is given because a NUL would otherwise end the set after two characters and go
    // unchecked itself.
    if (s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::unexpected(
            SyncError::Invalid{"a filter server string can't hold line breaks or NUL characters"});
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Reads the size mark at the end of a line: `{12}` and `{12+}` both give 12. Anything but digits
// between the braces, or nothing at all, means the line announces no literal.
std::optional<std::uint64_t> literal_size(std::string_view line) {
    const auto open = line.rfind('{');
    if (open == std::string_view::npos || !line.ends_with('}') || open + 1 == line.size())
        return std::nullopt;
    auto inner = line.substr(open + 1, line.size() - open - 2);
    while (inner.ends_with('+')) inner.remove_suffix(1);
    if (inner.starts_with('+')) inner.remove_prefix(1);
    if (inner.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : inner) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so
        // far, a further 5 gives the largest 64-bit number and is accepted, while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Only the first SIEVE line counts. Its words come back in lower case, so callers must compare
// with lower-case names; no such line, or one without a value, gives an empty list.
std::vector<std::string> capabilities(std::span<const std::string> lines) {
    for (const auto& line : lines) {
        const auto name = quoted_at(line, 0);
        if (!name || !text::iequals(name->first, "SIEVE")) continue;
        std::vector<std::string> words;
        const auto value = quoted_at(line, name->second);
        if (!value) return words;
        const std::string_view v = value->first;
        for (std::size_t i = 0; i < v.size();) {
            while (i < v.size() && is_ascii_space(v[i])) ++i;
            const auto start = i;
            while (i < v.size() && !is_ascii_space(v[i])) ++i;
            if (i > start) words.push_back(text::ascii_lower(v.substr(start, i - start)));
        }
        return words;
    }
    return {};
}

bool has_starttls(std::span<const std::string> lines) {
    for (const auto& line : lines)
        if (const auto name = first_quoted(line); name && text::iequals(*name, "STARTTLS")) return true;
    return false;
}

} // namespace mail_sync::sieve
