// Benchmark of the mail synchronisation's first pass against the local Dovecots of tests/peers, beside
// mbsync (isync) pulling the same folders in the same run: the first Dovecot (CONDSTORE and QRESYNC),
// then the one whose folders lie under "INBOX." and that offers neither. 10,000 generated messages lie
// in ten folders of 1,000 (INBOX and Bench1 to Bench9); both sides use IMAPS. For the program: a
// session into an empty store, from its start to its first "idle", then a second session's first pass
// with nothing changed (it still downloads bodies the first pass's cap left), and, once sessions have
// cached every body the early download takes, the fastest of three more with nothing changed and
// nothing left to download, which do what mbsync's second pull does; for mbsync: a pull of whole messages
// into an empty maildir, and the fastest of three pulls after it with nothing changed. Each runs in a child
// process, so its peak RSS is its own. Prints messages/s, wall time, peak RSS and the ratios of each server.
//   bench_sync [MESSAGES_PER_FOLDER]
// It starts and stops its own test servers (as root, as they need).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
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
#include "state/idle.hpp"
#include "state/runtime.hpp"
#include "support.hpp"
#include "support/child.hpp"
#include "support/generated_mail.hpp"
#include "support/test_servers.hpp"
#include "sync/folder.hpp"
#include "sync/session.hpp"

