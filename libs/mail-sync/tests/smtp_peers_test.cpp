// SMTP submission against real servers — the scriptable aiosmtpd server of tests/peers (chosen replies,
// stalls, a drop after the final dot, XOAUTH2, hidden extensions) and Dovecot submission on both
// ports — and byte-exact transcripts against the fake server for what they will not do: bytes sent
// before TLS, a QUIT that fails after the message was taken, a silent greeting, a refused NOOP.
#include "mail_sync/smtp.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "mail_core/base64.hpp"
#include "mail_sync/outgoing.hpp"
#include "support.hpp"

namespace smtp_peers_test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace smtp = mail_sync::smtp;
using mail_sync::config::Credentials;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Script;
using mail_sync_testing::ServerTls;
using mail_sync_testing::TrustTestCa;
using Sent = std::expected<void, SyncError>;

// A login that both the sink and Dovecot accept.
const auto ALICE = Credentials::password("alice", "alice-pass");
// For steps that should be answered at once; tests that provoke a stall pass STALL_LIMIT instead.
constexpr auto LIMIT = 10s;
// A server's stall is far longer than the time limit set against it, so that a busy machine still
// tells the limit's end from the server's answer; the limit itself is long beside a step that
// answers at once. The sink ends a stall when the client leaves, so a long one costs nothing.
constexpr auto STALL_LIMIT = 3s;
// A plain number because it is written into the JSON cue; SilentGreeting turns it into a duration.
constexpr int STALL_SECONDS = 60;

// The sink's cue for a stall of STALL_SECONDS before its answer to `step`.
std::string stall_cue(std::string_view step) {
    // For the step data this gives {"stall": {"data": 60}}.
    return R"({"stall": {")" + std::string(step) + "\": " + std::to_string(STALL_SECONDS) + "}}";
}

// Binary mode keeps the line ends as they are, which the byte comparisons need. A file that can't
// be opened reads as empty text, so the comparison fails instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_cues(const std::string& file, const std::string& json) {
    {
        // The inner block closes the stream, and so flushes it, before the rename below.
        std::ofstream out(file + ".tmp");
        out << json;
    }
    // The rename puts the complete file in place in one step, so a server reading its cues sees
    // the old ones or the new ones and never half of them.
    fs::rename(file + ".tmp", file);
}

// The default text has a line beginning with a dot, so an ordinary submission also tests the
// doubling of leading dots. value() throws if the message can't be built.
std::string message(std::string_view subject = "Hello", std::string_view text = "Hi.\n.a line with a dot\n") {
    mail_sync::outgoing::OutgoingMessage m;
    m.from = {"Alice", "alice@example.test"};
    m.to = {{"Bob", "bob@example.test"}};
    m.subject = std::string(subject);
    m.text = std::string(text);
    return mail_sync::outgoing::build(m).value().bytes;
}

// Returns the whole SendFailure, including whether the final dot went unanswered. The sender is
// fixed, so a test that needs another one calls smtp::send itself.
std::expected<void, smtp::SendFailure> submit(ServerConfig server, Credentials c, std::vector<std::string> to,
                                              std::string bytes, std::chrono::milliseconds limit = LIMIT,
                                              smtp::BeforeFinalDot before_final_dot = {}) {
    return mail_sync_testing::run(smtp::send(std::move(server), std::move(c), "alice@example.test",
                                             std::move(to), std::move(bytes), limit,
                                             std::move(before_final_dot)));
}

// The error alone, for the cases where no final dot went out.
Sent send(ServerConfig server, Credentials c, std::vector<std::string> to, std::string bytes,
          std::chrono::milliseconds limit = LIMIT) {
    auto r = submit(std::move(server), std::move(c), std::move(to), std::move(bytes), limit);
    if (r) return {};
    // Callers of this helper claim that the message was certainly not sent. A test where the final
    // dot may go unanswered has to use submit, or this check fails.
    EXPECT_FALSE(r.error().final_dot_unanswered) << r.error().error;
    return std::unexpected(r.error().error);
}

