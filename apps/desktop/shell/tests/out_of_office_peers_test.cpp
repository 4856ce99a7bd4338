// Automatic replies against the real ManageSieve of tests/peers: Dovecot with every extension, and the
// two instances whose Sieve lacks "vacation" or "include". The scripts on the server are read back
// directly and compiled with sievec; the cases that must make no connection are watched by a listener
// of the test's own.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "credentials/credentials.hpp"
#include "mail_core/vacation.hpp"
#include "mail_sync/sieve.hpp"
#include "out_of_office/out_of_office.hpp"
#include "support.hpp"
// The mail clients' test support (peers file, trust of the test CA); found by the include path.
#include <support.hpp>

namespace out_of_office_peers_test {

namespace {

using namespace std::chrono_literals;
using namespace tovik_mail_desktop_lib;
namespace fs = std::filesystem;
namespace vacation = mail_core::vacation;
namespace oof = out_of_office;
using mail_store::accounts::AuthKind;
using mail_sync::sieve::ScriptInfo;
using mail_sync::sieve::SieveClient;
using Answer = std::expected<oof::OutOfOffice, AppError>;
// Checks automatic replies end to end by saving and reading them through the application's calls,
// then looking at the server over a second connection. The fixture prepares an account for bob and
// an empty script list; get() and set() drive the code under test on the harness runtime, while
// direct() and the helpers built on it list, read, upload and delete scripts independently. The
// server keeps its scripts between tests, so each test starts from clear_scripts, and tests on
// another port clear that one themselves.
template <class T>
using Result = std::expected<T, mail_sync::error::SyncError>;

// A filter of the user's own, compared byte for byte after saves to show that they leave it alone.
const std::string OTHER_SCRIPT = "require [\"fileinto\"];\nif header :contains \"subject\" \"[list]\" {\n"
                                 "    fileinto \"INBOX\";\n}\n";

// Blocks the calling thread until the task ends, so it must be called from outside the runtime's
// threads. An exception in the task is thrown again by get().
template <class T>
T run_on(state::Runtime& rt, asio::awaitable<T> task) {
    auto f = asio::co_spawn(asio::make_strand(rt.executor()), std::move(task), asio::use_future);
    return f.get();
}

// Settings for a save. The 3 days differ from the default of 1, so a value lost on the way to the
// server and back shows up in the comparisons.
vacation::Vacation away(bool enabled, std::optional<std::string> start = std::nullopt,
                        std::optional<std::string> end = std::nullopt) {
    vacation::Vacation v;
    v.enabled = enabled;
    v.subject = "Away";
    v.message = enabled ? "I am away until the 15th.\nAsk Ann for anything urgent." : "";
    v.start = std::move(start);
    v.end = std::move(end);
    v.days = 3;
    return v;
}

class OutOfOfficePeers : public testing::Test {
protected:
    // The peers come first because the ports and the CA file are read from them, and the CA must
    // be trusted before clear_scripts connects.
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        account = add_account(AuthKind::password);
        clear_scripts(p->port("SIEVE_PORT"));
    }

    // A password is stored for every kind of account, so the refusal of a Google account cannot
    // come from a missing one.
    mail_store::accounts::Account add_account(AuthKind auth, std::string email = "bob@example.test") {
        mail_store::accounts::NewAccount a;
        a.email = std::move(email);
        a.display_name = "Bob";
        a.auth = auth;
        a.color = "#2450C8";
        a.imap = {"localhost", p->port("IMAPS_PORT"), mail_store::accounts::Security::tls};
        a.smtp = {"localhost", p->port("SUBMISSION_PORT"), mail_store::accounts::Security::starttls};
        auto row = h.state->store->insert_account(a);
        EXPECT_TRUE(row) << row.error();
        EXPECT_TRUE(h.state->secrets->set(credentials::password_key(row->id), "bob-pass"));
        return *row;
    }

    oof::Options on(const char* port) const { return {p->port(port), 10s}; }

    // Goes through the application's own path, with the stored account and its password, on the
    // port the peers file lists under this name.
    Answer get(const char* port = "SIEVE_PORT") {
        return run_on(h.runtime, oof::get_out_of_office_with(h.state, account.id, on(port)));
    }
    Answer set(vacation::Vacation v, const char* port = "SIEVE_PORT") {
        return run_on(h.runtime, oof::set_out_of_office_with(h.state, account.id, std::move(v), on(port)));
    }

