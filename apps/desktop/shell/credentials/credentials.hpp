// tovik_mail_desktop_lib::credentials: a stored account turned into the login its servers accept,
// the names of its entries in the credential store, and the in-memory access-token cache. Passwords
// and refresh tokens live only in the credential store, access tokens only in the cache; nothing here
// touches the database. Safe from any task; the cache lock is held for one look-up or insertion.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "error/app_error.hpp"
#include "mail_auth/oauth.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/config.hpp"
#include "state/app_state.hpp"

#ifndef TOVIK_REFRESH_PLACEHOLDER
#define TOVIK_REFRESH_PLACEHOLDER "no-refresh-token-stored-here"
#endif

namespace tovik_mail_desktop_lib::credentials {

// A stored refresh token equal to this counts as none.
inline constexpr std::string_view REFRESH_PLACEHOLDER = TOVIK_REFRESH_PLACEHOLDER;
static_assert(REFRESH_PLACEHOLDER.size() == 28);

// A cached token is used only while more than this is left of it.
inline constexpr std::uint64_t EXPIRY_MARGIN = 120;

inline constexpr std::string_view PASSWORD_MISSING =
    "The password for this account is missing. Update it in Settings.";
inline constexpr std::string_view SIGN_IN_AGAIN = "Sign in again to reconnect this account.";

std::string password_key(std::string_view account_id);
std::string oauth_key(std::string_view account_id);
// What a keyring manager shows for the account's entry: the product, the address and the kind of
// secret, such as "Tovik Mail: ann@example.com (password)". Entries are found by their key alone.
std::string password_label(const mail_store::accounts::Account& account);
std::string oauth_label(const mail_store::accounts::Account& account);

// Held by an account's removal while it deletes the account's secrets and row, and by every write of a
// secret for an existing account around its check that the account is still stored: a refresh or a
// password change that ends after the removal writes nothing under the removed id.
[[nodiscard]] std::unique_lock<std::mutex> hold_secrets();

// Writes `secret` under `key` (with the item's `label`) while the account is stored, under
// hold_secrets(); the store's not_found error, and nothing written, when it is gone.
std::expected<void, AppError> set_while_stored(state::AppState& state, std::string_view account_id,
                                               std::string_view key, std::string_view secret,
                                               std::string_view label);

// Replaces the account's cached pair.
void cache_token(state::AppState& state, std::string_view account_id, std::string access_token,
                 std::uint64_t expires_at);

// Drops the account's cached token and any rotated refresh token still waiting to be written.
void forget(state::AppState& state, std::string_view account_id);

// How a refresh reaches the provider; the product's is the build's registration and
// mail_auth::exchange, tests point it at a local authorization server.
struct Refresher {
    std::function<std::expected<mail_auth::ProviderConfig, mail_auth::AuthError>(mail_auth::Provider)> config;
    std::function<asio::awaitable<std::expected<mail_auth::OAuthTokens, mail_auth::AuthError>>(
        mail_auth::ProviderConfig, mail_auth::FormFields)>
        exchange;
};
Refresher product_refresher();

// The login for a stored account: its password, or a current access token (refreshed when the cached
// one has EXPIRY_MARGIN or less left).
asio::awaitable<std::expected<mail_sync::config::Credentials, AppError>>
for_account(std::shared_ptr<state::AppState> state, mail_store::accounts::Account account);
asio::awaitable<std::expected<mail_sync::config::Credentials, AppError>>
for_account_with(std::shared_ptr<state::AppState> state, mail_store::accounts::Account account,
                 Refresher refresher);

} // namespace tovik_mail_desktop_lib::credentials