// Connects, logs in and quits without offering any message.
Sent login(ServerConfig server, Credentials c, std::chrono::milliseconds limit = LIMIT) {
    return mail_sync_testing::run(smtp::test_login(std::move(server), std::move(c), limit));
}

// `permanent` is true for the 5xx replies in these tests and false for 4xx replies, lost
// connections and the client's own refusals.
SyncError smtp_error(std::string text, bool permanent) {
    return SyncError::Smtp{std::move(text), permanent};
}

// Uses two scriptable servers: the sink, which the tests submit to directly, and the relay, which
// receives what Dovecot passes on. Their spools are not emptied between tests, so tests compare
// the number of messages before and after.
class SmtpPeers : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        // The cue files outlive a test, so both are reset here; otherwise a refusal or stall set
        // by one test would carry over into the next.
        sink_cues("{}");
        relay_cues("{}");
    }
    // Replaces the whole file: cues from an earlier call are dropped, not added to.
    void sink_cues(const std::string& json) const { write_cues(p->get("SMTP_SINK_CUES"), json); }
    void relay_cues(const std::string& json) const { write_cues(p->get("SMTP_RELAY_CUES"), json); }
    ServerConfig sink() const { return {"localhost", p->port("SMTP_SINK_PORT"), Security::StartTls}; }
    // StartTls is asked for although the relay doesn't offer it, which is what NeverInTheClear
    // relies on.
    ServerConfig relay() const { return {"localhost", p->port("SMTP_RELAY_PORT"), Security::StartTls}; }

    // The messages a spool holds, oldest first.
    static std::vector<fs::path> spooled(const std::string& dir) {
        std::vector<fs::path> out;
        // A spool directory that doesn't exist yet counts as empty, so the first count of a new
        // run works.
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".eml") out.push_back(e.path());
        // Directory order is unspecified. Sorting by path puts the newest last only as long as the
        // file names sort by age; the tests take back() as the message just sent.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<fs::path> sink_spool() const { return spooled(p->get("SMTP_SINK_SPOOL")); }
    std::vector<fs::path> relay_spool() const { return spooled(p->get("SMTP_RELAY_SPOOL")); }
    // The envelope and session details lie beside the message, under the same name with .json. The
    // path is copied because replace_extension changes it in place.
    static std::string meta(const fs::path& eml) {
        return read_file(fs::path(eml).replace_extension(".json"));
    }
    // The certificate and key the fake uses once its script reaches start_tls.
    ServerTls server_tls() const {
        return {p->get("TLS_DIR") + "/server.crt", p->get("TLS_DIR") + "/server.key"};
    }

    const mail_sync_testing::Peers* p = nullptr;
    // Filled in SetUp, before any connection, and released with the fixture when the test ends.
    std::optional<TrustTestCa> trust;
};

TEST_F(SmtpPeers, SubmitsOverStartTlsToTheScriptableServer) {
    const auto before = sink_spool().size();
    const auto bytes = message();
    // Bob appears twice and Carol has a capital letter: the envelope must carry the recipients as
    // given, neither merged nor changed in case.
    const auto r = send(sink(), ALICE, {"bob@example.test", "Carol@Example.test", "bob@example.test"}, bytes);
    ASSERT_TRUE(r) << r.error();
    const auto after = sink_spool();
    // Fatal, because the lines below read the last message and would otherwise look at an older
    // one or at none.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(read_file(after.back()), bytes); // the dot-stuffing was undone exactly
    // Compared as one text, so the key order and spacing of the server's JSON count too. It also
    // shows that the session was encrypted and logged in as alice.
    EXPECT_EQ(meta(after.back()), R"({"mail_from": "alice@example.test", "rcpt_tos": ["bob@example.test", )"
                                  R"("Carol@Example.test", "bob@example.test"], "mail_options": [], )"
                                  R"("tls": true, "auth": "alice"})")
        << "no SMTPUTF8 or 8BITMIME for an ASCII message";
}

