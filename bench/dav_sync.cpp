// Benchmark of the calendar synchronisation (the events half) against the Radicale of tests/peers,
// beside vdirsyncer syncing the same calendar to a local folder, in the same run: the first run into
// an empty store and a run with nothing changed, each program as a child process (wall time and peak
// RSS), and the ratios. Then one reminder check over the stored events (best and mean of ten).
//   bench_dav_sync [EVENTS]
// The events (weekly series and reminders among them) are written straight into Radicale's storage.
// It starts and stops its own test servers (as root, as they need).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "calendar/calendar.hpp"
#include "credentials/credentials.hpp"
#include "dav_testing.hpp"
#include "events/events.hpp"
#include "mail_core/ical_tz.hpp"
#include "reminders/reminders.hpp"
#include "settings/start_at_login.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "support.hpp"
#include "support/child.hpp"
#include "support/radicale_seed.hpp"
#include "support/test_servers.hpp"

namespace {

using tovik_bench::child;

using namespace tovik_mail_desktop_lib;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace dav = mail_sync::dav;

constexpr const char* CALENDAR = "dav-sync";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class NullSink final : public events::Sink {
public:
    std::expected<void, std::string> emit(std::string_view, const mail_core::json::Value&) override {
        return {};
    }
};
class NoStartAtLogin final : public settings::StartAtLogin {
public:
    std::expected<bool, std::string> is_enabled() override { return false; }
    std::expected<void, std::string> enable() override { return {}; }
    std::expected<void, std::string> disable() override { return {}; }
};

// Event i: every 10th a weekly series, every 3rd with a reminder, spread over the four weeks ahead.
std::string event(std::size_t i, std::int64_t now) {
    const std::int64_t start = now + static_cast<std::int64_t>(i % 672) * 3'600;
    const std::string repeat = i % 10 == 0 ? "RRULE:FREQ=WEEKLY;COUNT=20\r\n" : "";
    const std::string alarm =
        i % 3 == 0
            ? "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
            : "";
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovik Mail bench//EN\r\nBEGIN:VEVENT\r\n"
                       "UID:sync-{}@example.test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:{}\r\nDTEND:{}\r\n"
                       "SUMMARY:Bench event {} with a longer title\r\nLOCATION:Room {}\r\n"
                       "DESCRIPTION:Some notes about the meeting\\, to make it look real.\r\n{}{}"
                       "END:VEVENT\r\nEND:VCALENDAR\r\n",
                       i, mail_core::ical::utc_stamp(start), mail_core::ical::utc_stamp(start + 1'800), i,
                       i % 40, repeat, alarm);
}

// The child: two calendar runs into an empty store, then ten reminder checks; prints the seconds of
// the runs and the best and mean milliseconds of a check.
int ours(const mail_sync_testing::Peers& p, const fs::path& dir) {
    const mail_sync_testing::TrustTestCa trust(p.get("CA_FILE"));
    auto store = mail_store::Store::open(dir / "mail.db");
    if (!store) return 1;
    state::Runtime runtime(2, 2);
    auto app =
        std::make_shared<App>(runtime, std::make_shared<NullSink>(), std::make_shared<NoStartAtLogin>());
    auto state = state::AppState::create(
        std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(), dir, runtime.executor());
    app->manage(state);
    mail_store::accounts::NewAccount a;
    a.email = p.get("DAV_USER1");
    a.display_name = "Alice";
    a.color = "#123456";
    a.imap = {"localhost", 993, mail_store::accounts::Security::tls};
    a.smtp = {"localhost", 465, mail_store::accounts::Security::tls};
    auto account = state->store->insert_account(a);
    if (!account || !state->secrets->set(credentials::password_key(account->id), p.get("DAV_PASS1")))
        return 1;
    const auto port = p.port("DAV_PORT");
    calendar::detail::set_client_hook(
        [port](dav::DavClient& c) { mail_sync_testing::connect_to(c, "localhost", 443, port); });

    double runs[2] = {0, 0};
    for (double& seconds : runs) {
        const auto start = Clock::now();
        auto statuses =
            asio::co_spawn(runtime.executor(), calendar::sync_all(app, state), asio::use_future).get();
        seconds = seconds_since(start);
        if (statuses.size() != 1 || statuses[0].state != "synced") {
            fmt::print(stderr, "run: {}\n",
                       statuses.empty() ? "no status" : statuses[0].message.value_or(""));
            return 1;
        }
    }
    // Checks that raise nothing: the clock stands just before the first reminder moment.
    double best = 0, total = 0;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        if (!reminders::tick(*app, *state)) return 1;
        const double ms = seconds_since(start) * 1000;
        total += ms;
        if (best == 0 || ms < best) best = ms;
    }
    fmt::print("{} {} {} {}\n", runs[0], runs[1], best, total / 10);
    return 0;
}

