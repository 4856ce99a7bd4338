// The account commands against the real servers of tests/peers: Dovecot (IMAP and submission) for the
// logins, gnome-keyring for the secrets (cross-checked with secret-tool), and a database file that is
// searched afterwards for every secret the tests used.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "accounts/add.hpp"
#include "accounts/manage.hpp"
#include "accounts/save.hpp"
#include "accounts/sign_in.hpp"
#include "accounts/suggest.hpp"
#include "credentials/credentials.hpp"
#include "mail_auth/testing.hpp"
#include "mail_sync/secrets.hpp"
#include "signatures/signatures.hpp"
#include "support.hpp"
#include "sync/supervisor.hpp"
// The mail clients' test support (peers file, trust of the test CA); found by the include path.
#include <support.hpp>

namespace accounts_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
namespace fs = std::filesystem;

// Starts the task on a strand of its own and blocks the calling thread until it ends. The get()
// hands back the result or rethrows an exception that left the task. Call it from the test thread:
// on a thread of the runtime it would hold up a worker that the task may need.
template <class T>
T run_on(state::Runtime& rt, asio::awaitable<T> task) {
    auto f = asio::co_spawn(asio::make_strand(rt.executor()), std::move(task), asio::use_future);
    return f.get();
}

using mail_sync_testing::keyring_value;
using mail_sync_testing::shell;

