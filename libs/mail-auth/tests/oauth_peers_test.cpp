// The sign-in against real servers: the local authorization server of tests/peers (it checks PKCE
// itself) with a browser played by libcurl, the token request against a scripted https fake, and
// the XOAUTH2 response against the SMTP sink. No error text and nothing on standard error may show
// a code, a verifier, a token or a secret.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include "https_fake.hpp"
#include "mail_auth/oauth.hpp"
#include "mail_auth/testing.hpp"
#include "support.hpp"

namespace oauth_peers_test {

namespace {

using auth_testing::json_reply;
using auth_testing::Reply;
using mail_auth::AuthError;
using mail_auth::Provider;
using mail_sync_testing::run;

// What one GET brought back. A status of 0 means the transfer failed, and location stays empty
// when the answer was no redirect.
struct Visit {
    long status = 0;
    std::string body;
    std::string location;
};

// The write callback libcurl calls for each piece of a body; out is the string set as
// CURLOPT_WRITEDATA. It must return the number of bytes it was given, as libcurl takes a smaller
// number for a failure and aborts the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One GET without following redirects; status 0 when nothing answered.
Visit get(const std::string& url, const std::string& ca_file = {}) {
    Visit v;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), &curl_easy_cleanup);
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &v.body);
    // Only the authorization server is visited over https with the test CA; the loopback listener
    // speaks plain http and passes no file.
    if (!ca_file.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca_file.c_str());
    // On failure the status stays 0, though the body may already hold a part of the answer.
    if (curl_easy_perform(c.get()) != CURLE_OK) return v;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &v.status);
    char* location = nullptr;
    // As redirects aren't followed, libcurl reports here the address it would have gone to. The
    // text belongs to the handle, so it is copied before the handle is cleaned up.
    if (curl_easy_getinfo(c.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        v.location = location;
    return v;
}

// Changes the first match only and returns the text unchanged when there is none.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    if (const auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The query value of `key` in `url`, as written.
std::string param(const std::string& url, const std::string& key) {
    const auto at = url.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    // Without a further '&', npos - start is still larger than what remains, and substr then stops
    // at the end of the URL.
    return url.substr(start, url.find('&', start) - start);
}

// Plays the browser: asked to open the authorization URL, it fetches it from the authorization
// server on a thread of its own and then runs `script` with the redirect the server answered.
class Browser {
public:
    using Script = std::function<void(Browser&, const std::string& redirect)>;
    // The script runs on the browser's own thread, not on the one that runs the sign-in.
    Browser(std::string ca_file, Script script) : ca_file_(std::move(ca_file)), script_(std::move(script)) {}
    // The thread uses this object's members, so it has to be joined before they go; destroying a
    // joinable std::thread would also end the process.
    ~Browser() { finish(); }

    // The returned callable keeps a pointer to this Browser, which must therefore outlive the
    // sign-in. It serves one sign-in: assigning a new thread over one not yet joined would
    // terminate the process.
    mail_auth::OpenBrowser opener() {
        return [this](const std::string& url) {
            // Stored before the thread starts, so that the script and, later, the test can read it
            // without a lock.
            auth_url = url;
            thread_ = std::thread([this, url] {
                redirect = get(url, ca_file_).location;
                script_(*this, redirect);
            });
            // Returns at once, since the script's visits need the sign-in to go on and answer them
            // at its listener.
            return true;
        };
    }
    // Visits the loopback listener and keeps what it answered.
    void visit(const std::string& url) { visits.push_back(get(url)); }
    // Waits until the sign-in has given its result (at most a minute).
    void wait_for_the_end() const {
        // 6000 rounds of 10 ms make the minute. The bound keeps a sign-in that never ends from
        // hanging the test for good.
        for (int i = 0; i < 6000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // redirect and visits are plain members written by the thread, so a test may read them only
    // after this join. A second call does nothing, which lets the destructor call it again after
    // sign_in.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }

    std::string auth_url;
    std::string redirect;
    std::vector<Visit> visits;
    std::atomic<bool> ended = false; // the sign-in has given its result

private:
    std::string ca_file_;
    Script script_;
    std::thread thread_;
};

// Sets up access to the local peer servers and short time limits. Each test gets a fixture of its
// own, so a test that changes hooks_ doesn't affect the next one.
class OAuthPeers : public ::testing::Test {
protected:
    void SetUp() override {
        peers_ = mail_sync_testing::peers();
        // A fatal failure in SetUp keeps the test body from running, so the bodies use peers_
        // without checking it.
        ASSERT_NE(peers_, nullptr) << mail_sync_testing::peers_problem();
        ASSERT_FALSE(peers_->get("OAUTH_URL").empty()) << "the peers file names no OAuth server";
        ca_ = peers_->get("CA_FILE");
        hooks_.ca_file = ca_;
        hooks_.wait = std::chrono::seconds(10);
        hooks_.token_request = std::chrono::seconds(10);
    }

    mail_auth::ProviderConfig server(Provider provider = Provider::Google) const {
        const auto base = peers_->get("OAUTH_URL");
        return {peers_->get("OAUTH_CLIENT_ID"),
                base + "/authorize",
                base + "/token",
                "openid email https://mail.example.test/",
                provider == Provider::Google ? "127.0.0.1" : "localhost",
                std::nullopt};
    }

    // Runs a whole sign-in with b as the browser and returns once the browser's thread has ended,
    // so the caller can read what b recorded.
    std::expected<mail_auth::OAuthTokens, AuthError> sign_in(const mail_auth::ProviderConfig& config,
                                                             Browser& b,
                                                             std::string hint = "alice@example.test",
                                                             Provider provider = Provider::Google) {
        auto r =
            run(mail_auth::testing::authorize_with(config, provider, std::move(hint), b.opener(), hooks_));
        // Has to come before finish(): a script sitting in wait_for_the_end would otherwise hold
        // up the join for its full minute.
        b.ended = true;
        b.finish();
        return r;
    }

    // The introspection endpoint's answer for `token`.
    std::string introspect(const std::string& token) const {
        std::string body;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), &curl_easy_cleanup);
        const auto url = peers_->get("OAUTH_URL") + "/introspect";
        // libcurl doesn't copy the data given as CURLOPT_POSTFIELDS, so this string must live
        // until the transfer is over.
        const auto form = "token=" + token;
        curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca_.c_str());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
        // The result isn't looked at: a failed request leaves a body without "active":true, and
        // the caller's expectation then fails.
        curl_easy_perform(c.get());
        return body;
    }

    const mail_sync_testing::Peers* peers_ = nullptr;
    std::string ca_;
    mail_auth::testing::Hooks hooks_;
};

