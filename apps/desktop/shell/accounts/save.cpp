// The two variants of storing a new account with its secret.
#include "accounts/save.hpp"

#include "credentials/credentials.hpp"

namespace tovik_mail_desktop_lib::accounts {

// Inserts the row before the secret because the credential key is built from the id that the
// insert returns. The caller must already hold the accounts lock and have checked for duplicates,
// as store_new does; neither happens here.
std::expected<mail_store::accounts::Account, AppError> save(state::AppState& state,
                                                            const mail_store::accounts::NewAccount& account,
                                                            std::string_view secret, Secret kind) {
    auto stored = state.store->insert_account(account);
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    const bool password = kind == Secret::password;
    const std::string key =
        password ? credentials::password_key(stored->id) : credentials::oauth_key(stored->id);
    const std::string label =
        password ? credentials::password_label(*stored) : credentials::oauth_label(*stored);
    // The caller gets the credential store's error, whatever the delete that undoes the insert
    // returns.
    if (auto kept = state.secrets->set_labelled(key, secret, label); !kept) {
        (void)state.store->delete_account(stored->id);
        return std::unexpected(AppError::from(kept.error()));
    }
    return std::move(*stored);
}

} // namespace tovik_mail_desktop_lib::accounts
