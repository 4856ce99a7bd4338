// Test support for the shell's tests against the real Dovecot of tests/peers as carol, the user these
// tests alone use: her mail emptied before each test, doveadm over it, and a back end (runtime, sink,
// state over a store file of the test's own, read beside it with SQLite itself) holding her account,
// whose sync statuses can be waited for.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "credentials/credentials.hpp"
#include "support.hpp"
// The mail clients' test support (peers file, trust of the test CA, shell).
#include <support.hpp>

namespace tovik_peers_test {

using namespace tovik_mail_desktop_lib;

// The Dovecot instances of tests/peers: the first; the second, which announces no MOVE, UIDPLUS or
// IDLE; the third, whose folders live under "INBOX." (separator ".") without those nor CONDSTORE.
enum class Dovecot { full, hidden, prefix, main = full };
inline void PrintTo(Dovecot which, std::ostream* out) {
    *out << (which == Dovecot::hidden ? "hidden" : which == Dovecot::prefix ? "prefix" : "full");
}

// A fixture's part: `set_up` from the fixture's SetUp, on one of the Dovecot instances.
class CarolPeers {
protected:
    // Empties carol's mail, opens the store at dir/<test name>.db (`temp_prefix` names dir) with her
    // account and password, and makes her folder Projects (INBOX.Projects under the prefix).
    void set_up(bool on_hidden, const std::string& temp_prefix) {
        set_up(on_hidden ? Dovecot::hidden : Dovecot::full, temp_prefix);
    }
    void set_up(Dovecot on, const std::string& temp_prefix) {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        which = on;
        hidden = which == Dovecot::hidden;
        prefixed = which == Dovecot::prefix;
        // carol's mail starts empty: nothing of hers is open between tests.
        const char* home = which == Dovecot::hidden ? "/hide" : which == Dovecot::prefix ? "/prefix" : "";
        std::filesystem::remove_all(p->get("PEERS_DIR") + home + "/home/" + p->get("USER3"));
        dir = std::filesystem::temp_directory_path() / (temp_prefix + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto name = std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
        std::replace(name.begin(), name.end(), '/', '-');
        db = dir / (name + ".db");
        for (const auto* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
        auto store = mail_store::Store::open(db);
        ASSERT_TRUE(store) << store.error();
        state = state::AppState::create(
            std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(), dir, runtime.executor());
        app = std::make_shared<App>(runtime, sink, std::make_shared<tovik_test::MemoryStartAtLogin>());
        app->manage(state);
        mail_store::accounts::NewAccount a;
        a.email = "carol@example.test";
        a.display_name = "Carol";
        a.color = "#123456";
        a.imap = {"localhost",
                  p->port(which == Dovecot::hidden   ? "IMAPS_HIDE_PORT"
                          : which == Dovecot::prefix ? "IMAPS_PREFIX_PORT"
                                                     : "IMAPS_PORT"),
                  mail_store::accounts::Security::tls};
        a.smtp = {"localhost", p->port("SUBMISSIONS_PORT"), mail_store::accounts::Security::tls};
        auto inserted = state->store->insert_account(a);
        ASSERT_TRUE(inserted) << inserted.error();
        account = *inserted;
        ASSERT_TRUE(state->secrets->set(credentials::password_key(account.id), p->get("PASS3")));
        doveadm(std::string("mailbox create -u carol ") + (which == Dovecot::prefix ? "INBOX." : "") +
                "Projects");
    }

    std::string doveadm_command(const std::string& args) const {
        const char* conf = which == Dovecot::hidden   ? "DOVECOT_HIDE_CONF"
                           : which == Dovecot::prefix ? "DOVECOT_PREFIX_CONF"
                                                      : "DOVECOT_CONF";
        return "doveadm -c '" + p->get(conf) + "' " + args;
    }
    // Runs doveadm with `mail` on its standard input.
    void doveadm(const std::string& args, const std::string& mail = {}) const {
        const auto input = dir / "doveadm-input.eml";
        std::ofstream(input, std::ios::binary) << mail;
        const auto command = doveadm_command(args) + " < '" + input.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::uint32_t server_uidvalidity(const std::string& folder) const {
        const auto out =
            mail_sync_testing::shell(doveadm_command("-f tab mailbox status -u carol uidvalidity " + folder));
        return static_cast<std::uint32_t>(std::stoul(out.substr(out.rfind('\t') + 1)));
    }

    // Calls `row` with each row of `sql`, read from the store's file on a connection of its own.
    template <class Row>
    void query(const std::string& sql, Row row) const {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
    }

    mail_store::folders::Folder folder(const std::string& path) const {
        const auto folders = state->store->list_folders(account.id).value();
        for (const auto& f : folders)
            if (f.path == path) return f;
        ADD_FAILURE() << "no stored folder " << path;
        return {};
    }

    // How many "idle" statuses the account's sessions have sent.
    std::size_t idles() const {
        std::size_t n = 0;
        for (const auto& e : sink->events())
            if (e.name == "mail://sync-status" && e.payload.dump().find("\"idle\"") != std::string::npos) ++n;
        return n;
    }
    // Waits until there have been `n` (at most 30 s).
    void wait_idle(std::size_t n) const {
        for (int i = 0; i < 600 && idles() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(idles(), n) << "no \"idle\" in 30 s";
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    Dovecot which = Dovecot::full;
    bool hidden = false;   // which == Dovecot::hidden
    bool prefixed = false; // which == Dovecot::prefix
    std::filesystem::path dir;
    std::filesystem::path db;
    state::Runtime runtime{2, 1};
    std::shared_ptr<tovik_test::RecordingSink> sink = std::make_shared<tovik_test::RecordingSink>();
    std::shared_ptr<App> app;
    std::shared_ptr<state::AppState> state;
    mail_store::accounts::Account account;
};

} // namespace tovik_peers_test