// Reads in binary, so the bytes arrive unchanged. A file that can't be opened gives an empty
// string and no error, so a caller has to check that it really read something.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A keyring that refuses every write (and otherwise passes through).
class RefusingWrites final : public mail_sync::secrets::SecretStore {
public:
    explicit RefusingWrites(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
    // Fails before the inner store is reached, so the real keyring gets no entry. The text given
    // here must come back at the end of the message that the caller shows.
    std::expected<void, mail_sync::error::SyncError> set(std::string_view, std::string_view) override {
        return std::unexpected(mail_sync::error::SyncError::Keyring{"the collection is locked"});
    }
    std::expected<std::optional<std::string>, mail_sync::error::SyncError> get(std::string_view k) override {
        return inner_->get(k);
    }
    std::expected<void, mail_sync::error::SyncError> remove(std::string_view k) override {
        return inner_->remove(k);
    }

private:
    std::shared_ptr<SecretStore> inner_;
};

// Ends as soon as it runs. It fills the task slot of an engine handle where a test wants no
// synchronisation that could use up the wake signal.
asio::awaitable<void> idle_task() {
    co_return;
}

// Every secret a test hands to the code under test; none may show up in the database, on standard
// error or in an error text.
std::set<std::string>& secrets_used() {
    // One set for the whole process, made on first use, so that the last test sees what earlier
    // tests added. It has no lock: add to it from the test thread only. Adding the same password
    // in every SetUp leaves one entry.
    static std::set<std::string> s;
    return s;
}

// Each test gets its own runtime, event sink, database and state, while the directory, the keyring
// service and the collected errors and secrets are common to all. There is no TearDown: a test
// removes the accounts it added, and the directory stays until the last test deletes it.
class AccountsPeers : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use p without
        // checking it.
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", p->get("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
        trust.emplace(p->get("CA_FILE"));
        // The process id gives all tests of one run the same directory and keeps runs at the same
        // time apart. The search at the end therefore covers only tests that ran in the same
        // process.
        dir = fs::temp_directory_path() / ("tovik-accounts-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // One database per test, all kept until the last test has searched them.
        db = dir / (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
        // A file left by an earlier run with the same process id, or by a repeat of this test,
        // would bring its accounts along and upset the counts. A missing file is no error here.
        fs::remove(db);
        auto store = mail_store::Store::open(db);
        ASSERT_TRUE(store) << store.error();
        keyring = std::make_shared<mail_sync::secrets::KeyringStore>();
        state = state::AppState::create(std::move(*store), keyring, dir, runtime.executor());
        app = std::make_shared<App>(runtime, sink, std::make_shared<tovik_test::MemoryStartAtLogin>());
        app->manage(state);
        // The wrong password counts as a secret as well, since a refused login could just as
        // easily put it into an error text.
        secrets_used().insert({"alice-pass", "bob-pass", "wrong-pass-123"});
    }

    // The IMAP host is in mixed case on purpose: the first test expects it to be stored as
    // "localhost". The ports come from the peers file because they belong to the servers of this
    // run.
    accounts::AddAccountInput input(std::string email, std::string password) const {
        return {std::move(email), "", std::move(password),
                ServerConfig{"LocalHost", p->port("IMAPS_PORT"), Security::Tls},
                ServerConfig{"localhost", p->port("SUBMISSION_PORT"), Security::StartTls}};
    }

    // Waits for the whole addition and keeps the text of a failure for the search in the last
    // test. A test that calls add_account or another command directly has to add its error text to
    // the list itself.
    std::expected<mail_store::accounts::Account, AppError> add(accounts::AddAccountInput in) {
        auto r = run_on(runtime, accounts::add_account(app, state, std::move(in)));
        if (!r) errors.push_back(r.error().message());
        return r;
    }

    // Counts from the start of the test, as the sink is new for each one. Adding the comparison
    // adds 1 for a match and 0 otherwise.
    std::size_t events_named(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : sink->events()) n += e.name == name;
        return n;
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    // Declared ahead of the app and the state, which are built on it: members are destroyed in
    // reverse order, so the fixture lets go of both before the runtime ends.
    state::Runtime runtime{2, 2};
    std::shared_ptr<tovik_test::RecordingSink> sink = std::make_shared<tovik_test::RecordingSink>();
    std::shared_ptr<App> app;
    std::shared_ptr<mail_sync::secrets::KeyringStore> keyring;
    std::shared_ptr<state::AppState> state;
    fs::path dir;
    fs::path db;
    // Static because gtest builds a new fixture object for each test. The derived fixtures share
    // this one list, which is how the last test sees the errors of all of them.
    static inline std::vector<std::string> errors;
};

// Follows one account from its addition to a second, failing removal. The event counts run through
// the whole test: one ACCOUNTS_CHANGED for the addition and one for the removal, while the refused
// duplicate and the repeated removal add none.
TEST_F(AccountsPeers, AddWithPasswordStoresTheRowAndTheSecret) {
    // The outer spaces must go, but the capital E must stay: the address is stored as typed, and
    // only the comparison with other accounts ignores case.
    auto added = add(input("  alice@Example.test ", "alice-pass"));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->email, "alice@Example.test");
    EXPECT_EQ(added->display_name, "alice");
    EXPECT_EQ(added->color, "#2450C8");
    EXPECT_EQ(added->imap.host, "localhost");
    EXPECT_EQ(added->size_limit_bytes, std::nullopt);
    EXPECT_EQ(keyring_value(added->id), "alice-pass");
    EXPECT_EQ(mail_sync_testing::keyring_label(added->id), "Tovik Mail: alice@Example.test (password)");
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), 1u);
    // The account's synchronisation task is running.
    EXPECT_TRUE(state::lock(state->engines)->contains(added->id));

    // Reads the login back the way a later connection would get it, which shows that the row and
    // the keyring entry belong together.
    auto login = run_on(runtime, credentials::for_account(state, *added));
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(*login, mail_sync::config::Credentials::password("alice@Example.test", "alice-pass"));

    // The same address in other letter case is refused before any server is asked.
    auto again = add(input("ALICE@example.TEST", "alice-pass"));
    ASSERT_FALSE(again);
    // The message repeats the address as it was typed this time, not as it is stored.
    EXPECT_EQ(again.error(), AppError::invalid("ALICE@example.TEST is already added."));

    auto listed = accounts::list_accounts(state);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);

    ASSERT_TRUE(accounts::remove_account(app, state, added->id));
    // An empty string from keyring_value stands for "no entry".
    EXPECT_EQ(keyring_value(added->id), "");
    EXPECT_TRUE(accounts::list_accounts(state)->empty());
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), 2u);
    EXPECT_EQ(events_named(events::OUTBOX_CHANGED), 1u);
    // Its signatures are forgotten too, the older single one included.
    EXPECT_EQ(state->store->get_setting(signatures::set_key(added->id)).value(), "{}");
    EXPECT_EQ(state->store->get_setting(signatures::older_key(added->id)).value(), "null");

    // The copy in `added` still holds the id after the row is gone. Removing it again must report
    // not_found and send no event, so the count stays at 2.
    auto gone = accounts::remove_account(app, state, added->id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), error::Kind::not_found);
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), 2u);
}

