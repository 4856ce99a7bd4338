// Benchmark of the address-book run against the Radicale of tests/peers, beside vdirsyncer in the same
// run: the first sync of a book of generated contacts into an empty store (vdirsyncer: into an empty
// folder), a run with nothing changed, and a push of 200 local edits; wall clock and peak memory of
// each side, and the ratios. Then contacts::suggestions over those contacts and the store's mail
// suggestions: the time of one call.
//   bench_dav_sync_contacts [CONTACTS]
// It starts and stops its own test servers (as root, as they need).
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "app.hpp"
#include "contacts/suggestions.hpp"
#include "contacts/sync.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "mail_sync/dav.hpp"
#include "mail_sync/secrets.hpp"
#include "settings/start_at_login.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "support.hpp"
#include "support/radicale_seed.hpp"
#include "support/test_servers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tovik_mail_desktop_lib;
namespace dav = mail_sync::dav;
namespace fs = std::filesystem;

// Names the collection both when it is seeded and when its URL is built, so the two sides sync the
// same book.
constexpr const char* BOOK = "bench-contacts";
// Serves as the number of card files edited for vdirsyncer and as the list limit for our own
// edits, so both pushes carry the same load.
constexpr std::size_t EDITS = 200;

// The steady clock never goes backwards, so a change of the system time during a run cannot
// distort the figure.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux ru_maxrss is a high-water mark in KiB that never falls. The difference of two readings
// is therefore how far the peak rose between them, and 0 when the later work stayed below the
// earlier peak.
long max_rss_kib(int who) {
    rusage r{};
    ::getrusage(who, &r);
    return r.ru_maxrss;
}

// Builds the card from its index alone, so the same count gives the same book. The phone number
// wraps at 10000 to stay at four digits and the company at 50: card 10051 gets "+1 555 0051" and
// "Company 1". The TITLE line must stay, because Vdirsyncer::edit looks for it.
std::string vcard(std::size_t i) {
    return fmt::format(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Tovik Mail bench//EN\r\nUID:bench-{}\r\n"
        "FN:Person {} Example\r\nN:Example;Person {};;;\r\nEMAIL;TYPE=INTERNET:person{}@example.test\r\n"
        "TEL;TYPE=CELL:+1 555 {:04}\r\nORG:Company {}\r\nTITLE:Engineer\r\n"
        "NOTE:Met at the conference\\, talked about the project.\r\nEND:VCARD\r\n",
        i, i, i, i, i % 10000, i % 50);
}

// Reports success for each event and drops it, so the App runs without a user interface.
struct NullSink final : events::Sink {
    std::expected<void, std::string> emit(std::string_view, const mail_core::json::Value&) override {
        return {};
    }
};
// Keeps the benchmark from touching the login settings of the machine: enabling and disabling
// succeed without doing anything.
struct NoLogin final : settings::StartAtLogin {
    std::expected<bool, std::string> is_enabled() override { return false; }
    std::expected<void, std::string> enable() override { return {}; }
    std::expected<void, std::string> disable() override { return {}; }
};

// The back end over an in-memory store with one password account whose book is cached.
struct BackEnd {
    // The runtime has to exist before the App and the state, which take it or its executor. The
    // calls to value() throw on failure, so a broken setup ends the program instead of being
    // timed.
    BackEnd(const mail_sync_testing::Peers& p, const std::string& book_url)
        : runtime(2, 1),
          app(std::make_shared<App>(runtime, std::make_shared<NullSink>(), std::make_shared<NoLogin>())) {
        auto store = mail_store::Store::open_in_memory();
        auto secrets = std::make_shared<mail_sync::secrets::MemoryStore>();
        state = state::AppState::create(std::move(*store), secrets, "/nonexistent", runtime.executor());
        mail_store::accounts::NewAccount a;
        a.email = p.get("DAV_USER1");
        a.display_name = "Alice";
        a.color = "#2450C8";
        a.imap = {"localhost", 993, mail_store::accounts::Security::tls};
        a.smtp = {"localhost", 465, mail_store::accounts::Security::tls};
        // The account goes in first because its new id is part of the keys under which the
        // password and the book's URL are stored next.
        account = state->store->insert_account(a).value().id;
        (void)secrets->set(credentials::password_key(account), p.get("DAV_PASS1"));
        (void)state->store->set_setting(contacts::book_key(account), book_url);
        // The state is handed to the App only once account, password and book are in place, so the
        // first run finds them all.
        app->manage(state);
    }
    // One run; its time, and whether it ended synced.
    std::pair<double, bool> sync() {
        // The coroutine runs on the runtime's threads while the calling thread blocks in get().
        // The time thus covers the whole run, including the hand-over between threads.
        const auto start = Clock::now();
        auto done = asio::co_spawn(runtime.executor(), contacts::sync_all(app, state), asio::use_future);
        const auto statuses = done.get();
        // The store holds one account, so exactly one status is expected. An empty list counts as
        // a failure too, but has no message to print.
        const bool ok = statuses.size() == 1 && statuses[0].state == "synced";
        if (!ok && !statuses.empty()) fmt::print(stderr, "run: {}\n", statuses[0].message.value_or(""));
        return {seconds_since(start), ok};
    }
    // Declared first and so destroyed last: the App and the state are released while the runtime
    // still exists.
    state::Runtime runtime;
    std::shared_ptr<App> app;
    std::shared_ptr<state::AppState> state;
    std::string account;
};

