// Benchmark of the event commands. First list_events over 2,000 stored events (the calendar
// benchmarks' mix) for a month and for 400 days, from an in-memory store: the median of 15 runs each.
// Then save_event of a new event against the Radicale of tests/peers beside a bare PUT of the same
// kind of text by DavClient, interleaved in the same run: the median latency of each and the ratio.
//   bench_event_commands [SAVES]      (0: the listing only, without servers)
// It starts and stops its own test servers (as root, as they need).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "app.hpp"
#include "calendar/commands.hpp"
#include "calendar/event_reads.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "mail_core/ical_edit.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_sync/dav.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "support.hpp"
#include "support/event_mix.hpp"
#include "support/test_servers.hpp"
#include "tests/password_account.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tovik_mail_desktop_lib;
using namespace tovik_bench::event_mix;
namespace dav = mail_sync::dav;

// An odd number, so the median is a real middle run: the eighth of 15.
constexpr int RUNS = 15;

// Accepts and drops the events, as no window listens here.
class NoSink final : public events::Sink {
public:
    std::expected<void, std::string> emit(std::string_view, const mail_core::json::Value&) override {
        return {};
    }
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order stays as it was. For an even count it gives the upper of the
// two middle values: index 20 of 40. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class T>
T on(state::Runtime& rt, asio::awaitable<T> task) {
    // Blocks the calling thread until the task has finished on the runtime, so it must not be
    // called from the runtime's own threads. The result comes wrapped and is moved out of its
    // wrapper.
    auto done = asio::co_spawn(rt.executor(), mail_sync_testing::detail::optional_result(std::move(task)),
                               asio::use_future);
    return std::move(*done.get());
}

// Gives an empty id when the account could not be stored.
std::string add_account(state::AppState& st, const std::string& email, const std::string& password) {
    auto account = tovik_test::store_password_account(st, email, password);
    return account ? account->id : std::string();
}

void list_benchmark(state::Runtime& rt) {
    auto store = mail_store::Store::open_in_memory();
    auto st = state::AppState::create(std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(),
                                      "/nonexistent", rt.executor());
    const auto account = add_account(*st, "ann@example.test", "x");
    const std::vector<mail_store::calendar::FoundCalendar> found = {
        {"https://dav.example.test/ann/", "Ann", {}}};
    // One calendar was passed in, so the first entry is the one just stored, now with the id that
    // the events need.
    const auto calendar = st->store->set_calendars(account, found)->at(0);
    EventMaker maker;
    // Keeps each text as it was stored, so the expansion can be timed over the very same events
    // without reading the store.
    std::vector<std::string> texts;
    for (int i = 0; i < EVENTS; ++i) {
        texts.push_back(maker.event(i));
        (void)st->store->put_calendar_event(calendar.id, fmt::format("/ann/e{}.ics", i), "\"1\"",
                                            texts.back());
    }

    // DAY turns the days into the seconds the window is counted in. Both windows start at the same
    // moment, so the longer one contains the shorter.
    for (const auto& [label, days] :
         {std::pair<const char*, std::int64_t>{"a month", 30}, {"400 days", 400}}) {
        std::vector<double> runs;
        std::size_t shown = 0;
        for (int run = 0; run < RUNS; ++run) {
            const auto started = Clock::now();
            const auto listed = calendar::list_events(st, WINDOW_START, WINDOW_START + days * DAY);
            runs.push_back(ms_since(started));
            // The same window over an unchanged store is listed each time, so the last run's count
            // stands for all. A failed listing shows as 0 entries.
            shown = listed ? listed->size() : 0;
        }
        // The expansion alone of the same texts: what is left is the store's share and ours.
        std::vector<double> expansion;
        // Uses the same windows and number of runs as the listing, which makes the two medians
        // comparable.
        for (int run = 0; run < RUNS; ++run) {
            const auto started = Clock::now();
            for (const auto& text : texts)
                (void)mail_core::ical::occurrences(text, WINDOW_START, WINDOW_START + days * DAY);
            expansion.push_back(ms_since(started));
        }
        // Sorted here because front() and back() are printed as the fastest and slowest run, while
        // median() sorts only its own copy.
        std::sort(runs.begin(), runs.end());
        fmt::print(
            "list_events, {} over {} stored events: median {:.2f} ms (fastest {:.2f}, slowest {:.2f}), "
            "{} entries; the expansion alone {:.2f} ms\n",
            label, EVENTS, median(runs), runs.front(), runs.back(), shown, median(expansion));
    }
}

int save_benchmark(state::Runtime& rt, const AppHandle& app, const mail_sync_testing::Peers& p, int saves) {
    auto client = dav::DavClient::create(dav::DavLogin{p.get("DAV_USER1"), p.get("DAV_PASS1")});
    const auto base = fmt::format("https://localhost:{}", p.port("DAV_PORT"));
    // The stamp goes into the collection's name and the UIDs, so repeated runs against the same
    // server do not collide with what earlier ones made.
    const auto stamp = Clock::now().time_since_epoch().count();
    // The @ of the user name is written as %40 in the path. The collection lies below that user's
    // home, which is why the login request has to come before MKCALENDAR.
    const auto collection = *dav::Url::parse(fmt::format("{}/alice%40example.test/saves-{}/", base, stamp));
    // Radicale makes the user's home at the first login.
    (void)mail_sync_testing::run(
        client->send("PROPFIND", *dav::Url::parse(base + "/"), {{"Depth", "0"}}, ""));
    const auto made = mail_sync_testing::run(client->send("MKCALENDAR", collection, {}, std::nullopt));
    // 201 Created is the only answer accepted. Without the collection each save would fail, so the
    // benchmark ends here.
    if (!made || made->status != 201) {
        fmt::print(stderr, "the bench calendar could not be made\n");
        return 1;
    }
    auto store = mail_store::Store::open_in_memory();
    auto st = state::AppState::create(std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(),
                                      "/nonexistent", rt.executor());
    const auto account = add_account(*st, p.get("DAV_USER1"), p.get("DAV_PASS1"));
    // The local calendar carries the URL of the collection just made, so save_event and the bare
    // PUTs write to the same place.
    const std::vector<mail_store::calendar::FoundCalendar> found = {{collection.text(), "Saves", {}}};
    const auto calendar = st->store->set_calendars(account, found)->at(0);

    std::vector<double> ours, bare, fresh;
    int failed = 0;
    // Each round times the three kinds one after another, so a server that slows down as the
    // collection grows affects them about equally.
    for (int i = 0; i < saves; ++i) {
        // A weekly half-hour event, each starting an hour after the one before: number 2 runs from
        // WINDOW_START + 7200 to WINDOW_START + 9000.
        const mail_core::ical::EventInput input{fmt::format("Meeting {}", i),
                                                "Room 3",
                                                "Agenda",
                                                false,
                                                WINDOW_START + i * 3'600,
                                                WINDOW_START + i * 3'600 + 1'800,
                                                mail_core::ical::Repeat::weekly,
                                                "Europe/Berlin",
                                                std::vector<std::uint32_t>{15}};
        // save_event gets only the input, so making and storing the event counts in its time,
        // beyond the request itself.
        auto started = Clock::now();
        const auto saved = on(rt, calendar::save_event(app, st, {std::nullopt, calendar.id, input}));
        ours.push_back(ms_since(started));
        // A failed save keeps its time in the list; the count makes the failure visible at the end
        // and in the exit status.
        if (!saved) ++failed;

        const auto uid = fmt::format("bare-{}-{}@tovik.app", stamp, i);
        // The text is made before the clock starts, so the bare figure holds the request and its
        // answer only.
        const auto text = mail_core::ical::new_event(uid, input, WINDOW_START);
        started = Clock::now();
        const auto put =
            mail_sync_testing::run(client->put_event(collection, std::nullopt, uid, std::nullopt, text));
        bare.push_back(ms_since(started));
        if (!put) ++failed;

        // The same with a client of its own, as each command builds one.
        const auto own_uid = fmt::format("own-{}-{}@tovik.app", stamp, i);
        const auto own_text = mail_core::ical::new_event(own_uid, input, WINDOW_START);
        started = Clock::now();
        // Creating the client lies inside the timed part. The gap to the bare PUT, which reuses
        // one client, is therefore the price of a fresh one.
        auto own = dav::DavClient::create(dav::DavLogin{p.get("DAV_USER1"), p.get("DAV_PASS1")});
        const auto own_put =
            mail_sync_testing::run(own->put_event(collection, std::nullopt, own_uid, std::nullopt, own_text));
        fresh.push_back(ms_since(started));
        if (!own_put) ++failed;
    }
    fmt::print("save_event of a new event against Radicale, {} saves each (median):\n", saves);
    fmt::print("  save_event   {:.2f} ms\n", median(ours));
    fmt::print("  bare PUT     {:.2f} ms\n", median(bare));
    fmt::print("  bare PUT with a new client each time {:.2f} ms\n", median(fresh));
    // Skipped when the bare median is 0, which would leave nothing to divide by.
    if (median(bare) > 0) fmt::print("  save_event / bare PUT: {:.2f}x\n", median(ours) / median(bare));
    if (failed) fmt::print(stderr, "{} requests failed\n", failed);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so such an argument runs the listing only.
    const int saves = argc > 1 ? std::atoi(argv[1]) : 40;
    // Fixes the local zone before any event is expanded, so the results do not depend on the zone
    // of the machine.
    mail_core::ical::set_local_zone_for_tests(mail_core::ical::find_zone("Europe/Berlin"));
    state::Runtime rt(2, 1);
    // The App gets no start-at-login object.
    const auto app = std::make_shared<App>(rt, std::make_shared<NoSink>(), nullptr);
    list_benchmark(rt);
    // Returns before the servers are created, so the listing alone needs neither them nor root.
    if (saves <= 0) return 0;

    const tovik_bench::TestServers servers;
    // Remains 1 when the servers did not start; otherwise the save benchmark's result replaces it.
    int status = 1;
    if (const auto* p = servers.peers()) status = save_benchmark(rt, app, *p, saves);
    return status;
}
