// Connections on loopback against the scripted fake server: framed reads and their caps over a real
// socket, the time limit and the closing of a connection whose step was given up, connect errors,
// and the plain socket handed back for STARTTLS without the unread bytes.
#include "mail_sync/net.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "fake_server.hpp"
#include "support.hpp"

namespace net_test {

namespace {

using namespace std::chrono_literals;
using mail_sync::error::SyncError;
using mail_sync::net::Connection;
using mail_sync::net::IoError;
using mail_sync::net::IoResult;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Script;
namespace wire = mail_sync::wire;

// Connects to the fake server and reads `count` responses (or up to the first error).
struct Read {
    std::vector<std::string> responses;
    std::optional<IoError> error;
    bool open_after = false;
};

asio::awaitable<Read> read_responses(std::uint16_t port, int count, wire::Limits limits) {
    Read out;
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    if (!socket) co_return out;
    Connection c(std::move(*socket), limits);
    for (int i = 0; i < count; ++i) {
        auto r = co_await c.read_response();
        if (!r) {
            out.error = r.error();
            break;
        }
        out.responses.push_back(std::move(*r));
    }
    out.open_after = c.is_open();
    co_return out;
}

TEST(Connection, LiteralSplitAcrossReads) {
    FakeServer server(Script()
                          .send("* OK hi\r\n* 1 FETCH (BODY[] {10}\r\n01234")
                          .pause(50ms)
                          .send("56789)\r\n")
                          .pause(50ms)
                          .send("a1 OK\r\n"));
    const auto r = mail_sync_testing::run(read_responses(server.port(), 3, {}));
    EXPECT_EQ(r.responses, (std::vector<std::string>{
                               "* OK hi\r\n", "* 1 FETCH (BODY[] {10}\r\n0123456789)\r\n", "a1 OK\r\n"}));
    EXPECT_FALSE(r.error);
}

// A server's pause is far longer than the bound the client is held to, so that a busy machine still
// tells "at once" from "when the pause ended". The fake ends its pause when the client leaves.
constexpr auto PAUSE = 60s;

TEST(Connection, CapsOverTheWire) {
    const wire::Limits small{.max_line = 16, .max_literal = 8, .max_response = 64};
    struct Case {
        std::string sent;
        std::optional<IoError::Kind> error;
    };
    const Case cases[] = {
        {std::string(14, 'x') + "\r\n", std::nullopt},
        {std::string(15, 'x') + "\r\n", IoError::Kind::line_too_long},
        {std::string(40, 'x'), IoError::Kind::line_too_long}, // no line end needed to refuse it
        {"a {8}\r\n12345678\r\n", std::nullopt},
        {"a {9}\r\n", IoError::Kind::literal_too_large},
    };
    for (const auto& c : cases) {
        FakeServer server(Script().send(c.sent).pause(PAUSE));
        const auto r = mail_sync_testing::run(read_responses(server.port(), 1, small));
        if (c.error) {
            ASSERT_TRUE(r.error) << c.sent;
            EXPECT_EQ(r.error->kind, *c.error) << c.sent;
            EXPECT_FALSE(r.open_after);
            EXPECT_TRUE(server.wait_closed(PAUSE / 2)) << "the client closed the connection at once";
        } else {
            EXPECT_EQ(r.responses, std::vector<std::string>{c.sent});
            EXPECT_TRUE(r.open_after);
        }
    }
}

TEST(Connection, ServerClosingMidLiteral) {
    FakeServer server(Script().send("* 1 FETCH (BODY[] {10}\r\n0123").close());
    const auto r = mail_sync_testing::run(read_responses(server.port(), 1, {}));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, IoError::Kind::closed);
    EXPECT_EQ(r.error->message(), "the server closed the connection");
}

asio::awaitable<std::expected<std::string, SyncError>> line_as_sync(Connection& c) {
    auto line = co_await c.read_line();
    if (!line) co_return std::unexpected(SyncError::Dropped{});
    co_return std::move(*line);
}

struct Limited {
    std::expected<std::string, SyncError> first;
    std::expected<std::string, SyncError> second;
    bool open_after = false;
    std::chrono::steady_clock::duration took{};
};

asio::awaitable<Limited> limited_reads(std::uint16_t port, mail_sync::net::Duration limit) {
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    Connection c(std::move(*socket));
    auto first = co_await mail_sync::net::within<std::string>("imap.example.test", limit, line_as_sync(c));
    const auto start = std::chrono::steady_clock::now();
    auto second = co_await mail_sync::net::within<std::string>("imap.example.test", limit, line_as_sync(c));
    co_return Limited{std::move(first), std::move(second), c.is_open(),
                      std::chrono::steady_clock::now() - start};
}

TEST(Within, StepInTimeThenGivenUp) {
    constexpr auto LIMIT = 1s;
    FakeServer server(Script().send("* OK hi\r\n").pause(PAUSE).send("* late\r\n"));
    const auto r = mail_sync_testing::run(limited_reads(server.port(), LIMIT));
    EXPECT_EQ(r.first.value(), "* OK hi\r\n");
    ASSERT_FALSE(r.second);
    EXPECT_EQ(r.second.error(), SyncError(SyncError::Timeout{"imap.example.test"}));
    EXPECT_EQ(r.second.error().message(), "imap.example.test took too long to answer.");
    EXPECT_GE(r.took, LIMIT);
    EXPECT_LT(r.took, PAUSE / 2);
    // The given-up read closed the socket: the server sees the client go away long before its pause ends.
    EXPECT_FALSE(r.open_after);
    EXPECT_TRUE(server.wait_closed(PAUSE / 2));
    EXPECT_EQ(server.trailing(), "");
}

// Only the error matters here; the socket stays inside (clang can't move an expected socket through
// a std::future's executor checks).
asio::awaitable<std::expected<void, SyncError>> connect_sync(std::string host, std::uint16_t port) {
    auto s = co_await mail_sync::net::connect(host, port);
    if (!s) co_return std::unexpected(mail_sync::net::connect_error(host, port, s.error()));
    co_return std::expected<void, SyncError>{};
}

TEST(Connect, RefusedPort) {
    // A port that was just free: nothing listens there.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    const auto r = mail_sync_testing::run(connect_sync("127.0.0.1", port));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format(
                  "couldn't reach 127.0.0.1:{}: the server refused the connection. The port may be wrong, or "
                  "a firewall is blocking it.",
                  port));
}