    // Runs `body` on a connection of the test's own, as bob.
    template <class T>
    T direct(std::uint16_t port, std::function<asio::awaitable<T>(SieveClient&)> body) {
        // The port and the body are parameters, not captures, so they live in the coroutine's
        // frame for as long as it runs.
        auto task = [](std::uint16_t to,
                       std::function<asio::awaitable<T>(SieveClient&)> run) -> asio::awaitable<T> {
            auto c = co_await SieveClient::connect("localhost", "bob", "bob-pass", {to, 10s});
            EXPECT_TRUE(c) << c.error();
            // After a failed connection the helpers return an empty value: the failure is already
            // recorded and the test runs on.
            if (!c) co_return T{};
            T r = co_await run(*c);
            // Logging out consumes the client, so the result is taken first.
            co_await SieveClient::logout(std::move(*c));
            co_return r;
        };
        return mail_sync_testing::run(task(port, std::move(body)));
    }

    // A failed listing also reads as an empty one, so a check that a script is absent says less
    // than a check that it is there.
    std::vector<ScriptInfo> scripts(std::uint16_t port) {
        return direct<std::vector<ScriptInfo>>(
            port, [](SieveClient& c) -> asio::awaitable<std::vector<ScriptInfo>> {
                auto l = co_await c.list();
                co_return l ? *l : std::vector<ScriptInfo>{};
            });
    }

    std::string script_text(const std::string& name) {
        return direct<std::string>(p->port("SIEVE_PORT"),
                                   [name](SieveClient& c) -> asio::awaitable<std::string> {
                                       auto t = co_await c.get(name);
                                       EXPECT_TRUE(t) << t.error();
                                       co_return t ? *t : std::string();
                                   });
    }

    // Uploading does not activate a script; that takes a second command. The lambda may capture by
    // reference because direct() returns after it has finished.
    void put_other(std::uint16_t port, const std::string& name, const std::string& text, bool activate) {
        direct<bool>(port, [&](SieveClient& c) -> asio::awaitable<bool> {
            auto put = co_await c.put(name, text);
            EXPECT_TRUE(put) << put.error();
            if (activate) {
                EXPECT_TRUE(co_await c.set_active(name));
            }
            co_return true;
        });
    }

    void clear_scripts(std::uint16_t port) {
        // ManageSieve refuses to delete the active script, so first none is made active with an
        // empty name. Names are quoted because they go into the command text.
        direct<bool>(port, [](SieveClient& c) -> asio::awaitable<bool> {
            (void)co_await c.command("SETACTIVE \"\"");
            auto l = co_await c.list();
            if (l)
                for (const auto& s : *l)
                    (void)co_await c.command("DELETESCRIPT " + *mail_sync::sieve::quoted(s.name));
            co_return true;
        });
    }

    // sievec's verdict on `text`, with bob's scripts on the main server as the place includes look in.
    int sievec(const std::string& text) {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        const fs::path dir = fs::temp_directory_path() / ("tovik-oof-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Pointing sieve at bob's directory lets `include :personal "lists"` find the uploaded
        // script. Both streams are temporaries, closed at the end of their statements, so the
        // files are complete before sievec reads them.
        std::ofstream(dir / "sievec.conf")
            << "plugin {\n  sieve = file:" << p->get("PEERS_DIR") << "/home/bob/sieve\n}\n";
        std::ofstream(dir / "script.sieve", std::ios::binary) << text;
        const auto command = "sievec -c " + (dir / "sievec.conf").string() + " " +
                             (dir / "script.sieve").string() + " " + (dir / "script.svbin").string() + " >&2";
        // Returns the raw status of std::system, where 0 means that sievec accepted the script.
        const int rc = std::system(command.c_str());
        fs::remove_all(dir);
        return rc;
    }

    const mail_sync_testing::Peers* p = nullptr;
    // Optional because the CA file's path is known only once SetUp has the peers.
    std::optional<mail_sync_testing::TrustTestCa> trust;
    tovik_test::Harness h;
    mail_store::accounts::Account account;
};

// The pointer goes into `list`, so keep the list alive while using it; null means no script of
// that name.
const ScriptInfo* named(const std::vector<ScriptInfo>& list, std::string_view name) {
    for (const auto& s : list)
        if (s.name == name) return &s;
    return nullptr;
}

TEST_F(OutOfOfficePeers, OnAndOffWithoutOtherScripts) {
    auto first = get();
    ASSERT_TRUE(first) << first.error();
    // With no script on the server the feature is available, has no message, is not active and
    // shows default settings.
    EXPECT_EQ(*first, (oof::OutOfOffice{account.id, true, std::nullopt, false, vacation::Vacation{}}));
    // Pins the key names, their order and the nulls that the window receives.
    EXPECT_EQ(mail_core::json::write(oof::to_json_value(*first)),
              R"({"accountId":")" + account.id +
                  R"(","available":true,"message":null,"active":false,"settings":{"enabled":false,)"
                  R"("subject":"Out of office","message":"","start":null,"end":null,"days":1}})");

