// Adding an account by sign-in: the typed address checked before the browser opens, the sign-in, the
// chosen address, the servers proved with the new access token, then the row and the refresh token.
#include "accounts/sign_in.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "accounts/add.hpp"
#include "accounts/checks.hpp"
#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "mail_core/text.hpp"
#include "state/app_state.hpp"
#include "sync/supervisor.hpp"

namespace tovik_mail_desktop_lib::accounts {

using mail_store::accounts::Account;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
using Added = std::expected<Account, AppError>;

// Runs the provider sign-in between two rounds of checks: the typed address is checked before the
// browser opens, the address actually chosen after it. The access token then has to log in to both
// mail servers before store_new saves the row with the refresh token. The outside steps come in
// through SignInHooks, so the same command can run with other hooks. The opener is shared by the
// whole process behind opener_mutex and is looked up when a URL is to be shown.
asio::awaitable<std::expected<mail_auth::OAuthTokens, mail_auth::AuthError>>
sign_in(Opener open, mail_auth::Provider provider, std::string login_hint) {
    mail_auth::OpenBrowser browser = [open = std::move(open)](const std::string& url) {
        // The browser callback can only answer true or false, so the opener's error text is
        // written out here before it is lost.
        auto opened = open(url);
        if (opened) return true;
        std::fprintf(stderr, "couldn't open the browser for sign-in: %s\n", opened.error().c_str());
        return false;
    };
    co_return co_await mail_auth::authorize(provider, std::move(login_hint), std::move(browser));
}

// The order is IMAP, then SMTP, as the structured binding in add_oauth_account_with and the
// arguments of verify expect. Both have the same type, so a swap would compile.
std::pair<ServerConfig, ServerConfig> preset_servers(mail_auth::Provider p) {
    if (p == mail_auth::Provider::Google)
        return {ServerConfig{std::string(mail_sync::config::GOOGLE_IMAP_HOST), 993, Security::Tls},
                ServerConfig{std::string(mail_sync::config::GOOGLE_SMTP_HOST), 465, Security::Tls}};
    // Every value but Google ends here, so a further provider needs its own branch. Port 587
    // starts in plain text and is upgraded by STARTTLS, unlike 465, which speaks TLS from the
    // first byte.
    return {ServerConfig{std::string(mail_sync::config::MICROSOFT_IMAP_HOST), 993, Security::Tls},
            ServerConfig{std::string(mail_sync::config::MICROSOFT_SMTP_HOST), 587, Security::StartTls}};
}

SignInHooks product_hooks(Opener open) {
    return SignInHooks{
        [open = std::move(open)](mail_auth::Provider p, std::string hint) {
            // The opener is copied, not moved, so the hook can be called again. sign_in takes it
            // by value, which keeps it in the coroutine's own frame while the sign-in waits.
            return sign_in(open, p, std::move(hint));
        },
        preset_servers,
        VerifyLimits{},
    };
}

namespace {

std::mutex opener_mutex;
Opener registered_opener;

std::expected<void, std::string> open_registered(const std::string& url) {
    Opener open;
    {
        std::lock_guard lock(opener_mutex);
        // Copied under the lock and called outside it: a slow opener does not block use_opener,
        // and one that calls use_opener itself does not deadlock.
        open = registered_opener;
    }
    // Calling an empty std::function would throw, so a missing registration becomes an ordinary
    // error.
    if (!open) return std::unexpected(std::string("the desktop shell has no opener"));
    return open(url);
}

} // namespace

void use_opener(Opener open) {
    std::lock_guard lock(opener_mutex);
    registered_opener = std::move(open);
}

asio::awaitable<Added> add_oauth_account(AppHandle app, StatePtr state, AddOAuthInput input) {
    // Passes the lookup function, not the current opener, so one registered after this call but
    // before the browser is needed is still found.
    return add_oauth_account_with(std::move(app), std::move(state), std::move(input),
                                  product_hooks(open_registered));
}

asio::awaitable<Added> add_oauth_account_with(AppHandle app, StatePtr state, AddOAuthInput input,
                                              SignInHooks hooks) {
    const std::string typed(mail_core::text::trim(input.email));
    // A blank address is allowed, since the provider may name the account; the sign-in then gets
    // an empty hint.
    if (!typed.empty()) {
        auto checked = clean_email(typed);
        if (!checked) co_return std::unexpected(checked.error());
        if (auto fresh = ensure_new(*state, *checked); !fresh) co_return std::unexpected(fresh.error());
    }
    mail_auth::Provider provider{};
    mail_store::accounts::AuthKind kind{};
    // The match is exact: "Google" with a capital is refused as unknown, before any browser opens.
    if (input.provider == "google") {
        provider = mail_auth::Provider::Google;
        kind = mail_store::accounts::AuthKind::google;
    } else if (input.provider == "microsoft") {
        provider = mail_auth::Provider::Microsoft;
        kind = mail_store::accounts::AuthKind::microsoft;
    } else {
        co_return std::unexpected(AppError::invalid("Unknown sign-in provider."));
    }

    auto tokens = co_await hooks.sign_in(provider, typed);
    if (!tokens) co_return std::unexpected(AppError::from(tokens.error()));
    // The user may pick another account in the browser than the one typed.
    auto email = chosen_address(typed, tokens->email);
    if (!email) co_return std::unexpected(email.error());
    // The refresh token is the secret that gets stored, so without one there is nothing to save
    // for the account.
    if (!tokens->refresh_token)
        co_return std::unexpected(AppError(
            error::Kind::auth, "The provider didn't grant offline access. Please try signing in again."));
    // The first check covered only the typed address, if there was one. Typing a new address but
    // signing in as one already added is caught here, before the servers are asked.
    if (auto fresh = ensure_new(*state, *email); !fresh) co_return std::unexpected(fresh.error());

    auto [imap, smtp] = hooks.servers(provider);
    auto login = mail_sync::config::Credentials::oauth2(*email, tokens->access_token);
    auto proved = co_await verify(imap, smtp, std::move(login), hooks.limits);
    if (!proved) {
        // The provider has just issued this token, so a refused login is reported as a mismatch
        // with the address. Other kinds of failure, such as a connection error, pass through
        // unchanged.
        if (proved.error().kind() == error::Kind::auth)
            co_return std::unexpected(
                AppError(error::Kind::auth,
                         fmt::format("You signed in, but not as {}. Sign in with that account and try again.",
                                     *email)));
        co_return std::unexpected(proved.error());
    }

    auto color = next_color(*state);
    if (!color) co_return std::unexpected(color.error());
    mail_store::accounts::NewAccount account{
        .email = *email,
        .display_name = clean_name(input.display_name, *email),
        .auth = kind,
        .color = std::move(*color),
        .imap = convert::to_store(imap),
        .smtp = convert::to_store(smtp),
        .size_limit_bytes = OAUTH_SIZE_LIMIT,
        .created_at = state::now(),
    };
    // The final true files the secret under the refresh-token key. The access token is not stored
    // with it, only cached below.
    auto stored = co_await store_new(state, std::move(account), *tokens->refresh_token, true);
    if (!stored) co_return std::unexpected(stored.error());

    // Cached under the new id before sync starts, so the fresh token is already in place when the
    // engine begins.
    credentials::cache_token(*state, stored->id, tokens->access_token, tokens->expires_at);
    sync::start(app, state, stored->id);
    events::accounts_changed(*app);
    co_return std::move(*stored);
}

} // namespace tovik_mail_desktop_lib::accounts
