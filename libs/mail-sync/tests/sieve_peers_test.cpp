// The ManageSieve client against Dovecot (login, capabilities, list, put, get, set active, deactivate,
// the refusals, the generated automatic-reply script) and byte-exact transcripts against the fake
// server for what Dovecot will not do: no STARTTLS, a refused STARTTLS, bytes sent before TLS, a
// silent greeting, a refused login, a connection that ends in the middle of a reply or a literal.
#include "mail_sync/sieve.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/vacation.hpp"
#include "support.hpp"

namespace sieve_peers_test {

namespace {

using namespace std::chrono_literals;
namespace sieve = mail_sync::sieve;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::run;
using mail_sync_testing::Script;
using mail_sync_testing::ServerTls;
using mail_sync_testing::TrustTestCa;
using sieve::ScriptInfo;
using sieve::SieveClient;
// What the coroutines below hand back: a value, or the SyncError of the step that failed, passed
// on with co_return std::unexpected.
template <class T>
using Result = std::expected<T, SyncError>;

// A server's silence is far longer than the time limit set against it, so that a busy machine still
// tells the limit's end from the server's; the limit itself is long beside a login that answers at
// once. The fake ends its pause when the client leaves, so a long one costs nothing.
constexpr auto SILENCE = 60s;
// The elapsed-time check in ServerThatStopsTalking allows up to SILENCE / 2, so a 3 s limit has
// until 30 s to show itself on a slow machine, and still can't be mistaken for the 60 s end of the
// silence.
constexpr auto SILENCE_LIMIT = 3s;

// Compared whole, through SyncError equality. It covers greetings that offer no usable STARTTLS; a
// server that offers it and then says no gets a different text.
const std::string NO_TLS = "the mail server's filter service won't encrypt the connection, so Tovik Mail "
                           "won't send your password to it";

// Gives each test the running peers and trust in their test CA. googletest builds a new fixture
// for each test, so the trust lasts exactly as long as one test.
class SievePeers : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so the tests and helpers
        // may use p without checking it again.
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        // An optional because the CA path is known only once the peers are there. It must be in
        // place before the first TLS handshake of the test.
        trust.emplace(p->get("CA_FILE"));
    }
    // The port and time limit for the real server. Tests that talk to the fake build their own
    // options with the fake's port.
    sieve::ConnectOptions dovecot() const { return {p->port("SIEVE_PORT"), 10s}; }
    ServerTls server_tls() const {
        return {p->get("TLS_DIR") + "/server.crt", p->get("TLS_DIR") + "/server.key"};
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<TrustTestCa> trust;
};

// The client is passed by reference: session_task keeps ownership, because it still has to log out
// after the body has ended.
template <class T>
using Body = std::function<asio::awaitable<Result<T>>(SieveClient&)>;

// Parameters are taken by value so that they live in the coroutine frame across every suspension.
// That matters most for `body`: a lambda coroutine reaches its captures through the lambda object,
// which therefore has to outlive the co_await on it.
template <class T>
asio::awaitable<Result<T>> session_task(std::string host, std::string user, std::string password,
                                        sieve::ConnectOptions options, Body<T> body) {
    auto client =
        co_await SieveClient::connect(std::move(host), std::move(user), std::move(password), options);
    // Without a client there is nothing to log out of, so a failed connect ends the session here
    // and the body never runs.
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto r = co_await body(*client);
    // Runs whether the body succeeded or not. The body's result is already held in r, so nothing
    // that happens during logout changes what the test sees.
    co_await SieveClient::logout(std::move(*client));
    co_return r;
}

// Connects as `user`, runs `body` on the client, then logs out.
template <class T>
Result<T> session(std::string host, std::string user, std::string password, sieve::ConnectOptions options,
                  Body<T> body) {
    // Callers have to name T, as in session<Seen>(...), because it can't be deduced from a lambda
    // through Body<T>.
    return run(
        session_task<T>(std::move(host), std::move(user), std::move(password), options, std::move(body)));
}

// Connects, notes the capabilities and the debug form, and logs out.
struct Connected {
    // Copied out of the client, which is logged out and gone by the time the test looks at them.
    std::vector<std::string> capabilities;
    std::string host, debug;
};

// The port is a parameter so that one helper serves Dovecot, the fake server and a port where
// nothing is expected to listen.
Result<Connected> connect(std::string host, std::uint16_t port, std::string user = "alice",
                          std::string password = "alice-pass", std::chrono::milliseconds limit = 10s) {
    return session<Connected>(std::move(host), std::move(user), std::move(password), {port, limit},
                              [](SieveClient& c) -> asio::awaitable<Result<Connected>> {
                                  std::ostringstream debug;
                                  // The test compares this text whole and expects only the host in
                                  // it, so a user name or password showing up there would fail it.
                                  debug << c;
                                  co_return Connected{c.capabilities(), c.host(), debug.str()};
                              });
}

TEST_F(SievePeers, LoginAndCapabilities) {
    // A name and an IP address, so that connecting and the certificate check are exercised with
    // both forms of host.
    for (const char* host : {"localhost", "127.0.0.2"}) {
        const auto c = connect(host, p->port("SIEVE_PORT"));
        ASSERT_TRUE(c) << host << ": " << c.error();
        const auto& caps = c->capabilities;
        EXPECT_NE(std::find(caps.begin(), caps.end(), "vacation"), caps.end());
        EXPECT_NE(std::find(caps.begin(), caps.end(), "include"), caps.end());
        EXPECT_EQ(c->host, host);
        EXPECT_EQ(c->debug, std::string("SieveClient { host: \"") + host + "\", .. }");
    }
    // A wrong password must come back as plain Auth, without any of the server's own words.
    EXPECT_EQ(connect("localhost", p->port("SIEVE_PORT"), "alice", "wrong").error(),
              SyncError(SyncError::Auth{}));
    // Only the kind of error and its port are checked, since the rest of the text depends on the
    // system.
    const auto refused = connect("localhost", 1);
    ASSERT_FALSE(refused);
    const auto* c = refused.error().get_if<SyncError::Connect>();
    ASSERT_NE(c, nullptr) << refused.error();
    EXPECT_EQ(c->port, 1);
}

// Works as bob, while the tests that provoke refusals work as alice, so neither disturbs the
// other's scripts. Listings are taken before activation, while active and after deactivation, and
// compared once the session is over.
TEST_F(SievePeers, ScriptsOnDovecot) {
    mail_core::vacation::Vacation v;
    v.enabled = true;
    v.subject = "Weg \"bis\" Montag";
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, \x9F
    // would swallow the e. The text has a line that starts like a comment and a line with a lone
    // dot, both of which must survive as message text.
    v.message = "Gr\xC3\xBC\xC3\x9F"
                "e,\nich bin bis Montag nicht da.\n# not a comment\n.\n";
    v.start = "2026-01-01";
    v.end = "2026-01-14";
    v.days = 3;
    const std::vector<std::string> addresses{"bob@example.test"};
    const auto script = mail_core::vacation::script(v, addresses, std::nullopt);
    struct Seen {
        // One snapshot of the listing for each stage: stored, switched on, switched off again.
        std::vector<ScriptInfo> stored, active, inactive;
        std::string text;
    };
    const auto seen = session<Seen>(
        "localhost", "bob", "bob-pass", dovecot(), [&](SieveClient& c) -> asio::awaitable<Result<Seen>> {
            Seen s;
            if (auto r = co_await c.put(std::string(mail_core::vacation::SCRIPT_NAME), script); !r)
                co_return std::unexpected(r.error());
            // Quotes in the name test both directions: put has to escape them, and list has to
            // undo the escaping for the comparison below to hold.
            if (auto r = co_await c.put("other \"one\"", "keep;\r\n"); !r)
                co_return std::unexpected(r.error());
            auto l = co_await c.list();
            // `l` is assigned again by the later listings, so each stage copies it into Seen
            // first.
            if (!l) co_return std::unexpected(l.error());
            s.stored = *l;
            if (auto r = co_await c.set_active(std::string(mail_core::vacation::SCRIPT_NAME)); !r)
                co_return std::unexpected(r.error());
            if (l = co_await c.list(); !l) co_return std::unexpected(l.error());
            s.active = *l;
            auto text = co_await c.get(std::string(mail_core::vacation::SCRIPT_NAME));
            if (!text) co_return std::unexpected(text.error());
            s.text = *text;
            // Switches the active script off. The next listing must show both scripts still stored
            // and neither active.
            if (auto r = co_await c.set_active(""); !r) co_return std::unexpected(r.error());
            if (l = co_await c.list(); !l) co_return std::unexpected(l.error());
            s.inactive = *l;
            co_return s;
        });
    ASSERT_TRUE(seen) << seen.error();
    // Ours, by name (an earlier run against the same server may have left them behind).
    const auto sorted = [](std::vector<ScriptInfo> list) {
        // Drops scripts that aren't this test's, then sorts by name, so the comparisons don't
        // depend on what else bob has or on the server's order.
        std::erase_if(list,
                      [](const auto& s) { return s.name != "tovik-mail" && s.name != "other \"one\""; });
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return list;
    };
    // Also holds when the server is used again, because the session ends by deactivating, which
    // leaves the scripts stored but inactive.
    EXPECT_EQ(sorted(seen->stored),
              (std::vector<ScriptInfo>{{"other \"one\"", false}, {"tovik-mail", false}}));
    EXPECT_EQ(sorted(seen->active),
              (std::vector<ScriptInfo>{{"other \"one\"", false}, {"tovik-mail", true}}));
    EXPECT_EQ(sorted(seen->inactive),
              (std::vector<ScriptInfo>{{"other \"one\"", false}, {"tovik-mail", false}}));
    EXPECT_EQ(seen->text, script) << "the script comes back byte for byte, line ends included";
    // Closes the circle: the settings read from the server's copy must equal those the script was
    // generated from, awkward message lines included.
    const auto back = mail_core::vacation::read(seen->text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->settings, v);
}

// Three refused commands in a row are followed by put, get and list on the same connection. If any
// part of a refusal stayed unread, the next command would take it for its own reply and these
// would fail.
TEST_F(SievePeers, RefusalsKeepTheConversationInStep) {
    struct Seen {
        // Dropped is only a starting value; none of the expectations below would accept it.
        SyncError missing = SyncError::Dropped{}, bad = SyncError::Dropped{}, inactive = SyncError::Dropped{};
        std::vector<ScriptInfo> after;
        std::string empty;
    };
    const auto seen = session<Seen>(
        "localhost", "alice", "alice-pass", dovecot(), [](SieveClient& c) -> asio::awaitable<Result<Seen>> {
            Seen s;
            s.missing = (co_await c.get("no such script")).error();
            // Dovecot explains a script it cannot compile in a literal status text.
            s.bad = (co_await c.put("broken", "require [\"vacation\"];\nvacation :days \"x\" 1;\n")).error();
            s.inactive = (co_await c.set_active("no such script")).error();
            // A script of no bytes at all: both the upload and the download have to cope with a
            // length of zero.
            if (auto r = co_await c.put("empty", ""); !r) co_return std::unexpected(r.error());
            auto text = co_await c.get("empty");
            if (!text) co_return std::unexpected(text.error());
            s.empty = *text;
            auto l = co_await c.list();
            if (!l) co_return std::unexpected(l.error());
            s.after = *l;
            co_return s;
        });
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(
        seen->missing.message(),
        "the mail server refused: the filter server refused to read a filter: (NONEXISTENT) \"Sieve script "
        "`no such script' not found\"");
    ASSERT_TRUE(seen->bad.is<SyncError::Refused>()) << seen->bad;
    EXPECT_TRUE(seen->bad.message().starts_with(
        "the mail server refused: the filter server refused to save the filter: broken: line 2: error:"))
        << seen->bad;
    EXPECT_EQ(
        seen->inactive.message(),
        "the mail server refused: the filter server refused to switch filters: (NONEXISTENT) \"Sieve script "
        "`no such script' not found\"");
    EXPECT_EQ(seen->empty, "");
    // Looks for the one entry instead of comparing the whole list, because alice may have other
    // scripts.
    EXPECT_NE(std::find(seen->after.begin(), seen->after.end(), ScriptInfo{"empty", false}),
              seen->after.end());
}

TEST_F(SievePeers, NamesThatCannotBeSent) {
    // Sent as it stands, this name would end the command line and put LOGOUT on a line of its own.
    // The error has to come before anything is written, which the following list shows by still
    // getting its proper reply.
    const auto r = session<std::string>("localhost", "alice", "alice-pass", dovecot(),
                                        [](SieveClient& c) -> asio::awaitable<Result<std::string>> {
                                            auto bad = co_await c.get("line\r\nLOGOUT");
                                            // A name that was accepted is turned into an error, so
                                            // that the assertion on the session fails.
                                            if (bad) co_return std::unexpected(SyncError::Dropped{});
                                            auto l = co_await c.list(); // still in step
                                            if (!l) co_return std::unexpected(l.error());
                                            co_return bad.error().message();
                                        });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "a filter server string can't hold line breaks or NUL characters");
}