    // Off with no scripts at all: stored, but nothing made active.
    auto off = set(away(false));
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->active);
    EXPECT_EQ(off->settings, away(false));
    auto list = scripts(p->port("SIEVE_PORT"));
    ASSERT_NE(named(list, vacation::SCRIPT_NAME), nullptr);
    EXPECT_FALSE(named(list, vacation::SCRIPT_NAME)->active);

    // On with a first and a last day; the server holds exactly the library's script.
    auto on = set(away(true, " 2030-01-01", "2030-01-15 "));
    ASSERT_TRUE(on) << on.error();
    // The dates were sent with stray spaces: " 2030-01-01" must come back as "2030-01-01", the
    // form vacation::checked gives.
    const auto normalised = *vacation::checked(away(true, "2030-01-01", "2030-01-15"));
    EXPECT_TRUE(on->active);
    EXPECT_EQ(on->settings, normalised);
    const std::vector<std::string> bob{"bob@example.test"};
    const auto text = script_text(std::string(vacation::SCRIPT_NAME));
    EXPECT_EQ(text, vacation::script(normalised, bob, std::nullopt));
    EXPECT_EQ(sievec(text), 0);

    // A second save replaces the script and keeps it active.
    auto changed = away(true);
    changed.subject = "On leave";
    auto again = set(changed);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->active);
    EXPECT_EQ(again->settings.subject, "On leave");
    EXPECT_EQ(script_text(std::string(vacation::SCRIPT_NAME)),
              vacation::script(*vacation::checked(changed), bob, std::nullopt));
    // Reads it once more from the server, so the answer of the save is not the sole evidence.
    EXPECT_EQ(get()->settings.subject, "On leave");

    // Off again: no previous script was recorded, so no script stays active.
    auto stopped = set(away(false));
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(stopped->active);
    for (const auto& s : scripts(p->port("SIEVE_PORT"))) EXPECT_FALSE(s.active) << s.name;
}

TEST_F(OutOfOfficePeers, AnotherActiveScriptKeepsRunning) {
    const auto port = p->port("SIEVE_PORT");
    put_other(port, "lists", OTHER_SCRIPT, true);

    auto on = set(away(true));
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->active);
    const auto text = script_text(std::string(vacation::SCRIPT_NAME));
    const std::vector<std::string> bob{"bob@example.test"};
    // The third argument is the script that was active before. It is recorded in the new script
    // and included by it.
    EXPECT_EQ(text, vacation::script(*vacation::checked(away(true)), bob, "lists"));
    EXPECT_NE(text.find("include :personal \"lists\";"), std::string::npos);
    EXPECT_EQ(sievec(text), 0);
    auto list = scripts(port);
    // A ManageSieve server has at most one active script, so "lists" turns inactive and goes on
    // running through the include.
    EXPECT_TRUE(named(list, vacation::SCRIPT_NAME)->active);
    EXPECT_FALSE(named(list, "lists")->active);

    // Saving again while on keeps the recorded previous script.
    EXPECT_TRUE(set(away(true)));
    // At this second save the active script is the replies' own. Recording that as the previous
    // one would lose "lists" and make the script include itself, so the text must not change.
    EXPECT_EQ(script_text(std::string(vacation::SCRIPT_NAME)), text);

    auto off = set(away(false));
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->active);
    list = scripts(port);
    // Turning the replies off hands the active place back to the recorded script.
    EXPECT_TRUE(named(list, "lists")->active);
    EXPECT_FALSE(named(list, vacation::SCRIPT_NAME)->active);
    EXPECT_EQ(script_text("lists"), OTHER_SCRIPT);

    // Enabled settings on a script that is not the active one do not count as on.
    EXPECT_TRUE(set(away(true)));
    // Activating "lists" directly displaces the replies, as another mail program could do, while
    // their script keeps its enabled settings.
    put_other(port, "lists", OTHER_SCRIPT, true);
    auto shown = get();
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_FALSE(shown->active);
    EXPECT_TRUE(shown->settings.enabled);
}

// A script under the application's name but without its settings is active on the server, yet it
// reads as off with default settings and gives no error.
TEST_F(OutOfOfficePeers, ScriptWithoutSettingsReadsAsDefaults) {
    put_other(p->port("SIEVE_PORT"), std::string(vacation::SCRIPT_NAME), "keep;\n", true);
    auto shown = get();
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_TRUE(shown->available);
    EXPECT_FALSE(shown->active);
    EXPECT_EQ(shown->settings, vacation::Vacation{});
}

