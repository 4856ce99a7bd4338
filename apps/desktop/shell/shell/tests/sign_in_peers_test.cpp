// Adding an account by sign-in from start to end as the program does it: the shell's opener (run on
// the main thread under a virtual display) hands the authorization URL to the desktop's default
// https handler, here a stand-in browser (a desktop entry running curl) that follows it through the
// local authorization server of tests/peers back to the sign-in's loopback listener. The servers are
// then proved with the fresh access token over XOAUTH2, and the row, the refresh token (in
// gnome-keyring) and the cached access token are stored. The test servers' Dovecot has no OAuth
// login, so two scripted servers over TLS stand in for IMAP and SMTP and record the logins.
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtk/gtk.h>

#include "accounts/manage.hpp"
#include "accounts/sign_in.hpp"
#include "dialogs/main_thread.hpp"
#include "mail_auth/testing.hpp"
#include "mail_core/base64.hpp"
#include "mail_sync/secrets.hpp"
#include "shell/opener.hpp"
#include "tests/support.hpp"
// The mail clients' test support: the peers file, the scripted servers, trust of the test CA.
#include <fake_server.hpp>
#include <support.hpp>

namespace {

using namespace tovik_mail_desktop_lib;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Script;
using mail_sync_testing::ServerTls;
namespace fs = std::filesystem;

// Runs `task` on the runtime while this (the main) thread runs the main loop, as in the program.
template <class T>
T with_main_loop(state::Runtime& rt, asio::awaitable<T> task) {
    auto f = asio::co_spawn(asio::make_strand(rt.executor()), std::move(task), asio::use_future);
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        while (g_main_context_iteration(nullptr, FALSE) != FALSE) {}
    return f.get();
}

std::string without_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string bearer(const std::string& user, const std::string& token) {
    return mail_core::base64::encode("user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01");
}

class SignInEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto* p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        // The stand-in browser, the desktop's handler of https links for this process only.
        home = fs::temp_directory_path() / ("tovik-sign-in-" + std::to_string(::getpid()));
        fs::create_directories(home / "data/applications");
        fs::create_directories(home / "config");
        std::ofstream(home / "data/applications/tovik-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\n"
            << "Exec=/usr/bin/curl -s -o " << (home / "followed").string() << " -L --max-time 20 --cacert "
            << p->get("CA_FILE") << " %u\n"
            << "MimeType=x-scheme-handler/https;\n";
        std::ofstream(home / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=tovik-test-browser.desktop\n";
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", p->get("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run)";
    }
    static void TearDownTestSuite() { fs::remove_all(home); }

    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr);
        trust.emplace(p->get("CA_FILE"));
        auto store = mail_store::Store::open_in_memory();
        ASSERT_TRUE(store);
        keyring = std::make_shared<mail_sync::secrets::KeyringStore>();
        state = state::AppState::create(std::move(*store), keyring, home, runtime.executor());
        app = std::make_shared<App>(runtime, sink, std::make_shared<tovik_test::MemoryStartAtLogin>());
        app->manage(state);
    }

    ServerTls tls() const { return {p->get("TLS_DIR") + "/server.crt", p->get("TLS_DIR") + "/server.key"}; }

    accounts::SignInHooks hooks(accounts::Opener open, std::uint16_t imap, std::uint16_t smtp) const {
        const auto base = p->get("OAUTH_URL");
        const mail_auth::ProviderConfig server{p->get("OAUTH_CLIENT_ID"),
                                               base + "/authorize",
                                               base + "/token",
                                               "openid email https://mail.example.test/",
                                               "127.0.0.1",
                                               std::nullopt};
        mail_auth::testing::Hooks limits;
        limits.ca_file = p->get("CA_FILE");
        limits.wait = std::chrono::seconds(20);
        limits.token_request = std::chrono::seconds(10);
        accounts::SignInHooks h;
        h.sign_in = [server, limits, open = std::move(open)](mail_auth::Provider provider, std::string hint) {
            // The browser function as the product's sign-in builds it over the shell's opener.
            mail_auth::OpenBrowser browser = [open](const std::string& url) { return open(url).has_value(); };
            return mail_auth::testing::authorize_with(server, provider, std::move(hint), browser, limits);
        };
        h.servers = [imap, smtp](mail_auth::Provider) {
            return std::pair{ServerConfig{"127.0.0.1", imap, Security::Tls},
                             ServerConfig{"127.0.0.1", smtp, Security::Tls}};
        };
        return h;
    }

    static inline fs::path home;
    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    state::Runtime runtime{2, 2};
    std::shared_ptr<tovik_test::RecordingSink> sink = std::make_shared<tovik_test::RecordingSink>();
    std::shared_ptr<App> app;
    std::shared_ptr<mail_sync::secrets::KeyringStore> keyring;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<dialogs::MainThread> main = std::make_shared<dialogs::MainThread>();
};