bool seed(const mail_sync_testing::Peers& p, std::size_t total, std::int64_t now) {
    auto client = tovik_bench::radicale_client(p);
    // Radicale's cache of the new files is built once, for both programs.
    return client && tovik_bench::seed_collection(p, *client, tovik_bench::Collection::calendar, CALENDAR,
                                                  total, [now](std::size_t i) { return event(i, now); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--ours") {
        const auto* p = mail_sync_testing::peers();
        return p ? ours(*p, argv[2]) : 1;
    }
    const std::size_t total = argc > 1 ? std::stoul(argv[1]) : 2000;
    const tovik_bench::TestServers servers;
    int status = 1;
    const auto* p = servers.peers();
    const auto now = static_cast<std::int64_t>(state::now());
    if (p && seed(*p, total, now)) {
        const fs::path dir = fs::temp_directory_path() / fmt::format("tovik-bench-dav-sync-{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir / "ours");
        fs::create_directories(dir / "vdir" / "local");
        fs::create_directories(dir / "vdir" / "status");
        std::ofstream(dir / "vdir" / "config") << fmt::format(
            "[general]\nstatus_path = \"{0}/vdir/status/\"\n\n[pair cal]\na = \"remote\"\nb = \"local\"\n"
            "collections = null\nconflict_resolution = \"a wins\"\n\n[storage remote]\ntype = \"caldav\"\n"
            "url = \"https://localhost:{1}/alice%40example.test/{2}/\"\nusername = \"{3}\"\npassword = "
            "\"{4}\"\n"
            "verify = \"{5}\"\n\n[storage local]\ntype = \"filesystem\"\npath = \"{0}/vdir/local/\"\n"
            "fileext = \".ics\"\n",
            dir.string(), p->port("DAV_PORT"), CALENDAR, p->get("DAV_USER1"), p->get("DAV_PASS1"),
            p->get("CA_FILE"));
        const auto config = (dir / "vdir" / "config").string();

        std::string figures;
        const auto mine = child({argv[0], "--ours", (dir / "ours").string()}, &figures);
        double first = 0, second = 0, tick_best = 0, tick_mean = 0;
        if (std::sscanf(figures.c_str(), "%lf %lf %lf %lf", &first, &second, &tick_best, &tick_mean) != 4)
            return 1;
        const auto discover = child({"vdirsyncer", "-v", "WARNING", "-c", config, "discover"});
        const auto theirs_first = child({"vdirsyncer", "-v", "WARNING", "-c", config, "sync"});
        const auto theirs_second = child({"vdirsyncer", "-v", "WARNING", "-c", config, "sync"});
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir / "vdir" / "local"))
            if (e.is_regular_file()) ++files;

        fmt::print(
            "calendar synchronisation of {} events from Radicale (https on loopback), each program a child\n",
            total);
        fmt::print("  tovik-mail: first run {:.2f} s, no-change run {:.2f} s (discovery included), peak RSS "
                   "{} KiB\n",
                   first, second, mine.second);
        fmt::print(
            "  vdirsyncer: first sync {:.2f} s (plus discover {:.2f} s), no-change sync {:.2f} s, peak RSS "
            "{} KiB ({} files)\n",
            theirs_first.first, discover.first, theirs_second.first,
            std::max(theirs_first.second, theirs_second.second), files);
        fmt::print("  ratio (tovik-mail / vdirsyncer): first {:.2f}, no-change {:.2f}, peak RSS {:.2f}\n",
                   first / theirs_first.first, second / theirs_second.first,
                   static_cast<double>(mine.second) /
                       static_cast<double>(std::max(theirs_first.second, theirs_second.second)));
        fmt::print("reminders::tick over those events: best {:.1f} ms, mean {:.1f} ms of ten checks\n",
                   tick_best, tick_mean);
        fs::remove_all(dir);
        status = files == total ? 0 : 1;
    }
    return status;
}
