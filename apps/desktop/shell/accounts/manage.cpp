// Listing, changing and removing accounts. Each map of the shared state is locked only for its own
// removal, never across a store or credential-store call; the removal of the secrets and the row
// holds the credentials' lock, which the writes of secrets for an existing account take too.
#include "accounts/manage.hpp"

#include <optional>

#include "accounts/checks.hpp"
#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "signatures/signatures.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::accounts {

using mail_store::accounts::Account;

namespace {

std::optional<state::EngineHandle> take_engine(state::AppState& state, std::string_view id) {
    auto map = state::lock(state.engines);
    auto it = map->find(id);
    if (it == map->end()) return std::nullopt;
    auto engine = std::move(it->second);
    map->erase(it);
    return engine;
}

} // namespace

std::expected<std::vector<Account>, AppError> list_accounts(StatePtr state) {
    auto all = state->store->list_accounts();
    if (!all) return std::unexpected(AppError::from(all.error()));
    return std::move(*all);
}

asio::awaitable<std::expected<Account, AppError>> update_account(AppHandle app, StatePtr state,
                                                                 std::string id, AccountPatch patch) {
    return update_account_with(std::move(app), std::move(state), std::move(id), std::move(patch),
                               VerifyLimits{});
}

asio::awaitable<std::expected<Account, AppError>>
update_account_with(AppHandle app, StatePtr state, std::string id, AccountPatch patch, VerifyLimits limits) {
    auto account = state->store->get_account(id);
    if (!account) co_return std::unexpected(AppError::from(account.error()));

    if (patch.password && !patch.password->empty()) {
        if (account->auth != mail_store::accounts::AuthKind::password)
            co_return std::unexpected(AppError::invalid(std::string(PROVIDER_SIGN_IN)));
        auto imap = convert::to_sync(account->imap);
        auto smtp = convert::to_sync(account->smtp);
        auto login = mail_sync::config::Credentials::password(account->email, *patch.password);
        auto proved = co_await verify(std::move(imap), std::move(smtp), std::move(login), limits);
        if (!proved) co_return std::unexpected(proved.error());
        // The account may have been removed while the servers were asked.
        if (auto kept = credentials::set_while_stored(*state, id, credentials::password_key(id),
                                                      *patch.password, credentials::password_label(*account));
            !kept)
            co_return std::unexpected(std::move(kept.error()));
        state->wake_sync(id);
        state->outbox_wake->give();
    }

    if (patch.display_name) {
        const auto name = clean_name(*patch.display_name, account->email);
        if (auto r = state->store->update_account_display_name(id, name); !r)
            co_return std::unexpected(AppError::from(r.error()));
    }

    events::accounts_changed(*app);
    auto changed = state->store->get_account(id);
    if (!changed) co_return std::unexpected(AppError::from(changed.error()));
    co_return std::move(*changed);
}

std::expected<void, AppError> remove_account(AppHandle app, StatePtr state, std::string id) {
    if (auto engine = take_engine(*state, id)) engine->task.abort();
    {
        // A refresh or a password change still under way writes its secret only while the row is
        // there: the secrets and the row go together, under the lock those writes take.
        const auto held = credentials::hold_secrets();
        credentials::forget(*state, id);
        if (auto r = state->secrets->remove(credentials::password_key(id)); !r)
            return std::unexpected(AppError::from(r.error()));
        if (auto r = state->secrets->remove(credentials::oauth_key(id)); !r)
            return std::unexpected(AppError::from(r.error()));
        if (auto r = state->store->delete_account(id); !r) return std::unexpected(AppError::from(r.error()));
    }
    if (auto r = signatures::remove(state, id); !r) return std::unexpected(r.error());
    events::accounts_changed(*app);
    events::outbox_changed(*app, *state);
    return {};
}

} // namespace tovik_mail_desktop_lib::accounts