TEST_F(SmtpPeers, Utf8AndEightBitOnlyWhenNeededAndOffered) {
    // Written by hand so that header and body both hold 8-bit characters, which makes
    // BODY=8BITMIME necessary.
    const std::string raw = "Subject: caf\xC3\xA9\r\n\r\nna\xC3\xAFve\r\n";
    // The ø in the address is what calls for SMTPUTF8, so this one message needs both extensions.
    auto r = send(sink(), ALICE,
                  {"b\xC3\xB8"
                   "b@example.test"},
                  raw);
    ASSERT_TRUE(r) << r.error();
    const auto eml = sink_spool().back();
    EXPECT_EQ(read_file(eml), raw);
    EXPECT_NE(meta(eml).find(R"("mail_options": ["SMTPUTF8", "BODY=8BITMIME"])"), std::string::npos)
        << meta(eml);

    const auto before = sink_spool().size();
    // Here the message is ASCII and only the address is not, which separates this refusal from the
    // one for 8-bit text.
    sink_cues(R"({"hide": ["SMTPUTF8"]})");
    EXPECT_EQ(send(sink(), ALICE,
                   {"b\xC3\xB8"
                    "b@example.test"},
                   message())
                  .error(),
              smtp_error(
                  "can't send: the server does not take addresses with non-ASCII letters (it lacks SMTPUTF8)",
                  false));
    // Replaces the previous cue, so SMTPUTF8 is offered again and only 8BITMIME is missing. The
    // recipient is ASCII, leaving the message bytes as the sole reason to refuse.
    sink_cues(R"({"hide": ["8BITMIME"]})");
    EXPECT_EQ(
        send(sink(), ALICE, {"bob@example.test"}, raw).error(),
        smtp_error("can't send: the server does not take 8-bit message text (it lacks 8BITMIME)", false));
    EXPECT_TRUE(send(sink(), ALICE, {"bob@example.test"}, message())) << "an ASCII message needs neither";
    // Of the three attempts since the count was taken, only the ASCII message arrived; the other
    // two failed without sending one.
    EXPECT_EQ(sink_spool().size(), before + 1);
}

TEST_F(SmtpPeers, ServerReplies) {
    struct Case {
        const char* cues;
        SyncError error;
    };
    // 550 and 554 become permanent errors, 451 a transient one. 530 and 535 become Auth, but 454
    // during login stays transient: it says the server couldn't check the password, not that it
    // was wrong.
    const Case cases[] = {
        {R"({"rcpt": {"bad@example.test": "550 5.1.1 No such user"}})",
         smtp_error("permanent error (550): 5.1.1 No such user", true)},
        {R"({"rcpt": {"*": "451 4.3.0 Try again later"}})",
         smtp_error("transient error (451): 4.3.0 Try again later", false)},
        {R"({"data": "451 4.3.0 Queue full"})", smtp_error("transient error (451): 4.3.0 Queue full", false)},
        {R"({"data": "554 5.6.0 Rejected"})", smtp_error("permanent error (554): 5.6.0 Rejected", true)},
        {R"({"mail": "530 5.7.0 Authentication required"})", SyncError::Auth{}},
        {R"({"auth": "535 5.7.8 Authentication credentials invalid"})", SyncError::Auth{}},
        {R"({"auth": "454 4.7.0 Temporary authentication failure"})",
         smtp_error("transient error (454): 4.7.0 Temporary authentication failure", false)},
    };
    const auto before = sink_spool().size();
    for (const auto& c : cases) {
        sink_cues(c.cues);
        const auto r = send(sink(), ALICE, {"ok@example.test", "bad@example.test"}, message());
        ASSERT_FALSE(r) << c.cues;
        EXPECT_EQ(r.error(), c.error) << c.cues << ": " << r.error();
    }
    EXPECT_EQ(sink_spool().size(), before);
    // Clears the last cue, so that this refusal comes from the server's own check of the password.
    sink_cues("{}");
    EXPECT_EQ(send(sink(), Credentials::password("alice", "wrong"), {"a@example.test"}, message()).error(),
              SyncError(SyncError::Auth{}));
    // The text is shown to users, so it is fixed word for word.
    EXPECT_EQ(SyncError(SyncError::Auth{}).message(),
              "the server didn't accept the login. Check the email and password (some providers need an app "
              "password).");
}

