// The account helpers that need no server: addresses, names, colours, the argument readers, and the
// access-token cache with its refresh (through a recording stand-in for the token endpoint).
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "accounts/checks.hpp"
#include "accounts/inputs.hpp"
#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "support.hpp"

namespace accounts_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_store::accounts::AuthKind;
using mail_store::accounts::NewAccount;
using mail_sync::config::Credentials;

// Blocks the calling thread until the coroutine finishes, so the runtime has to drive its executor
// on threads of its own. An exception thrown in the task comes back out of get() and fails the
// test there.
template <class T>
T run_on(state::Runtime& rt, asio::awaitable<T> task) {
    auto f = asio::co_spawn(asio::make_strand(rt.executor()), std::move(task), asio::use_future);
    return f.get();
}

// The host "h" is enough because these tests never connect to it. Each account gets the same
// colour, which the palette test depends on: the expected colour moves on although the stored one
// does not change.
NewAccount account_for(std::string email, AuthKind auth = AuthKind::password) {
    return NewAccount{std::move(email), "", auth, "#2450C8", {"h", 993, {}}, {"h", 465, {}}, std::nullopt, 0};
}

TEST(AccountChecks, NamesAddressesAndHosts) {
    struct Case {
        std::string typed;
        std::string address;
        std::string want;
    };
    // A typed name that holds nothing visible falls back to the part of the address before the @,
    // or to the whole text when there is no @. The cap is 100 characters, not bytes: 99 letters
    // and two "é" keep one "é", which makes 100 characters in 101 bytes.
    const std::vector<Case> names = {
        {"Ann Example", "ann@example.org", "Ann Example"},
        {"", "ann@example.org", "ann"},
        {" \t ", "ann@example.org", "ann"},
        {"\x01\x02\u200e", "ann@example.org", "ann"},
        {std::string(150, 'a'), "ann@example.org", std::string(100, 'a')},
        {std::string(99, 'a') + "\u00e9\u00e9", "x@y.org", std::string(99, 'a') + "\u00e9"},
        {"", "no-at-sign", "no-at-sign"},
    };
    for (const auto& c : names) EXPECT_EQ(accounts::clean_name(c.typed, c.address), c.want) << c.typed;

    // Trimming is the only change made to an address; its capitals stay. The server host below is
    // lower-cased as well as trimmed.
    EXPECT_EQ(accounts::clean_email("  Ann@Example.org\t").value(), "Ann@Example.org");
    for (const char* bad : {"", "   ", "ann", "ann@", "@example.org", "a b@example.org"})
        EXPECT_EQ(accounts::clean_email(bad).error(), AppError::invalid("Enter a valid email address."))
            << bad;

    const auto host = convert::to_store({" IMAP.Example.ORG ", 993, mail_sync::config::Security::Tls});
    EXPECT_EQ(host.host, "imap.example.org");

    // An address taken from the token wins over the typed one. The typed one is used, trimmed,
    // when the token has none, and if that is blank too the sign-in fails as an auth error.
    EXPECT_EQ(accounts::chosen_address("typed@example.org", std::string("token@example.org")).value(),
              "token@example.org");
    EXPECT_EQ(accounts::chosen_address(" typed@example.org ", std::nullopt).value(), "typed@example.org");
    EXPECT_EQ(accounts::chosen_address(" ", std::nullopt).error().kind(), error::Kind::auth);
}

TEST(AccountChecks, TheSeventhAccountStartsThePaletteAgainAndDuplicatesIgnoreCase) {
    tovik_test::Harness h;
    // The colour is read before each insert, so with i accounts stored the answer must be
    // PALETTE[i]. After the sixth insert the index wraps round to the first colour.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(accounts::next_color(*h.state).value(), accounts::PALETTE[i]);
        ASSERT_TRUE(h.state->store->insert_account(account_for(fmt::format("u{}@example.org", i))));
    }
    EXPECT_EQ(accounts::next_color(*h.state).value(), "#2450C8");
    // The lookup ignores case but the message repeats the address as it was typed. The next check
    // shows that whole addresses are compared, not prefixes.
    EXPECT_EQ(accounts::ensure_new(*h.state, "U3@EXAMPLE.org").error(),
              AppError::invalid("U3@EXAMPLE.org is already added."));
    EXPECT_TRUE(accounts::ensure_new(*h.state, "u3@example.org.uk"));
}