// The fake's greeting, STARTTLS and TLS, then `after` (which begins with the capability listing).
Script starttls(const ServerTls& tls, const std::string& capabilities) {
    // The name is in lower case to show that case doesn't matter. The second OK travels in the
    // clear together with the answer to STARTTLS: a client that kept it past the handshake would
    // take it for the capability listing and be one reply behind from then on.
    return Script()
        .send("\"IMPLEMENTATION\" \"fake\"\r\n\"SASL\" \"PLAIN\"\r\n\"starttls\"\r\nOK \"hi\"\r\n")
        .expect("STARTTLS\r\n")
        .send("OK \"go\"\r\nOK \"injected before TLS\"\r\n")
        .start_tls(tls)
        .send(capabilities);
}

TEST_F(SievePeers, WontLogInWithoutEncryption) {
    struct Case {
        std::string greeting;
        std::string reply_to_starttls; // empty: no STARTTLS may be sent
        SyncError error;
    };
    // STARTTLS counts only as a capability name in a greeting that ends in OK. The second and
    // third cases list it but end in NO and BYE; the fourth has it only as the value of SASL.
    const Case cases[] = {
        {"\"IMPLEMENTATION\" \"fake\"\r\n\"SASL\" \"PLAIN\"\r\nOK\r\n", "", SyncError::Config{NO_TLS}},
        {"\"STARTTLS\"\r\nNO \"busy\"\r\n", "", SyncError::Config{NO_TLS}},
        {"\"STARTTLS\"\r\nBYE\r\n", "", SyncError::Config{NO_TLS}},
        {"\"SASL\" \"STARTTLS\"\r\nOK\r\n", "", SyncError::Config{NO_TLS}},
        {"\"STARTTLS\"\r\nOK\r\n", "NO \"not now\"\r\n",
         SyncError::Config{"the filter service refused to encrypt"}},
    };
    for (const auto& c : cases) {
        Script script;
        script.send(c.greeting);
        // The fake expects the command only where there is a reply to give; in the other cases the
        // client must hang up after the greeting.
        if (!c.reply_to_starttls.empty()) script.expect("STARTTLS\r\n").send(c.reply_to_starttls);
        FakeServer server(std::move(script));
        EXPECT_EQ(connect("localhost", server.port()).error(), c.error) << c.greeting;
        // Comes before the checks on the fake, so that whatever the client sent up to closing is
        // counted.
        EXPECT_TRUE(server.wait_closed());
        EXPECT_EQ(server.trailing(), "") << "nothing more was sent: " << c.greeting;
        EXPECT_EQ(server.problems(), std::vector<std::string>{});
    }
}