TEST_F(AccountsPeers, AWrongPasswordStoresNothing) {
    // The submission port is unreachable: had SMTP been tried, the error would be another.
    auto in = input("alice@example.test", "wrong-pass-123");
    in.smtp.port = 1;
    auto r = add(std::move(in));
    ASSERT_FALSE(r);
    // The kind is what tells the two servers apart: auth can only come from the IMAP login, since
    // nothing could have answered on the SMTP port set above.
    EXPECT_EQ(r.error().kind(), error::Kind::auth) << r.error();
    EXPECT_TRUE(accounts::list_accounts(state)->empty());
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), 0u);
    // No synchronisation task may be left behind for an account that was never stored.
    EXPECT_TRUE(state::lock(state->engines)->empty());
}

// The logins succeed here and only the keyring write fails, so this covers the step where a row
// without its password could be left over.
TEST_F(AccountsPeers, AKeyringThatRefusesTheWriteLeavesNoRow) {
    // A second state beside the fixture's, with a database in memory. The app is shared, so the
    // events still arrive in the fixture's sink and can be counted below.
    auto refusing =
        state::AppState::create(std::move(*mail_store::Store::open_in_memory()),
                                std::make_shared<RefusingWrites>(keyring), dir, runtime.executor());
    auto r = run_on(runtime, accounts::add_account(app, refusing, input("alice@example.test", "alice-pass")));
    ASSERT_FALSE(r);
    // This call did not go through add(), so its error text is added to the list by hand.
    errors.push_back(r.error().message());
    EXPECT_EQ(r.error().kind(), error::Kind::keyring);
    EXPECT_EQ(r.error().message(), "couldn't use the system keyring: the collection is locked");
    EXPECT_TRUE(refusing->store->list_accounts()->empty());
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), 0u);
}

// Both additions can pass an early check for duplicates before either has stored anything, so the
// address has to be checked again when the row is written. The different letter case shows that
// this later check ignores case too.
TEST_F(AccountsPeers, TwoAdditionsOfOneAddressAtOnceStoreOne) {
    auto first = asio::co_spawn(asio::make_strand(runtime.executor()),
                                accounts::add_account(app, state, input("bob@example.test", "bob-pass")),
                                asio::use_future);
    // Each addition has its own strand, and neither result is awaited until both are started. On
    // one shared strand, or with run_on, they could not run at the same time.
    auto second = asio::co_spawn(asio::make_strand(runtime.executor()),
                                 accounts::add_account(app, state, input("Bob@example.test", "bob-pass")),
                                 asio::use_future);
    auto a = first.get();
    auto b = second.get();
    // Exactly one must succeed; which one is left open, since it depends on timing.
    EXPECT_NE(a.has_value(), b.has_value());
    // Picks the loser: when a holds an account, b is the refused one, otherwise a. Had both
    // succeeded, the assertion below would stop the test before error() is read.
    const auto& refused = a ? b : a;
    ASSERT_FALSE(refused);
    errors.push_back(refused.error().message());
    EXPECT_EQ(refused.error().kind(), error::Kind::invalid);
    EXPECT_EQ(accounts::list_accounts(state)->size(), 1u);
}

