// The end of a pass and the wait before the next, against the real Dovecot of tests/peers (IDLE) and
// the second one that announces no IDLE (polling), with one second shortened: mail delivered by
// doveadm ends an IDLE, a wake ends IDLE and polling, the lifetime cuts IDLE short, and the events
// ("mail://new-mail" before "idle"; none of "idle" after a kept error). Where a test tells "at once"
// from "after the wait", the wait lasts seconds and the bound is a fraction of it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "mail_sync/imap.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "sync/wait.hpp"
// The mail clients' test support (peers file, trust of the test CA); found by the include path.
#include <support.hpp>

namespace sync_wait_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using mail_core::folders::FolderRole;
using mail_sync::imap::ImapConnection;
using sync::AfterWait;
using Clock = std::chrono::steady_clock;

struct Outcome {
    std::expected<AfterWait, AppError> after = AfterWait::end_session;
    Clock::duration took{};
    bool usable = false; // the connection still answers afterwards
};

class SyncWaitPeers : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        account.id = "acc-1";
        account.email = "bob@example.test";
        account.display_name = "Bob";
        // No desktop notifications from these tests.
        settings::Settings quiet;
        quiet.notifications = false;
        ASSERT_TRUE(settings::set_settings(h.app, h.state, quiet));
    }

    static std::string fresh(const std::string& stem) {
        static int n = 0;
        return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
    }

    void doveadm(const std::string& args, bool hidden = false, const std::string& mail = {}) const {
        const auto input = ::testing::TempDir() + "sync-wait-input.eml";
        std::ofstream(input, std::ios::binary) << mail;
        const auto conf = p->get(hidden ? "DOVECOT_HIDE_CONF" : "DOVECOT_CONF");
        const auto command = "doveadm -c '" + conf + "' " + args + " < '" + input + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A folder of bob's that plays the Inbox, created on the chosen server.
    std::vector<mail_store::folders::Folder> inbox(bool hidden) {
        mail_store::folders::Folder f;
        f.id = "folder-1";
        f.account_id = account.id;
        f.path = fresh("Waiting");
        f.role = FolderRole::inbox;
        doveadm("mailbox create -u bob " + f.path, hidden);
        return {f};
    }

    // Connects as bob, runs end_of_pass with `pass` and `second`, and reports how it went.
    Outcome end_of_pass(bool hidden, sync::PassEnd pass, std::chrono::milliseconds second) {
        const mail_sync::config::ServerConfig server{"localhost",
                                                     p->port(hidden ? "IMAPS_HIDE_PORT" : "IMAPS_PORT"),
                                                     mail_sync::config::Security::Tls};
        const auto login = mail_sync::config::Credentials::password(p->get("USER2"), p->get("PASS2"));
        auto task = [&]() -> asio::awaitable<Outcome> {
            auto c = co_await ImapConnection::connect(server, login);
            if (!c) {
                ADD_FAILURE() << "connect: " << c.error();
                co_return Outcome{};
            }
            const auto began = Clock::now();
            if (pass.started == Clock::time_point{}) pass.started = began;
            Outcome out;
            auto ending = sync::end_of_pass(h.app, h.state, account, *wake, *c, std::move(pass), {second});
            out.after = co_await std::move(ending);
            out.took = Clock::now() - began;
            if (out.after && *out.after != AfterWait::end_session)
                out.usable = (co_await c->all_uids("INBOX")).has_value();
            co_return out;
        };
        auto future = asio::co_spawn(asio::make_strand(h.runtime.executor()), task(), asio::use_future);
        return future.get();
    }

    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : h.sink->events()) {
            if (e.name == events::SYNC_STATUS)
                out.push_back(e.payload["state"].get<std::string>());
            else if (e.name == events::NEW_MAIL)
                out.push_back("new-mail " + std::to_string(e.payload["count"].get<std::uint32_t>()));
        }
        return out;
    }

    tovik_test::Harness h;
    std::shared_ptr<state::WakeSignal> wake = std::make_shared<state::WakeSignal>(h.runtime.executor());
    mail_store::accounts::Account account;
    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
};

TEST_F(SyncWaitPeers, MailArrivingInTheInboxEndsIdleAndTheNextPassFollows) {
    const auto folders = inbox(false);
    std::thread deliver([&] {
        // Late enough to come while IDLE runs, even in a slow (sanitizer) build.
        std::this_thread::sleep_for(1500ms);
        doveadm("save -u bob -m " + folders[0].path, false, "Subject: new\r\n\r\nhello\r\n");
    });
    // A second of 100 ms: a lifetime of 60 s, which the delivery comes well within; unnoticed, the
    // lifetime would end the wait (and the session).
    const auto out = end_of_pass(false, {3, std::nullopt, {}, &folders}, 100ms);
    deliver.join();
    ASSERT_TRUE(out.after) << out.after.error();
    EXPECT_EQ(*out.after, AfterWait::next_pass);
    EXPECT_GE(out.took, 1000ms);
    EXPECT_TRUE(out.usable);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"new-mail 3", "idle"}));
}

