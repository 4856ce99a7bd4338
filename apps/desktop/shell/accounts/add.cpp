// Adding an account with a password: the checks, the server proof, then the row and the password.
#include "accounts/add.hpp"

#include "accounts/checks.hpp"
#include "accounts/save.hpp"
#include "convert/convert.hpp"
#include "events/events.hpp"
#include "state/app_state.hpp"
#include "sync/supervisor.hpp"

namespace tovik_mail_desktop_lib::accounts {

using mail_store::accounts::Account;
using Added = std::expected<Account, AppError>;

// Refuses bad input by the cheap local checks first, then proves the login on both servers, and
// only then builds the row and hands it with the password to store_new. Each step returns its
// error at once, so nothing is stored unless all the earlier ones passed. The sync start comes
// after the save because it needs the id that the insert gives.
asio::awaitable<Added> store_new(StatePtr state, mail_store::accounts::NewAccount account, std::string secret,
                                 bool refresh_token) {
    // Held until this coroutine ends. save does not suspend, so no other holder of the lock can
    // insert between the duplicate check and the insert.
    auto held = co_await state->accounts_lock.lock();
    // The callers checked this too, but before their network waits, during which another addition
    // may have stored the same address.
    if (auto fresh = ensure_new(*state, account.email); !fresh) co_return std::unexpected(fresh.error());
    co_return save(*state, account, secret, refresh_token ? Secret::refresh_token : Secret::password);
}

asio::awaitable<Added> add_account(AppHandle app, StatePtr state, AddAccountInput input) {
    return add_account_with(std::move(app), std::move(state), std::move(input), VerifyLimits{});
}

asio::awaitable<Added> add_account_with(AppHandle app, StatePtr state, AddAccountInput input,
                                        VerifyLimits limits) {
    auto email = clean_email(input.email);
    if (!email) co_return std::unexpected(email.error());
    // An early answer that spares a server login for a known address; it takes no lock, so
    // store_new has the final word.
    if (auto fresh = ensure_new(*state, *email); !fresh) co_return std::unexpected(fresh.error());
    if (input.password.empty()) co_return std::unexpected(AppError::invalid("Enter the password."));
    if (auto ok = input.imap.validate(); !ok) co_return std::unexpected(AppError::from(ok.error()));
    if (auto ok = input.smtp.validate(); !ok) co_return std::unexpected(AppError::from(ok.error()));

    // The password is passed without a move because store_new still needs it after the proof.
    auto login = mail_sync::config::Credentials::password(*email, input.password);
    auto proved = co_await verify(input.imap, input.smtp, std::move(login), limits);
    if (!proved) co_return std::unexpected(proved.error());

    auto color = next_color(*state);
    if (!color) co_return std::unexpected(color.error());
    mail_store::accounts::NewAccount account{
        .email = *email,
        .display_name = clean_name(input.display_name, *email),
        .auth = mail_store::accounts::AuthKind::password,
        .color = std::move(*color),
        .imap = convert::to_store(input.imap),
        .smtp = convert::to_store(input.smtp),
        .size_limit_bytes = std::nullopt,
        .created_at = state::now(),
    };
    auto stored = co_await store_new(state, std::move(account), std::move(input.password), false);
    if (!stored) co_return std::unexpected(stored.error());

    sync::start(app, state, stored->id);
    events::accounts_changed(*app);
    co_return std::move(*stored);
}

} // namespace tovik_mail_desktop_lib::accounts
