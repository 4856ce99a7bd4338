// The SMTP conversation: connect (implicit TLS, or STARTTLS that must succeed before any login),
// EHLO, SASL PLAIN / LOGIN / XOAUTH2, MAIL FROM, RCPT TO, DATA and QUIT, each read and write within
// the transport's time limit. Uses the foundation's TCP connect, TLS set-up and connection, and
// mail_core's Base64.
#include "mail_sync/smtp.hpp"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mail_core/base64.hpp"
#include "mail_core/text.hpp"
#include "mail_sync/tls.hpp"

namespace mail_sync::smtp {
namespace {

using error::SyncError;
namespace text = mail_core::text;

template <class T>
using Result = std::expected<T, Error>;

// Data goes out in pieces, each with its own time limit, so a large message on a slow line is not
// cut off while it still moves.
constexpr std::size_t DATA_CHUNK = 64 * 1024;
// Must equal the last bytes dot_stuff() writes, because submit() cuts off this many and sends them
// separately.
constexpr std::string_view END_OF_DATA{".\r\n"};
constexpr std::string_view HIDDEN_REPLY{"(the server's answer repeated the login, so it is not shown)"};

Error failure(Error::Kind kind, std::string detail) {
    return Error{kind, 0, std::move(detail), false};
}

// Races a step against a timer, and whichever ends first cancels the other. Steps report failure
// as a value, not an exception, so a failed step also ends the race at once. A step that was cut
// off may have sent or read part of its data, so the conversation cannot go on after a timeout.
template <class T>
asio::awaitable<Result<T>> in_time(net::Duration limit, asio::awaitable<Result<T>> step, Error::Kind kind,
                                   std::string_view what) {
    using namespace asio::experimental::awaitable_operators;
    // The clock starts here, together with the step: an awaitable does not run until it is
    // awaited.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first =
        co_await (std::move(step) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    // The flag, not the kind, is what makes classify() report a timeout.
    co_return std::unexpected(Error{kind, 0, fmt::format("{} took too long", what), true});
}

Error io_failure(const net::IoError& e) {
    switch (e.kind) {
    case net::IoError::Kind::closed:
        return failure(Error::Kind::connection, "the server closed the connection");
    case net::IoError::Kind::io:
        return failure(Error::Kind::network, e.code.message());
    default:
        return failure(Error::Kind::response, "the server's reply is too long");
    }
}

// What the server's EHLO reply announces.
struct Extensions {
    bool starttls = false;
    bool smtputf8 = false;
    bool eight_bit = false;
    std::vector<std::string> auth; // upper case
};

Extensions extensions(const Reply& ehlo) {
    Extensions e;
    // The first line of an EHLO reply is the server's greeting, not an extension, so the scan
    // starts at the second.
    for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
        const std::string_view line = ehlo.lines[i];
        // Splitting at either character accepts both `AUTH PLAIN LOGIN` and the older form
        // `AUTH=PLAIN LOGIN`. A line with neither is a keyword as a whole.
        const auto end = line.find_first_of(" =");
        const auto keyword = text::ascii_upper(line.substr(0, end));
        if (keyword == "STARTTLS") e.starttls = true;
        if (keyword == "SMTPUTF8") e.smtputf8 = true;
        if (keyword == "8BITMIME") e.eight_bit = true;
        if (keyword != "AUTH" || end == std::string_view::npos) continue;
        std::string_view rest = line.substr(end + 1);
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            // A space at position 0 comes from repeated spaces and yields no name: `PLAIN  LOGIN`
            // gives PLAIN, then an empty piece that is skipped, then LOGIN.
            if (space != 0) e.auth.push_back(text::ascii_upper(rest.substr(0, space)));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
    }
    return e;
}

// The names must stay in upper case, since mechanism() compares them exactly with the upper-cased
// list from the EHLO reply.
std::string_view mechanism_name(Mechanism m) {
    switch (m) {
    case Mechanism::plain:
        return "PLAIN";
    case Mechanism::login:
        return "LOGIN";
    case Mechanism::xoauth2:
        break;
    }
    return "XOAUTH2";
}

// One conversation on one connection. Dropping it closes the connection without a word.
class Session {
public:
    // Keeps a reference, so the Transport must outlive the session. send() and test_login() both
    // hold it in a local declared before the session.
    explicit Session(const Transport& t) : t_(t) {}