// Three requests the listener must turn away come before the real redirect, which shows that a
// foreign request doesn't end the wait. The tokens then go through introspection and one renewal.
TEST_F(OAuthPeers, SignInAfterAFaviconAndAWrongStateThenRefresh) {
    Browser browser(ca_, [](Browser& b, const std::string& redirect) {
        const auto state = param(redirect, "state");
        const auto base = redirect.substr(0, redirect.find('?'));
        b.visit(base + "favicon.ico");
        b.visit(replace(redirect, "state=" + state, "state=" + state + "x"));
        // The state is right here, but a second code parameter makes the redirect ambiguous, so it
        // is answered with 400 and the wait goes on.
        b.visit(redirect + "&code=again");
        // Must stay last: the right redirect ends the wait, and visits after it would find no
        // listener.
        b.visit(redirect);
    });
    const auto tokens = sign_in(server(), browser);
    ASSERT_TRUE(tokens) << tokens.error();
    // Checked with ASSERT because the lines below index into visits.
    ASSERT_EQ(browser.visits.size(), 4u);
    EXPECT_EQ(browser.visits[0].status, 400);
    EXPECT_EQ(browser.visits[1].status, 400);
    EXPECT_EQ(browser.visits[2].status, 400);
    EXPECT_EQ(browser.visits[3].status, 200);
    EXPECT_EQ(browser.visits[3].body, "Return to Tovik Mail to continue.");
    EXPECT_TRUE(browser.redirect.starts_with("http://127.0.0.1:")) << browser.redirect;
    EXPECT_EQ(tokens->email, "alice@example.test");
    ASSERT_TRUE(tokens->refresh_token);
    EXPECT_NE(introspect(tokens->access_token).find("\"active\":true"), std::string::npos);

    const auto renewed = run(mail_auth::testing::exchange(
        server(), {{"grant_type", "refresh_token"}, {"refresh_token", *tokens->refresh_token}}, hooks_));
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_NE(renewed->access_token, tokens->access_token);
    // This server sends no new refresh token on renewal, so the caller has to keep the one it
    // used.
    EXPECT_FALSE(renewed->refresh_token);
    EXPECT_NE(introspect(renewed->access_token).find("\"active\":true"), std::string::npos);
    // A refresh token the server doesn't know comes back as Expired, the error whose text asks the
    // user to sign in again.
    EXPECT_EQ(run(mail_auth::testing::exchange(
                  server(), {{"grant_type", "refresh_token"}, {"refresh_token", "gone"}}, hooks_)),
              std::unexpected(AuthError(AuthError::Expired{})));
}

