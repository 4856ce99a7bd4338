// The ManageSieve conversation: connect with required STARTTLS and SASL PLAIN, one command and its
// reply at a time within the limit, and the script commands. Uses the foundation's TCP connect, TLS
// set-up and connection, and mail_core's Base64 and text helpers.
#include "mail_sync/sieve.hpp"

#include <fmt/format.h>

#include "mail_core/base64.hpp"
#include "mail_core/text.hpp"
#include "mail_sync/tls.hpp"

namespace mail_sync::sieve {
namespace {

using error::SyncError;
// Opens an encrypted, logged-in session with a mail server's filter service and then lists, reads,
// saves and activates scripts over it. connect() goes through greeting, STARTTLS, a fresh
// capability listing and login in that order, and hands out a client only when all have succeeded.
// After that a script method sends its line through command(), which waits for the reply, and
// judged() turns a refusal into an error. Replies carry nothing that ties them to a command, so
// each must be read to its end before the next command goes out.
template <class T>
using Result = std::expected<T, SyncError>;

// Also used when the greeting itself is not OK. Both cases end the attempt before any login data
// is sent.
constexpr std::string_view WONT_ENCRYPT{"the mail server's filter service won't encrypt the connection, so "
                                        "Tovik Mail won't send your password to it"};
constexpr std::string_view REFUSED_TLS{"the filter service refused to encrypt"};
// A line or a literal may fill a whole reply; ReplyReader keeps the sum within MAX_REPLY.
constexpr wire::Limits LIMITS{MAX_REPLY, MAX_REPLY, wire::MAX_RESPONSE};

// A close while a line is awaited counts as a dropped connection, but inside a literal the
// announced bytes are missing, which is a protocol error. Kinds other than closed and io are
// reported as a reply that is too large.
SyncError read_failure(const net::IoError& e, bool in_literal) {
    switch (e.kind) {
    case net::IoError::Kind::closed:
        if (!in_literal) return SyncError::Dropped{};
        return protocol("the filter server closed the connection in the middle of a literal");
    case net::IoError::Kind::io:
        return protocol(e.code.message());
    default:
        return protocol(TOO_LARGE);
    }
}

// The line comes without its line end and is taken by value, so it lives in the coroutine's frame
// while the write is suspended.
asio::awaitable<Result<void>> send_line(net::Connection& stream, std::string line) {
    line += "\r\n";
    auto w = co_await stream.write(std::move(line));
    if (!w) co_return std::unexpected(protocol(w.error().message()));
    co_return Result<void>{};
}

// The reply when it is OK, its refusal otherwise.
Result<Reply> judged(Result<Reply> reply, std::string_view action) {
    // Failures to send or read pass through untouched; only a complete reply that is not OK
    // becomes Refused. The action completes the sentence "the filter server refused to ...".
    if (reply && !reply->ok) return std::unexpected(SieveClient::refused(action, *reply));
    return reply;
}

std::vector<ScriptInfo> scripts_of(const Reply& reply) {
    std::vector<ScriptInfo> scripts;
    for (const auto& line : reply.lines) {
        auto name = first_quoted(line);
        if (!name) continue;
        // Upper case is only for this test, the name was taken before and keeps its spelling. The
        // line "work" active, with the name in quotes, is marked active. A script that is itself
        // called "active" is not, since its line ends with the closing quote.
        const auto tail = mail_core::text::ascii_upper(mail_core::text::trim_end(line));
        scripts.push_back({std::move(*name), tail.ends_with("ACTIVE")});
    }
    return scripts;
}

} // namespace

// The reader decides what comes next, a line or a literal of a known size, and this loop fetches
// just that until a whole Reply is there. A literal has to be read by its size because its bytes
// may contain line ends.
asio::awaitable<Result<Reply>> read_reply(net::Connection& stream) {
    ReplyReader reader;
    ReplyReader::Step step = ReplyReader::NeedLine{};
    for (;;) {
        // No co_await inside a conditional expression: g++ 12 destroys the result of either arm.
        const auto* literal = std::get_if<ReplyReader::NeedLiteral>(&step);
        net::IoResult<std::string> bytes;
        if (literal)
            bytes = co_await stream.read_exact(literal->size);
        else
            bytes = co_await stream.read_line();
        if (!bytes) co_return std::unexpected(read_failure(bytes.error(), literal != nullptr));
        auto next = literal ? reader.literal(*bytes) : reader.line(*bytes);
        if (!next) {
            stream.close(); // the rest of the reply would be read as the next one
            co_return std::unexpected(std::move(next.error()));
        }
        // The literal pointer refers into step, so it must not be used after this assignment.
        step = std::move(*next);
        if (auto* reply = std::get_if<Reply>(&step)) co_return std::move(*reply);
    }
}

SieveClient::SieveClient(net::Connection stream, std::string host, std::vector<std::string> capabilities,
                         net::Duration limit)
    : stream_(std::move(stream)), host_(std::move(host)), capabilities_(std::move(capabilities)),
      limit_(limit) {}

asio::awaitable<Result<SieveClient>> SieveClient::connect(std::string host, std::string username,
                                                          std::string password, Options options) {
    // The host is copied into the inner coroutine first, because the next line moves it away. The
    // coroutine starts only when awaited, so the one limit covers every stage from the TCP
    // connection to the login.
    auto inner = connect_inner(host, std::move(username), std::move(password), options);
    co_return co_await within(std::move(host), std::move(inner), options.limit);
}

asio::awaitable<Result<SieveClient>> SieveClient::connect_inner(std::string host, std::string username,
                                                                std::string password, Options options) {
    auto socket = co_await net::connect(host, options.port);
    if (!socket) co_return std::unexpected(SyncError::Connect{host, options.port, socket.error().message()});
    net::Connection plain(std::move(*socket), LIMITS);
    auto greeting = co_await read_reply(plain);
    if (!greeting) co_return std::unexpected(std::move(greeting.error()));
    // There is no unencrypted fallback: without STARTTLS in the greeting the attempt ends here.
    if (!greeting->ok || !has_starttls(greeting->lines))
        co_return std::unexpected(SyncError::Config{std::string(WONT_ENCRYPT)});
    if (auto w = co_await send_line(plain, "STARTTLS"); !w) co_return std::unexpected(std::move(w.error()));
    auto started = co_await read_reply(plain);
    if (!started) co_return std::unexpected(std::move(started.error()));
    if (!started->ok) co_return std::unexpected(SyncError::Config{std::string(REFUSED_TLS)});

    // Bytes the server sent after its answer are dropped with the plain connection.
    auto tcp = plain.take_plain_socket();
    if (!tcp) co_return std::unexpected(SyncError::Dropped{});
    auto secure = co_await tls::wrap(std::move(*tcp), host);
    if (!secure) co_return std::unexpected(std::move(secure.error()));
    net::Connection stream(std::move(*secure), LIMITS);
    // After the TLS handshake the server lists its capabilities again without being asked. Left
    // unread, this listing would be taken for the answer to AUTHENTICATE. It also replaces the one
    // from the greeting, which arrived unencrypted.
    auto listing = co_await read_reply(stream);
    if (!listing) co_return std::unexpected(std::move(listing.error()));

    // Made before the login so that AUTHENTICATE can go through command() like the later commands.
    // It leaves this function only if the login succeeds.
    SieveClient client(std::move(stream), std::move(host), sieve::capabilities(listing->lines),
                       options.limit);
    // Built by count, since the literal "\0" would convert to an empty string. PLAIN wants an
    // optional identity, the user name and the password with a NUL between them. For "ann" and
    // "pw", with no identity, that is 7 bytes or 12 Base64 characters, none of which needs
    // escaping inside the quotes.
    const std::string nul(1, '\0');
    const auto response = mail_core::base64::encode(nul + username + nul + password);
    auto login = co_await client.command(fmt::format("AUTHENTICATE \"PLAIN\" \"{}\"", response));
    if (!login) co_return std::unexpected(std::move(login.error()));
    // A refused login has its own error, apart from a connection that failed during it.
    if (!login->ok) co_return std::unexpected(SyncError::Auth{});
    co_return std::move(client);
}

// Takes the line without its CR LF and returns the reply even when it is a refusal, so the caller
// has to look at ok. The limit here is for the wait for the reply.
asio::awaitable<Result<Reply>> SieveClient::command(std::string line) {
    if (auto w = co_await send_line(stream_, std::move(line)); !w)
        co_return std::unexpected(std::move(w.error()));
    co_return co_await within(host_, read_reply(stream_), limit_);
}

SyncError SieveClient::refused(std::string_view action, const Reply& reply) {
    return SyncError::Refused{fmt::format("the filter server refused to {}: {}", action, reply.text)};
}

asio::awaitable<Result<std::vector<ScriptInfo>>> SieveClient::list() {
    auto reply = judged(co_await command("LISTSCRIPTS"), "list filters");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return scripts_of(*reply);
}

asio::awaitable<Result<std::string>> SieveClient::get(std::string name) {
    // Comes before anything is sent, so a name that cannot be quoted leaves the connection
    // untouched.
    auto q = sieve::quoted(name);
    if (!q) co_return std::unexpected(std::move(q.error()));
    auto reply = judged(co_await command("GETSCRIPT " + *q), "read a filter");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // The script is the first entry of the reply; an OK without one reads as an empty script.
    co_return reply->lines.empty() ? std::string() : std::move(reply->lines.front());
}

// The size announced is in bytes, not characters, and has to match exactly, or the server would
// read script text as commands. Saving "keep;" as "work" sends PUTSCRIPT "work" {5+}, a line end,
// the five bytes and the final line end. The script itself needs no escaping.
asio::awaitable<Result<void>> SieveClient::put(std::string name, std::string script) {
    auto q = sieve::quoted(name);
    if (!q) co_return std::unexpected(std::move(q.error()));
    // A non-synchronising literal: the script follows at once; command() adds the CR LF that ends it.
    auto line = fmt::format("PUTSCRIPT {} {{{}+}}\r\n{}", *q, script.size(), script);
    auto reply = judged(co_await command(std::move(line)), "save the filter");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return Result<void>{};
}

// A server has at most one active script, so this also switches off the one active before.
asio::awaitable<Result<void>> SieveClient::set_active(std::string name) {
    auto q = sieve::quoted(name);
    if (!q) co_return std::unexpected(std::move(q.error()));
    auto reply = judged(co_await command("SETACTIVE " + *q), "switch filters");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return Result<void>{};
}

// Takes the client by value, so the connection ends with this coroutine. The outcome is ignored
// because the session is over either way.
asio::awaitable<void> SieveClient::logout(SieveClient client) {
    (void)co_await client.command("LOGOUT");
}

std::ostream& operator<<(std::ostream& out, const SieveClient& client) {
    return out << "SieveClient { host: \"" << client.host() << "\", .. }";
}

} // namespace mail_sync::sieve
