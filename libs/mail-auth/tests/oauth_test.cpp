/*
 * Tests the building blocks of the sign-in without the peer servers: PKCE values, base64url, the
 * JSON readers, the redirect parser, the loopback listener, the authorization URL and the failures
 * of a whole flow. Most tests walk a table of inputs and expected results and print the input when
 * a row fails. The listener tests run the waiting side and the visiting side as two coroutines on
 * one io_context, on a single thread, and bound the run so that a hang fails instead of blocking.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "mail_auth/oauth.hpp"
#include "mail_auth/testing.hpp"
#include "mail_core/base64.hpp"
#include "mail_sync/imap.hpp"
#include "support.hpp"

namespace oauth_test {

namespace {

using mail_auth::AuthError;
using mail_auth::Provider;
namespace json = mail_core::json;

// A three-part token around the given claims. The first and last parts are fixed, since
// email_from_id_token reads only the middle one.
std::string id_token(const std::string& claims) {
    return "eyJhbGciOiJSUzI1NiJ9." + mail_auth::base64url::encode(claims) + ".c2ln";
}

// The pair is the published S256 example of RFC 7636, so it checks the hash and the encoding
// against values made elsewhere. The URL test below uses it again.
TEST(Pkce, ChallengeOfTheKnownVerifier) {
    EXPECT_EQ(mail_auth::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, NoncesAreFreshUrlSafeAndUnpadded) {
    const auto a = mail_auth::nonce();
    const auto b = mail_auth::nonce();
    EXPECT_NE(a, b);
    for (const auto& n : {a, b}) {
        // 32 random bytes are 256 bits, which at 6 bits a character need 43 characters without
        // padding. That is also the shortest verifier PKCE allows.
        ASSERT_EQ(n.size(), 43u);
        EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        ASSERT_TRUE(mail_auth::base64url::decode(n));
        EXPECT_EQ(mail_auth::base64url::decode(n)->size(), 32u);
    }
}

TEST(Base64Url, DecoderIsStrict) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // A single character holds 6 bits and can't make up a byte, so "Y" is refused. Two characters
    // hold 12 bits for one byte, and the 4 left over must be zero: 'Q' is 010000 and passes, 'R'
    // is 010001 and doesn't. Without that rule two texts would decode to the same bytes.
    const std::vector<Case> cases = {
        {"", std::string()},
        {"YQ", std::string("a")},
        {"YWI", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"-_8", std::string("\xfb\xff", 2)},
        {"YQ==", std::nullopt}, // padding
        {"+/8", std::nullopt},  // the standard alphabet
        {"Y", std::nullopt},    // a length no encoding has
        {"YR", std::nullopt},   // unused bits set
        {"YW J", std::nullopt}, // white space
        {"YWJj\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mail_auth::base64url::decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(mail_auth::base64url::encode("\xfb\xff"), "-_8");
}

TEST(Xoauth2, MatchesTheImapClientsAnswer) {
    const auto ours = mail_auth::xoauth2("alice@example.test", "ya29.token");
    EXPECT_EQ(ours, "dXNlcj1hbGljZUBleGFtcGxlLnRlc3QBYXV0aD1CZWFyZXIgeWEyOS50b2tlbgEB");
    mail_sync::imap::XOAuth2 imap("alice@example.test", "ya29.token");
    // The IMAP client's answer is compared in its raw form, so ours is decoded first. An empty
    // challenge asks for the initial response.
    EXPECT_EQ(mail_core::base64::decode(ours), imap.respond(""));
}

TEST(Expires, SumsAndRefusesZeroAndOverflow) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(mail_auth::expires(1'700'000'000, 3599), 1'700'003'599u);
    // The largest sum that fits is still accepted; one second more, as in the last line, is
    // refused instead of wrapping round to a small time.
    EXPECT_EQ(mail_auth::expires(max - 1, 1), max);
    EXPECT_EQ(mail_auth::expires(1, 0), std::unexpected(AuthError(AuthError::BadResponse{})));
    EXPECT_EQ(mail_auth::expires(max, 1), std::unexpected(AuthError(AuthError::BadResponse{})));
}

TEST(TokenResponse, ReaderIsStrict) {
    struct Case {
        std::string text;
        bool readable;
    };
    // Unknown keys are ignored and null stands for an absent optional field, but a repeated key
    // makes the answer unreadable. 3600.0 is refused although it is a whole number, and
    // 18446744073709551616 is one more than 64 bits can hold. The array has the values in field
    // order and is still refused, so fields are found by name alone.
    const std::vector<Case> cases = {
        {R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})", true},
        {R"({"access_token":"a","expires_in":3600,"token_type":"bearer","refresh_token":null,"id_token":null,"x":1})",
         true},
        {R"({"access_token":"a","access_token":"b","expires_in":3600,"token_type":"bearer"})", false},
        {R"({"access_token":"a","expires_in":3600.5,"token_type":"bearer"})", false},
        {R"({"access_token":"a","expires_in":3600.0,"token_type":"bearer"})", false},
        {R"({"access_token":"a","expires_in":-1,"token_type":"bearer"})", false},
        {R"({"access_token":"a","expires_in":"3600","token_type":"bearer"})", false},
        {R"({"access_token":"a","expires_in":18446744073709551616,"token_type":"bearer"})", false},
        {R"({"expires_in":3600,"token_type":"bearer"})", false},
        {R"({"access_token":"a","expires_in":3600})", false},
        {R"({"access_token":"a","expires_in":3600,"token_type":"bearer","refresh_token":5})", false},
        {R"({"access_token":"a","expires_in":3600,"token_type":"bearer"} x)", false},
        {R"(["a",null,3600,"bearer",null])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::from_text<mail_auth::TokenResponse>(c.text).has_value(), c.readable) << c.text;
    const auto r = json::from_text<mail_auth::TokenResponse>(
        R"({"access_token":"a","refresh_token":"r","expires_in":7,"token_type":"bearer","id_token":"i"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->access_token, "a");
    EXPECT_EQ(r->refresh_token, "r");
    EXPECT_EQ(r->expires_in, 7u);
    EXPECT_EQ(r->id_token, "i");
}

// Extra keys such as error_description are ignored, while the error itself must be there once and
// be a string; null doesn't count as text.
TEST(TokenError, ReaderNeedsOneTextError) {
    EXPECT_EQ(
        json::from_text<mail_auth::TokenError>(R"({"error":"invalid_grant","error_description":"x"})")->error,
        "invalid_grant");
    for (const char* text :
         {R"({"error":"a","error":"b"})", R"({"error":null})", R"({})", R"("invalid_grant")"})
        EXPECT_FALSE(json::from_text<mail_auth::TokenError>(text)) << text;
}

TEST(EmailFromIdToken, ChoosesTrimsAndChecksTheClaim) {
    struct Case {
        std::string token;
        std::optional<std::string> email;
    };
    // A wrongly typed claim makes all claims unreadable, so "email_verified":"true" gives no
    // address at all rather than a fallback. The upper case letters of an address are kept. The 26
    // bytes of the claims in the later rows leave a remainder of 2 when divided by 3, so standard
    // base64 ends them with a '=', which the strict decoder refuses. "a..b" has an empty payload,
    // which decodes but isn't JSON.
    const std::vector<Case> cases = {
        {id_token(R"({"email":"Alice@Example.test","email_verified":true})"), "Alice@Example.test"},
        {id_token(R"({"email":"a@example.test"})"), "a@example.test"},
        {id_token(R"({"email":"a@example.test","email_verified":null})"), "a@example.test"},
        {id_token(
             R"({"email":"a@example.test","email_verified":false,"preferred_username":"b@example.test"})"),
         "b@example.test"},
        {id_token(R"({"email":"a@example.test","email_verified":false})"), std::nullopt},
        {id_token(R"({"email":null,"preferred_username":"b@example.test"})"), "b@example.test"},
        {id_token(R"({"email":"  a@example.test\t"})"), "a@example.test"},
        {id_token(R"({"email":"a@exa mple.test"})"), std::nullopt},
        {id_token("{\"email\":\"a@exa\u00a0mple.test\"}"), std::nullopt},
        {id_token(R"({"email":"alice"})"), std::nullopt},
        {id_token(R"({"email":"a@example.test","email":"b@example.test"})"), std::nullopt},
        {id_token(R"({"email":"a@example.test","email_verified":"true"})"), std::nullopt},
        {id_token(R"({"email":5})"), std::nullopt},
        {"header." + mail_auth::base64url::encode(R"({"email":"a@example.test"})"), "a@example.test"},
        {"header." + mail_auth::base64url::encode(R"({"email":"a@example.test"})") + "=.sig", std::nullopt},
        {"header." + mail_core::base64::encode(R"({"email":"a@example.test"})") + ".sig", std::nullopt},
        {"no-dots-at-all", std::nullopt},
        {"a..b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mail_auth::email_from_id_token(c.token), c.email) << c.token;
}

TEST(ProviderForAddress, KnowsTheConsumerDomains) {
    struct Case {
        std::string address;
        std::optional<Provider> provider;
    };
    // Case and outer spaces don't matter, but the domain must match as a whole: mail.gmail.com is
    // not gmail.com. An address with two at signs gets no provider, even when its end would match.
    const std::vector<Case> cases = {
        {"a@gmail.com", Provider::Google},
        {" a@GoogleMail.COM ", Provider::Google},
        {"a@outlook.com", Provider::Microsoft},
        {"a@Hotmail.com", Provider::Microsoft},
        {"a@live.com", Provider::Microsoft},
        {"a@msn.com", Provider::Microsoft},
        {"a@example.test", std::nullopt},
        {"a@mail.gmail.com", std::nullopt},
        {"gmail.com", std::nullopt},
        {"a@", std::nullopt},
        {"a@b@gmail.com", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail_auth::provider_for_address(c.address), c.provider) << c.address;
}

TEST(ProviderConfig, FollowsTheBuildsValues) {
    for (const auto provider : {Provider::Google, Provider::Microsoft}) {
        const auto c = mail_auth::config(provider);
        // A build may come without client values for a provider. Both outcomes pass, but the error
        // has to name the provider that was asked for.
        if (!c) {
            EXPECT_EQ(c.error(), AuthError(AuthError::NotConfigured{provider}));
            continue;
        }
        EXPECT_FALSE(c->client_id.empty());
        EXPECT_TRUE(c->auth_url.starts_with("https://"));
        EXPECT_TRUE(c->token_url.starts_with("https://"));
        // Pins the length of the scope text, so a change to the requested access fails here until
        // the number is changed with it.
        EXPECT_EQ(c->scope.size(), provider == Provider::Google ? 37u : 113u);
        EXPECT_EQ(c->redirect_host, provider == Provider::Google ? "127.0.0.1" : "localhost");
        if (provider == Provider::Microsoft) {
            EXPECT_FALSE(c->client_secret);
        }
    }
}

TEST(OAuthTokens, PrintedFormsHideTheTokens) {
    // Both tokens contain the word "secret", so one search finds either of them in a printed form.
    const mail_auth::OAuthTokens t{"ya29.secret-access", "1//secret-refresh", 99, "a@example.test"};
    std::ostringstream out;
    out << t;
    // Stream output, fmt and GoogleTest's printer are separate ways to print a value, and each
    // could leak on its own.
    for (const auto& text : {out.str(), fmt::format("{}", t), testing::PrintToString(t)}) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        // The address stays visible, which shows that the text isn't simply empty.
        EXPECT_NE(text.find("a@example.test"), std::string::npos) << text;
    }
    std::ostringstream config;
    config << mail_auth::ProviderConfig{"id", "https://a", "https://t", "s", "127.0.0.1", "GOCSPX-hidden"};
    EXPECT_EQ(config.str().find("hidden"), std::string::npos) << config.str();
}

TEST(Callback, RecognisesOnlyTheRedirectWithTheRightState) {
    using mail_auth::Code;
    using mail_auth::NotRedirect;
    struct Case {
        std::string line;
        // Either a code, an error that ends the sign-in, or NotRedirect for a request that leaves
        // the wait going.
        mail_auth::CallbackResult result;
    };
    const AuthError declined = AuthError::Declined{};
    const AuthError bad = AuthError::BadResponse{};
    // Without exactly the right state the line is NotRedirect, whatever else it says; "S%20"
    // decodes to "S " and so differs from "S". A repeated code, state or error is NotRedirect as
    // well. With the right state, a missing or empty code, or a code next to an error, is
    // BadResponse. Names are matched by case, so CODE and State are ignored. A bad escape such as
    // %zz stays as written, and a plus sign becomes a space.
    const std::vector<Case> cases = {
        {"GET /?code=4%2F0Ab+c&state=S HTTP/1.1\r\n", Code{"4/0Ab c"}},
        {"GET /?state=S&scope=email&code=abc&authuser=0 HTTP/1.1\r\n", Code{"abc"}},
        {"  GET \t /?code=abc&state=S  HTTP/1.1\n", Code{"abc"}},
        {"GET /?code=abc&state=S", Code{"abc"}},
        {"GET /?code=abc&&state=S&CODE=x&State=y HTTP/1.1\r\n", Code{"abc"}},
        {"GET /?code=%zz&state=S HTTP/1.1\r\n", Code{"%zz"}},
        {"GET /?error=access_denied&state=S HTTP/1.1\r\n", declined},
        {"GET /?error=server_error&state=S HTTP/1.1\r\n", bad},
        {"GET /?state=S HTTP/1.1\r\n", bad},
        {"GET /?code=&state=S HTTP/1.1\r\n", bad},
        {"GET /?code=abc&error=access_denied&state=S HTTP/1.1\r\n", bad},
        {"GET /favicon.ico HTTP/1.1\r\n", NotRedirect{}},
        {"GET / HTTP/1.1\r\n", NotRedirect{}},
        {"GET /callback?code=abc&state=S HTTP/1.1\r\n", NotRedirect{}},
        {"POST /?code=abc&state=S HTTP/1.1\r\n", NotRedirect{}},
        {"get /?code=abc&state=S HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?code=abc&state=T HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?code=abc&state=s HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?code=abc&state=S%20 HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?code=abc HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?code=a&code=b&state=S HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?code=a&state=S&state=S HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?error=access_denied&error=x&state=S HTTP/1.1\r\n", NotRedirect{}},
        {"GET /?error=access_denied&state=T HTTP/1.1\r\n", NotRedirect{}},
        {"", NotRedirect{}},
        {"GET", NotRedirect{}},
    };
    for (const auto& c : cases) EXPECT_EQ(mail_auth::callback(c.line, "S"), c.result) << c.line;
}

// A browser's visit to the listener: connects, sends `bytes`, and reads the answer to its end.
asio::awaitable<std::string> visit(asio::ip::address address, std::uint16_t port, std::string bytes) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
    // as_tuple turns failures into values, so a refused connection gives a readable answer instead
    // of an exception thrown in a detached coroutine.
    auto [ec] = co_await socket.async_connect({address, port}, as_tuple);
    if (ec) co_return "connect failed";
    // With no bytes the connection is opened and left silent, the case of a client that connects
    // and sends nothing.
    if (!bytes.empty()) co_await asio::async_write(socket, asio::buffer(bytes), as_tuple);
    std::string answer;
    // Reads until the listener closes the connection, so the end of the stream is the expected way
    // out and its error is dropped.
    co_await asio::async_read(socket, asio::dynamic_buffer(answer), as_tuple);
    co_return answer;
}

const asio::ip::address LOOPBACK = asio::ip::address_v4::loopback();

TEST(Listener, AnswersForeignRequestsAndEndsAtTheRedirect) {
    asio::io_context io;
    auto listener = mail_auth::Listener::open(io.get_executor());
    ASSERT_TRUE(listener);
    const auto port = listener->port();
    // The outer optional stays empty if the wait never ends, which sets a hang apart from a
    // sign-in that ended with an error.
    std::optional<std::expected<std::string, AuthError>> result;
    std::vector<std::string> answers;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The request line's time is long beside a visit that sends at once, so that a busy machine
            // never cuts one short; the visit that sends no line end runs into it.
            result = co_await listener->wait_code("S", std::chrono::seconds(2));
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The visits run one after another, and the real redirect has to be last because it
            // ends the wait. The third line has the right state and code but no line end: the
            // parser alone accepts it, the listener doesn't. That visit and the empty one each use
            // up the two seconds.
            for (const char* bytes :
                 {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "GET /?code=wrong&state=T HTTP/1.1\r\n\r\n",
                  "GET /?code=abc&state=S", "", "GET /?code=a&code=b&state=S HTTP/1.1\r\n", "\xff\xfe\r\n",
                  "GET /?code=c0de&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"})
                answers.push_back(co_await visit(LOOPBACK, port, bytes));
        },
        asio::detached);
    // Returns as soon as both coroutines are done. The two silent visits take about 4 seconds
    // together, so 20 leaves ample room.
    io.run_for(std::chrono::seconds(20));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "c0de");
    // Must hold before the loop and the last check index into answers.
    ASSERT_EQ(answers.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(answers[i], mail_auth::BAD_REQUEST) << i;
    // The sizes pin the bytes that go out, so an edit to the fixed answer has to be made on
    // purpose.
    EXPECT_EQ(mail_auth::BAD_REQUEST.size(), 47u);
    EXPECT_EQ(answers[6], mail_auth::REDIRECT_PAGE);
    EXPECT_EQ(mail_auth::REDIRECT_PAGE.size(), 122u);
    listener->close();
}

TEST(Listener, DeclinedRedirectGetsThePageAndEndsTheWait) {
    asio::io_context io;
    auto listener = mail_auth::Listener::open(io.get_executor());
    ASSERT_TRUE(listener);
    std::optional<std::expected<std::string, AuthError>> result;
    std::string answer;
    // Uses the free wait_code, where the test above calls the listener's own with a time for the
    // request line.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await mail_auth::wait_code(*listener, "S"); },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            answer =
                co_await visit(LOOPBACK, listener->port(), "GET /?error=access_denied&state=S HTTP/1.1\r\n");
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(result);
    // Declining ends the wait with an error, yet the browser gets the same page as after a
    // success.
    EXPECT_EQ(*result, std::unexpected(AuthError(AuthError::Declined{})));
    EXPECT_EQ(answer, mail_auth::REDIRECT_PAGE);
}

TEST(Listener, AlsoListensOnIpv6LoopbackAtTheSamePort) {
    asio::io_context io;
    auto listener = mail_auth::Listener::open(io.get_executor());
    ASSERT_TRUE(listener);
    if (!listener->has_ipv6()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    std::optional<std::expected<std::string, AuthError>> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await listener->wait_code("S"); }, asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The answer isn't kept: the code in the result already proves that the IPv6 side took
            // the request.
            co_await visit(asio::ip::address_v6::loopback(), listener->port(),
                           "GET /?code=v6&state=S HTTP/1.1\r\n");
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "v6");
}

// Splits the query into names and values without decoding them, so the tests see the escapes as
// sent. `order` keeps the names in sequence, which the map can't.
std::map<std::string, std::string> query_of(const std::string& url, std::vector<std::string>* order) {
    std::map<std::string, std::string> out;
    const auto q = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    while (start <= q.size()) {
        // Clamped to the size so that the last piece ends the loop: for "a=1&b=2", of size 7,
        // start goes 0, 4 and then 8.
        const auto end = std::min(q.find('&', start), q.size());
        const auto piece = q.substr(start, end - start);
        const auto eq = piece.find('=');
        order->push_back(piece.substr(0, eq));
        // For a piece without '=', eq is npos and eq + 1 wraps to 0, so the whole piece is stored
        // as its own value.
        out[piece.substr(0, eq)] = piece.substr(eq + 1);
        start = end + 1;
    }
    return out;
}

TEST(AuthorizationUrl, ParametersInOrderPerProvider) {
    // The address already has a query, so the parameters must be joined on with '&' and not with a
    // second '?'.
    const mail_auth::ProviderConfig config{"client-1",  "https://auth.example.test/authorize?tenant=x",
                                           "https://t", "openid email https://mail.example.test/",
                                           "127.0.0.1", std::nullopt};
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    {
        const auto url = mail_auth::testing::authorization_url(config, Provider::Google, "a b@example.test",
                                                               "http://127.0.0.1:5555/", "st", verifier);
        ASSERT_TRUE(url);
        EXPECT_TRUE(url->starts_with("https://auth.example.test/authorize?tenant=x&client_id=client-1&"))
            << *url;
        std::vector<std::string> order;
        const auto q = query_of(*url, &order);
        // Comparing the whole list also catches a parameter that is sent twice or shouldn't be
        // there.
        EXPECT_EQ(order,
                  (std::vector<std::string>{"tenant", "client_id", "response_type", "scope", "redirect_uri",
                                            "state", "code_challenge", "code_challenge_method", "login_hint",
                                            "access_type", "prompt"}));
        EXPECT_EQ(q.at("scope"), "openid+email+https%3A%2F%2Fmail.example.test%2F");
        EXPECT_EQ(q.at("redirect_uri"), "http%3A%2F%2F127.0.0.1%3A5555%2F");
        // The challenge goes into the URL, never the verifier it was made from; the verifier
        // belongs to the later token request.
        EXPECT_EQ(q.at("code_challenge"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
        EXPECT_EQ(q.at("code_challenge_method"), "S256");
        EXPECT_EQ(q.at("login_hint"), "a+b%40example.test");
        EXPECT_EQ(q.at("prompt"), "select_account+consent");
    }
    {
        const auto url = mail_auth::testing::authorization_url(config, Provider::Microsoft, "",
                                                               "http://localhost:5555/", "st", verifier);
        ASSERT_TRUE(url);
        std::vector<std::string> order;
        const auto q = query_of(*url, &order);
        // Microsoft gets no access_type, and the empty hint leaves login_hint out.
        EXPECT_EQ(order,
                  (std::vector<std::string>{"tenant", "client_id", "response_type", "scope", "redirect_uri",
                                            "state", "code_challenge", "code_challenge_method", "prompt"}));
        EXPECT_EQ(q.at("prompt"), "select_account");
    }
    auto broken = config;
    broken.auth_url = "not a url";
    EXPECT_EQ(
        mail_auth::testing::authorization_url(broken, Provider::Google, "", "http://127.0.0.1:1/", "s", "v"),
        std::unexpected(AuthError(AuthError::BadResponse{})));
}

// Port 1 on the loopback address stands for a token server nobody runs; the authorization address
// is only ever built, not visited, by the tests that use it.
mail_auth::ProviderConfig unreachable_config() {
    return {"client-1",
            "https://auth.example.test/authorize",
            "https://127.0.0.1:1/token",
            "openid",
            "127.0.0.1",
            std::nullopt};
}

TEST(Authorize, BrowserRefusalTimeOutAndBadUrlEndTheSignIn) {
    using mail_sync_testing::run;
    mail_auth::testing::Hooks hooks;
    // Keeps the case that has to wait for its time-out short.
    hooks.wait = std::chrono::milliseconds(300);
    EXPECT_EQ(
        run(mail_auth::testing::authorize_with(
            unreachable_config(), Provider::Google, "", [](const std::string&) { return false; }, hooks)),
        std::unexpected(AuthError(AuthError::Browser{})));
    std::string shown;
    // The opener claims success but nobody ever visits the redirect, so only the end of the wait
    // can finish this flow.
    EXPECT_EQ(run(mail_auth::testing::authorize_with(
                  unreachable_config(), Provider::Google, "",
                  [&](const std::string& url) {
                      shown = url;
                      return true;
                  },
                  hooks)),
              std::unexpected(AuthError(AuthError::TimedOut{})));
    EXPECT_EQ(shown.find("login_hint"), std::string::npos);
    auto broken = unreachable_config();
    // The opener would report success here, so BadResponse rather than TimedOut shows that a
    // broken address stops the sign-in before any waiting.
    broken.auth_url = "::";
    EXPECT_EQ(run(mail_auth::testing::authorize_with(
                  broken, Provider::Google, "", [](const std::string&) { return true; }, hooks)),
              std::unexpected(AuthError(AuthError::BadResponse{})));
}

TEST(Exchange, NoServerIsUnavailableAndPlainHttpIsRefused) {
    using mail_sync_testing::run;
    EXPECT_EQ(run(mail_auth::exchange(unreachable_config(), {{"grant_type", "refresh_token"}})),
              std::unexpected(AuthError(AuthError::Unavailable{})));
    auto plain = unreachable_config();
    // Plain http ends in the same error as a server that can't be reached, so callers need no
    // extra case for it.
    plain.token_url = "http://127.0.0.1:1/token";
    EXPECT_EQ(run(mail_auth::exchange(plain, {{"grant_type", "refresh_token"}})),
              std::unexpected(AuthError(AuthError::Unavailable{})));
}

} // namespace

} // namespace oauth_test