TEST_F(OAuthPeers, ClientSecretIsSentWhenConfigured) {
    auto config = server();
    config.client_id = peers_->get("OAUTH_SECRET_CLIENT_ID");
    config.client_secret = peers_->get("OAUTH_CLIENT_SECRET");
    Browser browser(ca_, [](Browser& b, const std::string& redirect) { b.visit(redirect); });
    const auto tokens = sign_in(config, browser);
    ASSERT_TRUE(tokens) << tokens.error();
    // Shows that the secret really reaches the server: if it were left out or ignored, both
    // sign-ins would end alike.
    config.client_secret = "wrong";
    // A fresh Browser, as each one holds the thread and the visits of a single sign-in.
    Browser again(ca_, [](Browser& b, const std::string& redirect) { b.visit(redirect); });
    // The browser part still succeeds with a wrong secret; only the token request after it fails,
    // and with BadResponse rather than Expired.
    EXPECT_EQ(sign_in(config, again), std::unexpected(AuthError(AuthError::BadResponse{})));
}

TEST_F(OAuthPeers, DeclinedAtTheProviderShowsThePageAndDeclines) {
    Browser browser(ca_, [](Browser& b, const std::string& redirect) { b.visit(redirect); });
    // The login hint carries the choice: for this address the server redirects with
    // error=access_denied in place of a code.
    EXPECT_EQ(sign_in(server(), browser, "deny@example.test"),
              std::unexpected(AuthError(AuthError::Declined{})));
    ASSERT_EQ(browser.visits.size(), 1u);
    // The user sees the same kind of success status as after a granted sign-in; only the result
    // given to the caller tells them apart.
    EXPECT_EQ(browser.visits[0].status, 200);
    EXPECT_NE(browser.redirect.find("error=access_denied"), std::string::npos);
}

TEST_F(OAuthPeers, MissingOrLateRedirectTimesOut) {
    // Short, because both sign-ins below have to sit the wait out in full.
    hooks_.wait = std::chrono::milliseconds(800);
    // The redirect comes once the wait has ended, however late a busy machine ends it.
    Browser browser(ca_, [](Browser& b, const std::string& redirect) {
        b.wait_for_the_end();
        b.visit(redirect);
    });
    EXPECT_EQ(sign_in(server(), browser), std::unexpected(AuthError(AuthError::TimedOut{})));
    ASSERT_EQ(browser.visits.size(), 1u);
    EXPECT_EQ(browser.visits[0].status, 0) << "the listener is closed once the sign-in ended";
    // This browser fetches the authorization page but never visits the redirect, the case of a
    // user who closes the window.
    Browser absent(ca_, [](Browser&, const std::string&) {});
    EXPECT_EQ(sign_in(server(), absent), std::unexpected(AuthError(AuthError::TimedOut{})));
}

TEST_F(OAuthPeers, RedirectToTheLoopbackNameMayArriveOverIpv6) {
    Browser browser(ca_, [](Browser& b, const std::string& redirect) {
        // Only the host changes; the port stays, so this passes only if the listener holds the
        // same port on both loopback addresses.
        b.visit(replace(redirect, "http://localhost:", "http://[::1]:"));
    });
    const auto tokens = sign_in(server(Provider::Microsoft), browser, "", Provider::Microsoft);
    // Comes before the check of the tokens: without IPv6 the visit fails, the sign-in times out,
    // and that is no fault of the code under test.
    if (browser.visits.empty() || browser.visits[0].status == 0)
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_TRUE(browser.redirect.starts_with("http://localhost:")) << browser.redirect;
    EXPECT_NE(browser.auth_url.find("&prompt=select_account"), std::string::npos);
    // The hint was empty, and an empty hint leaves the parameter out instead of sending it blank.
    EXPECT_EQ(browser.auth_url.find("login_hint"), std::string::npos);
}

