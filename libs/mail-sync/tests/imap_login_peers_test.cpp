// Connect and login of the IMAP client against the scripted fake server speaking TLS with the test
// servers' certificate (hence a peers test): implicit TLS and STARTTLS, greeting variants, LOGIN and
// AUTHENTICATE XOAUTH2 with their refusals, literals for 8-bit passwords, silence with shortened
// limits, connect errors. No password or token ever shows up in an error or on stderr.
#include <gtest/gtest.h>

#include "imap_testing.hpp"
#include "mail_core/base64.hpp"
#include "support.hpp"

namespace imap_login_peers_test {

namespace {

using namespace std::chrono_literals;
using namespace mail_sync::imap;
using mail_sync::config::Credentials;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Lines;
using mail_sync_testing::sent_nothing_more;
using mail_sync_testing::ServerTls;
using mail_sync_testing::transcript;
using mail_sync_testing::TrustTestCa;
using mail_sync_testing::operator+;

// Tag a2 fits connections where login used up a1, so the STARTTLS test can't use this block and
// spells out its own lines. The mixed case of UidPlus is deliberate: the tests ask for UIDPLUS and
// expect a match whatever the case.
const Lines CAPABILITY = {"C: a2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE UidPlus AUTH=PLAIN",
                          "S: a2 OK done"};

class ImapLogin : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        // A fatal failure in SetUp keeps gtest from running the test body, so everything after
        // this may dereference p without checking it.
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        // Held in an optional because the CA path is known only once p is. gtest builds a new
        // fixture for each test, so this object lives for exactly one test.
        trust.emplace(p->get("CA_FILE"));
    }

    // Dereferences p, so call it only from a test body, after SetUp has passed.
    ServerTls tls() const { return {p->get("TLS_DIR") + "/server.crt", p->get("TLS_DIR") + "/server.key"}; }

    // When connecting fails only result is filled in; has and printed stay empty.
    struct Outcome {
        Result<void> result;
        std::set<std::string> has; // of IMAP4REV1, IDLE, UIDPLUS: the ones the connection has
        std::string printed;
    };