TEST_F(SievePeers, TranscriptOfALogin) {
    // The PLAIN response is NUL, user, NUL, password. The length is given because the text begins
    // with a NUL; ö and ä take two bytes each, so it is 1 + 6 - 1 + 1 + 5 = 12 bytes.
    const auto response = mail_core::base64::encode(std::string("\0j\xC3\xB6rg\0p\xC3\xA4ss", 12));
    // The script is announced as {5+} because the ü takes two bytes and "ber" three; the plus lets
    // the client send it without waiting for a go-ahead. A line end follows the five bytes to
    // close the command.
    FakeServer server(
        starttls(server_tls(), "\"IMPLEMENTATION\" \"fake\"\r\n\"SIEVE\" \"FileInto Vacation\"\r\nOK\r\n")
            .expect("AUTHENTICATE \"PLAIN\" \"" + response + "\"\r\n")
            .send("OK \"Logged in.\"\r\n")
            .expect("LISTSCRIPTS\r\n")
            .send("\"a\\\"b\" active  \r\n\"plain\"\r\n{3}\r\nlit\r\nOK\r\n")
            .expect("PUTSCRIPT \"n\" {5+}\r\n")
            .expect("\xC3\xBC"
                    "ber\r\n")
            .send("OK\r\n")
            .expect("LOGOUT\r\n")
            .send("OK \"Bye.\"\r\n"));
    // The port is passed as a parameter, so it is copied into the coroutine's own frame.
    const auto r = run([](std::uint16_t port) -> asio::awaitable<Result<std::vector<std::string>>> {
        auto c = co_await SieveClient::connect("localhost", "j\xC3\xB6rg", "p\xC3\xA4ss", {port, 10s});
        if (!c) co_return std::unexpected(c.error());
        auto caps = c->capabilities();
        auto l = co_await c->list();
        if (!l) co_return std::unexpected(l.error());
        // Three entries were sent but two are expected: the literal gives the line lit, which has
        // no quotes, and list leaves it out. The first entry shows that a lower-case active
        // followed by spaces still counts.
        if (*l != std::vector<ScriptInfo>{{"a\"b", true}, {"plain", false}})
            co_return std::unexpected(SyncError::Dropped{});
        if (auto put = co_await c->put("n", "\xC3\xBC"
                                            "ber");
            !put)
            co_return std::unexpected(put.error());
        co_await SieveClient::logout(std::move(*c));
        co_return caps;
    }(server.port()));
    ASSERT_TRUE(r) << r.error();
    // The server wrote FileInto and Vacation; capabilities are compared in lower case.
    EXPECT_EQ(*r, (std::vector<std::string>{"fileinto", "vacation"}));
    EXPECT_TRUE(server.wait_closed());
    EXPECT_EQ(server.problems(), std::vector<std::string>{});
    EXPECT_EQ(server.trailing(), "");
}