// Goes through four updates of one account: a refused password, a right one, an empty patch and a
// blank name. The wake signals and the events are checked against the counts before each step.
TEST_F(AccountsPeers, UpdateProvesAndStoresANewPassword) {
    auto added = add(input("bob@example.test", "bob-pass"));
    ASSERT_TRUE(added) << added.error();
    const auto id = added->id;
    // An entry from before the label named the address: a password change writes the new label.
    ASSERT_TRUE(keyring->set(credentials::password_key(id), "bob-pass"));
    // Writing through the plain set() gives a label with only the id in it. That differs from the
    // label expected after the password change, so the later check can't pass on the old entry.
    EXPECT_EQ(mail_sync_testing::keyring_label(id), "Tovik Mail: " + id);
    // The account's own task gives way to one that only holds the wake signal.
    auto wake = std::make_shared<state::WakeSignal>(runtime.executor());
    {
        // The lock is held for the whole swap and given up at the closing brace, before any update
        // runs.
        auto map = state::lock(state->engines);
        if (auto it = map->find(id); it != map->end()) it->second.task.abort();
        map->insert_or_assign(id, state::EngineHandle{wake, state::spawn(runtime.executor(), idle_task())});
    }

    // Refused by IMAP: nothing changes, no event.
    const auto events_before = events_named(events::ACCOUNTS_CHANGED);
    auto refused = run_on(runtime, accounts::update_account(
                                       app, state, id, accounts::AccountPatch{"New name", "wrong-pass-123"}));
    ASSERT_FALSE(refused);
    errors.push_back(refused.error().message());
    EXPECT_EQ(refused.error().kind(), error::Kind::auth);
    EXPECT_EQ(keyring_value(id), "bob-pass");
    // The patch held a new name as well. The name must stay "bob", so a refused password holds
    // back the whole patch and not just its own part.
    EXPECT_EQ(state->store->get_account(id)->display_name, "bob");
    EXPECT_FALSE(wake->pending());
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), events_before);

    // The right password (the same one: Dovecot knows only it) is proved, stored, and wakes once.
    auto changed =
        run_on(runtime, accounts::update_account(app, state, id,
                                                 accounts::AccountPatch{std::string(150, 'x'), "bob-pass"}));
    ASSERT_TRUE(changed) << changed.error();
    // Names are cut at 100 characters: 150 go in and 100 come out, without an error.
    EXPECT_EQ(changed->display_name, std::string(100, 'x'));
    EXPECT_EQ(mail_sync_testing::keyring_label(id), "Tovik Mail: bob@example.test (password)");
    // The signal stays pending because idle_task never waits on it; the account's real task could
    // have taken it before this line.
    EXPECT_TRUE(wake->pending());
    EXPECT_TRUE(state->outbox_wake->pending());
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), events_before + 1);

    // An empty patch changes nothing and still sends the event; a blank name is the local part.
    auto same = run_on(runtime, accounts::update_account(app, state, id, accounts::AccountPatch{}));
    ASSERT_TRUE(same);
    EXPECT_EQ(events_named(events::ACCOUNTS_CHANGED), events_before + 2);
    auto blank = run_on(runtime, accounts::update_account(app, state, id, accounts::AccountPatch{" \t", ""}));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->display_name, "bob");

    ASSERT_TRUE(accounts::remove_account(app, state, id));
    EXPECT_TRUE(state::lock(state->engines)->empty());
}

// An account that signs in through a provider has no password to change. The row goes straight
// into the store, so no browser or server takes part.
TEST_F(AccountsPeers, PasswordForASignInAccountIsRefused) {
    mail_store::accounts::NewAccount google{"ann@gmail.com",
                                            "Ann",
                                            mail_store::accounts::AuthKind::google,
                                            "#2450C8",
                                            {"imap.gmail.com", 993, mail_store::accounts::Security::tls},
                                            {"smtp.gmail.com", 465, mail_store::accounts::Security::tls},
                                            26214400,
                                            0};
    auto stored = state->store->insert_account(google);
    ASSERT_TRUE(stored);
    auto r = run_on(runtime, accounts::update_account(app, state, stored->id,
                                                      accounts::AccountPatch{"Other", "secret-1"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid(std::string(accounts::PROVIDER_SIGN_IN)));
    // The new name came in the same patch and is refused with the password.
    EXPECT_EQ(state->store->get_account(stored->id)->display_name, "Ann");

    // No refresh token stored: sign in again, no request made.
    auto login = run_on(runtime, credentials::for_account(state, *stored));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(), AppError(error::Kind::auth, std::string(credentials::SIGN_IN_AGAIN)));
    ASSERT_TRUE(accounts::remove_account(app, state, stored->id));
}

// Covers the sources in turn: the built-in table, the test DNS server, and a guess from the domain
// when neither knows it.
TEST_F(AccountsPeers, SuggestionsFromTheTableAndFromDns) {
    mail_sync::discover::Options dns{p->get("DNS_SERVER")};
    auto table = run_on(runtime, accounts::suggest_servers_with("ann@gmail.com", dns));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->imap.host, "imap.gmail.com");
    EXPECT_EQ(table->auth, mail_sync::config::AuthKind::Google);

    auto found = run_on(runtime, accounts::suggest_servers_with(" ann@EXAMPLE.test ", dns));
    ASSERT_TRUE(found);
    // The port shows that the answer came from DNS: it is the peers' own IMAPS port, while a guess
    // would give 993. The address was given with spaces and a domain in capitals, and the host is
    // in lower case.
    EXPECT_EQ(found->imap, (ServerConfig{"mail.example.test", p->port("IMAPS_PORT"), Security::Tls}));

    auto guess = run_on(runtime, accounts::suggest_servers_with("ann@nothing-here.test", dns));
    ASSERT_TRUE(guess);
    // For a domain without records the guess is "mail." before the domain, with port 993 for IMAP
    // and 465 for SMTP, both with TLS from the start.
    EXPECT_EQ(guess->imap, (ServerConfig{"mail.nothing-here.test", 993, Security::Tls}));
    EXPECT_EQ(guess->smtp, (ServerConfig{"mail.nothing-here.test", 465, Security::Tls}));

    // Without an @ there is no domain to look up, so the answer is empty rather than a guess.
    EXPECT_EQ(run_on(runtime, accounts::suggest_servers_with("no-domain", dns)), std::nullopt);
}

