// The two halves of an account's address-book run: the push of its local changes (uploads under
// entity-tag preconditions, deletions) and the pull of the server's cards. Refusals never lose an
// edit: a card changed on both sides is kept twice, a card deleted on the server is created again,
// a card deleted here but edited there comes back, and a name that an earlier lost answer already
// took is adopted rather than uploaded twice; a server copy that an upload with a lost answer left
// there is known for this side's own, so the next edit replaces it rather than keep both.
#pragma once

#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/dav.hpp"

namespace tovik_mail_desktop_lib::contacts {

// Each change of the account, one after the other. A card the server refuses stays to be sent and the
// others still go: the first such refusal is the value. Any other failure ends the push as its error.
asio::awaitable<std::expected<std::optional<AppError>, AppError>>
push_changes(StatePtr state, const mail_store::accounts::Account& account,
             const mail_sync::dav::DavClient& client, const mail_sync::dav::Url& book);

// The book's listing, the new and changed cards fetched and stored, the cards the server no longer
// lists forgotten. Contacts with changes waiting are left alone. A listing that fails as no address
// book would clears the cached URL first.
asio::awaitable<std::expected<void, AppError>> pull_changes(StatePtr state,
                                                            const mail_store::accounts::Account& account,
                                                            const mail_sync::dav::DavClient& client,
                                                            const mail_sync::dav::Url& book);

} // namespace tovik_mail_desktop_lib::contacts
