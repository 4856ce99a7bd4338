// tovik_mail_desktop_lib::contacts: the address-book synchronisation. One run (`sync_all`) goes over
// every account in turn under the shared state's contacts lock, pushes the account's local changes to
// its CardDAV address book, pulls the server's new and changed cards, and ends by sending
// "mail://contacts-changed" with one status per account. The contacts task (`start`) runs it at once
// and then 900 seconds after the end of each run; `soon` and the command `sync_contacts` start extra
// runs, which wait for the lock. Every step of an account is awaited before the next; no store lock
// is held across a request.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "events/dav_status.hpp"
#include "mail_core/json.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/dav.hpp"

namespace tovik_mail_desktop_lib::contacts {

inline constexpr std::chrono::seconds PAUSE{900};
inline constexpr std::string_view CONTACTS_CHANGED = "mail://contacts-changed";

inline constexpr std::string_view KEPT_ON_DEVICE =
    "Contacts for Gmail and Microsoft accounts are kept on this device for now.";
inline constexpr std::string_view NO_PASSWORD = "This account has no password to sync contacts with.";
inline constexpr std::string_view NO_ADDRESS_BOOK = "The mail server doesn't offer an address book.";

// The outcome of one account in one run: the record and JSON writer shared with the calendar's.
using AddressBookStatus = events::DavStatus;

// Nothing: synced. A message: unavailable. An error: the account's run failed.
using Outcome = std::expected<std::optional<std::string>, AppError>;

// What a run does to each client it builds before its first request. The product's does nothing;
// tests send the connections of a host to a loopback port.
using ClientSetup = std::function<void(mail_sync::dav::DavClient&)>;

// "carddav:{account id}": the account's cached address-book URL.
std::string book_key(std::string_view account_id);

// Spawns the contacts task and lets it go.
void start(AppHandle app, StatePtr state);
// Spawns one run and drops its statuses.
void soon(AppHandle app, StatePtr state);

// One run. Never fails: empty when the accounts cannot be listed (and then no event is sent).
asio::awaitable<std::vector<AddressBookStatus>> sync_all(AppHandle app, StatePtr state);
asio::awaitable<std::vector<AddressBookStatus>> sync_all_with(AppHandle app, StatePtr state,
                                                              ClientSetup setup);

asio::awaitable<Outcome> sync_account(StatePtr state, mail_store::accounts::Account account);
asio::awaitable<Outcome> sync_account_with(StatePtr state, mail_store::accounts::Account account,
                                           ClientSetup setup);

// The account's address book: the cached URL, else the one discovery finds (then cached). None when
// the server offers none.
asio::awaitable<std::expected<std::optional<mail_sync::dav::Url>, AppError>>
address_book(StatePtr state, mail_store::accounts::Account account, const mail_sync::dav::DavClient& client);

namespace detail {
// Tests only: the setup of every client the product's runs build (`sync_all`, `sync_account`), to reach
// a loopback server in place of port 443. Empty in the program.
void set_client_hook(ClientSetup hook);
} // namespace detail

// The command: one run, after any run in progress.
asio::awaitable<std::expected<std::vector<AddressBookStatus>, AppError>> sync_contacts(AppHandle app,
                                                                                       StatePtr state);

} // namespace tovik_mail_desktop_lib::contacts