TEST(AccountInputs, ObjectsArraysAndRefusals) {
    namespace json = mail_core::json;
    // An input object may be written with named fields or as an array in field order, as "smtp" is
    // here, and an unknown key such as "extra" is ignored. The password keeps its spaces, since
    // they may be part of it.
    const auto in = json::from_text<accounts::AddAccountInput>(
        R"({"email":"a@b.org","displayName":"A","password":" p ","imap":{"host":"h","port":993,"security":"tls"},"smtp":["h",587,"starttls"],"extra":1})");
    ASSERT_TRUE(in) << in.error().text;
    EXPECT_EQ(in->password, " p ");
    EXPECT_EQ(in->smtp.port, 587);
    EXPECT_FALSE(json::from_text<accounts::AddAccountInput>(R"({"email":"a@b.org"})"));

    // A null field reads the same as one left out, so neither changes the account. A repeated key
    // is refused instead of letting one of the two values win.
    const auto patch = json::from_text<accounts::AccountPatch>(R"({"displayName":null})");
    ASSERT_TRUE(patch);
    EXPECT_FALSE(patch->display_name);
    EXPECT_FALSE(patch->password);
    EXPECT_TRUE(json::from_text<accounts::AccountPatch>(R"(["Ann",null])"));
    EXPECT_FALSE(json::from_text<accounts::AccountPatch>(R"({"password":"a","password":"b"})"));
    EXPECT_TRUE(json::from_text<accounts::AddOAuthInput>(R"(["","","google"])"));
}

// A token endpoint that records each refresh token it is given and answers from a script.
struct FakeEndpoint {
    std::vector<std::string> given;
    std::vector<std::expected<mail_auth::OAuthTokens, mail_auth::AuthError>> answers;

    // The callbacks hold a pointer to this endpoint, so it must outlive each login that uses them.
    // The second lambda is no coroutine itself: it hands over to answer(), whose frame owns the
    // fields, so the lambda may be gone before the task ends.
    credentials::Refresher refresher() {
        return credentials::Refresher{
            [](mail_auth::Provider) {
                // A default-made expected holds a value, so this is a successful lookup of a blank
                // configuration, not an error.
                return std::expected<mail_auth::ProviderConfig, mail_auth::AuthError>{};
            },
            [this](mail_auth::ProviderConfig, mail_auth::FormFields fields) {
                return answer(std::move(fields));
            },
        };
    }
    asio::awaitable<std::expected<mail_auth::OAuthTokens, mail_auth::AuthError>>
    answer(mail_auth::FormFields f) {
        EXPECT_EQ(f.at(0), (std::pair<std::string, std::string>{"grant_type", "refresh_token"}));
        given.push_back(f.at(1).second);
        // Answers are used up in order, one for each request, and the front is taken without a
        // check. A test must queue one before every login that is expected to refresh.
        auto a = answers.front();
        answers.erase(answers.begin());
        co_return a;
    }
};

// A secret store whose writes can be refused on cue.
class Flaky final : public mail_sync::secrets::SecretStore {
public:
    std::expected<void, mail_sync::error::SyncError> set(std::string_view k, std::string_view v) override {
        // Only writes are refused; reads and removals still reach the inner store, so a test can
        // see what was kept while the store was locked.
        if (refuse) return std::unexpected(mail_sync::error::SyncError::Keyring{"locked"});
        return inner.set(k, v);
    }
    std::expected<std::optional<std::string>, mail_sync::error::SyncError> get(std::string_view k) override {
        return inner.get(k);
    }
    std::expected<void, mail_sync::error::SyncError> remove(std::string_view k) override {
        return inner.remove(k);
    }
    bool refuse = false;
    mail_sync::secrets::MemoryStore inner;
};

// An hour of validity is far beyond the 120-second margin, so an access token from here counts as
// fresh once it is cached.
mail_auth::OAuthTokens tokens(std::string access, std::optional<std::string> refresh) {
    return {std::move(access), std::move(refresh), state::now() + 3600, std::nullopt};
}