TEST_F(SmtpPeers, LoginMechanisms) {
    // With PLAIN missing from the offer, the client has to fall back to LOGIN.
    sink_cues(R"({"mechanisms": ["LOGIN"]})");
    auto r = send(sink(), Credentials::password("alice", "alice-pass"), {"bob@example.test"}, message());
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(meta(sink_spool().back()).find(R"("auth": "alice")"), std::string::npos);

    sink_cues(R"({"mechanisms": ["XOAUTH2"]})");
    // A password can't be used for XOAUTH2. The client says so itself, and the error isn't Auth
    // because no login was tried.
    EXPECT_EQ(send(sink(), ALICE, {"bob@example.test"}, message()).error(),
              smtp_error("can't send: the server offers no login method Tovik Mail can use", false));
    EXPECT_TRUE(send(sink(), Credentials::oauth2("alice", "alice-token"), {"bob@example.test"}, message()));
    // A refused token comes as a challenge with the details, then 535.
    EXPECT_EQ(
        send(sink(), Credentials::oauth2("alice", "stale-token"), {"bob@example.test"}, message()).error(),
        SyncError(SyncError::Auth{}));
    // The reverse case: a token is not sent through PLAIN or LOGIN as if it were a password.
    sink_cues(R"({"mechanisms": ["PLAIN", "LOGIN"]})");
    EXPECT_EQ(login(sink(), Credentials::oauth2("alice", "alice-token")).error(),
              smtp_error("can't send: the server offers no login method Tovik Mail can use", false));
}

TEST_F(SmtpPeers, ARepliedLoginIsNeverShown) {
    // With this cue the answer repeats what the client sent with AUTH, so passing the server's
    // text on would put the login into an error message.
    sink_cues(R"({"auth": "454 4.7.0 Could not check {args}"})");
    for (const auto& c : {ALICE, Credentials::oauth2("alice", "alice-token")}) {
        const auto r = send(sink(), c, {"bob@example.test"}, message());
        ASSERT_FALSE(r);
        // The code and its class are kept, so the failure still counts as transient; only the text
        // is replaced.
        EXPECT_EQ(r.error(),
                  smtp_error("transient error (454): (the server's answer repeated the login, so it is not "
                             "shown)",
                             false));
        // The encoded form is checked as well, since base64 hides nothing. The length is 1 + 5 + 1
        // + 10 = 17 bytes, given because of the NULs.
        EXPECT_EQ(r.error().message().find(mail_core::base64::encode(std::string("\0alice\0alice-pass", 17))),
                  std::string::npos);
    }
}

TEST_F(SmtpPeers, DropAfterTheFinalDot) {
    sink_cues(R"({"drop_after_data": true})");
    const auto before = sink_spool().size();
    int dots = 0;
    // Counts how often the client announces that the final dot is about to go out.
    const auto r = submit(sink(), ALICE, {"bob@example.test"}, message(), LIMIT, [&] { ++dots; });
    ASSERT_FALSE(r);
    // The true at the end means that the message may have been delivered: the dot went out and no
    // reply came back.
    EXPECT_EQ(r.error(), (smtp::SendFailure{
                             smtp_error("connection error: the server closed the connection", false), true}));
    // Exactly once, so a caller can record the message as possibly sent at that moment.
    EXPECT_EQ(dots, 1);
    EXPECT_EQ(sink_spool().size(), before + 1)
        << "the server has it: the outbox must not assume it was not sent";
}