    // Brings the conversation to the point where mail can be sent: greeting, EHLO, STARTTLS if
    // configured, then login. submit() and command() need the connection set up here, so call this
    // first, and go on only if it succeeds.
    asio::awaitable<Result<void>> open() {
        // Connecting, the handshake, and each read and write have their own limit, so the whole
        // call may take several times the timeout.
        auto socket = co_await in_time(t_.timeout, connect(), Error::Kind::connection, "connecting");
        if (!socket) co_return std::unexpected(std::move(socket.error()));
        if (t_.security == config::Security::Tls) {
            auto secure =
                co_await in_time(t_.timeout, wrap(std::move(*socket)), Error::Kind::tls, "the TLS handshake");
            if (!secure) co_return std::unexpected(std::move(secure.error()));
            connection_.emplace(std::move(*secure), LIMITS);
        } else {
            connection_.emplace(std::move(*socket), LIMITS);
        }
        if (auto r = co_await expect(co_await read_reply(), 220); !r) co_return r;
        if (auto r = co_await ehlo(); !r) co_return r;
        if (t_.security == config::Security::StartTls) {
            // The check comes before any login data is sent. A missing STARTTLS ends the attempt;
            // there is no fallback to the plain connection.
            if (!extensions_.starttls)
                co_return std::unexpected(failure(Error::Kind::client,
                                                  "the server does not offer STARTTLS, and "
                                                  "Tovik Mail never sends in the clear"));
            if (auto r = co_await expect(co_await command("STARTTLS"), 220); !r) co_return r;
            // Whatever the server sent after its answer is thrown away with the plain connection.
            auto plain = connection_->take_plain_socket();
            // The old connection has to go before the TLS one takes its place, so that nothing
            // buffered from the plain stream is read as a reply from the encrypted one.
            connection_.reset();
            if (!plain)
                co_return std::unexpected(
                    failure(Error::Kind::connection, "the server closed the connection"));
            auto secure =
                co_await in_time(t_.timeout, wrap(std::move(*plain)), Error::Kind::tls, "the TLS handshake");
            if (!secure) co_return std::unexpected(std::move(secure.error()));
            connection_.emplace(std::move(*secure), LIMITS);
            // EHLO is repeated because the first answer came over the plain connection and could
            // have been altered on the way. The new answer replaces the old one, so the login
            // method is chosen from what was said under TLS.
            if (auto r = co_await ehlo(); !r) co_return r;
        }
        co_return co_await authenticate();
    }

    // Set once the end-of-data line has begun to go out, until a reply to it is read.
    bool final_dot_unanswered = false;

    // Sends one message over a session that open() has logged in. The first error ends it, and the
    // caller is expected to drop the session then, as the server may be halfway through a
    // transaction.
    asio::awaitable<Result<void>> submit(const std::vector<Address>& recipients, const Address& from,
                                         const std::string& message, const BeforeFinalDot& before_final_dot) {
        const bool utf8 = !from.is_ascii() || std::any_of(recipients.begin(), recipients.end(),
                                                          [](const Address& a) { return !a.is_ascii(); });
        const bool eight_bit = !text::is_ascii(message);
        // Both checks come before MAIL FROM, so a message the server cannot take fails without a
        // transaction being started.
        if (utf8 && !extensions_.smtputf8)
            co_return std::unexpected(failure(Error::Kind::client,
                                              "the server does not take addresses with non-ASCII "
                                              "letters (it lacks SMTPUTF8)"));
        if (eight_bit && !extensions_.eight_bit)
            co_return std::unexpected(failure(Error::Kind::client,
                                              "the server does not take 8-bit message text (it "
                                              "lacks 8BITMIME)"));
        // Address::parse accepts no spaces, line breaks or angle brackets, so an address cannot
        // end the command early or add a parameter to it.
        auto mail = fmt::format("MAIL FROM:<{}>", from.text());
        if (utf8) mail += " SMTPUTF8";
        if (eight_bit) mail += " BODY=8BITMIME";
        if (auto r = co_await expect(co_await command(std::move(mail)), 250); !r) co_return r;
        // One refused recipient stops the whole submission. As DATA has not been sent yet, nobody
        // receives the message, rather than some recipients getting it and others not.
        for (const auto& r : recipients) {
            auto reply = co_await command(fmt::format("RCPT TO:<{}>", r.text()));
            // 251 means that the server will forward to a user who is not local, so the recipient
            // counts as accepted.
            if (reply && reply->code == 251) continue;
            if (auto ok = co_await expect(std::move(reply), 250); !ok) co_return ok;
        }
        if (auto r = co_await expect(co_await command("DATA"), 354); !r) co_return r;
        auto data = dot_stuff(message);
        // The end-of-data line goes out on its own, so the moment after which the server may hold the
        // message is known exactly.
        data.resize(data.size() - END_OF_DATA.size());
        // A stuffed message of 150,000 bytes goes out as 65,536, 65,536 and 18,928 bytes.
        for (std::size_t at = 0; at < data.size(); at += DATA_CHUNK)
            if (auto w = co_await write(data.substr(at, DATA_CHUNK)); !w) co_return w;
        if (before_final_dot) before_final_dot();
        // Set before the write, not after it: a write that fails or times out may still have
        // delivered the line, and then the server may have accepted the message.
        final_dot_unanswered = true;
        if (auto w = co_await write(std::string(END_OF_DATA)); !w) co_return w;
        auto reply = co_await read_reply();
        // Any readable reply settles the matter, a refusal too. A timeout or a lost connection
        // leaves the flag set, and send() passes it on so that its caller knows the outcome is
        // uncertain.
        if (reply) final_dot_unanswered = false;
        co_return co_await expect(std::move(reply), 250);
    }

