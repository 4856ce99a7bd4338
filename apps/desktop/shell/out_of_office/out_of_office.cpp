// Automatic replies over ManageSieve: the opening checks that decide whether an account can have them,
// the reading of our script's state, and the save that keeps any other active script running through
// an include. The script text itself is written and read by mail_core::vacation.
#include "out_of_office/out_of_office.hpp"

#include <algorithm>
#include <vector>

#include "credentials/credentials.hpp"
#include "state/app_state.hpp"
#include "state/lock.hpp"

namespace tovik_mail_desktop_lib::out_of_office {

namespace vacation = mail_core::vacation;
using mail_store::accounts::Account;
using mail_sync::error::SyncError;
using mail_sync::sieve::ScriptInfo;
using mail_sync::sieve::SieveClient;
using Answer = std::expected<OutOfOffice, AppError>;

namespace {

// The connection options used by the two commands that take none from their caller; default-built
// until set_product_options replaces them.
state::Mutex<Options> test_options;
Options product_options() {
    // Copies while the lock is held, so the caller's options do not change under it later.
    return *state::lock(test_options);
}

// The pointer leads into the given vector and is valid only as long as that vector lives
// unchanged; null means our script is not on the server.
const ScriptInfo* own_script(const std::vector<ScriptInfo>& scripts) {
    const auto it = std::ranges::find(scripts, vacation::SCRIPT_NAME, &ScriptInfo::name);
    return it == scripts.end() ? nullptr : &*it;
}

bool offers(const SieveClient& client, std::string_view extension) {
    return std::ranges::find(client.capabilities(), extension) != client.capabilities().end();
}

// Opening failures that mean the server has no usable ManageSieve, rather than a fault to report.
bool means_no_service(const SyncError& e) {
    // Only these three kinds become an "unavailable" answer in connect; other errors are passed on
    // as errors.
    return e.is<SyncError::Connect>() || e.is<SyncError::Protocol>() || e.is<SyncError::Config>();
}

// The script that was active before ours and must keep running.
asio::awaitable<std::expected<std::optional<std::string>, AppError>>
previous_script(SieveClient& client, const std::vector<ScriptInfo>& scripts) {
    const ScriptInfo* own = own_script(scripts);
    // A ManageSieve server has at most one active script. While ours is active the list cannot
    // show which one it took over from, so the name is read back from our script's own text.
    if (own != nullptr && own->active) {
        auto text = co_await client.get(std::string(vacation::SCRIPT_NAME));
        if (!text) co_return std::unexpected(AppError::from(text.error()));
        auto stored = vacation::read(*text);
        // Text that vacation::read cannot make out counts as having no previous script.
        co_return stored ? stored->previous : std::nullopt;
    }
    // With ours inactive or absent, the active script in the list is the one to keep, whatever
    // name an older text of ours may hold. The name test prevents a script that includes itself.
    const auto active = std::ranges::find(scripts, true, &ScriptInfo::active);
    if (active == scripts.end() || active->name == vacation::SCRIPT_NAME) co_return std::nullopt;
    co_return active->name;
}

std::expected<Account, AppError> account_of(const StatePtr& state, std::string_view id) {
    auto account = state->store->get_account(id);
    if (!account) return std::unexpected(AppError::from(account.error()));
    return std::move(*account);
}

} // namespace

mail_core::json::Value to_json_value(const OutOfOffice& o) {
    mail_core::json::Value v = mail_core::json::Value::object();
    v["accountId"] = o.account_id;
    v["available"] = o.available;
    v["message"] = mail_core::json::value(o.message);
    v["active"] = o.active;
    v["settings"] = mail_core::json::value(o.settings);
    return v;
}

// An answer, not an error: the sentence tells the user why, and the settings are plain defaults.
OutOfOffice unavailable(const Account& account, std::string sentence) {
    return {account.id, false, std::move(sentence), false, vacation::Vacation{}};
}

// Tests go from cheap to costly: the account's kind, then its credentials, then the network. On
// success the caller owns the open client and must log it out.
asio::awaitable<std::expected<Connection, AppError>> connect(StatePtr state, Account account,
                                                             Options options) {
    if (account.auth != mail_store::accounts::AuthKind::password)
        co_return Unavailable{std::string(PROVIDER_ACCOUNT)};
    auto login = co_await credentials::for_account(state, account);
    if (!login) co_return std::unexpected(std::move(login.error()));
    if (login->kind != mail_sync::config::Credentials::Kind::Password)
        co_return Unavailable{std::string(NO_PASSWORD)};

    // ManageSieve is looked for on the account's IMAP host. The username and secret are moved away
    // here, so login is spent after this call.
    auto client = co_await SieveClient::connect(account.imap.host, std::move(login->username),
                                                std::move(login->secret), options);
    if (!client) {
        if (means_no_service(client.error())) co_return Unavailable{std::string(NO_MANAGESIEVE)};
        co_return std::unexpected(AppError::from(client.error()));
    }
    if (!offers(*client, "vacation")) {
        // The session is already open at this point, so it is closed properly before giving up.
        co_await SieveClient::logout(std::move(*client));
        co_return Unavailable{std::string(NO_VACATION)};
    }
    co_return Connection{std::move(*client)};
}

// Reads the server's present state without changing it. With no script of ours the answer is
// available, inactive and filled with default settings.
asio::awaitable<Answer> status(SieveClient& client, const Account& account) {
    auto scripts = co_await client.list();
    if (!scripts) co_return std::unexpected(AppError::from(scripts.error()));
    OutOfOffice answer{account.id, true, std::nullopt, false, vacation::Vacation{}};
    const ScriptInfo* own = own_script(*scripts);
    if (own == nullptr) co_return answer;
    const bool marked_active = own->active;
    auto text = co_await client.get(std::string(vacation::SCRIPT_NAME));
    if (!text) co_return std::unexpected(AppError::from(text.error()));
    // If the text cannot be read back, the defaults stay in the answer.
    if (auto stored = vacation::read(*text)) answer.settings = std::move(stored->settings);
    // Both must hold: a script that the server runs but whose settings say disabled is reported as
    // inactive.
    answer.active = marked_active && answer.settings.enabled;
    co_return answer;
}

// Works in a fixed order: list, find the script to keep, upload, activate, read back. Uploading
// comes before activating because the server can only activate a script it holds. If activation
// fails, the new text is already stored.
asio::awaitable<Answer> save(SieveClient& client, const Account& account,
                             const vacation::Vacation& settings) {
    auto scripts = co_await client.list();
    if (!scripts) co_return std::unexpected(AppError::from(scripts.error()));
    const ScriptInfo* own = own_script(*scripts);
    const bool was_active = own != nullptr && own->active;
    auto previous = co_await previous_script(client, *scripts);
    if (!previous) co_return std::unexpected(std::move(previous.error()));
    // Keeping another script running needs the server's "include" extension. Refusing here, before
    // the upload, leaves the server as it was.
    if (*previous && !offers(client, "include"))
        co_return std::unexpected(AppError::invalid(std::string(NO_INCLUDE)));

    const std::vector<std::string> addresses{account.email};
    auto text = vacation::script(settings, addresses, *previous);
    if (auto put = co_await client.put(std::string(vacation::SCRIPT_NAME), std::move(text)); !put)
        co_return std::unexpected(AppError::from(put.error()));

    // Stays empty when replies are off and ours was not running, so another active script is left
    // alone. Example: with "work" active, switching on activates ours, which includes "work";
    // switching off makes "work" active again. With no previous script the name is empty, which in
    // ManageSieve deactivates the running one.
    std::optional<std::string> activate;
    if (settings.enabled)
        activate = std::string(vacation::SCRIPT_NAME);
    else if (was_active)
        activate = previous->value_or(std::string());
    if (activate) {
        if (auto set = co_await client.set_active(std::move(*activate)); !set)
            co_return std::unexpected(AppError::from(set.error()));
    }
    // The answer comes from a fresh list and download, so it shows what the server now holds and
    // not what was asked for.
    co_return co_await status(client, account);
}

void detail::set_product_options(Options options) {
    *state::lock(test_options) = options;
}

// Not a coroutine itself: the options are read when this is called, not when the result is
// awaited, and all arguments move into the inner coroutine.
asio::awaitable<Answer> get_out_of_office(StatePtr state, std::string account_id) {
    return get_out_of_office_with(std::move(state), std::move(account_id), product_options());
}

asio::awaitable<Answer> get_out_of_office_with(StatePtr state, std::string account_id, Options options) {
    auto account = account_of(state, account_id);
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto connection = co_await connect(state, *account, options);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    // Here a missing service is a normal answer for the settings page to show;
    // set_out_of_office_with returns the same sentence as an error.
    if (auto* no = std::get_if<Unavailable>(&*connection))
        co_return unavailable(*account, std::move(no->sentence));
    // A reference into connection, which must outlive every use of the client. The answer is kept
    // until after the logout, so the session is closed on failure too.
    auto& client = std::get<SieveClient>(*connection);
    auto answer = co_await status(client, *account);
    co_await SieveClient::logout(std::move(client));
    co_return answer;
}

asio::awaitable<Answer> set_out_of_office(StatePtr state, std::string account_id,
                                          vacation::Vacation settings) {
    return set_out_of_office_with(std::move(state), std::move(account_id), std::move(settings),
                                  product_options());
}

asio::awaitable<Answer> set_out_of_office_with(StatePtr state, std::string account_id,
                                               vacation::Vacation settings, Options options) {
    // Validated before the account is looked up or a connection made, so bad settings cost no
    // network traffic. Only the checked copy is used below.
    auto clean = vacation::checked(std::move(settings));
    if (!clean) co_return std::unexpected(AppError::invalid(clean.error().message()));
    auto account = account_of(state, account_id);
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto connection = co_await connect(state, *account, options);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    if (auto* no = std::get_if<Unavailable>(&*connection))
        co_return std::unexpected(AppError::invalid(std::move(no->sentence)));
    auto& client = std::get<SieveClient>(*connection);
    auto answer = co_await save(client, *account, *clean);
    co_await SieveClient::logout(std::move(client));
    co_return answer;
}

} // namespace tovik_mail_desktop_lib::out_of_office
