// The ManageSieve client: one short conversation with the account's filter server on port 4190 —
// STARTTLS (required), TLS, SASL PLAIN login, then LISTSCRIPTS, GETSCRIPT, PUTSCRIPT, SETACTIVE and
// LOGOUT. Also its reply reader (status lines, data lines, literals; capped at 1 MiB) and the
// helpers that read and write ManageSieve strings and capability lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail_sync/error.hpp"
#include "mail_sync/net.hpp"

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

// Reads one reply from `stream` (plain before STARTTLS, TLS after it).
asio::awaitable<std::expected<Reply, error::SyncError>> read_reply(net::Connection& stream);

// Runs `step` for at most `limit` (the product's 30 s unless a test shortens it); SyncError::Timeout
// with `host` when it has not finished by then.
template <class T>
asio::awaitable<std::expected<T, error::SyncError>>
within(std::string host, asio::awaitable<std::expected<T, error::SyncError>> step,
       net::Duration limit = net::TimeLimits{}.sieve) {
    return net::within(std::move(host), limit, std::move(step));
}

// What tests change; the program always connects to PORT with the 30 s limit.
struct ConnectOptions {
    std::uint16_t port = PORT;
    net::Duration limit = net::TimeLimits{}.sieve;
};

// One logged-in conversation, owned by one caller and used by one task at a time.
class SieveClient {
public:
    using Options = ConnectOptions;

    // TCP, the greeting, STARTTLS (required), TLS, the capabilities, then SASL PLAIN — all within the
    // limit. The password goes only over TLS.
    static asio::awaitable<std::expected<SieveClient, error::SyncError>>
    connect(std::string host, std::string username, std::string password, Options options = {});
    // The same sequence without a limit of its own.
    static asio::awaitable<std::expected<SieveClient, error::SyncError>>
    connect_inner(std::string host, std::string username, std::string password, Options options = {});

    // Sends one command line (CR LF is added) and reads its reply within the limit, whatever its status.
    asio::awaitable<std::expected<Reply, error::SyncError>> command(std::string line);

    // SyncError::Refused "the filter server refused to {action}: {reply text}".
    static error::SyncError refused(std::string_view action, const Reply& reply);

    asio::awaitable<std::expected<std::vector<ScriptInfo>, error::SyncError>> list();
    asio::awaitable<std::expected<std::string, error::SyncError>> get(std::string name);
    // Stores the script; it does not make it active.
    asio::awaitable<std::expected<void, error::SyncError>> put(std::string name, std::string script);
    // The empty name deactivates every script.
    asio::awaitable<std::expected<void, error::SyncError>> set_active(std::string name);
    // LOGOUT within the limit, whatever comes back; then the connection is closed.
    static asio::awaitable<void> logout(SieveClient client);

    const std::string& host() const { return host_; }
    // The SIEVE extension words announced after TLS, lower case.
    const std::vector<std::string>& capabilities() const { return capabilities_; }

private:
    SieveClient(net::Connection stream, std::string host, std::vector<std::string> capabilities,
                net::Duration limit);

    net::Connection stream_;
    std::string host_;
    std::vector<std::string> capabilities_;
    net::Duration limit_;
};

// `SieveClient { host: "…", .. }`: never the stream or the capabilities.
std::ostream& operator<<(std::ostream& out, const SieveClient& client);

} // namespace mail_sync::sieve