    // Sends one line and waits for its reply before returning, so commands and replies stay
    // paired. The line end is added here; callers pass the line without it.
    asio::awaitable<Result<Reply>> command(std::string line) {
        line += "\r\n";
        if (auto w = co_await write(std::move(line)); !w) co_return std::unexpected(std::move(w.error()));
        co_return co_await read_reply();
    }

    // The reply must carry `code` (any positive reply when `code` is 0); otherwise its error.
    static asio::awaitable<Result<void>> expect(Result<Reply> reply, std::uint16_t code) {
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        // A wrong code is not always a refusal: from_reply() turns 550 into a permanent error, but
        // 250 where 354 is due into an unreadable reply.
        if (code == 0 ? !reply->positive() : reply->code != code)
            co_return std::unexpected(Error::from_reply(*reply));
        co_return Result<void>{};
    }

private:
    static constexpr wire::Limits LIMITS{MAX_REPLY, 0, MAX_REPLY};

    asio::awaitable<Result<asio::ip::tcp::socket>> connect() {
        auto socket = co_await net::connect(t_.host, t_.port);
        if (!socket) co_return std::unexpected(failure(Error::Kind::connection, socket.error().message()));
        co_return std::move(*socket);
    }

    asio::awaitable<Result<tls::TlsStream>> wrap(asio::ip::tcp::socket socket) {
        auto stream = co_await tls::wrap(std::move(socket), t_.host);
        if (stream) co_return std::move(*stream);
        // Only the reason is taken, because classify() adds the host again when it builds the
        // final error.
        if (const auto* t = stream.error().get_if<SyncError::Tls>())
            co_return std::unexpected(failure(Error::Kind::tls, t->reason));
        co_return std::unexpected(failure(Error::Kind::tls, stream.error().message()));
    }

    // Takes the bytes by value so that the coroutine owns them while it is suspended; a view could
    // outlive the caller's temporary string.
    asio::awaitable<Result<void>> write(std::string bytes) {
        co_return co_await in_time(t_.timeout, write_now(std::move(bytes)), Error::Kind::network, "sending");
    }

    asio::awaitable<Result<void>> write_now(std::string bytes) {
        auto w = co_await connection_->write(std::move(bytes));
        if (!w) co_return std::unexpected(io_failure(w.error()));
        co_return Result<void>{};
    }

    // The limit covers the whole reply, not each line, so a server cannot hold the session open by
    // sending continuation lines slowly.
    asio::awaitable<Result<Reply>> read_reply() {
        co_return co_await in_time(t_.timeout, read_reply_now(), Error::Kind::network, "the server's answer");
    }

    asio::awaitable<Result<Reply>> read_reply_now() {
        ReplyReader reader;
        for (;;) {
            auto line = co_await connection_->read_line();
            if (!line) co_return std::unexpected(io_failure(line.error()));
            auto r = reader.line(*line);
            if (!r) {
                // After a malformed line it is unclear where the next reply begins, so the
                // connection is closed and not used again.
                connection_->close();
                co_return std::unexpected(std::move(r.error()));
            }
            // Empty after a continuation line such as `250-SIZE`; the loop then reads the next
            // one.
            if (*r) co_return std::move(**r);
        }
    }

