// The interactive sign-in and the token request. The verifier, the state, the code and every token
// live only in these calls; nothing here writes to standard error or formats a secret into a text.
#include "mail_auth/oauth.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "detail/form.hpp"
#include "detail/https.hpp"
#include "mail_auth/testing.hpp"
#include "mail_core/text.hpp"

namespace mail_auth {
namespace {

using Tokens = std::expected<OAuthTokens, AuthError>;

// Lets unique_ptr free the URL handle on each return path of authorization_url.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Whole seconds since 1970, the base for the token's expiry time. A clock set before 1970 is
// refused, since the cast to unsigned would turn a negative count into a huge one.
std::expected<std::uint64_t, AuthError> unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::unexpected(AuthError::Callback{});
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Turns a 2xx answer into tokens. The checks run from the outside in: complete body, readable
// JSON, token type, then expiry; the first to fail decides the error.
Tokens read_success(const detail::https::Answer& answer) {
    if (!answer.body_complete) return std::unexpected(AuthError::BadResponse{});
    auto response = mail_core::json::from_text<TokenResponse>(answer.body);
    if (!response) return std::unexpected(AuthError::BadResponse{});
    // The token type is case-insensitive in OAuth, so "Bearer" and "bearer" both pass.
    if (!mail_core::text::iequals(response->token_type, "bearer"))
        return std::unexpected(AuthError::BadResponse{});
    const auto now = unix_now();
    if (!now) return std::unexpected(now.error());
    // expires_in is relative to the answer, so the clock is read here, after the request, and the
    // result is stored as an absolute time.
    auto expires_at = expires(*now, response->expires_in);
    if (!expires_at) return std::unexpected(expires_at.error());
    // An empty refresh token counts as none, so callers need only test whether the optional is
    // set.
    if (response->refresh_token && response->refresh_token->empty()) response->refresh_token.reset();
    std::optional<std::string> email;
    // The address is extra information: without an ID token it stays empty and the sign-in still
    // succeeds.
    if (response->id_token) email = email_from_id_token(*response->id_token);
    return OAuthTokens{std::move(response->access_token), std::move(response->refresh_token), *expires_at,
                       std::move(email)};
}

// Sorts a refused request by its OAuth error code. "invalid_grant" means the code or refresh token
// no longer works, so the user has to sign in again; codes not listed here become BadResponse.
Tokens read_failure(const detail::https::Answer& answer) {
    if (!answer.body_complete) return std::unexpected(AuthError::BadResponse{});
    const auto error = mail_core::json::from_text<TokenError>(answer.body);
    if (!error) return std::unexpected(AuthError::BadResponse{});
    if (error->error == "invalid_grant") return std::unexpected(AuthError::Expired{});
    if (error->error == "access_denied") return std::unexpected(AuthError::Declined{});
    return std::unexpected(AuthError::BadResponse{});
}

// Blocks until the answer is in or the time limit is reached, so it must run off the executor's
// threads. The client's identity is added here, which lets callers pass just the fields of their
// grant.
Tokens post_token_request(const ProviderConfig& config, FormFields fields, const testing::Hooks& hooks) {
    fields.emplace_back("client_id", config.client_id);
    if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
    const auto answer = detail::https::post_form(config.token_url, detail::form::encode(fields),
                                                 {hooks.token_request, hooks.ca_file});
    if (!answer) return std::unexpected(answer.error());
    if (answer->status >= 200 && answer->status <= 299) return read_success(*answer);
    // Server errors and 429 (too many requests) are temporary, so they are reported as Unavailable
    // without looking at the body. Other statuses, such as 400 or an unfollowed 302, go to
    // read_failure.
    if ((answer->status >= 500 && answer->status <= 599) || answer->status == 429)
        return std::unexpected(AuthError::Unavailable{});
    return read_failure(*answer);
}

// Owns everything the request thread reads, so nothing there refers to the coroutine that started
// it.
struct TokenJob {
    ProviderConfig config;
    FormFields fields;
    testing::Hooks hooks;
};

// Starts the blocking token request on a thread of its own and hands its result to the caller's
// executor. The work guard keeps that executor's loop running until the result is back.
struct TokenRequestStart {
    std::shared_ptr<TokenJob> job;
    asio::any_io_executor executor;