TEST_F(OAuthPeers, XOAuth2ResponseIsAcceptedByTheSmtpSink) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), peers_->port("SMTP_SINK_PORT")});
    // Shared by all the reads below. read_until may fetch more than one line, and what lies past
    // the line end must be kept for the next reply.
    std::string in;
    // Generic, so that the same reader serves the plain socket and later the TLS stream.
    const auto reply = [&](auto& stream) {
        // The last line of a reply has a space after its code.
        for (;;) {
            const auto n = asio::read_until(stream, asio::dynamic_buffer(in), "\r\n");
            const auto line = in.substr(0, n);
            in.erase(0, n);
            // "250-SIZE" has a dash in fourth place and is followed by more lines; "250 OK" has a
            // space and ends the reply. A line too short to have a fourth character ends it too.
            if (line.size() < 4 || line[3] == ' ') return line;
        }
    };
    // The server speaks first, so its greeting is read before anything is sent.
    reply(socket);
    // Both commands go out in one write, so two replies follow: the one to EHLO and then the 220
    // that allows the handshake to start.
    asio::write(socket, asio::buffer(std::string("EHLO client.test\r\nSTARTTLS\r\n")));
    reply(socket);
    ASSERT_TRUE(reply(socket).starts_with("220"));
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(ca_);
    asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, tls);
    // Set before the handshake, during which the certificate is checked against the test CA.
    stream.set_verify_mode(asio::ssl::verify_peer);
    stream.handshake(asio::ssl::stream_base::client);
    // After STARTTLS the SMTP session starts afresh, so the client has to greet again before AUTH.
    asio::write(stream, asio::buffer(std::string("EHLO client.test\r\n")));
    reply(stream);
    asio::write(stream, asio::buffer("AUTH XOAUTH2 " + mail_auth::xoauth2("alice", "alice-token") + "\r\n"));
    EXPECT_TRUE(reply(stream).starts_with("235")) << "the sink refused the XOAUTH2 response";
}

// ---- the token request against a scripted https fake -------------------------------------------

class TokenEndpoint : public OAuthPeers {
protected:
    // Sends one code exchange to a fake that answers with the given replies, and can hand back the
    // first request as received. The fake ends with this call, which also cuts off a reply still
    // stalling.
    std::expected<mail_auth::OAuthTokens, AuthError> ask(std::vector<Reply> replies,
                                                         std::string* request = nullptr) {
        const auto tls = peers_->get("TLS_DIR");
        auth_testing::HttpsFake fake(tls + "/server.crt", tls + "/server.key", replies);
        auto config = server();
        config.token_url = fake.url();
        // The space here and the slash in the code "c/1" make the form encoding visible in the
        // recorded request.
        config.client_secret = "s3cr3t value";
        // A short limit only where the fake stalls, so a slow machine never makes a plain case late.
        const bool stalls = std::any_of(replies.begin(), replies.end(), [](const Reply& r) {
            return r.stall_before.count() > 0 || r.stall_inside.count() > 0;
        });
        // 500 ms lies well below the 1500 ms stalls of the cases, so a stalled reply is certain to
        // miss the limit.
        hooks_.token_request = stalls ? std::chrono::milliseconds(500) : std::chrono::seconds(10);
        auto r = run(mail_auth::testing::exchange(
            config, {{"grant_type", "authorization_code"}, {"code", "c/1"}}, hooks_));
        if (request != nullptr && !fake.requests().empty()) *request = fake.requests().front();
        return r;
    }
};

// `more` is put in straight after the last field, so it has to be empty or start with a comma.
std::string token_body(const std::string& more) {
    return R"({"access_token":"at","expires_in":3600,"token_type":"bearer")" + more + "}";
}