    Outcome connect(FakeServer& server, Security security, Credentials login, Limits limits = {}) {
        // The lambda is called at once and its coroutine reaches server, login and limits through
        // the closure. That temporary lives until the end of the return statement, so the
        // coroutine has to be finished by then, which holds because run hands back its result.
        return mail_sync_testing::run([&]() -> asio::awaitable<Outcome> {
            const ServerConfig config{"127.0.0.1", server.port(), security};
            auto c = co_await ImapConnection::connect(config, login, limits);
            // A failed connect returns before logout, which is why the failure scripts contain no
            // LOGOUT exchange.
            if (!c) co_return Outcome{std::unexpected(c.error()), {}, {}};
            Outcome out;
            for (const char* name : {"IMAP4REV1", "IDLE", "UIDPLUS"})
                if (c->has(name)) out.has.insert(name);
            std::ostringstream printed;
            printed << *c;
            out.printed = printed.str();
            // Logout takes the connection by move, so has and printed must be collected before it.
            // Its outcome is not looked at here.
            co_await ImapConnection::logout(std::move(*c));
            co_return out;
        }());
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<TrustTestCa> trust;
};

// Long enough for a TLS handshake in a sanitizer build on a busy machine, short against the servers'
// pauses (twice as long).
Limits short_limits() {
    Limits l;
    // Only this limit differs from the defaults. Raising it means raising the 6000 ms pauses in
    // the "silent" and "unanswered" scripts as well, or those cases stop ending in a timeout.
    l.time.imap_step = 3000ms;
    return l;
}

// Follows CAPABILITY directly: a1 for login, a2 for the capabilities, a3 here. A command added in
// between would shift the tag.
const Lines LOGOUT = {"C: a3 LOGOUT", "S: * BYE Logging out", "S: a3 OK Logout completed.", "X:"};

TEST_F(ImapLogin, ImplicitTls) {
    // The greeting is not waited for: LOGIN goes first and the greeting is passed over.
    FakeServer server(transcript(Lines{"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready",
                                       "C: a1 LOGIN \"alice\" \"a\\\"b\\\\c\"",
                                       "S: a1 OK [CAPABILITY IMAP4rev1] Logged in"} +
                                 CAPABILITY + LOGOUT),
                      tls());
    // The password is a"b\c. Inside the quoted string both the quote and the backslash get a
    // backslash in front, which gives the "a\"b\\c" of the script.
    const auto got = connect(server, Security::Tls, Credentials::password("alice", "a\"b\\c"));
    ASSERT_TRUE(got.result.has_value()) << got.result.error();
    // IDLE and UIDPLUS are missing from both the greeting and the LOGIN reply, so they can only
    // come from the answer to a2 CAPABILITY.
    EXPECT_EQ(got.has, (std::set<std::string>{"IMAP4REV1", "IDLE", "UIDPLUS"}));
    EXPECT_EQ(got.printed, "ImapConnection { host: \"127.0.0.1\", selected: none, .. }");
    sent_nothing_more(server);
}

TEST_F(ImapLogin, StartTlsAfterAnyGreeting) {
    // Whatever the greeting says, the client goes on to STARTTLS. Even PREAUTH does not make it
    // skip the TLS step or the LOGIN.
    for (const char* greeting : {"* OK ready", "* PREAUTH hi", "* NO [ALERT] odd"}) {
        SCOPED_TRACE(greeting);
        // The certificate goes to the transcript and not to the server, since the connection
        // starts in plain text and changes to TLS only at the "T:" line. STARTTLS takes a1, so
        // every later tag is one higher than with implicit TLS.
        FakeServer server(
            transcript(Lines{std::string("S: ") + greeting, "C: a1 STARTTLS", "S: a1 OK Begin TLS",
                             "T:", "C: a2 LOGIN \"alice\" \"pw\"", "S: a2 OK Logged in", "C: a3 CAPABILITY",
                             "S: * CAPABILITY IMAP4rev1", "S: a3 OK done", "C: a4 LOGOUT", "S: a4 OK bye"},
                       tls()));
        const auto got = connect(server, Security::StartTls, Credentials::password("alice", "pw"));
        ASSERT_TRUE(got.result.has_value()) << got.result.error();
        EXPECT_EQ(got.has, std::set<std::string>{"IMAP4REV1"});
        sent_nothing_more(server);
    }
}

TEST_F(ImapLogin, StartTlsFailures) {
    const SyncError refused = SyncError::Tls{"127.0.0.1", "the server refused STARTTLS"};
    struct Case {
        const char* name;
        Lines server;
        SyncError want;
    };
    // Each script ends before any LOGIN, so the password must not go out on the unencrypted
    // connection. A refusal and a closed connection give the same Tls error, while silence gives
    // Timeout, whether it falls before the greeting or after the STARTTLS command.
    const Case cases[] = {
        {"BYE greeting", {"S: * BYE go away", "C: a1 STARTTLS", "X:"}, refused},
        {"NO", {"S: * OK hi", "C: a1 STARTTLS", "S: a1 NO [PRIVACYREQUIRED] not here"}, refused},
        {"BAD", {"S: * OK hi", "C: a1 STARTTLS", "S: a1 BAD unknown command"}, refused},
        {"closed at once", {"X:"}, refused},
        {"silent", {"P: 6000"}, SyncError::Timeout{"127.0.0.1"}},
        {"STARTTLS unanswered", {"S: * OK hi", "C: a1 STARTTLS", "P: 6000"}, SyncError::Timeout{"127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(transcript(c.server));
        const auto got =
            connect(server, Security::StartTls, Credentials::password("alice", "pw"), short_limits());
        EXPECT_EQ(got.result, std::unexpected(c.want));
        sent_nothing_more(server);
    }
}

TEST_F(ImapLogin, LoginRefusals) {
    struct Case {
        const char* name;
        Lines server;
        SyncError want;
    };
    // A NO that speaks of a passing condition becomes Protocol and keeps the server's text from
    // the bracketed code on, without tag and NO. A wrong password and a BAD both become Auth,
    // which carries no text. A connection closed here is Dropped, unlike during STARTTLS.
    const Case cases[] = {
        {"wrong password", {"S: a1 NO [AUTHENTICATIONFAILED] Authentication failed."}, SyncError::Auth{}},
        {"passing condition",
         {"S: a1 NO [UNAVAILABLE] Temporary authentication failure."},
         SyncError::Protocol{"[UNAVAILABLE] Temporary authentication failure."}},
        // For a login the words count without their code too: a busy server is not a wrong password.
        {"passing words",
         {"S: a1 NO Server unavailable, try later"},
         SyncError::Protocol{"Server unavailable, try later"}},
        {"BAD", {"S: a1 BAD [SERVERBUG] what"}, SyncError::Auth{}},
        {"dropped", {"X:"}, SyncError::Dropped{}},
        {"silent", {"P: 6000"}, SyncError::Timeout{"127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(transcript(Lines{"C: a1 LOGIN \"alice\" \"secret-pw\""} + c.server), tls());
        const auto got =
            connect(server, Security::Tls, Credentials::password("alice", "secret-pw"), short_limits());
        // Has to be an ASSERT: the next line calls error(), which is undefined on a result that
        // holds a value.
        ASSERT_EQ(got.result, std::unexpected(c.want));
        EXPECT_EQ(got.result.error().message().find("secret-pw"), std::string::npos);
        sent_nothing_more(server);
    }
}

// Connecting counts as done only once the capabilities are known, so a BAD to CAPABILITY fails the
// whole connect although the login went through. Refused carries the text after BAD, here "no".
TEST_F(ImapLogin, CapabilityFailureAfterLogin) {
    FakeServer server(
        transcript({"C: a1 LOGIN \"alice\" \"pw\"", "S: a1 OK in", "C: a2 CAPABILITY", "S: a2 BAD no"}),
        tls());
    const auto got = connect(server, Security::Tls, Credentials::password("alice", "pw"));
    EXPECT_EQ(got.result, std::unexpected(SyncError(SyncError::Refused{"no"})));
    sent_nothing_more(server);
}

TEST_F(ImapLogin, EightBitPasswordGoesAsALiteral) {
    // The literal's length counts bytes, not characters: p, two bytes for the umlaut, s and s make
    // 5. The password follows only after the server's "+" line, while the plain ASCII user name
    // stays a quoted string.
    FakeServer server(transcript(Lines{"C: a1 LOGIN \"j\" {5}", "S: + OK", "C: p\xC3\xA4ss", "S: a1 OK in"} +
                                 CAPABILITY + LOGOUT),
                      tls());
    const auto got = connect(server, Security::Tls, Credentials::password("j", "p\xC3\xA4ss"));
    EXPECT_TRUE(got.result.has_value());
    sent_nothing_more(server);
}

TEST_F(ImapLogin, LineBreakInThePasswordIsRefusedBeforeLogin) {
    // The script expects no client line at all, since the refusal has to come before LOGIN is
    // sent.
    FakeServer server(transcript({"P: 300"}), tls());
    testing::internal::CaptureStderr();
    // Sent as it stands, the line break would end the LOGIN line and the server would read the
    // rest as a second command, a2 DELETE INBOX.
    const auto got = connect(server, Security::Tls, Credentials::password("alice", "pw\r\na2 DELETE INBOX"));
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.result, std::unexpected(SyncError(SyncError::Protocol{
                              "a command argument can't contain a line break or a NUL byte"})));
    EXPECT_EQ(err.find("DELETE"), std::string::npos);
    sent_nothing_more(server);
}

TEST_F(ImapLogin, XOAuth2) {
    // The literal is split before "auth" because a hex escape takes in every hex digit that
    // follows: in one piece, \x01 and the "a" would merge into a single escape.
    const auto initial = mail_core::base64::encode("user=ann@example.test\x01"
                                                   "auth=Bearer ya29.token\x01\x01");
    // The token is not on the AUTHENTICATE line; it goes out only after the server's empty "+"
    // challenge.
    FakeServer server(
        transcript(Lines{"C: a1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + initial, "S: a1 OK Success"} +
                   CAPABILITY + LOGOUT),
        tls());
    const auto got = connect(server, Security::Tls, Credentials::oauth2("ann@example.test", "ya29.token"));
    EXPECT_TRUE(got.result.has_value());
    sent_nothing_more(server);
}

TEST_F(ImapLogin, XOAuth2ErrorChallengeGetsAnEmptyAnswer) {
    const auto initial = mail_core::base64::encode("user=ann@example.test\x01"
                                                   "auth=Bearer expired-token\x01\x01");
    const std::string status = R"({"status":"401","schemes":"Bearer","scope":"https://mail.example.test/"})";
    // After the error challenge the server waits for one more client line, and only the empty
    // answer brings the tagged NO that ends the exchange.
    FakeServer server(transcript({"C: a1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + initial,
                                  "S: + " + mail_core::base64::encode(status),
                                  "C: ", "S: a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)"}),
                      tls());
    testing::internal::CaptureStderr();
    const auto got = connect(server, Security::Tls, Credentials::oauth2("ann@example.test", "expired-token"));
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.result, std::unexpected(SyncError(SyncError::Auth{})));
    // Compares all of stderr, so the decoded status must be the one thing written there, on a
    // single line.
    EXPECT_EQ(err, "XOAUTH2 refused by the server: " + status + "\n");
    EXPECT_EQ(err.find("expired-token"), std::string::npos);
    sent_nothing_more(server);
}

TEST_F(ImapLogin, ConnectErrors) {
    // A port nobody listens on: the fake server's, once it is gone.
    std::uint16_t closed_port = 0;
    {
        // The port is copied out before the block ends, as the server is destroyed there.
        FakeServer gone(transcript({}));
        closed_port = gone.port();
    }
    const auto login = Credentials::password("a", "b");
    // Calls the client directly, because the fixture's connect needs a running FakeServer to take
    // the port from.
    const auto refused = mail_sync_testing::run([&]() -> asio::awaitable<Result<void>> {
        const ServerConfig config{"127.0.0.1", closed_port, Security::Tls};
        auto c = co_await ImapConnection::connect(config, login);
        co_return c ? Result<void>{} : std::unexpected(c.error());
    }());
    EXPECT_EQ(
        refused,
        std::unexpected(SyncError(SyncError::Connect{
            "127.0.0.1", closed_port,
            "the server refused the connection. The port may be wrong, or a firewall is blocking it"})));

    const auto bad_host = mail_sync_testing::run([&]() -> asio::awaitable<Result<void>> {
        // A malformed host name is reported as Config, not as Connect, so the user is pointed to
        // the setting and not to the network.
        const ServerConfig config{"-bad", 993, Security::Tls};
        auto c = co_await ImapConnection::connect(config, login);
        co_return c ? Result<void>{} : std::unexpected(c.error());
    }());
    EXPECT_EQ(bad_host,
              std::unexpected(SyncError(SyncError::Config{"\"-bad\" is not a valid server name."})));

    // Implicit TLS to a server that speaks plain IMAP.
    FakeServer plain(transcript({"S: * OK plain", "P: 500"}));
    const auto got = connect(plain, Security::Tls, Credentials::password("a", "b"), short_limits());
    ASSERT_FALSE(got.result.has_value());
    // Both errors are accepted: the client may reject the plain greeting as broken TLS or run into
    // its time limit during the handshake.
    EXPECT_TRUE(got.result.error().is<SyncError::Tls>() || got.result.error().is<SyncError::Timeout>())
        << got.result.error();
}

} // namespace

} // namespace imap_login_peers_test
