// The command "add_account": a new account that signs in with a password, proved against both servers
// before anything is stored.
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "accounts/inputs.hpp"
#include "accounts/verify.hpp"
#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"

namespace tovik_mail_desktop_lib::accounts {

asio::awaitable<std::expected<mail_store::accounts::Account, AppError>>
add_account(AppHandle app, StatePtr state, AddAccountInput input);
// The same with shorter server limits (tests).
asio::awaitable<std::expected<mail_store::accounts::Account, AppError>>
add_account_with(AppHandle app, StatePtr state, AddAccountInput input, VerifyLimits limits);

// Takes the accounts lock, checks again that the address is new, and saves: two additions of one
// address cannot both be stored. Shared with the sign-in.
asio::awaitable<std::expected<mail_store::accounts::Account, AppError>>
store_new(StatePtr state, mail_store::accounts::NewAccount account, std::string secret, bool refresh_token);

} // namespace tovik_mail_desktop_lib::accounts