TEST_F(SievePeers, LoginRefusedOrWithoutSieveCapability) {
    // The listing after TLS names no SIEVE capability, which must not stop the login. read_line
    // takes the AUTHENTICATE line without checking its content.
    FakeServer server(starttls(server_tls(), "\"IMPLEMENTATION\" \"fake\"\r\nOK\r\n")
                          .read_line()
                          .send("NO \"Authentication failed.\"\r\n"));
    EXPECT_EQ(connect("localhost", server.port()).error(), SyncError(SyncError::Auth{}));
    // The two lines are STARTTLS and AUTHENTICATE.
    EXPECT_EQ(server.lines().size(), 2u) << "the login still took place";
}

TEST_F(SievePeers, ServerThatStopsTalking) {
    {
        FakeServer server(Script().pause(SILENCE));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(connect("localhost", server.port(), "alice", "x", SILENCE_LIMIT).error(),
                  SyncError(SyncError::Timeout{"localhost"}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, SILENCE / 2);
    }
    // Takes a fake through TLS and an accepted login, then lets `after` decide how it treats
    // LISTSCRIPTS. The cases where the server closes or answers keep the 10 s limit; the silent
    // one passes a short limit.
    const auto list_with = [&](Script after, std::chrono::milliseconds time_limit = 10s) {
        FakeServer server(starttls(server_tls(), "OK\r\n").read_line().send("OK\r\n").then(after));
        return run([](std::uint16_t port,
                      std::chrono::milliseconds limit) -> asio::awaitable<Result<std::vector<ScriptInfo>>> {
            auto c = co_await SieveClient::connect("localhost", "a", "b", {port, limit});
            if (!c) co_return std::unexpected(c.error());
            // Kept before logging out, so the error returned is the one from list and not one from
            // the logout.
            auto l = co_await c->list();
            co_await SieveClient::logout(std::move(*c)); // on a closed connection: returns all the same
            co_return l;
        }(server.port(), time_limit));
    };
    // The connection ends between lines, with no status line yet: the reply is incomplete and
    // counts as Dropped.
    EXPECT_EQ(list_with(Script().read_line().send("\"a\"\r\n").close()).error(),
              SyncError(SyncError::Dropped{}));
    // Ten bytes were announced and three arrived, so this end of connection has its own error
    // text.
    EXPECT_EQ(list_with(Script().read_line().send("{10}\r\nabc").close()).error(),
              sieve::protocol("the filter server closed the connection in the middle of a literal"));
    // The limit also applies in the middle of a reply, after the login and one good line.
    EXPECT_EQ(list_with(Script().read_line().send("\"a\"\r\n").pause(SILENCE), SILENCE_LIMIT).error(),
              SyncError(SyncError::Timeout{"localhost"}));
    // A literal split across reads.
    const auto split = list_with(Script()
                                     .read_line()
                                     .send("\"x\" ACTIVE\r\n{5}\r\nab")
                                     .pause(100ms)
                                     .send("cde\r\nOK\r\n")
                                     .expect("LOGOUT\r\n")
                                     .send("OK\r\n"));
    ASSERT_TRUE(split) << split.error();
    // The literal's five bytes come as ab and cde. If they were joined wrongly, the OK after them
    // would be missed; as a name without quotes, the literal itself is not listed.
    EXPECT_EQ(*split, (std::vector<ScriptInfo>{{"x", true}}));
}

} // namespace

} // namespace sieve_peers_test
