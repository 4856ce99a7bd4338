// Nothing lost and nothing sent twice across a crash: a child process (forked from the test, with no
// window) runs the real back end (store, start-up recovery, sender) against the real Dovecot of tests/peers
// (IMAP with its Sent folder, submission relaying to the sink) and is killed at each named step of a delivery
// and at random moments, then started again on the same data folder until its outbox is empty. Afterwards the
// relay holds exactly one delivery and Sent exactly one copy (`doveadm search` by Message-ID). The one window
// no client can close, the server's acceptance read and the outcome not yet stored, gives a second
// delivery for a password account, whose Sent copy only follows a stored delivery; the test asserts it.
// Several trials run side by side, each on a data folder and a message of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "credentials/credentials.hpp"
#include "mail_store/store.hpp"
#include "outbox/sender.hpp"
#include "state/task.hpp"
#include "support.hpp"
// The mail clients' test support (peers file, trust of the test CA, standard output of a command).
#include <support.hpp>

namespace outbox_kill_peers_test {

// Every trial's children open several TLS connections, and each one reads the system's CA bundle
// through the sanitizer's allocator: a smaller quarantine and shorter allocation stacks keep the CPU
// time of some 300 children within reason while every access is still checked. The environment's
// ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=4:detect_stack_use_after_return=0";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tovik_mail_desktop_lib;
using outbox::Step;

class QuietSink final : public events::Sink {
public:
    std::expected<void, std::string> emit(std::string_view, const mail_core::json::Value&) override {
        return {};
    }
};

std::string_view name(Step step) {
    switch (step) {
    case Step::before_sending:
        return "before_sending";
    case Step::sending:
        return "sending";
    case Step::final_dot:
        return "final_dot";
    case Step::delivered:
        return "delivered";
    case Step::sent_stored:
        return "sent_stored";
    case Step::appended:
        return "appended";
    case Step::before_delete:
        return "before_delete";
    }
    return "?";
}

// One write(2) per line: nothing is left in a buffer when the process is killed.
void say(int fd, std::string_view line) {
    const std::string text = std::string(line) + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// The child's whole life: the program's start-up on `dir` (store, recovery, shared state, the sender),
// every step written to `fd` as it begins, SIGKILL at `kill_at`. Ends the process: 0 once the outbox
// is empty, 3 when it is not empty within a minute, 2 when the start-up fails.
[[noreturn]] void child_main(const fs::path& dir, const std::string& password, const std::string& kill_at,
                             int fd) {
    auto store = mail_store::Store::open(dir / "mail.db");
    if (!store || !store->recover_outbox_after_restart(state::now())) std::_Exit(2);
    auto runtime = std::make_unique<state::Runtime>(2, 1);
    auto secrets = std::make_shared<mail_sync::secrets::MemoryStore>();
    auto shared = state::AppState::create(std::move(*store), secrets, dir, runtime->executor());
    auto accounts = shared->store->list_accounts();
    if (!accounts) std::_Exit(2);
    for (const auto& a : *accounts)
        if (!secrets->set(credentials::password_key(a.id), password)) std::_Exit(2);
    auto app = std::make_shared<App>(*runtime, std::make_shared<QuietSink>(),
                                     std::make_shared<tovik_test::MemoryStartAtLogin>());
    app->manage(shared);
    auto tuning = outbox::product_tuning();
    // The passes follow each other quickly; every other figure is the product's.
    tuning.second = 10ms;
    tuning.at = [kill_at, fd](Step step) {
        say(fd, name(step));
        if (name(step) == kill_at) std::raise(SIGKILL);
    };
    say(fd, "started");
    state::spawn(runtime->executor(), outbox::run_with(app, shared, tuning));
    for (int i = 0; i < 3000; ++i) {
        auto left = shared->store->list_outbox();
        if (left && left->empty()) {
            say(fd, "empty");
            // Nothing of this outbox is left to do for whatever else runs.
            std::_Exit(0);
        }
        std::this_thread::sleep_for(20ms);
    }
    std::_Exit(3);
}

struct ChildRun {
    bool killed = false; // by SIGKILL
    int exit_code = -1;
    std::vector<std::string> steps;
    std::string last() const { return steps.empty() ? std::string() : steps.back(); }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One child per trial, all side by side; with a kill moment, a child is sent SIGKILL then unless it
// ended before. The test process has no other thread, so forking it is safe.
struct Launch {
    fs::path dir;
    std::string kill_at;
    std::optional<std::chrono::microseconds> kill_after;
};

std::vector<ChildRun> run_children(const std::vector<Launch>& launches, const std::string& password) {
    struct Running {
        pid_t pid = -1;
        int out = -1;
    };
    std::vector<Running> running;
    for (const auto& l : launches) {
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            child_main(l.dir, password, l.kill_at, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);
        running.push_back({pid, pipe_fds[0]});
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::size_t> order(launches.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return launches[a].kill_after.value_or(0us) < launches[b].kill_after.value_or(0us);
    });
    for (const auto i : order) {
        if (!launches[i].kill_after) continue;
        std::this_thread::sleep_until(started + *launches[i].kill_after);
        ::kill(running[i].pid, SIGKILL);
    }
    std::vector<ChildRun> runs(launches.size());
    for (std::size_t i = 0; i < running.size(); ++i) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(running[i].out, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(running[i].out);
        int status = 0;
        ::waitpid(running[i].pid, &status, 0);
        runs[i].killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (WIFEXITED(status)) runs[i].exit_code = WEXITSTATUS(status);
        runs[i].steps = lines_of(text);
    }
    return runs;
}

// One message in a data folder of its own.
struct Trial {
    fs::path dir;
    std::string message_id;
};

class OutboxKill : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        for (const auto* cues : {"SMTP_RELAY_CUES", "SMTP_SINK_CUES"}) {
            std::ofstream(p->get(cues) + ".tmp") << "{}";
            fs::rename(p->get(cues) + ".tmp", p->get(cues));
        }
        root = fs::temp_directory_path() / ("tovik-outbox-kill-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // A data folder with bob's account, its Sent folder and one small message queued, due now.
    Trial trial() {
        ++count;
        Trial t{root / std::to_string(count), "kill." + std::to_string(::getpid()) + "." +
                                                  std::to_string(count) + "." +
                                                  std::to_string(std::random_device{}()) + "@example.test"};
        fs::create_directories(t.dir);
        auto store = mail_store::Store::open(t.dir / "mail.db");
        EXPECT_TRUE(store);
        if (!store) return t;
        mail_store::accounts::NewAccount a;
        a.email = "bob@example.test";
        a.display_name = "Bob";
        a.color = "#123456";
        a.imap = {"localhost", p->port("IMAPS_PORT"), mail_store::accounts::Security::tls};
        a.smtp = {"localhost", p->port("SUBMISSIONS_PORT"), mail_store::accounts::Security::tls};
        auto account = store->insert_account(a);
        EXPECT_TRUE(account);
        if (!account) return t;
        EXPECT_TRUE(
            store->upsert_folder(account->id, {"Sent", "Sent", "/", mail_core::folders::FolderRole::sent}));
        const auto subject = "Kill " + std::to_string(count);
        const mail_store::outbox::NewOutbox m{
            .account_id = account->id,
            .created_at = 1'700'000'000,
            .to = {{std::string("Ann"), "ann@example.test"}},
            .subject = subject,
            .preview = "Hello.",
            .raw = "From: Bob <bob@example.test>\r\nTo: Ann <ann@example.test>\r\nSubject: " + subject +
                   "\r\nMessage-ID: <" + t.message_id +
                   ">\r\nDate: Wed, 16 Dec 2026 10:00:00 +0000\r\n\r\nHello.\r\n",
            .recipients = {"ann@example.test"},
            .message_id_header = "<" + t.message_id + ">",
            .reply_to_message_id = std::nullopt,
            .sent_folder_hint = "Sent",
            .item = {0, mail_core::outbox::OutboxState::Queued{0, false}},
        };
        EXPECT_TRUE(store->insert_outbox(m));
        return t;
    }
    std::vector<Trial> trials(std::size_t n) {
        std::vector<Trial> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(trial());
        return out;
    }

    std::vector<ChildRun> children(const std::vector<Trial>& ts, const std::string& kill_at = {},
                                   const std::vector<std::chrono::microseconds>& kill_after = {}) {
        std::vector<Launch> launches;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            Launch l{ts[i].dir, kill_at, std::nullopt};
            if (i < kill_after.size()) l.kill_after = kill_after[i];
            launches.push_back(std::move(l));
        }
        return run_children(launches, p->get("PASS2"));
    }

    // The relay's deliveries of the message; files already read are remembered.
    int deliveries(const std::string& id) {
        for (const auto& e : fs::directory_iterator(p->get("SMTP_RELAY_SPOOL"))) {
            if (e.path().extension() != ".eml" || relayed.contains(e.path().string())) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            const auto s = text.str();
            const auto at = s.find("Message-ID: <");
            const auto end = at == std::string::npos ? at : s.find('>', at);
            relayed[e.path().string()] = end == std::string::npos ? "" : s.substr(at + 13, end - at - 13);
        }
        int n = 0;
        for (const auto& [file, mid] : relayed) n += mid == id ? 1 : 0;
        return n;
    }

    std::size_t sent_copies(const std::string& id) const {
        const auto out =
            mail_sync_testing::shell("doveadm -c '" + p->get("DOVECOT_CONF") + "' search -u " +
                                     p->get("USER2") + " mailbox Sent header Message-ID '" + id + "'");
        return lines_of(out).size();
    }

    static std::size_t outbox_size(const Trial& t) {
        auto store = mail_store::Store::open(t.dir / "mail.db");
        EXPECT_TRUE(store);
        auto left = store ? store->list_outbox() : std::unexpected(store.error());
        EXPECT_TRUE(left);
        return left ? left->size() : 99;
    }

    // Starts the children again until their outboxes are empty, then checks each message's outcome:
    // from `least` to `most[i]` deliveries and one copy in Sent.
    void finish_and_check(const std::vector<Trial>& ts, int least, const std::vector<int>& most,
                          const std::vector<std::string>& what) {
        const auto again = children(ts);
        for (std::size_t i = 0; i < ts.size(); ++i) {
            EXPECT_EQ(again[i].exit_code, 0) << what[i] << ": the restarted child did not empty its outbox";
            EXPECT_EQ(outbox_size(ts[i]), 0u) << what[i];
            const int n = deliveries(ts[i].message_id);
            EXPECT_GE(n, least) << what[i];
            EXPECT_LE(n, most[i]) << what[i];
            EXPECT_EQ(sent_copies(ts[i].message_id), 1u) << what[i];
        }
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    fs::path root;
    int count = 0;
    std::map<std::string, std::string> relayed;
};

constexpr std::size_t BATCH = 10;

// How many kills: by default a few of each kind, which fits the test run's time; with
// TOVIK_OUTBOX_KILLS=full, ten at every named step, five in the window and a hundred at random.
struct Rounds {
    std::size_t per_step;
    std::size_t window;
    std::size_t random;
};
Rounds rounds() {
    const char* kills = std::getenv("TOVIK_OUTBOX_KILLS");
    if (kills != nullptr && std::string_view(kills) == "full") return {10, 5, 100};
    return {2, 2, 20};
}

TEST_F(OutboxKill, AtEveryNamedStep) {
    for (const std::string step :
         {"before_sending", "sending", "final_dot", "sent_stored", "appended", "before_delete"}) {
        const auto ts = trials(rounds().per_step);
        const auto killed = children(ts, step);
        std::vector<std::string> what;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            what.push_back(step + " #" + std::to_string(i));
            EXPECT_TRUE(killed[i].killed) << what[i] << ": not killed (exit " << killed[i].exit_code << ")";
            EXPECT_EQ(killed[i].last(), step) << what[i];
        }
        finish_and_check(ts, 1, std::vector<int>(ts.size(), 1), what);
    }
}

TEST_F(OutboxKill, BetweenTheServersAcceptanceAndTheStoredOutcome) {
    const auto ts = trials(rounds().window);
    const auto killed = children(ts, "delivered");
    std::vector<std::string> what;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        what.push_back("delivered #" + std::to_string(i));
        EXPECT_TRUE(killed[i].killed) << what[i];
    }
    // Never lost; the Sent look-up finds no copy (none is filed before the outcome is stored), so the
    // message goes out a second time, and then gets its one copy.
    finish_and_check(ts, 2, std::vector<int>(ts.size(), 2), what);
}

TEST_F(OutboxKill, AtRandomMoments) {
    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    // How long undisturbed runs take here, side by side, start-up included.
    const auto first = trials(3);
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& run : children(first)) EXPECT_EQ(run.exit_code, 0);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    for (const auto& t : first) EXPECT_EQ(deliveries(t.message_id), 1);
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count());
    for (std::size_t done = 0; done < rounds().random; done += BATCH) {
        const auto ts = trials(std::min(BATCH, rounds().random - done));
        std::vector<std::chrono::microseconds> at;
        for (std::size_t i = 0; i < ts.size(); ++i) at.emplace_back(moment(random));
        const auto killed = children(ts, {}, at);
        std::vector<std::string> what;
        std::vector<int> most;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            what.push_back("seed " + std::to_string(seed) + ", kill after " + std::to_string(at[i].count()) +
                           " us, last step " + killed[i].last());
            // Once the end of data went out, the server may hold the message before its outcome is stored.
            // A kill lands some time after the last step the child reported: one reported as "delivered"
            // may have stored its outcome before it died, and one after "final_dot" may have left a
            // message the server dropped, so one delivery counts there as well as two.
            const auto last = killed[i].last();
            most.push_back(killed[i].killed && (last == "final_dot" || last == "delivered") ? 2 : 1);
        }
        finish_and_check(ts, 1, most, what);
    }
}

} // namespace

} // namespace outbox_kill_peers_test
