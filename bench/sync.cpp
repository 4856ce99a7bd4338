// Benchmark of the mail synchronisation's first pass against the local Dovecot of tests/peers, beside
// mbsync (isync) pulling the same folders in the same run. 10,000 generated messages lie in ten
// folders of 1,000 (INBOX and Bench1 to Bench9); both sides use IMAPS. For the program: a session into
// an empty store, from its start to its first "idle", and then a second session's first pass with
// nothing changed; for mbsync: a pull into an empty maildir, and a second pull with nothing changed.
// Each runs in a child process, so its peak RSS is its own. Prints messages/s, wall time, peak RSS and
// the ratios.
//   bench_sync [MESSAGES_PER_FOLDER]
// It starts and stops its own test servers (as root, as they need).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "app.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "mail_sync/secrets.hpp"
#include "settings/start_at_login.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "support.hpp"
#include "support/child.hpp"
#include "support/generated_mail.hpp"
#include "support/test_servers.hpp"
#include "sync/session.hpp"

namespace {

using tovik_bench::child;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tovik_mail_desktop_lib;

constexpr int FOLDERS = 10;
const char* const USER = "dave";
const char* const PASS = "dave-pass";

std::string folder_name(int i) {
    return i == 0 ? std::string("INBOX") : fmt::format("Bench{}", i);
}

// The generated messages of this benchmark.
const tovik_bench::MailShape MAIL{"Dave <dave@example.test>", 100};

// Writes the messages straight into the folders' maildirs, owned as Dovecot's mail user; every third
// one is seen.
void fill(const mail_sync_testing::Peers& p, std::uint32_t per_folder) {
    const auto conf = p.get("DOVECOT_CONF");
    const fs::path maildir = fs::path(p.get("PEERS_DIR")) / "home" / USER / "Maildir";
    fs::remove_all(maildir);
    std::mt19937 rng(42);
    std::uint32_t n = 0;
    // The folders first, while Dovecot still owns every directory it writes.
    for (int f = 1; f < FOLDERS; ++f) {
        const auto create =
            fmt::format("doveadm -c '{}' mailbox create -u {} {}", conf, USER, folder_name(f));
        if (std::system(create.c_str()) != 0) std::exit(1);
    }
    for (int f = 0; f < FOLDERS; ++f) {
        const fs::path cur = (f == 0 ? maildir : maildir / ("." + folder_name(f))) / "cur";
        fs::create_directories(cur);
        for (std::uint32_t i = 0; i < per_folder; ++i) {
            const auto m = tovik_bench::generated_message(++n, rng, MAIL);
            std::ofstream(cur / fmt::format("{}.M{}P1.bench,S={}:2,{}", 1765792800 + n, n, m.size(),
                                            n % 3 == 0 ? "S" : ""),
                          std::ios::binary)
                << m;
        }
    }
    const auto chown = fmt::format("chown -R mailpeer:mailpeer '{}'", maildir.parent_path().string());
    if (std::system(chown.c_str()) != 0) std::exit(1);
    // Dovecot indexes the folders once before anything is measured.
    const auto index = fmt::format("doveadm -c '{}' index -u {} '*'", conf, USER);
    if (std::system(index.c_str()) != 0) std::exit(1);
}

class Sink final : public events::Sink {
public:
    std::expected<void, std::string> emit(std::string_view event,
                                          const mail_core::json::Value& payload) override {
        if (event == events::SYNC_STATUS && payload.value("state", "") == "idle") {
            std::lock_guard lock(mutex_);
            ++idles_;
            cv_.notify_all();
        }
        return {};
    }
    bool wait_idles(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::minutes(10), [&] { return idles_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int idles_ = 0;
};

class NoStartAtLogin final : public settings::StartAtLogin {
public:
    std::expected<bool, std::string> is_enabled() override { return false; }
    std::expected<void, std::string> enable() override { return {}; }
    std::expected<void, std::string> disable() override { return {}; }
};

// The child: sessions into an empty store; prints the seconds to the first and the second "idle".
int ours(const mail_sync_testing::Peers& p, const fs::path& dir) {
    const mail_sync_testing::TrustTestCa trust(p.get("CA_FILE"));
    auto store = mail_store::Store::open(dir / "mail.db");
    if (!store) return 1;
    state::Runtime runtime(2, 2);
    auto sink = std::make_shared<Sink>();
    auto app = std::make_shared<App>(runtime, sink, std::make_shared<NoStartAtLogin>());
    auto state = state::AppState::create(
        std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(), dir, runtime.executor());
    app->manage(state);
    mail_store::accounts::NewAccount a;
    a.email = "dave@example.test";
    a.display_name = "Dave";
    a.color = "#123456";
    a.imap = {"localhost", p.port("IMAPS_PORT"), mail_store::accounts::Security::tls};
    a.smtp = {"localhost", p.port("SUBMISSIONS_PORT"), mail_store::accounts::Security::tls};
    auto account = state->store->insert_account(a);
    if (!account || !state->secrets->set(credentials::password_key(account->id), PASS)) return 1;
    auto wake = std::make_shared<state::WakeSignal>(runtime.executor());
    auto loop = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {
            auto ended = co_await sync::session(app, state, *account, wake);
            if (!ended) fmt::print(stderr, "session: {}\n", ended.error().message());
        }
    };
    const auto start = Clock::now();
    auto done = asio::co_spawn(asio::make_strand(runtime.executor()), loop(), asio::use_future);
    if (!sink->wait_idles(1)) return 1;
    const std::chrono::duration<double> first = Clock::now() - start;
    const auto again = Clock::now();
    wake->give();
    if (!sink->wait_idles(2)) return 1;
    const std::chrono::duration<double> second = Clock::now() - again;
    wake->give();
    done.wait();
    fmt::print("{} {}\n", first.count(), second.count());
    return 0;
}

struct Measured {
    double first = 0;
    double second = 0;
    long peak_kib = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--ours") {
        const auto* p = mail_sync_testing::peers();
        return p ? ours(*p, argv[2]) : 1;
    }
    const std::uint32_t per_folder = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 1000;
    const std::uint32_t total = per_folder * FOLDERS;
    const tovik_bench::TestServers servers;
    int status = 1;
    if (const auto* p = servers.peers()) {
        fill(*p, per_folder);
        const fs::path dir = fs::temp_directory_path() / fmt::format("tovik-bench-sync-{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir / "ours");
        fs::create_directories(dir / "mbsync");
        std::string patterns = "INBOX";
        for (int f = 1; f < FOLDERS; ++f) patterns += " " + folder_name(f);
        std::ofstream(dir / "mbsyncrc") << fmt::format(
            "IMAPAccount bench\nHost localhost\nPort {}\nUser {}\nPass {}\nSSLType IMAPS\nCertificateFile "
            "{}\n\n"
            "IMAPStore remote\nAccount bench\n\nMaildirStore local\nPath {}/mbsync/\nInbox {}/mbsync/INBOX\n"
            "SubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns {}\nCreate Near\n"
            "Sync Pull\nSyncState *\n",
            p->port("IMAPS_PORT"), USER, PASS, p->get("CA_FILE"), dir.string(), dir.string(), patterns);
        const std::vector<std::string> mbsync{"mbsync", "-q", "-c", (dir / "mbsyncrc").string(), "bench"};

        Measured mine;
        std::string times;
        mine.peak_kib = child({argv[0], "--ours", (dir / "ours").string()}, &times).second;
        if (std::sscanf(times.c_str(), "%lf %lf", &mine.first, &mine.second) != 2) return 1;
        Measured theirs;
        std::tie(theirs.first, theirs.peak_kib) = child(mbsync);
        theirs.second = child(mbsync).first;

        fmt::print("first pass of {} messages in {} folders over IMAPS (Dovecot on loopback)\n", total,
                   FOLDERS);
        fmt::print("  tovik-mail: {:>7.0f} msg/s, {:6.2f} s to the first \"idle\", peak RSS {:>7} KiB; "
                   "second pass, nothing changed: {:.2f} s\n",
                   total / mine.first, mine.first, mine.peak_kib, mine.second);
        fmt::print("  mbsync:     {:>7.0f} msg/s, {:6.2f} s for the pull,         peak RSS {:>7} KiB; "
                   "second pull, nothing changed: {:.2f} s\n",
                   total / theirs.first, theirs.first, theirs.peak_kib, theirs.second);
        fmt::print("  ratio (tovik-mail / mbsync): first pass time {:.2f}, second pass time {:.2f}, peak RSS "
                   "{:.2f}\n",
                   mine.first / theirs.first, mine.second / theirs.second,
                   static_cast<double>(mine.peak_kib) / static_cast<double>(theirs.peak_kib));
        fmt::print(
            "  (the program's first pass takes headers of all, and sources of the 200 newest Inbox and 40\n"
            "   newest messages of every other folder; mbsync takes every whole message)\n");
        fs::remove_all(dir);
        status = 0;
    }
    return status;
}
