// The command "add_oauth_account": a Google or Microsoft account added by signing in at the provider
// in the system browser, stored with the provider's servers and the refresh token of the sign-in.
// Holds no lock across its waits; tokens of a sign-in whose later steps fail are dropped.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "accounts/inputs.hpp"
#include "accounts/verify.hpp"
#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_auth/oauth.hpp"
#include "mail_store/accounts.hpp"

namespace tovik_mail_desktop_lib::accounts {

inline constexpr std::uint64_t OAUTH_SIZE_LIMIT = 26'214'400;

// The shell's opener: shows a URL with the system's handler for https links; the error is its text.
using Opener = std::function<std::expected<void, std::string>(const std::string& url)>;

// The sign-in at the provider through `open`; a failure of the opener is one line on standard error
// and "Cannot open a web browser to sign in".
asio::awaitable<std::expected<mail_auth::OAuthTokens, mail_auth::AuthError>>
sign_in(Opener open, mail_auth::Provider provider, std::string login_hint);

// What the sign-in command reaches outside: the sign-in itself and the provider's servers. The
// product's signs in through the build's registration and uses the providers' published hosts.
struct SignInHooks {
    std::function<asio::awaitable<std::expected<mail_auth::OAuthTokens, mail_auth::AuthError>>(
        mail_auth::Provider, std::string)>
        sign_in;
    std::function<std::pair<mail_sync::config::ServerConfig, mail_sync::config::ServerConfig>(
        mail_auth::Provider)>
        servers;
    VerifyLimits limits{};
};
SignInHooks product_hooks(Opener open);

// The providers' published servers.
std::pair<mail_sync::config::ServerConfig, mail_sync::config::ServerConfig>
preset_servers(mail_auth::Provider p);

// The desktop shell registers its opener once at start-up; until then a sign-in cannot open a browser.
void use_opener(Opener open);

// The command: signs in through the registered opener.
asio::awaitable<std::expected<mail_store::accounts::Account, AppError>>
add_oauth_account(AppHandle app, StatePtr state, AddOAuthInput input);
asio::awaitable<std::expected<mail_store::accounts::Account, AppError>>
add_oauth_account_with(AppHandle app, StatePtr state, AddOAuthInput input, SignInHooks hooks);

} // namespace tovik_mail_desktop_lib::accounts