TEST(Credentials, CacheMarginRefreshAndRotation) {
    tovik_test::Harness h;
    auto secrets = std::make_shared<Flaky>();
    // The state is built by hand so that it uses the Flaky store, while its work still runs on the
    // harness's runtime.
    auto st =
        state::AppState::create(tovik_test::memory_store(), secrets, "/nonexistent", h.runtime.executor());
    auto account = st->store->insert_account(account_for("ann@gmail.com", AuthKind::google)).value();
    const auto key = credentials::oauth_key(account.id);
    EXPECT_EQ(key, account.id + ":oauth");
    EXPECT_EQ(credentials::password_key(account.id), account.id);
    FakeEndpoint endpoint;
    auto login = [&] {
        return run_on(h.runtime, credentials::for_account_with(st, account, endpoint.refresher()));
    };

    // No refresh token, or the placeholder: no request.
    EXPECT_EQ(login().error().message(), credentials::SIGN_IN_AGAIN);
    ASSERT_TRUE(secrets->set(key, credentials::REFRESH_PLACEHOLDER));
    EXPECT_EQ(login().error().message(), credentials::SIGN_IN_AGAIN);
    EXPECT_TRUE(endpoint.given.empty());

    // 121 s left: used; 120 s left: refreshed (the answer keeps the stored refresh token).
    ASSERT_TRUE(secrets->set(key, "refresh-1"));
    credentials::cache_token(*st, account.id, "cached", state::now() + 121);
    EXPECT_EQ(login().value(), Credentials::oauth2("ann@gmail.com", "cached"));
    credentials::cache_token(*st, account.id, "cached", state::now() + 120);
    endpoint.answers.push_back(tokens("access-1", std::nullopt));
    EXPECT_EQ(login().value(), Credentials::oauth2("ann@gmail.com", "access-1"));
    // One recorded request after two logins proves that the login with 121 seconds left was served
    // from the cache.
    EXPECT_EQ(endpoint.given, (std::vector<std::string>{"refresh-1"}));
    EXPECT_EQ(secrets->get(key).value(), "refresh-1");

    // A rotated token is written before the access token is cached.
    credentials::cache_token(*st, account.id, "old", 0);
    endpoint.answers.push_back(tokens("access-2", "refresh-2"));
    EXPECT_EQ(login().value().secret, "access-2");
    EXPECT_EQ(secrets->get(key).value(), "refresh-2");

    // A rotated token the keyring refuses: the call fails, nothing is cached, and the next call uses
    // the new token (and writes it) instead of the one the provider has already invalidated.
    credentials::cache_token(*st, account.id, "old", 0);
    secrets->refuse = true;
    endpoint.answers.push_back(tokens("access-3", "refresh-3"));
    EXPECT_EQ(login().error().kind(), error::Kind::keyring);
    // The cache must not take access-3 here. If it did, later logins would succeed from the cache
    // and the unsaved refresh token would not be written until that token ran out.
    EXPECT_EQ(state::lock(st->tokens)->at(account.id).token, "old");
    secrets->refuse = false;
    // This answer carries no refresh token, so the refresh-3 found in the store afterwards can
    // only be the one held back from the failed write.
    endpoint.answers.push_back(tokens("access-4", std::nullopt));
    EXPECT_EQ(login().value().secret, "access-4");
    EXPECT_EQ(endpoint.given.back(), "refresh-3");
    EXPECT_EQ(secrets->get(key).value(), "refresh-3");

    // A refused refresh leaves the stale pair, which is still never used.
    credentials::cache_token(*st, account.id, "stale", 5);
    endpoint.answers.push_back(std::unexpected(mail_auth::AuthError(mail_auth::AuthError::Expired{})));
    EXPECT_EQ(login().error().message(), "Sign in again to renew mailbox access");
    EXPECT_EQ(state::lock(st->tokens)->at(account.id).token, "stale");

    credentials::forget(*st, account.id);
    EXPECT_TRUE(state::lock(st->tokens)->empty());
}

TEST(Credentials, PasswordAccounts) {
    tovik_test::Harness h;
    auto account = h.state->store->insert_account(account_for("ann@example.org")).value();
    auto login = [&] { return run_on(h.runtime, credentials::for_account(h.state, account)); };
    EXPECT_EQ(login().error(), AppError(error::Kind::auth, std::string(credentials::PASSWORD_MISSING)));
    // A password is stored under the bare account id, which is what password_key returns; OAuth
    // tokens use the id with ":oauth" added, so the two cannot collide.
    ASSERT_TRUE(h.state->secrets->set(account.id, ""));
    EXPECT_EQ(login().value(), Credentials::password("ann@example.org", ""));
}

} // namespace

} // namespace accounts_test