TEST_F(SmtpPeers, OnlyAnUnansweredFinalDotMayHaveSent) {
    struct Case {
        std::string cues;
        bool unanswered;
        int dots;
    };
    // `dots` is 0 only where the recipient is refused, since DATA is never reached. In the others
    // the dot goes out, but just the stall leaves it unanswered: a 451 is an answer, and the
    // message was not taken.
    const Case cases[] = {
        {R"({"data": "451 4.3.0 Queue full"})", false, 1}, // a reply decides
        {stall_cue("data"), true, 1},                      // no reply in time
        {R"({"rcpt": {"*": "451 4.3.0 Later"}})", false, 0},
        {"{}", false, 1},
    };
    for (const auto& c : cases) {
        sink_cues(c.cues);
        int dots = 0;
        // The short limit applies to every case, but only the stall gets near it.
        const auto r = submit(sink(), ALICE, {"bob@example.test"}, message(), STALL_LIMIT, [&] { ++dots; });
        EXPECT_EQ(dots, c.dots) << c.cues;
        // A successful send counts as answered, so the last case expects false here.
        EXPECT_EQ(!r && r.error().final_dot_unanswered, c.unanswered) << c.cues;
    }
}

TEST_F(SmtpPeers, StallsRunIntoTheTimeLimit) {
    // A stall this early comes before the login and the message, so the plain send helper and its
    // check on the final dot apply.
    sink_cues(stall_cue("ehlo"));
    EXPECT_EQ(send(sink(), ALICE, {"bob@example.test"}, message(), STALL_LIMIT).error(),
              SyncError(SyncError::Timeout{"localhost"}));
    sink_cues(stall_cue("data"));
    // Uses submit because the dot has already gone out here, which the send helper would report as
    // a failure.
    EXPECT_EQ(submit(sink(), ALICE, {"bob@example.test"}, message(), STALL_LIMIT).error().error,
              SyncError(SyncError::Timeout{"localhost"}));
    sink_cues(stall_cue("ehlo"));
    // The limit holds for the login test as well as for sending.
    EXPECT_EQ(login(sink(), ALICE, STALL_LIMIT).error(), SyncError(SyncError::Timeout{"localhost"}));
}

TEST_F(SmtpPeers, NeverInTheClear) {
    // The relay offers no STARTTLS: nothing is sent, not even the login.
    const auto before = relay_spool().size();
    // This error is the client's own decision, so it isn't permanent: no server has refused the
    // message.
    EXPECT_EQ(
        send(relay(), ALICE, {"bob@example.test"}, message()).error(),
        smtp_error("can't send: the server does not offer STARTTLS, and Tovik Mail never sends in the clear",
                   false));
    // The spool is unchanged, so no message slipped through before the refusal.
    EXPECT_EQ(relay_spool().size(), before);
    // Implicit TLS to a server that speaks plain SMTP fails in the handshake.
    const auto r = send({"localhost", p->port("SMTP_RELAY_PORT"), Security::Tls}, ALICE, {"bob@example.test"},
                        message());
    ASSERT_FALSE(r);
    // The kind of error and the start of its text are checked; what follows comes from the TLS
    // library and may vary.
    ASSERT_TRUE(r.error().is<SyncError::Tls>()) << r.error();
    EXPECT_TRUE(
        r.error().message().starts_with("couldn't make a secure connection to localhost: tls error: "))
        << r.error();
}

TEST_F(SmtpPeers, TestLogin) {
    EXPECT_TRUE(login(sink(), ALICE));
    EXPECT_EQ(login(sink(), Credentials::password("alice", "nope")).error(), SyncError(SyncError::Auth{}));
    // Dovecot is tried both ways: STARTTLS on one port, TLS from the first byte on the other, the
    // second addressed by IP.
    EXPECT_TRUE(login({"localhost", p->port("SUBMISSION_PORT"), Security::StartTls}, ALICE));
    EXPECT_TRUE(login({"127.0.0.1", p->port("SUBMISSIONS_PORT"), Security::Tls}, ALICE));
}

