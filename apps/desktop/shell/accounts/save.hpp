// Storing a new account: its row first, then its secret in the credential store; the row goes again
// when the secret cannot be kept, so a failed save leaves no account behind.
#pragma once

#include <expected>
#include <string_view>

#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::accounts {

// Which entry the secret goes to: the password key or the refresh-token key.
enum class Secret { password, refresh_token };

std::expected<mail_store::accounts::Account, AppError> save(state::AppState& state,
                                                            const mail_store::accounts::NewAccount& account,
                                                            std::string_view secret, Secret kind);

} // namespace tovik_mail_desktop_lib::accounts