namespace {

using tovik_bench::child;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tovik_mail_desktop_lib;

constexpr int FOLDERS = 10;
const char* const USER = "dave";
const char* const PASS = "dave-pass";

// One of the Dovecots: the keys of its config and IMAPS port in the peers file, the folder of its
// users' homes, and the prefix of its personal folders.
struct Server {
    const char* label;
    const char* conf;
    const char* port;
    const char* homes;
    const char* prefix;
};
const Server SERVERS[] = {
    {"Dovecot with CONDSTORE and QRESYNC", "DOVECOT_CONF", "IMAPS_PORT", "home", ""},
    {"Dovecot without CONDSTORE or QRESYNC, folders under \"INBOX.\"", "DOVECOT_PREFIX_CONF",
     "IMAPS_PREFIX_PORT", "prefix/home", "INBOX."},
};

std::string folder_name(int i) {
    return i == 0 ? std::string("INBOX") : fmt::format("Bench{}", i);
}

// The generated messages of this benchmark.
const tovik_bench::MailShape MAIL{"Dave <dave@example.test>", 100};

// Writes the messages straight into the folders' maildirs, owned as Dovecot's mail user; every third
// one is seen.
void fill(const mail_sync_testing::Peers& p, const Server& server, std::uint32_t per_folder) {
    const auto conf = p.get(server.conf);
    const fs::path maildir = fs::path(p.get("PEERS_DIR")) / server.homes / USER / "Maildir";
    fs::remove_all(maildir);
    std::mt19937 rng(42);
    std::uint32_t n = 0;
    // The folders first, while Dovecot still owns every directory it writes.
    for (int f = 1; f < FOLDERS; ++f) {
        const auto create = fmt::format("doveadm -c '{}' mailbox create -u {} {}{}", conf, USER,
                                        server.prefix, folder_name(f));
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

// Whether a body is still left for the early download of some folder.
bool bodies_left(const state::AppState& state, const std::string& account_id) {
    const auto folders = state.store->list_folders(account_id);
    if (!folders) return false;
    for (const auto& folder : *folders) {
        const auto missing = state.store->messages_missing_raw(folder.id, 1, sync::PREFETCH_LARGEST);
        if (missing && !missing->empty()) return true;
    }
    return false;
}

// The child: sessions into an empty store. Prints the seconds to the first "idle" and the peak RSS in
// KiB by then, the seconds of the second session's first pass, the number of sessions it took until
// every body the early download takes was cached, and the seconds of the fastest of three more sessions'
// first passes.
int ours(const mail_sync_testing::Peers& p, const fs::path& dir, const Server& server) {
    state::use_few_heap_arenas(); // as the program does, before its threads start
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
    a.imap = {"localhost", p.port(server.port), mail_store::accounts::Security::tls};
    a.smtp = {"localhost", p.port("SUBMISSIONS_PORT"), mail_store::accounts::Security::tls};
    auto account = state->store->insert_account(a);
    if (!account || !state->secrets->set(credentials::password_key(account->id), PASS)) return 1;
    auto wake = std::make_shared<state::WakeSignal>(runtime.executor());
    std::atomic<bool> stop = false;
    auto loop = [&]() -> asio::awaitable<void> {
        while (!stop) {
            auto ended = co_await sync::session(app, state, *account, wake);
            if (!ended) fmt::print(stderr, "session: {}\n", ended.error().message());
        }
    };
    int idles = 0;
    // One session's first pass: from the wake that ends the one before (or from the start) to "idle".
    const auto pass = [&](bool after_wake) -> std::optional<double> {
        const auto start = Clock::now();
        if (after_wake) wake->give();
        if (!sink->wait_idles(++idles)) return std::nullopt;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto done = asio::co_spawn(asio::make_strand(runtime.executor()), loop(), asio::use_future);
    const auto first = pass(false);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto second = pass(true);
    if (!first || !second) return 1;
    // The cap on each pass's early download leaves bodies for the passes after it.
    int sessions = 2;
    for (; bodies_left(*state, account->id) && sessions < 200; ++sessions)
        if (!pass(true)) return 1;
    // The fastest of three, as for mbsync.
    auto cached = pass(true);
    for (int k = 0; k < 2 && cached; ++k)
        if (const auto again = pass(true)) cached = std::min(*cached, *again);
    if (!cached) return 1;
    stop = true;
    wake->give();
    done.wait();
    fmt::print("{} {} {} {} {}\n", *first, usage.ru_maxrss, *second, sessions, *cached);
    return 0;
}

struct Measured {
    double first = 0;
    double second = 0;
    long peak_kib = 0;
    // Ours only: the peak by the first "idle", the sessions until every body was cached, and the pass
    // after them.
    long first_peak_kib = 0;
    int sessions = 0;
    double cached = 0;
};

// Fills the server's folders, runs both sides and prints their lines; false when a side failed.
bool compare(const mail_sync_testing::Peers& p, const Server& server, const char* self,
             std::uint32_t per_folder) {
    const std::uint32_t total = per_folder * FOLDERS;
    fill(p, server, per_folder);
    const fs::path dir = fs::temp_directory_path() / fmt::format("tovik-bench-sync-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "mbsync");
    std::string patterns = "INBOX";
    for (int f = 1; f < FOLDERS; ++f) patterns += " " + folder_name(f);
    const std::string path = *server.prefix ? fmt::format("Path {}\n", server.prefix) : std::string();
    std::ofstream(dir / "mbsyncrc") << fmt::format(
        "IMAPAccount bench\nHost localhost\nPort {}\nUser {}\nPass {}\nSSLType IMAPS\nCertificateFile "
        "{}\n\n"
        "IMAPStore remote\nAccount bench\n{}\nMaildirStore local\nPath {}/mbsync/\nInbox {}/mbsync/INBOX\n"
        "SubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns {}\nCreate Near\n"
        "Sync Pull\nSyncState *\n",
        p.port(server.port), USER, PASS, p.get("CA_FILE"), path, dir.string(), dir.string(), patterns);
    const std::vector<std::string> mbsync{"mbsync", "-q", "-c", (dir / "mbsyncrc").string(), "bench"};

    Measured mine;
    std::string times;
    mine.peak_kib =
        child({self, "--ours", (dir / "ours").string(), std::to_string(&server - SERVERS)}, &times).second;
    if (std::sscanf(times.c_str(), "%lf %ld %lf %d %lf", &mine.first, &mine.first_peak_kib, &mine.second,
                    &mine.sessions, &mine.cached) != 5)
        return false;
    Measured theirs;
    std::tie(theirs.first, theirs.peak_kib) = child(mbsync);
    // mbsync's pull with nothing changed sometimes takes a second more than the same pull just after
    // it (a wait of its own, whole seconds); the fastest of three is the one compared.
    theirs.second = child(mbsync).first;
    for (int k = 0; k < 2; ++k) theirs.second = std::min(theirs.second, child(mbsync).first);

    fmt::print("first pass of {} messages in {} folders over IMAPS ({} on loopback)\n", total, FOLDERS,
               server.label);
    fmt::print("  tovik-mail: {:>7.0f} msg/s, {:6.2f} s to the first \"idle\", peak RSS {:>7} KiB by then, "
               "{:>7} KiB over all sessions\n",
               total / mine.first, mine.first, mine.first_peak_kib, mine.peak_kib);
    fmt::print("              second pass, nothing changed: {:.2f} s; after {} sessions had cached every "
               "body it takes early, a pass with nothing changed and every body cached: {:.2f} s (fastest of "
               "three)\n",
               mine.second, mine.sessions, mine.cached);
    fmt::print("  mbsync:     {:>7.0f} msg/s, {:6.2f} s for the pull,         peak RSS {:>7} KiB; "
               "second pull, nothing changed: {:.2f} s (fastest of three)\n",
               total / theirs.first, theirs.first, theirs.peak_kib, theirs.second);
    fmt::print("  ratio (tovik-mail / mbsync): first pass time {:.2f}, peak RSS {:.2f} (by the first "
               "\"idle\"; {:.2f} over all sessions)\n",
               mine.first / theirs.first,
               static_cast<double>(mine.first_peak_kib) / static_cast<double>(theirs.peak_kib),
               static_cast<double>(mine.peak_kib) / static_cast<double>(theirs.peak_kib));
    fmt::print("    beside mbsync's second pull: second pass time {:.2f}, nothing changed and every body "
               "cached {:.2f}\n",
               mine.second / theirs.second, mine.cached / theirs.second);
    fs::remove_all(dir);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--ours") {
        const auto* p = mail_sync_testing::peers();
        const auto which = std::stoul(argv[3]);
        return p && which < std::size(SERVERS) ? ours(*p, argv[2], SERVERS[which]) : 1;
    }
    const std::uint32_t per_folder = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 1000;
    const tovik_bench::TestServers servers;
    const auto* p = servers.peers();
    if (!p) return 1;
    for (const auto& server : SERVERS)
        if (!compare(*p, server, argv[0], per_folder)) return 1;
    fmt::print(
        "  (the program's first pass takes headers of all, and sources of the 200 newest Inbox and 40\n"
        "   newest messages of every other folder; mbsync takes every whole message)\n");
    return 0;
}