TEST_F(AccountsPeers, AnSmtpServerThatStallsItsEhloEndsVerifyWithATimeOut) {
    const auto cues = p->get("SMTP_SINK_CUES");
    // Far longer than the limit, so that a busy machine still tells them apart; the sink ends the stall
    // when the client leaves.
    { std::ofstream(cues + ".tmp") << R"({"stall": {"ehlo": 60}})"; }
    // The braces above close the file, and so flush it, before the rename. The rename then puts
    // the finished text in place in one step, so the server can't read half a cue.
    fs::rename(cues + ".tmp", cues);
    accounts::VerifyLimits limits;
    // Only the SMTP limit is shortened: half a second against a stall of 60. The IMAP login before
    // it keeps its normal limit.
    limits.smtp = std::chrono::milliseconds(500);
    auto r =
        run_on(runtime,
               accounts::verify({"localhost", p->port("IMAPS_PORT"), Security::Tls},
                                {"localhost", p->port("SMTP_SINK_PORT"), Security::StartTls},
                                mail_sync::config::Credentials::password("alice@example.test", "alice-pass"),
                                limits));
    { std::ofstream(cues + ".tmp") << "{}"; }
    // The cue is cleared before the first assertion, because a failed ASSERT leaves the test at
    // once and later tests would meet the stall.
    fs::rename(cues + ".tmp", cues);
    ASSERT_FALSE(r);
    errors.push_back(r.error().message());
    EXPECT_EQ(r.error(), AppError(error::Kind::connect, "localhost took too long to answer."));
}

// Plays the browser: fetches the authorization URL on a thread of its own and follows the redirect to
// the loopback listener.
class Browser {
public:
    explicit Browser(std::string ca_file) : ca_file_(std::move(ca_file)) {}
    // The thread uses this object, so it must end first. curl gives up after 10 seconds, which
    // bounds the wait. If no browser was opened there is nothing to join.
    ~Browser() {
        if (thread_.joinable()) thread_.join();
    }
    mail_auth::OpenBrowser opener() {
        // Returns at once, as a real browser launch does, so the sign-in can go on to wait for the
        // redirect while curl runs.
        return [this](const std::string& url) {
            ++opened;
            // One object can open only one page: assigning to a std::thread that has not been
            // joined ends the program. A test that signs in twice needs a second Browser.
            thread_ = std::thread([this, url] {
                shell("curl -s -o /dev/null -L --max-time 10 --cacert '" + ca_file_ + "' '" + url + "'");
            });
            return true;
        };
    }
    // Needs no lock: it is raised inside the sign-in, and the tests read it after run_on has
    // returned.
    int opened = 0;

private:
    std::string ca_file_;
    std::thread thread_;
};

