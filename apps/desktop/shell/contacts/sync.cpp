// The address-book run and its tasks: the lock, the accounts in turn, the event at the end; per
// account the sign-in kind, the login, the client, the book (cached or discovered), the push, the pull.
#include "contacts/sync.hpp"

#include <utility>

#include <fmt/format.h>

#include "contacts/personal.hpp"
#include "contacts/push.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "state/app_state.hpp"
#include "state/lock.hpp"
#include "state/periodic.hpp"
#include "state/runtime.hpp"
#include "state/task.hpp"

namespace tovik_mail_desktop_lib::contacts {

namespace dav = mail_sync::dav;
namespace json = mail_core::json;
using mail_store::accounts::Account;
using mail_store::accounts::AuthKind;
using mail_sync::error::SyncError;

namespace {

state::Mutex<ClientSetup> client_hook;
ClientSetup product_setup() {
    // The temporary guard lasts until the end of the return statement, so the hook is copied while
    // locked and later called without the lock.
    return *state::lock(client_hook);
}

// Discovery that fails like this finds no book: no well-known entry, no principal, no home set, a
// redirect that is not https.
bool no_book(const SyncError& e) {
    // Any other kind of failure is reported by address_book as the account's error, not as a
    // missing book.
    return e.is<SyncError::Protocol>() || e.is<SyncError::Refused>() || e.is<SyncError::Config>();
}

AddressBookStatus status_of(const Account& account, const Outcome& outcome) {
    // The error must be ruled out first, because `*outcome` may only be read on success. An
    // outcome holding NO_PASSWORD becomes unavailable with that text, and one holding nullopt
    // becomes synced.
    if (!outcome) return AddressBookStatus::error(account.id, outcome.error().message());
    if (*outcome) return AddressBookStatus::unavailable(account.id, **outcome);
    return AddressBookStatus::synced(account.id);
}

void send_event(const App& app, const std::vector<AddressBookStatus>& statuses) {
    json::Value books = json::Value::array();
    for (const auto& s : statuses) books.push_back(to_json_value(s));
    json::Value payload = json::Value::object();
    payload["books"] = std::move(books);
    // A failed emit is only printed: the run's statuses still reach the caller of sync_all_with.
    if (auto sent = app.sink().emit(CONTACTS_CHANGED, payload); !sent)
        fmt::print(stderr, "couldn't emit contacts-changed: {}\n", sent.error());
}

asio::awaitable<void> run_once(AppHandle app, StatePtr state) {
    auto running = sync_all(app, state);
    co_await std::move(running);
}

} // namespace

std::string book_key(std::string_view account_id) {
    // An id of "7" gives "carddav:7". address_book reads and writes the setting under this key and
    // pull_changes resets it, so both must build it here.
    return fmt::format("carddav:{}", account_id);
}

void detail::set_client_hook(ClientSetup h) {
    *state::lock(client_hook) = std::move(h);
}

void start(AppHandle app, StatePtr state) {
    // Taken in its own statement because `app` is moved into the closure below, and the order in
    // which call arguments are evaluated is unspecified.
    const auto executor = app->runtime().executor();
    state::start_periodic(executor, "contacts", PAUSE,
                          [app = std::move(app), state = std::move(state)] { return run_once(app, state); });
}

void soon(AppHandle app, StatePtr state) {
    const auto executor = app->runtime().executor();
    state::spawn(executor, run_once(std::move(app), std::move(state)));
}

asio::awaitable<std::vector<AddressBookStatus>> sync_all(AppHandle app, StatePtr state) {
    // The hook is read once per run, so every account of the run gets the same setup.
    auto running = sync_all_with(std::move(app), std::move(state), product_setup());
    co_return co_await std::move(running);
}

asio::awaitable<std::vector<AddressBookStatus>> sync_all_with(AppHandle app, StatePtr state,
                                                              ClientSetup setup) {
    auto locking = state->contacts_lock.lock();
    // Held in the coroutine frame until the run returns, so the event is also sent under the lock
    // and the events of two runs cannot overlap.
    const auto held = co_await std::move(locking);
    // Read after the wait for the lock, so a queued run works on the accounts as they are when it
    // begins.
    auto accounts = state->store->list_accounts();
    if (!accounts) {
        fmt::print(stderr, "contacts: couldn't list accounts: {}\n", accounts.error().message());
        co_return std::vector<AddressBookStatus>{};
    }
    std::vector<AddressBookStatus> statuses;
    statuses.reserve(accounts->size());
    for (const auto& account : *accounts) {
        auto syncing = sync_account_with(state, account, setup);
        // A failed account only adds an error status and the loop goes on, which keeps one status
        // per account in the order of the list.
        const auto outcome = co_await std::move(syncing);
        if (!outcome) fmt::print(stderr, "contacts: {}: {}\n", account.email, outcome.error().message());
        statuses.push_back(status_of(account, outcome));
    }
    send_event(*app, statuses);
    co_return statuses;
}

asio::awaitable<Outcome> sync_account(StatePtr state, Account account) {
    auto syncing = sync_account_with(std::move(state), std::move(account), product_setup());
    co_return co_await std::move(syncing);
}

asio::awaitable<Outcome> sync_account_with(StatePtr state, Account account, ClientSetup setup) {
    // Accounts with another sign-in kind stop here, before credentials are fetched or a request is
    // made. The message makes them unavailable rather than failed.
    if (account.auth != AuthKind::password) co_return std::string(KEPT_ON_DEVICE);

    auto getting = credentials::for_account(state, account);
    auto login = co_await std::move(getting);
    if (!login) co_return std::unexpected(login.error());
    // The account row and the login obtained for it are separate sources, so the kind is checked
    // again before the secret is used as a password.
    if (login->kind != mail_sync::config::Credentials::Kind::Password) co_return std::string(NO_PASSWORD);

    auto client = dav::DavClient::create(dav::DavLogin{login->username, login->secret});
    if (!client) co_return std::unexpected(AppError::from(client.error()));
    // Calling an empty std::function throws, hence the test. It has to run before address_book,
    // which may send the client's first request.
    if (setup) setup(*client);

    auto finding = address_book(state, account, *client);
    auto book = co_await std::move(finding);
    if (!book) co_return std::unexpected(book.error());
    if (!*book) co_return std::string(NO_ADDRESS_BOOK);

    // The push goes first so that the listing read by the pull already reflects the uploads and
    // deletions. The result has two layers: an outer error skips the pull, while an inner value is
    // a refusal of a single card.
    auto pushing = push_changes(state, account, *client, **book);
    auto refused = co_await std::move(pushing);
    if (!refused) co_return std::unexpected(refused.error());
    auto pulling = pull_changes(state, account, *client, **book);
    auto pulled = co_await std::move(pulling);
    if (!pulled) co_return std::unexpected(pulled.error());
    // The refusal is reported only now, so one refused card does not keep the server's changes
    // from being stored.
    if (*refused) co_return std::unexpected(**refused);
    co_return std::optional<std::string>{};
}

asio::awaitable<std::expected<std::optional<dav::Url>, AppError>>
address_book(StatePtr state, Account account, const dav::DavClient& client) {
    using Found = std::expected<std::optional<dav::Url>, AppError>;
    const auto key = book_key(account.id);
    auto cached = state->store->get_setting(key);
    if (!cached) co_return std::unexpected(AppError::from(cached.error()));
    if (*cached) {
        // A stored text that does not parse as a URL is passed over and discovery runs again.
        if (auto url = dav::Url::parse(**cached)) co_return Found(std::move(*url));
    }

    auto start = dav::Url::parse(fmt::format("https://{}/", account.imap.host));
    if (!start) co_return std::unexpected(AppError::internal(std::move(start.error())));
    auto discovering = client.home_collections(*start, dav::CARDDAV_SERVICE);
    auto listing = co_await std::move(discovering);
    if (!listing) {
        // Nothing is cached in this case, so the next run tries discovery again.
        if (no_book(listing.error())) co_return Found(std::nullopt);
        co_return std::unexpected(AppError::from(listing.error()));
    }
    const auto books = dav::address_books(std::move(*listing));
    // These are views, not copies: `books` has to stay alive and unchanged while they are in use.
    std::vector<std::string_view> paths;
    paths.reserve(books.size());
    for (const auto& b : books) paths.emplace_back(b.url.path());
    const auto chosen = personal(paths);
    if (!chosen) co_return Found(std::nullopt);
    // One path was added per book in the same order, so the chosen index fits both lists: index 1
    // in `paths` is `books[1]`.
    const auto& url = books[*chosen].url;
    if (auto r = state->store->set_setting(key, url.text()); !r)
        co_return std::unexpected(AppError::from(r.error()));
    co_return Found(url);
}

asio::awaitable<std::expected<std::vector<AddressBookStatus>, AppError>> sync_contacts(AppHandle app,
                                                                                       StatePtr state) {
    // sync_all has no error of its own, so this result always holds a value. Failed accounts show
    // up as error statuses inside it.
    auto running = sync_all(std::move(app), std::move(state));
    co_return co_await std::move(running);
}

} // namespace tovik_mail_desktop_lib::contacts