struct Switched {
    std::string greeting;
    std::size_t unread_before = 0;
    std::string after;
};

asio::awaitable<Switched> switch_socket(std::uint16_t port) {
    Switched out;
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    Connection plain(std::move(*socket));
    out.greeting = (co_await plain.read_line()).value_or("");
    out.unread_before = plain.buffered();
    auto raw = plain.take_plain_socket();
    EXPECT_FALSE(plain.is_open());
    EXPECT_EQ(plain.take_plain_socket(), std::nullopt);
    Connection next(std::move(*raw));
    out.after = (co_await next.read_line()).value_or("");
    auto closed = co_await plain.write("x");
    EXPECT_EQ(closed.error().kind, IoError::Kind::closed);
    co_return out;
}

TEST(Connection, PlainSocketHandedBackWithoutUnreadBytes) {
    FakeServer server(Script().send("a1 OK begin TLS\r\n* injected\r\n").pause(200ms).send("next\r\n"));
    const auto r = mail_sync_testing::run(switch_socket(server.port()));
    EXPECT_EQ(r.greeting, "a1 OK begin TLS\r\n");
    EXPECT_EQ(r.unread_before, std::string("* injected\r\n").size());
    EXPECT_EQ(r.after, "next\r\n");
}

} // namespace

} // namespace net_test
