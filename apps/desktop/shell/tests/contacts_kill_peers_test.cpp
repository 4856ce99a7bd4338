// Address-book runs killed at random points: a child process (this test program again, running only
// ContactsKillChild) makes one run of the synchronisation over a database file against Radicale, and
// is killed with SIGKILL after a random delay; between kills the user creates, edits (a contact edited
// in one round is edited again in the next, after its push may have been cut) and deletes contacts. A
// last run that is left to finish must then find every local change on the server exactly once: no
// card twice, none lost, none brought back, nothing left to push. At least a fixed number of rounds
// and of kills, however long they take (rounds go on until both are reached): each delay is drawn from
// the length of the last run that finished, so that a machine that speeds up or slows down still gets
// its kills.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "contacts_support.hpp"
#include "mail_sync/secrets.hpp"

extern char** environ;

namespace contacts_kill_peers_test {

namespace {

using namespace contacts_testing;
using mail_store::contacts::ContactState;

constexpr const char* DB_VARIABLE = "TOVIK_CONTACTS_KILL_DB";
constexpr const char* PASSWORD_VARIABLE = "TOVIK_CONTACTS_KILL_PASSWORD";
constexpr int ROUNDS = 30;
constexpr int KILLS = 10;
// Only a run that is never cut short (a fault, not the machine) reaches it.
constexpr int MAX_ROUNDS = 300;
// A run that is let finish: far beyond what one takes, a busy machine included.
constexpr auto LET_FINISH = std::chrono::seconds(120);

// A back end over the database file, as the program builds it.
struct FileBackEnd {
    explicit FileBackEnd(const std::string& db, const std::string& password)
        : runtime(2, 1), sink(std::make_shared<tovik_test::RecordingSink>()),
          app(std::make_shared<App>(runtime, sink, std::make_shared<tovik_test::MemoryStartAtLogin>())) {
        auto store = mail_store::Store::open(db);
        EXPECT_TRUE(store) << store.error();
        auto secrets = std::make_shared<mail_sync::secrets::MemoryStore>();
        state = state::AppState::create(std::move(*store), secrets, "/nonexistent", runtime.executor());
        const auto accounts = state->store->list_accounts().value();
        for (const auto& a : accounts) EXPECT_TRUE(secrets->set(credentials::password_key(a.id), password));
        app->manage(state);
    }
    state::Runtime runtime;
    std::shared_ptr<tovik_test::RecordingSink> sink;
    std::shared_ptr<App> app;
    std::shared_ptr<state::AppState> state;
};

// The child's whole work: one run, then exit.
TEST(ContactsKillChild, OneRun) {
    const char* db = std::getenv(DB_VARIABLE);
    if (db == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
    const auto* p = mail_sync_testing::peers();
    ASSERT_NE(p, nullptr);
    mail_sync_testing::TrustTestCa trust(p->get("CA_FILE"));
    FileBackEnd back_end(db, std::getenv(PASSWORD_VARIABLE));
    auto done = asio::co_spawn(back_end.runtime.executor(), contacts::sync_all(back_end.app, back_end.state),
                               asio::use_future);
    done.get();
}

class ContactsKill : public RadicaleBook {
protected:
    // Starts the child over the database file; its process id.
    pid_t start_child(const std::string& db) {
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> env_texts{fmt::format("{}={}", DB_VARIABLE, db),
                                           fmt::format("{}={}", PASSWORD_VARIABLE, p->get("DAV_PASS1"))};
        for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
        std::vector<char*> env;
        for (auto& t : env_texts) env.push_back(t.data());
        env.push_back(nullptr);
        std::string filter = "--gtest_filter=ContactsKillChild.OneRun";
        std::string quiet = "--gtest_brief=1";
        std::vector<char*> argv{self.data(), filter.data(), quiet.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    int kills = 0;
    // How long the last run that was let finish took, start-up of the child included.
    std::chrono::milliseconds last_whole_run{0};

    // A child run killed after `delay`, or left to finish when it is quicker. Whether it finished well.
    bool killed_run(const std::string& db, std::chrono::milliseconds delay) {
        const auto began = std::chrono::steady_clock::now();
        const pid_t pid = start_child(db);
        const auto until = began + delay;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                last_whole_run = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - began);
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(ContactsKill, EveryChangeReachesTheServerExactlyOnce) {
    const auto dir = std::filesystem::temp_directory_path() / ("tovik-contacts-kill-" + suffix);
    std::filesystem::create_directories(dir);
    struct Removed {
        std::filesystem::path dir;
        ~Removed() { std::filesystem::remove_all(dir); }
    } removed{dir};
    const std::string db = (dir / "mail.db").string();
    {
        // The account and its book in the file, with ten contacts already on the server.
        FileBackEnd setup(db, p->get("DAV_PASS1"));
        auto a = setup.state->store->insert_account([&] {
            mail_store::accounts::NewAccount n;
            n.email = account.email;
            n.display_name = "Alice";
            n.color = "#2450C8";
            n.imap = account.imap;
            n.smtp = account.smtp;
            return n;
        }());
        ASSERT_TRUE(a);
        ASSERT_TRUE(setup.state->secrets->set(credentials::password_key(a->id), p->get("DAV_PASS1")));
        ASSERT_TRUE(setup.state->store->set_setting(contacts::book_key(a->id), book.text()));
        for (int i = 0; i < 10; ++i) {
            mail_core::vcard::ContactCard c{
                "", fmt::format("Base {}", i), {fmt::format("base{}@example.test", i)}, {}, "", "", ""};
            ASSERT_TRUE(setup.state->store->save_contact(std::nullopt, a->id, c, 1));
        }
    }
    ASSERT_TRUE(killed_run(db, LET_FINISH));
    const auto first_run = last_whole_run;
    ASSERT_EQ(server_cards().size(), 10u);

    // Each round a new contact, an edit or a deletion of a base card, and a second edit of the card
    // the round before edited, then a run killed at random.
    std::mt19937 random(std::random_device{}());
    const auto delay = [&] {
        return std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(
            0, std::max<std::int64_t>(last_whole_run.count(), 1))(random));
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) expected.push_back(fmt::format("Base {} edited twice", i));
    const auto edit = [](mail_store::Store& store, const std::string& account_id, const std::string& query,
                         const std::string& more) {
        const auto found = store.list_contacts(query, 1).value();
        ASSERT_EQ(found.size(), 1u) << query;
        auto card = found[0].card;
        card.name += more;
        ASSERT_TRUE(store.save_contact(found[0].id, account_id, card, 2));
    };
    int rounds = 0;
    for (; (rounds < ROUNDS || kills < KILLS) && rounds < MAX_ROUNDS; ++rounds) {
        {
            auto store = mail_store::Store::open(db).value();
            const auto account_id = store.list_accounts().value().at(0).id;
            mail_core::vcard::ContactCard c{"", fmt::format("New {}", rounds), {}, {"+1 555 0100"}, "", "",
                                            ""};
            ASSERT_TRUE(store.save_contact(std::nullopt, account_id, c, 2));
            expected.push_back(c.name);
            if (rounds < 5) {
                edit(store, account_id, fmt::format("base{}@", rounds), " edited");
            } else if (rounds < 10) {
                const auto found = store.list_contacts(fmt::format("base{}@", rounds), 1).value();
                ASSERT_EQ(found.size(), 1u) << rounds;
                ASSERT_TRUE(store.delete_contact(found[0].id));
            }
            if (rounds >= 1 && rounds <= 5)
                edit(store, account_id, fmt::format("base{}@", rounds - 1), " twice");
        }
        killed_run(db, delay());
    }
    EXPECT_GE(rounds, ROUNDS);
    EXPECT_GE(kills, KILLS) << "the runs were hardly ever interrupted";
    std::cout << kills << " of " << rounds << " runs killed, the first whole run " << first_run.count()
              << " ms\n";
    ASSERT_TRUE(killed_run(db, LET_FINISH)); // the last run is let finish
    std::ranges::sort(expected);

    EXPECT_EQ(server_names(), expected);
    auto store = mail_store::Store::open(db).value();
    std::vector<std::string> local_after;
    const auto stored = store.list_contacts("", 2000).value();
    for (const auto& c : stored) {
        local_after.push_back(c.card.name);
        EXPECT_EQ(c.state, ContactState::Synced) << c.card.name;
    }
    std::ranges::sort(local_after);
    EXPECT_EQ(local_after, expected);
    EXPECT_TRUE(store.contacts_to_push(store.list_accounts().value().at(0).id).value().empty());
}

} // namespace

} // namespace contacts_kill_peers_test