TEST_F(SmtpPeers, DovecotSubmissionOnBothPorts) {
    const ServerConfig ports[] = {
        {"localhost", p->port("SUBMISSION_PORT"), Security::StartTls},
        {"127.0.0.1", p->port("SUBMISSIONS_PORT"), Security::Tls},
    };
    for (const auto& server : ports) {
        // Counted anew for each port, so the second round isn't satisfied by the first round's
        // message.
        const auto before = relay_spool().size();
        const auto bytes = message("Through Dovecot");
        const auto r = send(server, ALICE, {"bob@example.test"}, bytes);
        ASSERT_TRUE(r) << server.port << ": " << r.error();
        const auto after = relay_spool();
        ASSERT_EQ(after.size(), before + 1);
        const auto relayed = read_file(after.back());
        // Dovecot puts its line in front, so the original must be the end of the relayed message,
        // byte for byte.
        EXPECT_TRUE(relayed.ends_with(bytes)) << "Dovecot adds only its Received line";
        // ESMTPSA in a Received line stands for ESMTP with both TLS and a login, so this shows how
        // the message reached Dovecot.
        EXPECT_NE(relayed.find("with ESMTPSA"), std::string::npos);
    }
    const ServerConfig dovecot{"localhost", p->port("SUBMISSION_PORT"), Security::StartTls};
    EXPECT_EQ(send(dovecot, Credentials::password("alice", "wrong"), {"bob@example.test"}, message()).error(),
              SyncError(SyncError::Auth{}));
    // The relay refuses, not Dovecot: the cue tests how a refusal from further on reaches the
    // client.
    relay_cues(R"({"rcpt": {"bad@example.test": "550 5.1.1 No such user"}})");
    const auto r = send(dovecot, ALICE, {"bad@example.test"}, message());
    ASSERT_FALSE(r);
    // Dovecot adds the address in angle brackets to the relay's text, which is why this differs
    // from the message in ServerReplies.
    EXPECT_EQ(r.error(), smtp_error("permanent error (550): 5.1.1 <bad@example.test> No such user", true));
    relay_cues(R"({"data": "451 4.3.0 Relay busy"})");
    const auto busy = send(dovecot, ALICE, {"bob@example.test"}, message());
    ASSERT_FALSE(busy);
    ASSERT_TRUE(busy.error().is<SyncError::Smtp>()) << busy.error();
    // Only the class is checked, not the wording: a temporary refusal by the relay must still be
    // temporary when it arrives.
    EXPECT_FALSE(busy.error().get_if<SyncError::Smtp>()->permanent) << busy.error();
}

TEST_F(SmtpPeers, RefusedBeforeAnyConnection) {
    // Port 0 is refused with the text meant for the settings, before it can become a connection
    // error.
    EXPECT_EQ(send({"localhost", 0, Security::Tls}, ALICE, {"bob@example.test"}, message()).error(),
              SyncError(SyncError::Config{"The port must be between 1 and 65535."}));
    // One bad address among the recipients refuses the whole message, and the error names that
    // address.
    EXPECT_EQ(send(sink(), ALICE, {"bob@example.test", "bad one@example.test"}, message()).error(),
              SyncError(SyncError::Invalid{"\"bad one@example.test\" is not a valid address."}));
    // Calls smtp::send directly because submit always uses a valid sender. The flag is false:
    // nothing was sent, so there is no doubt about delivery.
    EXPECT_EQ(
        mail_sync_testing::run(smtp::send(sink(), ALICE, "alice", {"bob@example.test"}, message(), LIMIT))
            .error(),
        (smtp::SendFailure{SyncError::Invalid{"\"alice\" is not a valid address."}, false}));
    EXPECT_EQ(send(sink(), ALICE, {}, message()).error(),
              SyncError(SyncError::Invalid{"the message has no recipients"}));
    // The empty label between the dots makes this an impossible host name, so it fails while the
    // transport is set up and not during a handshake.
    EXPECT_EQ(smtp::transport({"a..b", 465, Security::Tls}, ALICE).error(),
              SyncError(SyncError::Tls{"a..b", "the server name cannot be checked against a certificate"}));
    const auto t = smtp::transport({"smtp.example.org", 587, Security::StartTls}, ALICE);
    ASSERT_TRUE(t);
    // The order is the client's preference: PLAIN first, LOGIN for servers without it.
    EXPECT_EQ(t->mechanisms, (std::vector<smtp::Mechanism>{smtp::Mechanism::plain, smtp::Mechanism::login}));
    EXPECT_EQ(t->timeout, 180s);
    // A token allows XOAUTH2 alone, which is why LoginMechanisms gets an error when only password
    // methods are offered.
    EXPECT_EQ(
        smtp::transport({"smtp.example.org", 465, Security::Tls}, Credentials::oauth2("a", "t"))->mechanisms,
        std::vector<smtp::Mechanism>{smtp::Mechanism::xoauth2});
}