    asio::awaitable<Result<void>> ehlo() {
        auto reply = co_await command(fmt::format("EHLO {}", CLIENT_NAME));
        // Passes a copy, because the reply is still needed below for its extensions.
        if (auto r = co_await expect(reply, 250); !r) co_return r;
        extensions_ = extensions(*reply);
        co_return Result<void>{};
    }

    std::optional<Mechanism> mechanism() const {
        // The client's order decides, not the server's: with PLAIN before LOGIN here, a server
        // that announces `LOGIN PLAIN` gets PLAIN.
        for (const auto m : t_.mechanisms)
            if (std::find(extensions_.auth.begin(), extensions_.auth.end(), mechanism_name(m)) !=
                extensions_.auth.end())
                return m;
        return std::nullopt;
    }

    // A reply in the login exchange whose text holds anything of what was sent has its text replaced,
    // so no password or token can reach an error message.
    Result<Reply> hidden(Result<Reply> reply, const std::vector<std::string>& sent) const {
        // An error without a reply holds no server text and passes through unchanged.
        if (!reply) return reply;
        const auto text_of = reply->text();
        const auto leaks = [&](const std::string& s) {
            // The empty string is found in every text, so without this test the empty payloads of
            // some steps would hide every reply.
            return !s.empty() && text_of.find(s) != std::string::npos;
        };
        // Only the text is replaced. The code stays, so expect() still judges the reply and
        // classify() still recognises a failed login.
        if (leaks(t_.secret) || std::any_of(sent.begin(), sent.end(), leaks))
            reply->lines = {std::string(HIDDEN_REPLY)};
        return reply;
    }

    // Runs the login with the first method both sides support. Every line of the exchange must go
    // through `step`, not command(), or the server's answer to it would not be checked for echoed
    // secrets.
    asio::awaitable<Result<void>> authenticate() {
        const auto m = mechanism();
        if (!m)
            co_return std::unexpected(
                failure(Error::Kind::client, "the server offers no login method Tovik Mail can use"));
        std::vector<std::string> sent;
        // This lambda is a coroutine that refers to locals of this function, so each call must be
        // awaited before the function returns, as all calls here are.
        const auto step = [&](std::string line, std::string payload) -> asio::awaitable<Result<Reply>> {
            // The list grows over the exchange, so a later reply that repeats an earlier payload
            // is caught as well.
            sent.push_back(payload);
            // The encoded secret is listed on its own too, for a server that repeats only that and
            // not the full payload.
            sent.push_back(mail_core::base64::encode(t_.secret));
            co_return hidden(co_await command(std::move(line)), sent);
        };
        switch (*m) {
        case Mechanism::plain: {
            // Built by count, because a `"\0"` literal would convert to an empty string and the
            // separators would vanish.
            const std::string nul(1, '\0');
            auto payload = mail_core::base64::encode(nul + t_.username + nul + t_.secret);
            co_return co_await expect(co_await step("AUTH PLAIN " + payload, payload), 235);
        }
        case Mechanism::login: {
            // This command carries no login data, so its payload is empty. The server then asks
            // for the user name and the secret in turn, each with a 334.
            if (auto r = co_await expect(co_await step("AUTH LOGIN", ""), 334); !r) co_return r;
            auto user = mail_core::base64::encode(t_.username);
            if (auto r = co_await expect(co_await step(user, user), 334); !r) co_return r;
            auto secret = mail_core::base64::encode(t_.secret);
            co_return co_await expect(co_await step(secret, secret), 235);
        }
        case Mechanism::xoauth2:
            break;
        }
        // The literal is split because a hex escape takes every hex digit after it: in `\x01auth`
        // the `a` would be read as part of the number.
        auto payload = mail_core::base64::encode(fmt::format("user={}\x01"
                                                             "auth=Bearer {}\x01\x01",
                                                             t_.username, t_.secret));
        auto reply = co_await step("AUTH XOAUTH2 " + payload, payload);
        // A refusal comes as a challenge with the details; an empty answer asks for the final reply.
        if (reply && reply->code == 334) reply = co_await step("", "");
        // Whichever reply came last is judged here, so a refusal with a challenge ends with the
        // server's final code and not with 334.
        co_return co_await expect(std::move(reply), 235);
    }