// Swaps the providers' addresses for the local authorization server and keeps everything else of
// the base fixture, so the sign-in runs for real up to the mail servers' login.
class SignInPeers : public AccountsPeers {
protected:
    mail_auth::ProviderConfig server() const {
        const auto base = p->get("OAUTH_URL");
        return {p->get("OAUTH_CLIENT_ID"),
                base + "/authorize",
                base + "/token",
                "openid email https://mail.example.test/",
                "127.0.0.1",
                std::nullopt};
    }
    mail_auth::testing::Hooks hooks() const {
        mail_auth::testing::Hooks h;
        h.ca_file = p->get("CA_FILE");
        h.wait = std::chrono::seconds(10);
        h.token_request = std::chrono::seconds(10);
        return h;
    }
    // The hooks keep a reference to the browser and to this fixture, so both must outlive the
    // sign-in. add_oauth sees to that by blocking until it ends.
    accounts::SignInHooks sign_in_hooks(Browser& b) {
        accounts::SignInHooks h;
        h.sign_in = [this, &b](mail_auth::Provider provider, std::string hint) {
            return mail_auth::testing::authorize_with(server(), provider, std::move(hint), b.opener(),
                                                      hooks());
        };
        // Whatever the provider, the token is tried on the local mail servers and not on the
        // provider's own.
        h.servers = [this](mail_auth::Provider) {
            return std::pair{ServerConfig{"localhost", p->port("IMAPS_PORT"), Security::Tls},
                             ServerConfig{"localhost", p->port("SUBMISSION_PORT"), Security::StartTls}};
        };
        return h;
    }
    // Gives the refresh the local server's settings and the test hooks, the same ones the sign-in
    // uses, so refresh tokens from one are known to the other.
    credentials::Refresher refresher() {
        return credentials::Refresher{
            [this](mail_auth::Provider) {
                return std::expected<mail_auth::ProviderConfig, mail_auth::AuthError>(server());
            },
            [this](mail_auth::ProviderConfig c, mail_auth::FormFields f) {
                return mail_auth::testing::exchange(std::move(c), std::move(f), hooks());
            },
        };
    }
    std::expected<mail_store::accounts::Account, AppError> add_oauth(accounts::AddOAuthInput in, Browser& b) {
        auto r =
            run_on(runtime, accounts::add_oauth_account_with(app, state, std::move(in), sign_in_hooks(b)));
        if (!r) errors.push_back(r.error().message());
        return r;
    }
};

TEST_F(SignInPeers, ChecksBeforeTheBrowserOpens) {
    auto added = add(input("alice@example.test", "alice-pass"));
    ASSERT_TRUE(added) << added.error();
    Browser b(p->get("CA_FILE"));
    auto dup = add_oauth({" Alice@example.test ", "", "google"}, b);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), AppError::invalid("Alice@example.test is already added."));
    // Provider names are matched with their letter case: "google" is known, "Google" is not.
    auto unknown = add_oauth({"bob@example.test", "", "Google"}, b);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), AppError::invalid("Unknown sign-in provider."));
    auto bad = add_oauth({"not an address", "", "google"}, b);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), AppError::invalid("Enter a valid email address."));
    // One count for all three attempts: each must be refused from the input alone, before the user
    // is sent to a browser.
    EXPECT_EQ(b.opened, 0);
    ASSERT_TRUE(accounts::remove_account(app, state, added->id));
}

TEST_F(SignInPeers, TheIdTokensAddressWinsAndARefusedTokenIsNotThatAccount) {
    // The authorization server signs in as the hint (alice by default); the ID token names it. Dovecot
    // knows no OAuth login, so the servers refuse the token: nothing is stored.
    Browser b(p->get("CA_FILE"));
    // The address is left empty, so the one in the error below can only have come from the ID
    // token.
    auto r = add_oauth({"", "Alice", "google"}, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              AppError(error::Kind::auth, "You signed in, but not as alice@example.test. Sign in with "
                                          "that account and try again."));
    EXPECT_EQ(b.opened, 1);
    EXPECT_TRUE(accounts::list_accounts(state)->empty());
}