TEST_F(SyncWaitPeers, AWakeEndsIdleAndPollingAtOnce) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "polling" : "idle");
        const auto folders = inbox(hidden);
        std::thread waker([&] {
            std::this_thread::sleep_for(300ms);
            wake->give();
        });
        // Real seconds: the poll interval is 120 s, IDLE's silence 240 s, the lifetime 600 s.
        const auto out = end_of_pass(hidden, {0, std::nullopt, {}, &folders}, 1000ms);
        waker.join();
        ASSERT_TRUE(out.after) << out.after.error();
        EXPECT_EQ(*out.after, AfterWait::end_session);
        EXPECT_LT(out.took, 30s); // neither the poll interval nor the lifetime
        EXPECT_FALSE(wake->pending());
    }
}

TEST_F(SyncWaitPeers, AWakeGivenDuringThePassEndsTheWaitThatFollows) {
    const auto folders = inbox(false);
    wake->give();
    // A second of 10 ms: IDLE would last the 6 s lifetime.
    const auto out = end_of_pass(false, {0, std::nullopt, {}, &folders}, 10ms);
    ASSERT_TRUE(out.after) << out.after.error();
    EXPECT_EQ(*out.after, AfterWait::end_session);
    EXPECT_LT(out.took, 3s);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"idle"}));
}

TEST_F(SyncWaitPeers, TheLifetimeCutsIdleShort) {
    const auto folders = inbox(false);
    // A second of 5 ms: a lifetime of 3 s from the login, long before IDLE's 240 s of silence (an IDLE
    // that ended would give the next pass).
    const auto out = end_of_pass(false, {0, std::nullopt, {}, &folders}, 5ms);
    ASSERT_TRUE(out.after) << out.after.error();
    EXPECT_EQ(*out.after, AfterWait::end_session);
    EXPECT_GE(out.took, 2500ms);
    EXPECT_LT(out.took, 60s);

    // Used up before the wait (real seconds: the lifetime of 600 s began 700 s ago): the session ends
    // right after "idle".
    const auto late = end_of_pass(false, {0, std::nullopt, Clock::now() - 700s, &folders}, 1000ms);
    ASSERT_TRUE(late.after);
    EXPECT_EQ(*late.after, AfterWait::end_session);
    EXPECT_LT(late.took, 30s);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"idle", "idle"}));
}

TEST_F(SyncWaitPeers, PollingWithoutIdleOrWithoutAnInbox) {
    settings::Settings every_minute;
    every_minute.notifications = false;
    every_minute.check_every_mins = 1;
    ASSERT_TRUE(settings::set_settings(h.app, h.state, every_minute));
    struct Case {
        std::string name;
        bool hidden;
        bool with_inbox;
    };
    for (const auto& c :
         {Case{"server without IDLE", true, true}, Case{"account without an Inbox", false, false}}) {
        SCOPED_TRACE(c.name);
        auto folders = inbox(c.hidden);
        if (!c.with_inbox) folders[0].role = FolderRole::other;
        // A second of 20 ms: checking every minute polls every 1.2 s of the 12 s lifetime.
        const auto out = end_of_pass(c.hidden, {0, std::nullopt, {}, &folders}, 20ms);
        ASSERT_TRUE(out.after) << out.after.error();
        EXPECT_EQ(*out.after, AfterWait::next_pass);
        EXPECT_GE(out.took, 1200ms);
        EXPECT_LT(out.took, 6s); // not the lifetime
        EXPECT_TRUE(out.usable);
    }
}

// A change made to the Inbox while the pass was in other folders is not announced by IDLE after a new
// SELECT: where IDLE would follow, the next pass (Inbox only) comes first, and "idle" waits for it.
TEST_F(SyncWaitPeers, APassThatLeftTheInboxIsFollowedAtOnceByAnInboxPassBeforeIdle) {
    struct Case {
        std::string name;
        bool hidden;
        bool next_at_once;
    };
    for (const auto& c : {Case{"idle", false, true}, Case{"polling", true, false}}) {
        SCOPED_TRACE(c.name);
        const auto before = event_names().size();
        const auto folders = inbox(c.hidden);
        sync::PassEnd pass{1, std::nullopt, {}, &folders};
        pass.inbox_left = true;
        // A second of 10 ms: IDLE would last the 6 s lifetime, polling waits 1.2 s.
        const auto out = end_of_pass(c.hidden, pass, 10ms);
        ASSERT_TRUE(out.after) << out.after.error();
        EXPECT_EQ(*out.after, c.next_at_once ? AfterWait::next_pass_at_once : AfterWait::next_pass);
        EXPECT_TRUE(out.usable);
        const auto names = event_names();
        const std::vector<std::string> these(names.begin() + static_cast<std::ptrdiff_t>(before),
                                             names.end());
        if (c.next_at_once) {
            EXPECT_LT(out.took, 3s);
            EXPECT_EQ(these, (std::vector<std::string>{"new-mail 1"}));
        } else {
            EXPECT_GE(out.took, 1200ms);
            EXPECT_EQ(these, (std::vector<std::string>{"new-mail 1", "idle"}));
        }
    }
}

TEST_F(SyncWaitPeers, AKeptErrorEndsThePassAfterTheNewMailNotice) {
    const auto folders = inbox(false);
    const AppError kept(error::Kind::storage, std::string(error::STORAGE_MESSAGE));
    // A second of 10 ms: IDLE would last the 6 s lifetime.
    const auto out = end_of_pass(false, {2, kept, {}, &folders}, 10ms);
    ASSERT_FALSE(out.after);
    EXPECT_EQ(out.after.error(), kept);
    EXPECT_LT(out.took, 3s);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"new-mail 2"}));
}

} // namespace

} // namespace sync_wait_peers_test