TEST_F(TokenEndpoint, StatusesAndBodiesMapToTheirResults) {
    const AuthError expired = AuthError::Expired{};
    const AuthError declined = AuthError::Declined{};
    const AuthError unavailable = AuthError::Unavailable{};
    const AuthError bad = AuthError::BadResponse{};
    // An empty error means that the exchange has to succeed.
    struct Case {
        std::string name;
        Reply reply;
        std::optional<AuthError> error;
    };
    // A 429 or 503 outranks its body: invalid_grant in it would otherwise mean Expired. A late
    // body counts by the status already received, so 200 gives BadResponse and 503 Unavailable.
    // The 302 isn't followed, or the dead port would give Unavailable. 18446744073709551615 still
    // fits the 64-bit field and fails only when the current time is added.
    const std::vector<Case> cases = {
        {"invalid_grant", {json_reply(400, R"({"error":"invalid_grant","error_description":"x"})")}, expired},
        {"access_denied", {json_reply(400, R"({"error":"access_denied"})")}, declined},
        {"other error", {json_reply(401, R"({"error":"invalid_client"})")}, bad},
        {"error unreadable", {json_reply(400, "<html>")}, bad},
        {"429", {json_reply(429, R"({"error":"invalid_grant"})")}, unavailable},
        {"503", {json_reply(503, R"({"error":"invalid_grant"})")}, unavailable},
        {"302",
         {"HTTP/1.1 302 Found\r\nLocation: https://localhost:1/token\r\nContent-Length: 0\r\n\r\n"},
         bad},
        {"Bearer", {json_reply(200, R"({"access_token":"at","expires_in":60,"token_type":"Bearer"})")}, {}},
        {"mac", {json_reply(200, R"({"access_token":"at","expires_in":60,"token_type":"mac"})")}, bad},
        {"expires_in 0",
         {json_reply(200, R"({"access_token":"at","expires_in":0,"token_type":"bearer"})")},
         bad},
        {"expires_in huge",
         {json_reply(200, token_body("").replace(token_body("").find("3600"), 4, "18446744073709551615"))},
         bad},
        {"duplicate key", {json_reply(200, token_body(R"(,"access_token":"b")"))}, bad},
        {"not JSON", {json_reply(200, "access_token=at")}, bad},
        {"no status in time",
         {json_reply(200, token_body("")), std::chrono::milliseconds(1500)},
         unavailable},
        {"body late", {json_reply(200, token_body("")), {}, std::chrono::milliseconds(1500)}, bad},
        {"503 body late", {json_reply(503, "{}"), {}, std::chrono::milliseconds(1500)}, unavailable},
        {"no answer", {"", {}, {}}, unavailable},
    };
    for (const auto& c : cases) {
        const auto r = ask({c.reply});
        if (c.error)
            EXPECT_EQ(r, std::unexpected(*c.error)) << c.name;
        else
            EXPECT_TRUE(r) << c.name;
    }
}

TEST_F(TokenEndpoint, SuccessReadsTokensAndTheIdTokensAddress) {
    // Builds the id_token field with its leading comma, ready for token_body; only the middle part
    // of the token is real.
    const auto claims = [](const std::string& json) {
        return R"(,"id_token":"h.)" + mail_auth::base64url::encode(json) + R"(.s")";
    };
    // Taken before the request, so it can't lie after the time the code adds expires_in to. The
    // upper bound below leaves two seconds for the exchange itself.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    std::string request;
    const auto r = ask(
        {{json_reply(200, token_body(R"(,"refresh_token":"rt")" +
                                     claims(R"({"email":" bob@example.test ","email_verified":true})")))}},
        &request);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->access_token, "at");
    EXPECT_EQ(r->refresh_token, "rt");
    EXPECT_GE(r->expires_at, before + 3600);
    EXPECT_LE(r->expires_at, before + 3602);
    EXPECT_EQ(r->email, "bob@example.test");
    EXPECT_TRUE(request.starts_with("POST /token HTTP/1.1\r\n")) << request;
    // The given fields come first, then client_id and client_secret; "c/1" turns into c%2F1 and
    // the space into a plus sign.
    EXPECT_TRUE(
        request.ends_with("\r\n\r\ngrant_type=authorization_code&code=c%2F1&client_id=tovik-test-client"
                          "&client_secret=s3cr3t+value"))
        << request;

    struct Case {
        std::string more;
        std::optional<std::string> refresh;
        std::optional<std::string> email;
    };
    // An empty or null refresh token counts as none. An ID token that can't be read, or that has
    // no usable address, costs only the email: the exchange still succeeds.
    const std::vector<Case> cases = {
        {R"(,"refresh_token":"")", std::nullopt, std::nullopt},
        {R"(,"refresh_token":null,"id_token":null)", std::nullopt, std::nullopt},
        {claims(R"({"email":"a@example.test","email_verified":false,"preferred_username":"p@example.test"})"),
         std::nullopt, "p@example.test"},
        {claims(R"({"email":"no-at-sign"})"), std::nullopt, std::nullopt},
        {claims(R"({"email":"a b@example.test"})"), std::nullopt, std::nullopt},
        {R"(,"id_token":"not-a-jwt")", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = ask({{json_reply(200, token_body(c.more))}});
        ASSERT_TRUE(t) << c.more;
        EXPECT_EQ(t->refresh_token, c.refresh) << c.more;
        EXPECT_EQ(t->email, c.email) << c.more;
    }
}