TEST_F(SignInPeers, RefreshThroughTheAuthorizationServerAndTheCache) {
    Browser b(p->get("CA_FILE"));
    // Signs in without adding an account, because the mail servers would refuse the token and
    // nothing would be stored to refresh.
    auto signed_in =
        run_on(runtime, mail_auth::testing::authorize_with(server(), mail_auth::Provider::Google,
                                                           "bob@example.test", b.opener(), hooks()));
    ASSERT_TRUE(signed_in) << signed_in.error();
    ASSERT_TRUE(signed_in->refresh_token);
    // These tokens are made up by the server during the run, so they can join the searched secrets
    // only now.
    secrets_used().insert({*signed_in->refresh_token, signed_in->access_token});
    EXPECT_EQ(signed_in->email, "bob@example.test");

    mail_store::accounts::NewAccount google{"bob@example.test",
                                            "Bob",
                                            mail_store::accounts::AuthKind::google,
                                            "#2450C8",
                                            {"imap.gmail.com", 993, mail_store::accounts::Security::tls},
                                            {"smtp.gmail.com", 465, mail_store::accounts::Security::tls},
                                            accounts::OAUTH_SIZE_LIMIT,
                                            0};
    // save() writes the row and the keyring entry without trying a login, which gives the account
    // that a full sign-in can't give here.
    auto stored = accounts::save(*state, google, *signed_in->refresh_token, accounts::Secret::refresh_token);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(keyring_value(stored->id + ":oauth"), *signed_in->refresh_token);
    EXPECT_EQ(mail_sync_testing::keyring_label(stored->id + ":oauth"),
              "Tovik Mail: bob@example.test (Google sign-in)");

    auto first = run_on(runtime, credentials::for_account_with(state, *stored, refresher()));
    ASSERT_TRUE(first) << first.error();
    secrets_used().insert(first->secret);
    // A token other than the one from the sign-in proves that a refresh really took place.
    EXPECT_NE(first->secret, signed_in->access_token);
    EXPECT_EQ(first->username, "bob@example.test");
    // The refresh answer carried no refresh token: the stored one stays; the new token is cached.
    EXPECT_EQ(keyring_value(stored->id + ":oauth"), *signed_in->refresh_token);
    auto second = run_on(runtime, credentials::for_account_with(state, *stored, refresher()));
    ASSERT_TRUE(second);
    // An equal token shows that the second call was answered from the cache; another refresh would
    // have brought a new one.
    EXPECT_EQ(second->secret, first->secret);

    // A refresh token the server does not know: sign in again; the stale pair stays unused.
    ASSERT_TRUE(keyring->set(credentials::oauth_key(stored->id), "unknown-refresh-token"));
    // A cached token with 60 seconds left counts as too old to use. Were it still accepted, the
    // call would succeed without ever trying the unknown refresh token.
    credentials::cache_token(*state, stored->id, first->secret, state::now() + 60);
    auto refused = run_on(runtime, credentials::for_account_with(state, *stored, refresher()));
    ASSERT_FALSE(refused);
    errors.push_back(refused.error().message());
    EXPECT_EQ(refused.error(), AppError(error::Kind::auth, "Sign in again to renew mailbox access"));

    ASSERT_TRUE(accounts::remove_account(app, state, stored->id));
    EXPECT_EQ(keyring_value(stored->id + ":oauth"), "");
    EXPECT_TRUE(state::lock(state->tokens)->empty());
}

// A removal while a refresh waits for the provider: the rotated refresh token and the access token
// that the provider hands back afterwards are kept nowhere.
TEST_F(SignInPeers, ARefreshThatEndsAfterTheRemovalWritesNothing) {
    mail_store::accounts::NewAccount google{"bob@example.test",
                                            "Bob",
                                            mail_store::accounts::AuthKind::google,
                                            "#2450C8",
                                            {"imap.gmail.com", 993, mail_store::accounts::Security::tls},
                                            {"smtp.gmail.com", 465, mail_store::accounts::Security::tls},
                                            accounts::OAUTH_SIZE_LIMIT,
                                            0};
    secrets_used().insert({"race-old-refresh", "race-new-refresh", "race-access"});
    auto stored = accounts::save(*state, google, "race-old-refresh", accounts::Secret::refresh_token);
    ASSERT_TRUE(stored) << stored.error();
    const auto id = stored->id;
    int exchanges = 0;
    credentials::Refresher removing{
        [this](mail_auth::Provider) {
            return std::expected<mail_auth::ProviderConfig, mail_auth::AuthError>(server());
        },
        [&](mail_auth::ProviderConfig, mail_auth::FormFields)
            -> asio::awaitable<std::expected<mail_auth::OAuthTokens, mail_auth::AuthError>> {
            ++exchanges;
            // Removing the account inside the exchange places the removal exactly between the
            // request and the storing of its answer, with no need for timing.
            EXPECT_TRUE(accounts::remove_account(app, state, id));
            // The token is good for an hour and comes with a new refresh token, so nothing but the
            // missing account keeps the two from being stored.
            co_return mail_auth::OAuthTokens{"race-access", "race-new-refresh", state::now() + 3600, {}};
        }};
    auto r = run_on(runtime, credentials::for_account_with(state, *stored, removing));
    // Shows that the refresh was really reached; a failure before it would also leave the keyring
    // and the cache empty.
    EXPECT_EQ(exchanges, 1);
    ASSERT_FALSE(r);
    errors.push_back(r.error().message());
    EXPECT_EQ(r.error().kind(), error::Kind::not_found);
    EXPECT_EQ(keyring_value(id + ":oauth"), "");
    EXPECT_TRUE(state::lock(state->tokens)->empty());
}

