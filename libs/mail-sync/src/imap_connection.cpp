// Opening and closing an IMAP connection: TCP, TLS from the start or after STARTTLS, the login
// (LOGIN or SASL XOAUTH2), the capabilities; LOGOUT; and the time-limit helpers. Calls mail_sync::net,
// mail_sync::tls, the command runner and mail_core's Base64 and UTF-8 helpers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>

#include <fmt/format.h>

#include "detail/imap_session.hpp"
#include "detail/imap_testing.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"
#include "mail_sync/imap.hpp"
#include "mail_sync/tls.hpp"

namespace mail_sync::imap {
namespace {

using error::ImapError;
using error::SyncError;
using protocol::raw;
using protocol::string;

constexpr std::string_view NO_GREETING = "the server did not send a greeting";
constexpr std::string_view STARTTLS_REFUSED = "the server refused STARTTLS";

asio::awaitable<Result<asio::ip::tcp::socket>> open_tcp(std::string host, std::uint16_t port) {
    auto socket = co_await net::connect(host, port);
    if (!socket) co_return std::unexpected(net::connect_error(host, port, socket.error()));
    co_return std::move(*socket);
}

// Whatever the server greets with, and also a closed stream, is taken without a look: only the
// answer to STARTTLS counts.
asio::awaitable<Result<void>> read_greeting(net::Connection& plain, std::string host, std::uint16_t port) {
    auto greeting = co_await plain.read_response();
    // Only a read that fails for another reason than a closed stream ends the attempt here; after
    // a close, start_tls goes on to send its command.
    if (!greeting && greeting.error().kind != net::IoError::Kind::closed)
        co_return std::unexpected(SyncError::Connect{std::move(host), port, std::string(NO_GREETING)});
    co_return Result<void>{};
}

// Any failure, be it NO, BAD or a lost connection, becomes the same TLS error. open_stream then
// gives up, so the login is not sent over the unencrypted stream.
asio::awaitable<Result<void>> start_tls(detail::Session& session, std::string host) {
    const std::vector<protocol::Arg> none;
    auto answer = co_await session.run("STARTTLS", none);
    if (!answer) co_return std::unexpected(SyncError::Tls{std::move(host), std::string(STARTTLS_REFUSED)});
    co_return Result<void>{};
}

// Gives a session whose connection is already TLS, whichever way it got there. Each step has the
// full time limit to itself: two steps with TLS from the start, four with STARTTLS, so the whole
// may take four times the limit.
asio::awaitable<Result<detail::Session>> open_stream(const config::ServerConfig& server,
                                                     const Limits& limits) {
    const auto step = limits.time.imap_step;
    auto socket =
        co_await within_for<asio::ip::tcp::socket>(server.host, step, open_tcp(server.host, server.port));
    if (!socket) co_return std::unexpected(std::move(socket.error()));
    // Set while the plain socket is still at hand; below it is moved into the TLS stream or the
    // session.
    keep_alive(*socket);
    if (server.security == config::Security::StartTls) {
        detail::Session plain(net::Connection(std::move(*socket), limits.wire), limits.max_answer);
        auto greeted = co_await within_for<void>(server.host, step,
                                                 read_greeting(plain.connection(), server.host, server.port));
        if (!greeted) co_return std::unexpected(std::move(greeted.error()));
        auto started = co_await within_for<void>(server.host, step, start_tls(plain, server.host));
        if (!started) co_return std::unexpected(std::move(started.error()));
        // Whatever the server sent in the clear after its OK is dropped here, never read.
        auto taken = plain.connection().take_plain_socket();
        if (!taken) co_return std::unexpected(SyncError::Dropped{});
        auto secured =
            co_await within_for<tls::TlsStream>(server.host, step, tls::wrap(std::move(*taken), server.host));
        if (!secured) co_return std::unexpected(std::move(secured.error()));
        // The same Session object carries on after STARTTLS with only its connection exchanged, so
        // the login that follows runs encrypted.
        plain.replace_connection(net::Connection(std::move(*secured), limits.wire));
        co_return std::move(plain);
    }
    auto secured =
        co_await within_for<tls::TlsStream>(server.host, step, tls::wrap(std::move(*socket), server.host));
    if (!secured) co_return std::unexpected(std::move(secured.error()));
    co_return detail::Session(net::Connection(std::move(*secured), limits.wire), limits.max_answer);
}

// Whether a refused login's text speaks of a passing condition, response code or not: telling the user
// the password is wrong (and waiting half an hour) when the server was only busy is the worse mistake.
bool speaks_of_passing_condition(std::string_view text) {
    if (error::is_temporary_refusal(text)) return true;
    const auto upper = mail_core::text::ascii_upper(text);
    // Looks for the words anywhere and in any case, so "Login limit reached" counts although it
    // has no response code in brackets.
    for (const std::string_view word : {"UNAVAILABLE", "INUSE", "LIMIT", "SERVERBUG"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

// The login's own reading of NO and BAD: a refusal is a wrong login unless it speaks of a passing
// condition.
SyncError login_error(ImapError e) {
    // BAD counts as a wrong login whatever its text says; only the text of a NO is searched for a
    // passing condition.
    if (e.kind == ImapError::Kind::bad) return SyncError::Auth{};
    if (e.kind == ImapError::Kind::no)
        return speaks_of_passing_condition(e.text) ? SyncError(SyncError::Protocol{std::move(e.text)})
                                                   : SyncError(SyncError::Auth{});
    // What is left is no verdict on the login: a lost connection, for example, becomes Dropped.
    return SyncError::from(std::move(e));
}

// Password logins use LOGIN; any other kind is sent as XOAUTH2, with the secret as the access
// token.
asio::awaitable<Result<void>> log_in(detail::Session& session, const config::Credentials& login) {
    detail::ImapResult<protocol::StatusText> answer;
    if (login.kind == config::Credentials::Kind::Password) {
        const std::vector args{string(login.username), string(login.secret)};
        answer = co_await session.run("LOGIN", args);
    } else {
        XOAuth2 sasl(login.username, login.secret);
        const std::vector args{raw("XOAUTH2")};
        const detail::OnData ignore;
        // Called for each continuation of the server: the first gets the token, a second one means
        // refusal and gets an empty line, after which the server can end the command with its NO.
        // sasl is captured by reference, which holds because run is awaited while it is in scope.
        const detail::OnContinue respond = [&sasl](std::string_view text) {
            const auto challenge = mail_core::base64::decode(text);
            // A challenge that is not Base64 is passed on as it came. The first answer does not
            // depend on it, and after that it is only printed.
            return std::optional<std::string>(
                mail_core::base64::encode(sasl.respond(challenge ? *challenge : text)));
        };
        answer = co_await session.run("AUTHENTICATE", args, ignore, respond);
    }
    if (!answer) co_return std::unexpected(login_error(std::move(answer.error())));
    co_return Result<void>{};
}

// connect asks after the login, since servers may announce more to a user who is logged in. Names
// are stored in upper case, the form in which has() is asked.
asio::awaitable<Result<std::set<std::string>>> read_capabilities(detail::Session& session) {
    std::set<std::string> names;
    const std::vector<protocol::Arg> none;
    // Runs for the data lines that arrive before the final answer. Several capability lines add up
    // in the set, and other kinds of response are passed over.
    const detail::OnData collect = [&names](protocol::Response& r) {
        if (const auto* caps = std::get_if<protocol::Capabilities>(&r))
            for (const auto& name : caps->names) names.insert(mail_core::text::ascii_upper(name));
    };
    auto answer = co_await session.run("CAPABILITY", none, collect);
    if (!answer) co_return std::unexpected(SyncError::from(std::move(answer.error())));
    co_return std::move(names);
}

asio::awaitable<Result<void>> send_logout(detail::Session& session) {
    const std::vector<protocol::Arg> none;
    auto answer = co_await session.run("LOGOUT", none);
    if (!answer) co_return std::unexpected(SyncError::from(std::move(answer.error())));
    co_return Result<void>{};
}

} // namespace

// One extra second for each full 64 KiB on top of the step limit: 10 MiB is 10485760 / 65536 = 160
// seconds more, and anything below 65536 bytes adds none.
std::chrono::seconds transfer_timeout(std::uint64_t size) {
    return STEP_LIMIT + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(size / 65536));
}

// After 60 idle seconds the system probes the peer each 10 seconds, so a connection that died
// silently is noticed. Failures are ignored: the connection works without these options too.
void keep_alive(asio::ip::tcp::socket& socket) {
    std::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int idle = 60;
    const int interval = 10;
    (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

XOAuth2::XOAuth2(std::string username, std::string access_token)
    : username_(std::move(username)), access_token_(std::move(access_token)) {}

// Holds state: the first call gives the credentials, later ones report the server's error and
// return an empty answer. Each login therefore needs a new XOAuth2.
std::string XOAuth2::respond(std::string_view challenge) {
    if (!answered_) {
        answered_ = true;
        // The pieces are separate literals for a reason: "\x01auth" in one would read the "a" as a
        // further hex digit of the escape and send another byte.
        return "user=" + username_ + "\x01" + "auth=Bearer " + access_token_ + "\x01\x01";
    }
    // The server's error status; one line, so control characters it holds are dropped.
    const auto text = mail_core::text::remove_controls(mail_core::utf8::decode_lossy(challenge));
    std::fputs(("XOAUTH2 refused by the server: " + text + "\n").c_str(), stderr);
    return {};
}

ImapConnection::ImapConnection(std::unique_ptr<detail::Session> session, std::string host,
                               std::set<std::string> capabilities, Limits limits)
    : session_(std::move(session)), host_(std::move(host)), capabilities_(std::move(capabilities)),
      limits_(limits) {}

// A moved-from connection has no session left; logout checks for that.
ImapConnection::ImapConnection(ImapConnection&&) noexcept = default;
ImapConnection& ImapConnection::operator=(ImapConnection&&) noexcept = default;
ImapConnection::~ImapConnection() = default;

asio::awaitable<Result<ImapConnection>> ImapConnection::connect(config::ServerConfig server,
                                                                config::Credentials login) {
    return connect(std::move(server), std::move(login), Limits{});
}

// Settings are checked before any network traffic. Then come the stream, the login and the
// capabilities, in that order, and the first failure ends the attempt. The session is destroyed on
// each error path, which closes its connection.
asio::awaitable<Result<ImapConnection>> ImapConnection::connect(config::ServerConfig server,
                                                                config::Credentials login, Limits limits) {
    if (auto valid = server.validate(); !valid) co_return std::unexpected(std::move(valid.error()));
    const auto step = limits.time.imap_step;
    auto opened = co_await open_stream(server, limits);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // On the heap, so the session keeps its address when the ImapConnection that owns it is moved.
    auto session = std::make_unique<detail::Session>(std::move(*opened));
    if (auto in = co_await within_for<void>(server.host, step, log_in(*session, login)); !in)
        co_return std::unexpected(std::move(in.error()));
    auto capabilities =
        co_await within_for<std::set<std::string>>(server.host, step, read_capabilities(*session));
    if (!capabilities) co_return std::unexpected(std::move(capabilities.error()));
    co_return ImapConnection(std::move(session), server.host, std::move(*capabilities), limits);
}

// Takes the connection by value, so it is closed when this ends, whether or not the server
// answered. A failed LOGOUT is dropped, as there is nothing left to do with the connection.
asio::awaitable<void> ImapConnection::logout(ImapConnection connection) {
    if (connection.session_)
        (void)co_await within_for<void>(connection.host_, connection.limits_.time.imap_step,
                                        send_logout(*connection.session_));
}

// Wraps a connection that is already open: no greeting, login or capability query takes place. The
// names are stored as given, so they should be in upper case like those from read_capabilities.
ImapConnection detail::Testing::over(net::Connection connection, std::string host,
                                     std::set<std::string> capabilities, Limits limits) {
    return ImapConnection(std::make_unique<Session>(std::move(connection), limits.max_answer),
                          std::move(host), std::move(capabilities), limits);
}

// Case counts in the comparison, so ask in upper case, as with "MOVE" or "UIDPLUS".
bool ImapConnection::has(std::string_view capability) const {
    for (const auto& name : capabilities_)
        if (name.find(capability) != std::string::npos) return true;
    return false;
}

// Shows the host and the selected folder; the ".." stands for the members left out.
std::ostream& operator<<(std::ostream& out, const ImapConnection& c) {
    out << "ImapConnection { host: \"" << c.host_ << "\", selected: ";
    if (c.selected_)
        out << '"' << *c.selected_ << '"';
    else
        out << "none";
    return out << ", .. }";
}

} // namespace mail_sync::imap