// The fake's greeting, EHLO and STARTTLS, then TLS and the second EHLO, then `after`.
Script starttls_session(const ServerTls& tls, const Script& after) {
    // The EHLO answer before TLS already offers AUTH PLAIN, yet the next thing expected is
    // STARTTLS. The injected 250 arrives in the clear together with the go-ahead: if the client
    // kept it, it would pass for the answer to the second EHLO. `after` must begin with the real
    // answer to that EHLO.
    return Script()
        .send("220 fake ESMTP\r\n")
        .expect("EHLO [127.0.0.1]\r\n")
        .send("250-fake\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n")
        .expect("STARTTLS\r\n")
        .send("220 2.0.0 Go ahead\r\n250 injected before TLS\r\n")
        .start_tls(tls)
        .expect("EHLO [127.0.0.1]\r\n")
        .then(after);
}

TEST_F(SmtpPeers, TranscriptOfASubmission) {
    // NUL, alice, NUL and the password, where ä takes two bytes: 1 + 5 + 1 + 5 = 12. Both NULs are
    // part of the response, hence the explicit length.
    const auto plain =
        "AUTH PLAIN " + mail_core::base64::encode(std::string("\0alice\0p\xC3\xA4ss", 12)) + "\r\n";
    // The server lists LOGIN first, but the client goes by its own order and uses PLAIN. A 251
    // counts as an accepted recipient like a 250. The line .hidden dot goes out as ..hidden dot,
    // and last gets the line end it lacks, since the closing dot must stand on its own line.
    FakeServer server(starttls_session(server_tls(), Script()
                                                         .send("250-fake\r\n250 AUTH LOGIN PLAIN\r\n")
                                                         .expect(plain)
                                                         .send("235 2.7.0 OK\r\n")
                                                         .expect("MAIL FROM:<alice@example.test>\r\n")
                                                         .send("250 OK\r\n")
                                                         .expect("RCPT TO:<bob@example.test>\r\n")
                                                         .send("251 OK, forwarded\r\n")
                                                         .expect("RCPT TO:<bob@example.test>\r\n")
                                                         .send("250 OK\r\n")
                                                         .expect("DATA\r\n")
                                                         .send("354 Go\r\n")
                                                         .expect("Subject: x\r\n")
                                                         .expect("\r\n")
                                                         .expect("..hidden dot\r\n")
                                                         .expect("last\r\n")
                                                         .expect(".\r\n")
                                                         .send("250 Queued\r\n")
                                                         .expect("QUIT\r\n")
                                                         .close()));
    const auto r =
        send({"localhost", server.port(), Security::StartTls}, Credentials::password("alice", "p\xC3\xA4ss"),
             {"bob@example.test", "bob@example.test"}, "Subject: x\r\n\r\n.hidden dot\r\nlast");
    // The fake closes on QUIT without answering, and the send still succeeds, because the message
    // was taken before that.
    EXPECT_TRUE(r) << r.error();
    // Waits for the fake to finish, so that the list of problems is complete when it is read.
    EXPECT_TRUE(server.wait_closed());
    EXPECT_EQ(server.problems(), std::vector<std::string>{});
}

