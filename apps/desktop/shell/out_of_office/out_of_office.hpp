// tovik_mail_desktop_lib::out_of_office: an account's automatic replies, kept only on its own mail
// server as the one Sieve script "tovik-mail" reached over ManageSieve, and the two commands that read
// and save them. Nothing is stored locally: every call opens its own connection, reads the script list
// afresh and ends with LOGOUT. Scripts of other programs are never edited or deleted; an active one is
// taken in with an include while the replies are on. Holds no lock but the store's for one read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/json.hpp"
#include "mail_core/vacation.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/sieve.hpp"

namespace tovik_mail_desktop_lib::out_of_office {

inline constexpr std::string_view PROVIDER_ACCOUNT =
    "Automatic replies for Gmail and Microsoft accounts are set in their own web pages for now.";
inline constexpr std::string_view NO_PASSWORD = "This account has no password to sign in with.";
inline constexpr std::string_view NO_MANAGESIEVE = "The mail server doesn't offer automatic replies.";
inline constexpr std::string_view NO_VACATION = "The mail server can't send automatic replies.";
inline constexpr std::string_view NO_INCLUDE = "Other mail filters are on for this account, and the server "
                                               "can't run them alongside automatic replies.";

// An account's automatic replies as the interface sees them.
struct OutOfOffice {
    std::string account_id;
    bool available = false;
    std::optional<std::string> message; // why they are unavailable; none while `available`
    bool active = false;                // our script exists, is the active one, and is enabled
    mail_core::vacation::Vacation settings;
    bool operator==(const OutOfOffice&) const = default;
};

// {"accountId", "available", "message", "active", "settings"}
mail_core::json::Value to_json_value(const OutOfOffice& o);

// The program always uses the ManageSieve port and the 30 s limit; tests reach their servers through
// other options.
using Options = mail_sync::sieve::ConnectOptions;

namespace detail {
// Tests only: the options `get_out_of_office` and `set_out_of_office` use (a loopback server's port in
// place of the ManageSieve port). The program never sets them.
void set_product_options(Options options);
} // namespace detail

// Why automatic replies cannot be used on an account: one of the sentences above.
struct Unavailable {
    std::string sentence;
};

// A logged-in client whose server offers "vacation", or why there is none.
using Connection = std::variant<mail_sync::sieve::SieveClient, Unavailable>;

asio::awaitable<std::expected<Connection, AppError>>
connect(StatePtr state, mail_store::accounts::Account account, Options options = {});

// The account's replies as the server has them (always available).
asio::awaitable<std::expected<OutOfOffice, AppError>> status(mail_sync::sieve::SieveClient& client,
                                                             const mail_store::accounts::Account& account);

OutOfOffice unavailable(const mail_store::accounts::Account& account, std::string sentence);

// Stores the script for `settings` (already checked), chooses the active script, and reads back.
asio::awaitable<std::expected<OutOfOffice, AppError>> save(mail_sync::sieve::SieveClient& client,
                                                           const mail_store::accounts::Account& account,
                                                           const mail_core::vacation::Vacation& settings);

asio::awaitable<std::expected<OutOfOffice, AppError>> get_out_of_office(StatePtr state,
                                                                        std::string account_id);
asio::awaitable<std::expected<OutOfOffice, AppError>>
get_out_of_office_with(StatePtr state, std::string account_id, Options options);

asio::awaitable<std::expected<OutOfOffice, AppError>>
set_out_of_office(StatePtr state, std::string account_id, mail_core::vacation::Vacation settings);
asio::awaitable<std::expected<OutOfOffice, AppError>>
set_out_of_office_with(StatePtr state, std::string account_id, mail_core::vacation::Vacation settings,
                       Options options);

} // namespace tovik_mail_desktop_lib::out_of_office