// A removal while the new password is being proved: the password is not stored afterwards.
TEST_F(AccountsPeers, APasswordChangeThatEndsAfterTheRemovalWritesNothing) {
    // The test server takes the address as its login; later it waits before it answers the
    // greeting, so the removal falls into the proof (it waits at both of the proof's EHLOs, some 4 s
    // against the half second before the removal).
    const auto cues = p->get("SMTP_SINK_CUES");
    // Writes the text to a side file, closes it, and renames it into place, so the server sees
    // either the old cue or the whole new one.
    const auto cue = [&](const char* text) {
        { std::ofstream(cues + ".tmp") << text; }
        fs::rename(cues + ".tmp", cues);
    };
    // The account must first be added without a stall, and the server has to know this login by
    // then.
    cue(R"({"users": {"alice@example.test": "alice-pass"}})");
    auto in = input("alice@example.test", "alice-pass");
    in.smtp = ServerConfig{"localhost", p->port("SMTP_SINK_PORT"), Security::StartTls};
    auto added = add(std::move(in));
    ASSERT_TRUE(added) << added.error();
    const auto id = added->id;
    cue(R"({"users": {"alice@example.test": "alice-pass"}, "stall": {"ehlo": 2}})");
    // Started without waiting, so the removal below can run on the test thread while the proof is
    // held up by the server.
    auto changing = asio::co_spawn(
        asio::make_strand(runtime.executor()),
        accounts::update_account(app, state, id, accounts::AccountPatch{{}, "alice-pass"}), asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(accounts::remove_account(app, state, id));
    // Kept now and checked later: this tells an entry that the removal left behind from one that
    // the password change wrote afterwards.
    const auto removed_at = keyring_value(id);
    // Waits for the change to end before the cue is cleared and anything is asserted, so it can't
    // run on into the next test.
    auto r = changing.get();
    cue("{}");
    EXPECT_EQ(removed_at, "");
    ASSERT_FALSE(r);
    errors.push_back(r.error().message());
    EXPECT_EQ(r.error(), AppError(error::Kind::not_found, "That account no longer exists."));
    EXPECT_EQ(keyring_value(id), "") << "the password was written under the removed account's id";
}

// A suite of its own, since gtest runs suites in the order in which they first appear. A last test
// in AccountsPeers would run before all of SignInPeers and miss its secrets.
class ZzSecrets : public AccountsPeers {};

// Runs last (gtest keeps file order): nothing the tests used is in the database file or in any error.
TEST_F(ZzSecrets, NoSecretInTheDatabaseOrAnyErrorText) {
    // Standard error is caught only while this one refused login runs. It is a login with a wrong
    // password, so a secret is at hand when the failure is reported.
    std::string stderr_text = mail_sync_testing::stderr_of([&] {
        auto r = add(input("alice@example.test", "wrong-pass-123"));
        EXPECT_FALSE(r);
    });
    // The app was given the state too, so both references must go for the database to be closed
    // before its files are read.
    state.reset();
    app.reset();
    std::string bytes;
    // Takes every file in the directory, so files that SQLite keeps beside a database are searched
    // with it.
    for (const auto& e : fs::directory_iterator(dir)) bytes += file_bytes(e.path());
    // Removed rows are overwritten (secure delete), so the check is that real database files were read.
    ASSERT_NE(bytes.find("SQLite format 3"), std::string::npos) << "no database file was read";
    // With no errors collected, the loop over them below would pass without having checked
    // anything.
    ASSERT_FALSE(errors.empty());
    for (const auto& s : secrets_used()) {
        EXPECT_EQ(bytes.find(s), std::string::npos) << s;
        EXPECT_EQ(stderr_text.find(s), std::string::npos) << s;
        for (const auto& e : errors) EXPECT_EQ(e.find(s), std::string::npos) << s << " in " << e;
    }
    // Reached only when the assertions above hold; after a failed ASSERT the databases stay on
    // disk and can be looked at.
    fs::remove_all(dir);
}

} // namespace

} // namespace accounts_peers_test