// ---- nothing secret in a text ---------------------------------------------------------------------

TEST_F(OAuthPeers, FailingFlowsShowNoSecret) {
    // Grows as the flows run: each state, challenge, code and token that turns up is added, and
    // all of them are searched for at the end.
    std::vector<std::string> secrets = {peers_->get("OAUTH_CLIENT_SECRET"), "refresh-that-is-gone"};
    std::vector<std::string> texts;
    // Adds three texts per failed result: the message, the fmt form and what GoogleTest prints. A
    // failing ASSERT leaves only this lambda, not the test.
    const auto keep = [&](const std::expected<mail_auth::OAuthTokens, AuthError>& r) {
        ASSERT_FALSE(r);
        texts.push_back(r.error().message());
        texts.push_back(fmt::format("{}", r.error()));
        texts.push_back(::testing::PrintToString(r));
    };
    const auto keep_browser = [&](const Browser& b) {
        for (const auto& key : {"state", "code_challenge"}) secrets.push_back(param(b.auth_url, key));
        // A declined sign-in has no code in its redirect, and an empty entry would break the
        // length check at the end.
        if (const auto code = param(b.redirect, "code"); !code.empty()) secrets.push_back(code);
    };
    // Everything that might write to standard error has to run inside this callback, as only its
    // output is captured.
    const auto err = mail_sync_testing::stderr_of([&] {
        // A code the server will not take twice: the first sign-in succeeds, its code is replayed.
        std::string code_seen;
        Browser first(ca_, [](Browser& b, const std::string& redirect) { b.visit(redirect); });
        const auto ok = sign_in(server(), first);
        ASSERT_TRUE(ok);
        keep_browser(first);
        secrets.push_back(ok->access_token);
        secrets.push_back(*ok->refresh_token);
        keep(run(
            mail_auth::testing::exchange(server(),
                                         {{"grant_type", "authorization_code"},
                                          {"code", param(first.redirect, "code")},
                                          {"redirect_uri", "http://127.0.0.1:1/"},
                                          {"code_verifier", "a-verifier-of-forty-three-characters-long-x"}},
                                         hooks_)));
        secrets.push_back("a-verifier-of-forty-three-characters-long-x");
        auto secret_config = server();
        secret_config.client_id = peers_->get("OAUTH_SECRET_CLIENT_ID");
        secret_config.client_secret = peers_->get("OAUTH_CLIENT_SECRET");
        keep(run(mail_auth::testing::exchange(
            secret_config, {{"grant_type", "refresh_token"}, {"refresh_token", "refresh-that-is-gone"}},
            hooks_)));
        Browser declined(ca_, [](Browser& b, const std::string& redirect) { b.visit(redirect); });
        keep(sign_in(server(), declined, "deny@example.test"));
        keep_browser(declined);
        Browser wrong_state(ca_, [](Browser& b, const std::string& redirect) {
            // Puts an x before the state value, so the listener turns the visit away and the
            // sign-in can only time out.
            b.visit(replace(redirect, "state=", "state=x"));
        });
        // Set just before the last flow, since the shorter wait stays in force for all that
        // follows.
        hooks_.wait = std::chrono::milliseconds(800);
        keep(sign_in(server(), wrong_state));
        keep_browser(wrong_state);
    });
    EXPECT_EQ(err, "") << "the sign-in writes nothing to standard error";
    // Four failing flows give three texts each. The count catches a run cut short by an ASSERT
    // inside the lambdas, which would otherwise leave little to search.
    ASSERT_GE(texts.size(), 12u);
    for (const auto& text : texts)
        for (const auto& secret : secrets) {
            // param gives an empty string for a missing key, and find would report that in every
            // text; a very short value could match by chance.
            ASSERT_GE(secret.size(), 8u);
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
}

} // namespace

} // namespace oauth_peers_test
