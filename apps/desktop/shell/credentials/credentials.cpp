// The login of a stored account: the password from the credential store, or an access token from the
// cache, refreshed through the provider's token endpoint. A rotated refresh token that could not be
// written is kept here in memory and used (and its write retried) on the next refresh: providers that
// rotate refresh tokens invalidate the old one, so the stored one may already be useless. Every
// secret written for an existing account is written under the lock that an account's removal holds,
// after checking that the account is still stored.
#include "credentials/credentials.hpp"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "mail_sync/secrets.hpp"
#include "state/lock.hpp"

namespace tovik_mail_desktop_lib::credentials {

namespace {

using mail_store::accounts::AuthKind;
using mail_sync::config::Credentials;
using Login = std::expected<Credentials, AppError>;

// Rotated refresh tokens the credential store refused, by account id.
state::Mutex<state::ById<std::string>>& unwritten() {
    static state::Mutex<state::ById<std::string>> tokens;
    return tokens;
}

std::optional<std::string> unwritten_for(std::string_view account_id) {
    auto map = state::lock(unwritten());
    auto it = map->find(account_id);
    if (it == map->end()) return std::nullopt;
    return it->second;
}

void set_unwritten(std::string_view account_id, std::optional<std::string> token) {
    auto map = state::lock(unwritten());
    if (token)
        (*map)[std::string(account_id)] = std::move(*token);
    else if (auto it = map->find(account_id); it != map->end())
        map->erase(it);
}

std::mutex& secrets_mutex() {
    static std::mutex m;
    return m;
}

// Caller holds hold_secrets().
std::expected<void, AppError> still_stored(state::AppState& state, std::string_view account_id) {
    if (auto account = state.store->get_account(account_id); !account)
        return std::unexpected(AppError::from(account.error()));
    return {};
}

std::optional<state::CachedToken> cached(state::AppState& state, std::string_view account_id) {
    auto map = state::lock(state.tokens);
    auto it = map->find(account_id);
    if (it == map->end()) return std::nullopt;
    return it->second;
}

std::uint64_t limit_from_now() {
    const std::uint64_t t = state::now();
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    return t > max - EXPIRY_MARGIN ? max : t + EXPIRY_MARGIN;
}

Login password_login(state::AppState& state, const mail_store::accounts::Account& account) {
    auto stored = state.secrets->get(password_key(account.id));
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    if (!*stored) return std::unexpected(AppError(error::Kind::auth, std::string(PASSWORD_MISSING)));
    return Credentials::password(account.email, std::move(**stored));
}

// The refresh token to use: one still waiting to be written (written now if the store takes it),
// else the stored one.
std::expected<std::optional<std::string>, AppError>
refresh_token(state::AppState& state, const mail_store::accounts::Account& account) {
    const std::string_view account_id = account.id;
    if (auto pending = unwritten_for(account_id)) {
        if (set_while_stored(state, account_id, oauth_key(account_id), *pending, oauth_label(account)))
            set_unwritten(account_id, std::nullopt);
        return pending;
    }
    auto stored = state.secrets->get(oauth_key(account_id));
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    if (!*stored || **stored == REFRESH_PLACEHOLDER) return std::optional<std::string>{};
    return std::move(*stored);
}

} // namespace

std::string password_key(std::string_view account_id) {
    return std::string(account_id);
}

std::string oauth_key(std::string_view account_id) {
    return std::string(account_id) + ":oauth";
}

std::unique_lock<std::mutex> hold_secrets() {
    return std::unique_lock(secrets_mutex());
}

std::expected<void, AppError> set_while_stored(state::AppState& state, std::string_view account_id,
                                               std::string_view key, std::string_view secret,
                                               std::string_view label) {
    const auto held = hold_secrets();
    if (auto stored = still_stored(state, account_id); !stored) return stored;
    if (auto written = state.secrets->set_labelled(key, secret, label); !written)
        return std::unexpected(AppError::from(written.error()));
    return {};
}

std::string password_label(const mail_store::accounts::Account& account) {
    return fmt::format("{}: {} (password)", mail_sync::secrets::SERVICE, account.email);
}

std::string oauth_label(const mail_store::accounts::Account& account) {
    const std::string_view provider = account.auth == AuthKind::microsoft ? "Microsoft" : "Google";
    return fmt::format("{}: {} ({} sign-in)", mail_sync::secrets::SERVICE, account.email, provider);
}

void cache_token(state::AppState& state, std::string_view account_id, std::string access_token,
                 std::uint64_t expires_at) {
    auto map = state::lock(state.tokens);
    (*map)[std::string(account_id)] = state::CachedToken{std::move(access_token), expires_at};
}

void forget(state::AppState& state, std::string_view account_id) {
    {
        auto map = state::lock(state.tokens);
        if (auto it = map->find(account_id); it != map->end()) map->erase(it);
    }
    set_unwritten(account_id, std::nullopt);
}

Refresher product_refresher() {
    return Refresher{
        [](mail_auth::Provider p) { return mail_auth::config(p); },
        [](mail_auth::ProviderConfig c, mail_auth::FormFields f) {
            return mail_auth::exchange(std::move(c), std::move(f));
        },
    };
}

asio::awaitable<Login> for_account(std::shared_ptr<state::AppState> state,
                                   mail_store::accounts::Account account) {
    return for_account_with(std::move(state), std::move(account), product_refresher());
}

asio::awaitable<Login> for_account_with(std::shared_ptr<state::AppState> state,
                                        mail_store::accounts::Account account, Refresher refresher) {
    if (account.auth == AuthKind::password) co_return password_login(*state, account);

    if (auto pair = cached(*state, account.id); pair && pair->expires_at > limit_from_now())
        co_return Credentials::oauth2(account.email, pair->token);

    auto token = refresh_token(*state, account);
    if (!token) co_return std::unexpected(token.error());
    if (!*token) co_return std::unexpected(AppError(error::Kind::auth, std::string(SIGN_IN_AGAIN)));

    const auto provider =
        account.auth == AuthKind::google ? mail_auth::Provider::Google : mail_auth::Provider::Microsoft;
    auto config = refresher.config(provider);
    if (!config) co_return std::unexpected(AppError::from(config.error()));

    mail_auth::FormFields fields{{"grant_type", "refresh_token"}, {"refresh_token", std::move(**token)}};
    auto tokens = co_await refresher.exchange(std::move(*config), std::move(fields));
    if (!tokens) co_return std::unexpected(AppError::from(tokens.error()));

    // The account may have been removed while the provider answered: then nothing of the answer is
    // kept, neither in the credential store nor in memory.
    const auto held = hold_secrets();
    if (auto stored = still_stored(*state, account.id); !stored) co_return std::unexpected(stored.error());
    if (tokens->refresh_token && !tokens->refresh_token->empty()) {
        auto written =
            state->secrets->set_labelled(oauth_key(account.id), *tokens->refresh_token, oauth_label(account));
        if (!written) {
            set_unwritten(account.id, std::move(*tokens->refresh_token));
            co_return std::unexpected(AppError::from(written.error()));
        }
        set_unwritten(account.id, std::nullopt);
    }
    cache_token(*state, account.id, tokens->access_token, tokens->expires_at);
    co_return Credentials::oauth2(account.email, std::move(tokens->access_token));
}

} // namespace tovik_mail_desktop_lib::credentials