// The defaults describe a failed run, since ok becomes true only for a command that exited with 0.
struct Child {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Runs a command in a child process; its time and peak memory (wait4's own figure for that child).
Child timed(const std::string& command) {
    const auto start = Clock::now();
    // The clock started before the fork, so the cost of starting the shell and the command's
    // interpreter is part of the time.
    const pid_t pid = ::fork();
    // execl returns only when it fails. _exit then leaves without flushing the stdio buffers
    // copied from the parent, which would print their text twice, and 127 makes the result not ok.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // The usage also covers descendants the shell has waited for, so the peak is that of the
    // largest process among them. A command ended by a signal counts as failed.
    return {seconds_since(start), usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// vdirsyncer between the same book and an empty folder; none when it is not installed.
struct Vdirsyncer {
    fs::path dir;
    std::string config;

    Vdirsyncer(const mail_sync_testing::Peers& p, const std::string& book_url) {
        dir = fs::temp_directory_path() / "tovik_bench_vdirsyncer";
        // Clears what an interrupted run may have left at this fixed path. Old cards or an old
        // sync status would turn the first sync into a partial one.
        fs::remove_all(dir);
        fs::create_directories(dir / "cards");
        config = (dir / "config").string();
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before vdirsyncer reads it. The status folder lies under the same directory and
        // is removed with it.
        std::ofstream(config) << fmt::format(
            "[general]\nstatus_path = \"{}/status/\"\n\n[pair book]\na = \"remote\"\nb = \"local\"\n"
            "collections = null\nconflict_resolution = \"a wins\"\n\n[storage remote]\ntype = \"carddav\"\n"
            "url = \"{}\"\nusername = \"{}\"\npassword = \"{}\"\nverify = \"{}\"\n\n[storage local]\n"
            "type = \"filesystem\"\npath = \"{}/cards/\"\nfileext = \".vcf\"\n",
            dir.string(), book_url, p.get("DAV_USER1"), p.get("DAV_PASS1"), p.get("CA_FILE"), dir.string());
    }
    // Removes the cards, the sync status and the config, which holds the account's password.
    ~Vdirsyncer() { fs::remove_all(dir); }
    // The output is discarded, so a failure shows only in the exit status and later as "(failed)"
    // in the row.
    Child sync() const { return timed(fmt::format("vdirsyncer -c '{}' sync >/dev/null 2>&1", config)); }
    // Has to run before the first sync, as vdirsyncer refuses a pair it has not discovered. "yes"
    // answers its questions, and the pipeline's exit status is that of vdirsyncer, its last
    // command.
    Child discover() const {
        return timed(fmt::format("yes | vdirsyncer -c '{}' discover >/dev/null 2>&1", config));
    }
    // Edits of the first `n` cards of the folder, for its push.
    void edit(std::size_t n) const {
        std::size_t done = 0;
        // The directory's order is unspecified, so which cards are edited may vary, but not how
        // many as long as enough have a title.
        for (const auto& f : fs::directory_iterator(dir / "cards")) {
            if (done == n) break;
            std::ifstream in(f.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Six is the length of "TITLE:", so "TITLE:Engineer" becomes "TITLE:Senior Engineer".
            // A card without a title is skipped and not counted.
            const auto at = text.find("TITLE:");
            if (at == std::string::npos) continue;
            text.insert(at + 6, "Senior ");
            // Truncating is possible here because the whole card is already in memory.
            std::ofstream(f.path(), std::ios::trunc) << text;
            ++done;
        }
    }
};

// The ratio is our time over theirs, so below 1 means we were faster: 1.5 s against 3 s prints
// 0.50x. A time of zero on their side prints 0.00x instead of dividing by it.
void row(const char* what, double ours, long ours_kib, const Child& theirs) {
    fmt::print("  {:<28} Tovik Mail {:7.3f} s {:7.1f} MiB | vdirsyncer {:7.3f} s {:7.1f} MiB{} | time ratio "
               "{:.2f}x\n",
               what, ours, static_cast<double>(ours_kib) / 1024.0, theirs.seconds,
               static_cast<double>(theirs.peak_kib) / 1024.0, theirs.ok ? "" : " (failed)",
               theirs.seconds > 0 ? ours / theirs.seconds : 0.0);
}

void suggestions_benchmark(BackEnd& b) {
    // Some mail to suggest from as well.
    const auto inbox =
        b.state->store
            ->upsert_folder(b.account, mail_store::folders::NewFolder{"INBOX", "INBOX", "/",
                                                                      mail_store::folders::FolderRole::inbox})
            .value();
    // Each message has a sender of its own, named like the contacts, so the queries below occur in
    // both sources. UIDs start at 1, hence i + 1.
    for (std::uint32_t i = 0; i < 2000; ++i) {
        mail_core::message::MessageSummary s;
        s.subject = "hello";
        s.from = mail_core::message::Mailbox{fmt::format("Person {} Mail", i),
                                             fmt::format("person{}@mail.example", i)};
        s.date = 1700000000 + i;
        (void)b.state->store->upsert_message(inbox, i + 1, s, false, false, false, 1000);
    }
    for (const char* query : {"person 1", "pe", "example"}) {
        constexpr int CALLS = 200;
        const auto start = Clock::now();
        // Sums the results of all calls. Divided by CALLS it gives the suggestions per call: 1,600
        // over 200 calls is 8, the limit passed in.
        std::size_t got = 0;
        for (int i = 0; i < CALLS; ++i) got += contacts::suggestions(b.state, query, 8).value().size();
        fmt::print("contacts::suggestions(\"{}\", 8) over {} contacts and 2,000 senders: {:.2f} ms a call "
                   "({} each)\n",
                   query, b.state->store->list_contacts("", 2000).value().size(),
                   seconds_since(start) * 1000 / CALLS, got / CALLS);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t total = argc > 1 ? std::stoul(argv[1]) : 2000;
    // Declared before everything that talks to the servers, so they stop only after the clients
    // and the back end are gone.
    const tovik_bench::TestServers servers;
    // Stays 1 when the servers do not start or the book cannot be seeded.
    int status = 1;
    if (const auto* p = servers.peers()) {
        auto client = tovik_bench::radicale_client(*p);
        const auto book_url = tovik_bench::collection_url(*p, BOOK);
        if (client && tovik_bench::seed_collection(*p, *client, tovik_bench::Collection::address_book, BOOK,
                                                   total, [](std::size_t i) { return vcard(i); })) {
            // vdirsyncer runs all its steps first, so our first sync fetches the book with its
            // title edits already pushed. The number of cards is the same for both.
            const Vdirsyncer theirs(*p, book_url);
            (void)theirs.discover();
            const auto their_first = theirs.sync();
            const auto their_again = theirs.sync();
            theirs.edit(EDITS);
            const auto their_push = theirs.sync();

            BackEnd ours(*p, book_url);
            // Read after the back end is built, so the memory for opening the store and starting
            // the runtime is not counted as the sync's.
            const auto rss_before = max_rss_kib(RUSAGE_SELF);
            const auto [first, first_ok] = ours.sync();
            const auto rss_first = max_rss_kib(RUSAGE_SELF);
            const auto [again, again_ok] = ours.sync();
            // These edits change only the local store. They are made outside the timed part, and
            // the next run has to push them.
            auto listed = ours.state->store->list_contacts("", EDITS).value();
            for (auto& c : listed) {
                c.card.title = "Principal Engineer";
                (void)ours.state->store->save_contact(c.id, ours.account, c.card, 2);
            }
            const auto [push, push_ok] = ours.sync();
            const auto rss_push = max_rss_kib(RUSAGE_SELF);

            fmt::print(
                "address book of {} contacts in Radicale, beside vdirsyncer (peak memory: ours the growth "
                "of this process, vdirsyncer its whole process):\n",
                total);
            row("first sync into empty", first, rss_first - rss_before, their_first);
            row("no change", again, rss_first - rss_before, their_again);
            row("push of 200 edits", push, rss_push - rss_before, their_push);
            fmt::print("  stored contacts: {}\n", ours.state->store->list_contacts("", 2000).value().size());
            suggestions_benchmark(ours);
            // Only our three runs decide the exit status. A failed vdirsyncer run, for instance
            // when it is not installed, is just marked in its row.
            status = first_ok && again_ok && push_ok ? 0 : 1;
        } else {
            fmt::print(stderr, "the bench address book could not be made\n");
        }
    }
    return status;
}
