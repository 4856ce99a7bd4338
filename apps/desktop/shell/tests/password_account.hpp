// A password account stored straight into an application state's store, with its password in that
// state's secret store: the set-up the calendar and invitation command tests and their benchmarks
// share. Free of GoogleTest, so a benchmark can include it as "tests/password_account.hpp".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "credentials/credentials.hpp"
#include "mail_store/store.hpp"
#include "state/app_state.hpp"

namespace tovik_test {

// A password account whose mail server (and so its calendar discovery) is on a port nobody answers:
// a run started by a command ends at once with an error status and leaves the store alone. The
// stored account, or why it could not be stored.
inline std::expected<mail_store::accounts::Account, std::string>
store_password_account(tovik_mail_desktop_lib::state::AppState& state, const std::string& email,
                       const std::string& password) {
    auto account =
        state.store->insert_account(mail_store::accounts::NewAccount{email,
                                                                     "",
                                                                     mail_store::accounts::AuthKind::password,
                                                                     "#2450C8",
                                                                     {"127.0.0.1", 9, {}},
                                                                     {"127.0.0.1", 9, {}},
                                                                     std::nullopt,
                                                                     0});
    if (!account) return std::unexpected(account.error().message());
    if (auto set =
            state.secrets->set(tovik_mail_desktop_lib::credentials::password_key(account->id), password);
        !set)
        return std::unexpected(set.error().message());
    return std::move(*account);
}

} // namespace tovik_test