    template <class Handler>
    void operator()(Handler&& handler) {
        // The thread captures copies of the job pointer and the executor, not `this`, because the
        // start object may be gone while the detached thread is still running.
        std::thread([job = job, executor = executor, handler = std::forward<Handler>(handler),
                     guard = asio::make_work_guard(executor)]() mutable {
            // The fields are moved out of the shared job, so one start object can serve for a
            // single request only.
            Tokens result = post_token_request(job->config, std::move(job->fields), job->hooks);
            // The thread's TLS state (its error queue) goes now, while the caller still waits: a
            // detached thread's own clean-up at its end may still be running when the program exits.
            OPENSSL_thread_stop();
            // The guard goes along with the handler: once that has run, the caller's context may be
            // gone before this thread ends.
            asio::post(executor,
                       [handler = std::move(handler), result = std::move(result),
                        guard = std::move(guard)]() mutable { std::move(handler)(std::move(result)); });
        }).detach();
    }
};

// Built outside the coroutines: g++ 12 copies aggregates initialised inside a coroutine body bit for
// bit, which breaks the strings in them.
TokenRequestStart token_request_start(ProviderConfig config, FormFields fields, testing::Hooks hooks,
                                      asio::any_io_executor executor) {
    auto job = std::make_shared<TokenJob>(TokenJob{std::move(config), std::move(fields), std::move(hooks)});
    return TokenRequestStart{std::move(job), std::move(executor)};
}

// The redirect URI must be the same text that went into the authorization URL, because the
// provider compares the two. The verifier is sent in clear only here; the browser saw just its
// hash.
FormFields code_grant(std::string code, const std::string& redirect_uri, const std::string& verifier) {
    return {
        {"grant_type", "authorization_code"},
        {"code", std::move(code)},
        {"redirect_uri", redirect_uri},
        {"code_verifier", verifier},
    };
}

// The query the browser takes to the provider. It carries the challenge derived from the verifier,
// never the verifier itself, so seeing this URL is not enough to redeem the code.
FormFields authorization_fields(const ProviderConfig& config, Provider provider, std::string_view login_hint,
                                std::string_view redirect_uri, std::string_view state,
                                std::string_view verifier) {
    FormFields fields = {
        {"client_id", config.client_id},   {"response_type", "code"},
        {"scope", config.scope},           {"redirect_uri", std::string(redirect_uri)},
        {"state", std::string(state)},     {"code_challenge", challenge(verifier)},
        {"code_challenge_method", "S256"},
    };
    // The hint is left out when empty instead of being sent as a blank parameter.
    if (!login_hint.empty()) fields.emplace_back("login_hint", std::string(login_hint));
    if (provider == Provider::Microsoft) {
        fields.emplace_back("prompt", "select_account");
    } else {
        // Google issues a refresh token only for offline access, and on repeated sign-ins only if
        // consent is asked for again; without these two, access could not be renewed later.
        fields.emplace_back("access_type", "offline");
        fields.emplace_back("prompt", "select_account consent");
    }
    return fields;
}

// Waits for the redirect for at most `limit`, then closes the listener whatever came.
asio::awaitable<std::expected<std::string, AuthError>> wait_within(Listener& listener, std::string state,
                                                                   const testing::Hooks& hooks) {
    using namespace asio::experimental::awaitable_operators;
    // The listener and the hooks are held by reference, so the caller has to keep both alive until
    // this wait ends.
    asio::steady_timer timer(co_await asio::this_coro::executor, hooks.wait);
    // Whichever side finishes first cancels the other. as_tuple makes the timer deliver its error
    // code as a value instead of throwing. Index 0 is the listener, whose result may itself be an
    // error and then ends the wait at once.
    auto first = co_await (listener.wait_code(std::move(state), hooks.request_line) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    listener.close();
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return std::unexpected(AuthError::TimedOut{});
}

} // namespace

namespace testing {

std::expected<std::string, AuthError> authorization_url(const ProviderConfig& config, Provider provider,
                                                        std::string_view login_hint,
                                                        std::string_view redirect_uri, std::string_view state,
                                                        std::string_view verifier) {
    // The URL parser only checks the endpoint; the query is appended as written, since the parser
    // would rewrite the escapes of the parameters.
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, config.auth_url.c_str(), 0) != CURLUE_OK)
        return std::unexpected(AuthError::BadResponse{});
    // The parameters belong before any fragment: an endpoint ending in "auth?x=1#top" becomes
    // "auth?x=1&client_id=...#top". Without a "#", substr(0, npos) takes the whole text.
    const auto hash = config.auth_url.find('#');
    std::string out = config.auth_url.substr(0, hash);
    // Picks the joining character: "?" if there is no query yet, "&" after an existing one, and
    // nothing if the endpoint already ends in either.
    if (out.find('?') == std::string::npos)
        out.push_back('?');
    else if (!out.ends_with('?') && !out.ends_with('&'))
        out.push_back('&');
    out += detail::form::encode(
        authorization_fields(config, provider, login_hint, redirect_uri, state, verifier));
    if (hash != std::string::npos) out += config.auth_url.substr(hash);
    return out;
}

// Suspends the coroutine while the request thread works. The result is posted to this coroutine's
// own executor, so the code after the co_await never runs on the request thread.
asio::awaitable<Tokens> exchange(ProviderConfig config, FormFields fields, Hooks hooks) {
    auto start = token_request_start(std::move(config), std::move(fields), std::move(hooks),
                                     co_await asio::this_coro::executor);
    Tokens result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Tokens)>(
        std::move(start), asio::use_awaitable);
    co_return result;
}