TEST_F(SignInEndToEnd, TheShellsOpenerSignsInAndTheAccountIsStored) {
    FakeServer imap(Script()
                        .send("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready\r\n")
                        .expect("a1 AUTHENTICATE XOAUTH2\r\n")
                        .send("+ \r\n")
                        .read_line()
                        .send("a1 OK Success\r\n")
                        .expect("a2 CAPABILITY\r\n")
                        .send("* CAPABILITY IMAP4rev1\r\na2 OK done\r\n")
                        .expect("a3 LOGOUT\r\n")
                        .send("* BYE Logging out\r\na3 OK Logout completed.\r\n")
                        .close(),
                    tls());
    FakeServer smtp(Script()
                        .send("220 sink ESMTP\r\n")
                        .read_line()
                        .send("250-sink\r\n250 AUTH XOAUTH2\r\n")
                        .read_line()
                        .send("235 2.7.0 Accepted\r\n")
                        .read_line()
                        .send("250 2.0.0 OK\r\n")
                        .read_line()
                        .send("221 2.0.0 Bye\r\n")
                        .close(),
                    tls());
    auto added = with_main_loop(
        runtime, accounts::add_oauth_account_with(app, state, {"", "  Alice  ", "google"},
                                                  hooks(main_thread_opener(main), imap.port(), smtp.port())));
    ASSERT_TRUE(added) << added.error();
    EXPECT_TRUE(fs::exists(home / "followed")) << "the stand-in browser followed the authorization URL";
    EXPECT_EQ(added->email, "alice@example.test"); // the ID token's address, none typed
    EXPECT_EQ(added->display_name, "Alice");
    EXPECT_EQ(added->auth, mail_store::accounts::AuthKind::google);

    // Both servers got the access token of this sign-in, which is the one cached for the account.
    std::string token;
    {
        auto tokens = state::lock(state->tokens);
        ASSERT_EQ(tokens->size(), 1U);
        token = tokens->begin()->second.token;
    }
    EXPECT_TRUE(imap.problems().empty()) << imap.problems().front();
    EXPECT_TRUE(smtp.problems().empty()) << smtp.problems().front();
    ASSERT_GE(imap.lines().size(), 2U);
    EXPECT_EQ(without_line_end(imap.lines()[1]), bearer("alice@example.test", token));
    ASSERT_GE(smtp.lines().size(), 2U);
    EXPECT_EQ(without_line_end(smtp.lines()[1]), "AUTH XOAUTH2 " + bearer("alice@example.test", token));

    const auto refresh = mail_sync_testing::keyring_value(added->id + ":oauth");
    EXPECT_FALSE(refresh.empty());
    EXPECT_NE(refresh, token);
    auto listed = accounts::list_accounts(state);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_TRUE(state::lock(state->engines)->contains(added->id)) << "the account's sync task was started";
    // The account's sync task may already be telling its status; the change of the account list
    // is among the events either way.
    const auto seen = sink->events();
    EXPECT_TRUE(std::ranges::any_of(seen, [](const auto& e) { return e.name == events::ACCOUNTS_CHANGED; }));

    ASSERT_TRUE(accounts::remove_account(app, state, added->id));
    EXPECT_EQ(mail_sync_testing::keyring_value(added->id + ":oauth"), "");
    EXPECT_TRUE(state::lock(state->engines)->empty());
}

TEST_F(SignInEndToEnd, TheOpenerTakesOnlyWebAndMailLinks) {
    auto open = main_thread_opener(main);
    for (const char* link :
         {"ftp://example.test/", "file:///etc/passwd", "https://example.test/\nx", "not a link"}) {
        auto opened = std::async(std::launch::async, [&] { return open(link); });
        while (opened.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_FALSE(opened.get()) << link;
    }
}

} // namespace
