// The commands on existing accounts: "list_accounts", "update_account" (display name, and a new
// password proved against both servers before it replaces the stored one) and "remove_account" (task,
// cached token, credentials, rows and signatures).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "accounts/inputs.hpp"
#include "accounts/verify.hpp"
#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"

namespace tovik_mail_desktop_lib::accounts {

inline constexpr std::string_view PROVIDER_SIGN_IN =
    "This account signs in with its provider, not a password.";

std::expected<std::vector<mail_store::accounts::Account>, AppError> list_accounts(StatePtr state);

asio::awaitable<std::expected<mail_store::accounts::Account, AppError>>
update_account(AppHandle app, StatePtr state, std::string id, AccountPatch patch);
asio::awaitable<std::expected<mail_store::accounts::Account, AppError>>
update_account_with(AppHandle app, StatePtr state, std::string id, AccountPatch patch, VerifyLimits limits);

std::expected<void, AppError> remove_account(AppHandle app, StatePtr state, std::string id);

} // namespace tovik_mail_desktop_lib::accounts