    const Transport& t_;
    // Empty until open() has connected, and for a moment during STARTTLS; every read and write
    // assumes it is set.
    std::optional<net::Connection> connection_;
    Extensions extensions_;
};

SyncError not_an_address(std::string_view text) {
    return SyncError::Invalid{fmt::format("\"{}\" is not a valid address.", text)};
}

} // namespace

// Checks all that can be checked without the network, so a bad configuration fails before a
// connection is made.
std::expected<Transport, SyncError> transport(const config::ServerConfig& server,
                                              const config::Credentials& credentials, net::Duration timeout) {
    if (auto v = server.validate(); !v) return std::unexpected(v.error());
    if (!tls::is_server_name(server.host))
        return std::unexpected(
            SyncError::Tls{server.host, "the server name cannot be checked against a certificate"});
    // Only success matters here and the connector is not kept; the call brings a TLS set-up
    // problem to light before connecting.
    if (auto c = tls::connector(server.host); !c) return std::unexpected(c.error());
    Transport t{server.host,        server.port, server.security, credentials.username,
                credentials.secret, {},          timeout};
    // The kind of credentials limits the methods: an OAuth2 token is not offered through PLAIN or
    // LOGIN, nor a password through XOAUTH2.
    if (credentials.kind == config::Credentials::Kind::OAuth2)
        t.mechanisms = {Mechanism::xoauth2};
    else
        t.mechanisms = {Mechanism::plain, Mechanism::login};
    return t;
}

// The parameters are taken by value because the coroutine outlives the call expression, and
// references to a caller's temporaries would dangle at the first suspension.
asio::awaitable<std::expected<void, SendFailure>> send(config::ServerConfig server,
                                                       config::Credentials credentials, std::string from,
                                                       std::vector<std::string> recipients,
                                                       std::string message, net::Duration timeout,
                                                       BeforeFinalDot before_final_dot) {
    // For failures before the connection is made. The false flag tells the caller that the message
    // surely was not sent.
    const auto refused = [](SyncError e) { return std::unexpected(SendFailure{std::move(e), false}); };
    std::vector<Address> to;
    to.reserve(recipients.size());
    // All addresses are parsed before connecting, so one bad recipient fails the call without any
    // traffic.
    for (const auto& r : recipients) {
        auto a = Address::parse(r);
        if (!a) co_return refused(not_an_address(r));
        to.push_back(std::move(*a));
    }
    auto sender = Address::parse(from);
    if (!sender) co_return refused(not_an_address(from));
    if (to.empty()) co_return refused(SyncError::Invalid{"the message has no recipients"});
    auto t = transport(server, credentials, timeout);
    if (!t) co_return refused(std::move(t.error()));

    Session session(*t);
    auto r = co_await session.open();
    if (r) r = co_await session.submit(to, *sender, message, before_final_dot);
    // The flag is still false if open() failed or if submit() stopped before the last line, so
    // only a loss after that point is reported as uncertain.
    if (!r)
        co_return std::unexpected(SendFailure{classify(t->host, r.error()), session.final_dot_unanswered});
    // The server has the message now: a failing QUIT cannot make it unsent.
    (void)co_await session.command("QUIT");
    co_return std::expected<void, SendFailure>{};
}

// Goes through the same open() as send(), login included, and then ends the session without
// starting a message.
asio::awaitable<std::expected<void, SyncError>>
test_login(config::ServerConfig server, config::Credentials credentials, net::Duration timeout) {
    auto t = transport(server, credentials, timeout);
    if (!t) co_return std::unexpected(std::move(t.error()));
    Session session(*t);
    auto r = co_await session.open();
    if (!r) co_return std::unexpected(classify(t->host, r.error()));
    auto noop = co_await session.command("NOOP");
    if (!noop) co_return std::unexpected(classify(t->host, noop.error()));
    // QUIT goes out before the NOOP answer is judged, so the session is closed properly even when
    // NOOP was refused. Any positive code will do here.
    if (auto quit = co_await Session::expect(co_await session.command("QUIT"), 0); !quit)
        co_return std::unexpected(classify(t->host, quit.error()));
    if (!noop->positive())
        co_return std::unexpected(
            SyncError::Connect{t->host, t->port, "the server did not accept the connection"});
    co_return std::expected<void, SyncError>{};
}

} // namespace mail_sync::smtp
