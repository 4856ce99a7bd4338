// The ManageSieve client: one short conversation with the account's filter server on port 4190 —
// STARTTLS (required), TLS, SASL PLAIN login, then LISTSCRIPTS, GETSCRIPT, PUTSCRIPT, SETACTIVE and
// LOGOUT. Also its reply reader (status lines, data lines, literals; capped at 1 MiB) and the
// helpers that read and write ManageSieve strings and capability lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mail_sync/error.hpp"

namespace mail_sync::sieve {

inline constexpr std::uint16_t PORT = 4190;
// The largest reply, line ends and literals included.
inline constexpr std::size_t MAX_REPLY = 1'048'576;
inline constexpr std::string_view TOO_LARGE{"the filter server's reply was too large"};

// One complete server reply.
struct Reply {
    std::vector<std::string> lines; // data lines without line ends, and each literal's content
    std::string text;               // the status line after its status word, trimmed, quotes kept
    bool ok = false;                // OK (NO and BYE are not)
    bool operator==(const Reply&) const = default;
};

struct ScriptInfo {
    std::string name;
    bool active = false;
    bool operator==(const ScriptInfo&) const = default;
};

// Builds one reply from what the server sends, a line or a literal at a time, as the caller reads
// it. A status line that ends in a literal marker takes the literal (and the rest of its line) as
// its text, so the reply is read whole and the next one starts in step.
class ReplyReader {
public:
    struct NeedLine {};
    struct NeedLiteral {
        std::size_t size;
    };
    using Step = std::variant<NeedLine, NeedLiteral, Reply>;

    // One line, line end included.
    std::expected<Step, error::SyncError> line(std::string_view line);
    // The bytes of the literal asked for by NeedLiteral.
    std::expected<Step, error::SyncError> literal(std::string_view bytes);

private:
    std::expected<void, error::SyncError> count(std::size_t bytes);
    Step finish_status();

    Reply reply_;
    std::uint64_t count_ = 0;
    bool in_status_ = false; // the status line's literal is being read
};

// The first reply at the start of `bytes` and the number of bytes it took; none while it is not
// complete. For tests and fuzzing: the client reads through ReplyReader from its connection.
std::expected<std::optional<std::pair<Reply, std::size_t>>, error::SyncError>
parse_reply(std::string_view bytes);

// The first double-quoted string in `text`, unescaped (a backslash takes the next character).
std::optional<std::string> first_quoted(std::string_view text);
// `text` as a quoted string, backslashes and double quotes escaped. A quoted string cannot carry
// CR, LF or NUL: such a text is refused with SyncError::Invalid.
std::expected<std::string, error::SyncError> quoted(std::string_view text);
// The size announced by "{n}", "{n+}" or "{+n}" at the end of `line` (line end removed).
std::optional<std::uint64_t> literal_size(std::string_view line);
// The extension words of the "SIEVE" capability, ASCII lower-cased, in the server's order.
std::vector<std::string> capabilities(std::span<const std::string> lines);
bool has_starttls(std::span<const std::string> lines);
error::SyncError protocol(std::string_view message);

} // namespace mail_sync::sieve