TEST_F(SmtpPeers, TranscriptsOfLoginAndQuit) {
    {
        // LOGIN with a non-ASCII password; QUIT cut off after the message was taken still counts as sent.
        FakeServer server(
            starttls_session(server_tls(), Script()
                                               .send("250-fake\r\n250 AUTH LOGIN\r\n")
                                               .expect("AUTH LOGIN\r\n")
                                               .send("334 VXNlcm5hbWU6\r\n")
                                               .expect("YWxpY2U=\r\n")
                                               .send("334 UGFzc3dvcmQ6\r\n")
                                               .expect(mail_core::base64::encode("p\xC3\xA4ss") + "\r\n")
                                               .send("235 OK\r\n")
                                               .read_line()
                                               .send("250 OK\r\n")
                                               .read_line()
                                               .send("250 OK\r\n")
                                               .expect("DATA\r\n")
                                               .send("354 Go\r\n")
                                               .expect("x\r\n")
                                               .expect(".\r\n")
                                               .send("250 Queued\r\n")
                                               .close()));
        // The message already ends in a line end, so no other is added before the final dot. LOGIN
        // is used although the first EHLO answer offered PLAIN: only the offer made after TLS
        // counts.
        const auto r = send({"localhost", server.port(), Security::StartTls},
                            Credentials::password("alice", "p\xC3\xA4ss"), {"bob@example.test"}, "x\r\n");
        EXPECT_TRUE(r) << r.error();
        EXPECT_EQ(server.problems(), std::vector<std::string>{});
    }
    {
        // A refused NOOP after a good login.
        FakeServer server(starttls_session(server_tls(), Script()
                                                             .send("250-fake\r\n250 AUTH PLAIN\r\n")
                                                             .read_line()
                                                             .send("235 OK\r\n")
                                                             .expect("NOOP\r\n")
                                                             .send("502 5.5.1 No\r\n")
                                                             .expect("QUIT\r\n")
                                                             .send("221 Bye\r\n")));
        // The login itself was good, so this isn't Auth; the refused NOOP is reported as a
        // connection that was not accepted, with host and port.
        EXPECT_EQ(login({"localhost", server.port(), Security::StartTls}, ALICE).error(),
                  SyncError(SyncError::Connect{"localhost", server.port(),
                                               "the server did not accept the connection"}));
        // Also shows that the client says QUIT properly after the refused NOOP.
        EXPECT_EQ(server.problems(), std::vector<std::string>{});
    }
    {
        // A login test counts a failed QUIT.
        FakeServer server(starttls_session(server_tls(), Script()
                                                             .send("250-fake\r\n250 AUTH PLAIN\r\n")
                                                             .read_line()
                                                             .send("235 OK\r\n")
                                                             .expect("NOOP\r\n")
                                                             .send("250 OK\r\n")
                                                             .expect("QUIT\r\n")
                                                             .close()));
        // Unlike a send, a login test has no accepted message that would make a later failure
        // harmless, so the lost connection is its result.
        EXPECT_EQ(login({"localhost", server.port(), Security::StartTls}, ALICE).error(),
                  smtp_error("connection error: the server closed the connection", false));
    }
}

TEST_F(SmtpPeers, SilentGreeting) {
    constexpr auto SILENCE = std::chrono::seconds(STALL_SECONDS);
    // The fake accepts the connection and says nothing, so the client is left waiting for the 220
    // greeting that comes before its first command.
    FakeServer server(Script().pause(SILENCE));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(login({"localhost", server.port(), Security::StartTls}, ALICE, STALL_LIMIT).error(),
              SyncError(SyncError::Timeout{"localhost"}));
    // The bound is 30 s, ten times the 3 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, SILENCE / 2); // the limit, not the server, ended it
}

} // namespace

} // namespace smtp_peers_test