// Runs the whole sign-in in a fixed order: listen, build the URL, open the browser, wait for the
// code, redeem it. The listener must come first, since its port is part of the redirect URI and
// the browser may return at any moment after opening.
asio::awaitable<Tokens> authorize_with(ProviderConfig config, Provider provider, std::string login_hint,
                                       OpenBrowser open, Hooks hooks) {
    auto listener = Listener::open(co_await asio::this_coro::executor);
    if (!listener) co_return std::unexpected(listener.error());
    const std::string redirect_uri = fmt::format("http://{}:{}/", config.redirect_host, listener->port());
    // Two independent values: the state ties the redirect to this attempt, the verifier ties the
    // token request to it.
    const std::string verifier = nonce();
    const std::string state = nonce();
    const auto url = authorization_url(config, provider, login_hint, redirect_uri, state, verifier);
    if (!url) co_return std::unexpected(url.error());
    // An empty callback is treated like a browser that failed to open, so it is never called.
    if (!open || !open(*url)) co_return std::unexpected(AuthError::Browser{});
    auto code = co_await wait_within(*listener, state, hooks);
    if (!code) co_return std::unexpected(code.error());
    co_return co_await exchange(std::move(config), code_grant(std::move(*code), redirect_uri, verifier),
                                std::move(hooks));
}

} // namespace testing

std::ostream& operator<<(std::ostream& out, const Tokens& r) {
    if (r) return out << *r;
    return out << "AuthError: " << r.error();
}

// Looks up the built-in registration first, so an unconfigured provider fails before a port or a
// browser is opened.
asio::awaitable<Tokens> authorize(Provider provider, std::string login_hint, OpenBrowser open) {
    auto config = mail_auth::config(provider);
    if (!config) co_return std::unexpected(config.error());
    co_return co_await authorize_with(std::move(*config), provider, std::move(login_hint), std::move(open));
}

// Not a coroutine itself: it passes the arguments on by value and returns the inner awaitable,
// with default hooks.
asio::awaitable<Tokens> authorize_with(ProviderConfig config, Provider provider, std::string login_hint,
                                       OpenBrowser open) {
    return testing::authorize_with(std::move(config), provider, std::move(login_hint), std::move(open), {});
}

asio::awaitable<Tokens> exchange(ProviderConfig config, FormFields fields) {
    return testing::exchange(std::move(config), std::move(fields), {});
}

} // namespace mail_auth