TEST_F(OutOfOfficePeers, ServersThatCannotHaveThem) {
    struct Case {
        const char* port;
        std::uint16_t fixed; // a port nothing listens on, instead
        std::string_view sentence;
    };
    // The first server answers but lacks the vacation extension; at the second nothing listens, so
    // the connection itself fails. Each has its own sentence.
    const Case cases[] = {
        {"SIEVE_NOVACATION_PORT", 0, oof::NO_VACATION},
        {nullptr, 1, oof::NO_MANAGESIEVE},
    };
    clear_scripts(p->port("SIEVE_NOVACATION_PORT"));
    for (const auto& c : cases) {
        const oof::Options options{c.port ? p->port(c.port) : c.fixed, 10s};
        auto shown = run_on(h.runtime, oof::get_out_of_office_with(h.state, account.id, options));
        ASSERT_TRUE(shown) << shown.error();
        // Reading reports the reason inside a successful answer, while saving below fails with the
        // same sentence.
        EXPECT_EQ(*shown, oof::unavailable(account, std::string(c.sentence)));
        EXPECT_EQ(shown->message, std::string(c.sentence));
        auto saved = run_on(h.runtime, oof::set_out_of_office_with(h.state, account.id, away(true), options));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), AppError::invalid(std::string(c.sentence)));
    }
    // The refused save must not have uploaded anything.
    EXPECT_EQ(named(scripts(p->port("SIEVE_NOVACATION_PORT")), vacation::SCRIPT_NAME), nullptr);
}

TEST_F(OutOfOfficePeers, WithoutIncludeAnotherActiveScriptRefusesTheSave) {
    const auto port = p->port("SIEVE_NOINCLUDE_PORT");
    clear_scripts(port);
    // Alone, the replies work there.
    auto alone = set(away(true), "SIEVE_NOINCLUDE_PORT");
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_TRUE(alone->active);
    clear_scripts(port);

    put_other(port, "lists", OTHER_SCRIPT, true);
    // Turning the replies off is refused as well while another script is active.
    for (bool enabled : {true, false}) {
        auto r = set(away(enabled), "SIEVE_NOINCLUDE_PORT");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), AppError::invalid(std::string(oof::NO_INCLUDE)));
    }
    const auto list = scripts(port);
    // The refusal leaves no half-done save: no script of ours is uploaded and "lists" stays
    // active.
    EXPECT_EQ(named(list, vacation::SCRIPT_NAME), nullptr);
    ASSERT_NE(named(list, "lists"), nullptr);
    EXPECT_TRUE(named(list, "lists")->active);
}

TEST_F(OutOfOfficePeers, RefusalsBeforeAnyConnection) {
    // A listener of our own stands where the server would be: nothing may connect to it.
    asio::io_context io;
    // Port 0 lets the system pick a free port, which is read back for the options.
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Without this the accept at the end would wait forever in the good case, when nobody has
    // connected.
    listener.non_blocking(true);
    const oof::Options watched{listener.local_endpoint().port(), 2s};

    auto google = add_account(AuthKind::google, "bob@gmail.test");
    auto shown = run_on(h.runtime, oof::get_out_of_office_with(h.state, google.id, watched));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, oof::unavailable(google, std::string(oof::PROVIDER_ACCOUNT)));
    auto saved = run_on(h.runtime, oof::set_out_of_office_with(h.state, google.id, away(true), watched));
    EXPECT_EQ(saved.error(), AppError::invalid(std::string(oof::PROVIDER_ACCOUNT)));

    // This account could connect, so the reversed dates, 15 January before 1 January, are the sole
    // cause of refusal.
    auto reversed =
        run_on(h.runtime, oof::set_out_of_office_with(h.state, account.id,
                                                      away(true, "2030-01-15", "2030-01-01"), watched));
    EXPECT_EQ(reversed.error(), AppError::invalid("The last day is before the first."));

    auto missing = run_on(h.runtime, oof::get_out_of_office_with(h.state, "nobody", watched));
    EXPECT_EQ(missing.error().kind(), error::Kind::not_found);
    EXPECT_EQ(missing.error().message(), "That account no longer exists.");

    asio::error_code ec;
    asio::ip::tcp::socket s(io);
    // The system queues connections to a listening socket until they are accepted, so one accept
    // at the end covers all four calls above; would_block means the queue is empty.
    listener.accept(s, ec);
    EXPECT_EQ(ec, asio::error::would_block);
}

// A rejected login is an error of kind auth, not an "unavailable" answer. With the password
// removed the kind is the same, but the message says that it is missing.
TEST_F(OutOfOfficePeers, AWrongPasswordIsAnError) {
    ASSERT_TRUE(h.state->secrets->set(credentials::password_key(account.id), "wrong-pass-123"));
    auto shown = get();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().kind(), error::Kind::auth);
    ASSERT_TRUE(h.state->secrets->remove(credentials::password_key(account.id)));
    EXPECT_EQ(get().error(), AppError(error::Kind::auth, std::string(credentials::PASSWORD_MISSING)));
}

} // namespace

} // namespace out_of_office_peers_test
