// Benchmark of the CalDAV fetch path against the Radicale of tests/peers: the member listing of a
// calendar of generated events and their multiget in reports of 50, by DavClient and by Python's
// http.client sending the same requests in the same run (best of three each; the ratio is printed);
// then parse_multistatus alone on a generated 32 MiB multiget reply: MB/s and the peak memory it adds.
//   bench_dav_fetch [EVENTS]
// It starts and stops its own test servers (as root, as they need).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mail_sync/dav.hpp"
#include "support.hpp"
#include "support/radicale_seed.hpp"
#include "support/test_servers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace dav = mail_sync::dav;
namespace fs = std::filesystem;

// Times the same listing and multiget through two clients against one seeded calendar, then the
// reply parser by itself. main seeds the calendar from `event`, makes one untimed pass, and hands
// `python` and `ours` in turn to best_of_three. Both report a Run, in which zero seconds stands
// for a failed attempt. The parser's part needs no server: it runs after the server scope has
// closed and has no say in the exit status.
constexpr const char* CALENDAR = "bench";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The request bodies are spliced in from the constants DavClient uses, so both sides send the same
// XML. The script's clock starts after the imports and the TLS context, but takes in a new
// connection for each request. It prints its seconds and the number of END:VCALENDAR lines, the
// two values `python` scans.
std::string python_script() {
    // The bodies go in as raw strings: they hold double quotes and no single ones.
    return std::string(R"(
import base64, http.client, re, ssl, sys, time
host, port, ca, user, password, path = sys.argv[1:]
LISTING = r')") +
           std::string(dav::MEMBER_LISTING_BODY) +
           R"('
OPEN = r')" +
           std::string(dav::CALENDAR_MULTIGET_OPEN) +
           R"('
CLOSE = r')" +
           std::string(dav::CALENDAR_MULTIGET_CLOSE) + R"('
context = ssl.create_default_context(cafile=ca)
auth = 'Basic ' + base64.b64encode(('%s:%s' % (user, password)).encode()).decode()
def request(method, body):
    c = http.client.HTTPSConnection(host, int(port), context=context)
    c.request(method, path, body=body.encode(), headers={'Authorization': auth, 'Depth': '1',
              'Content-Type': 'application/xml; charset=utf-8', 'User-Agent': 'bench'})
    r = c.getresponse()
    data = r.read()
    c.close()
    return data.decode()
start = time.perf_counter()
listing = request('PROPFIND', LISTING)
hrefs = [h for h in re.findall(r'<href>([^<]*)</href>', listing) if h.endswith('.ics')]
cards = 0
for i in range(0, len(hrefs), 50):
    body = OPEN + ''.join('<d:href>%s</d:href>' % h for h in hrefs[i:i + 50]) + CLOSE
    cards += request('REPORT', body).count('END:VCALENDAR')
print(time.perf_counter() - start, cards)
)";
}

struct Run {
    double seconds = 0;
    std::size_t cards = 0;
};

// The arguments must keep the order in which the script unpacks sys.argv: host, port, CA file,
// user, password, path.
Run python(const mail_sync_testing::Peers& p, const std::string& path) {
    const auto script = fs::temp_directory_path() / "tovik_bench_dav.py";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before the interpreter opens it.
    std::ofstream(script) << python_script();
    const auto command =
        fmt::format("/usr/bin/python3 '{}' localhost {} '{}' '{}' '{}' '{}'", script.string(),
                    p.port("DAV_PORT"), p.get("CA_FILE"), p.get("DAV_USER1"), p.get("DAV_PASS1"), path);
    Run run;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        // A script that fails prints no figures; the reset drops a half-read pair, so the run
        // counts as failed.
        if (std::fscanf(out, "%lf %zu", &run.seconds, &run.cards) != 2) run = {};
        ::pclose(out);
    }
    return run;
}

// `client` is held by reference and must outlive the coroutine, while `collection` is copied into
// its frame. A failed listing gives an empty Run; a failed multiget keeps its time but reports 0
// cards, which main compares with the number of events.
asio::awaitable<Run> ours(const dav::DavClient& client, dav::Url collection) {
    const auto start = Clock::now();
    auto listing = client.list_resources(collection);
    const auto members = co_await std::move(listing);
    if (!members) co_return Run{};
    std::vector<std::string> hrefs;
    for (const auto& m : *members) hrefs.push_back(m.first);
    auto fetching =
        client.multiget(collection, hrefs, dav::CALENDAR_MULTIGET_OPEN, dav::CALENDAR_MULTIGET_CLOSE);
    const auto cards = co_await std::move(fetching);
    co_return Run{seconds_since(start), cards ? cards->size() : 0};
}

template <class F>
Run best_of_three(F run_once) {
    Run best = run_once();
    for (int i = 0; i < 2; ++i) {
        const auto r = run_once();
        // A failed run never replaces a good one, and a failed first run gives way to any later
        // success: 0, 0.9 and 0.7 seconds give 0.7.
        if (r.seconds > 0 && (best.seconds == 0 || r.seconds < best.seconds)) best = r;
    }
    return best;
}

// The index makes the UID unique, while the room number wraps, so event 41 is in Room 1. The
// summary holds a bare "&" on purpose: it has to be escaped wherever the event is placed in XML,
// as big_reply does.
std::string event(std::size_t i) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovik Mail bench//EN\r\nBEGIN:VEVENT\r\n"
                       "UID:bench-{}@example.test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260102T100000Z\r\n"
                       "DTEND:20260102T110000Z\r\nSUMMARY:Bench event {} with a longer title & more\r\n"
                       "DESCRIPTION:Some notes about the meeting\\, to make the event look real.\r\n"
                       "LOCATION:Room {}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                       i, i, i % 40);
}

// A multiget reply of at least `size` bytes, shaped like Radicale's.
std::string big_reply(std::size_t size) {
    std::string out = "<?xml version='1.0' encoding='utf-8'?>\n<multistatus xmlns=\"DAV:\" "
                      "xmlns:C=\"urn:ietf:params:xml:ns:caldav\">";
    out.reserve(size + 4096); // so that building it leaves no peak of its own behind
    // The size is tested before each response is added, so the text passes `size` by less than one
    // response; the spare 4096 bytes reserved above hold that and the closing tag without a
    // reallocation.
    for (std::size_t i = 0; out.size() < size; ++i) {
        auto data = event(i);
        // The search resumes one past the "&" just written, so the ampersand of "&amp;" is not
        // escaped again.
        for (std::size_t at = data.find('&'); at != std::string::npos; at = data.find('&', at + 1))
            data.replace(at, 1, "&amp;");
        // The multiplier is odd, so no two indexes share an etag: event 1 gets "000000009e3779b1".
        out += fmt::format("<response><href>/alice%40example.test/bench/e{}.ics</href><propstat><prop>"
                           "<getetag>\"{:016x}\"</getetag><C:calendar-data>{}</C:calendar-data></prop>"
                           "<status>HTTP/1.1 200 OK</status></propstat></response>",
                           i, i * 2654435761u, data);
    }
    out += "</multistatus>";
    return out;
}

// On Linux this is in KiB, and it is a high-water mark that does not fall when memory is freed.
long max_rss_kib() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

void parse_benchmark() {
    // Stopping 4096 bytes short leaves room for the last response and the closing tag, so the body
    // stays below MAX_REPLY_BODY.
    const auto body = big_reply(dav::MAX_REPLY_BODY - 4096);
    // Read once the reply exists, so that its own memory is not charged to the parser.
    const auto before = max_rss_kib();
    double best = 0;
    std::size_t responses = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        // The result is released at the end of each turn, so the peak reflects one parsed reply at
        // a time and not three together.
        const auto r = dav::parse_multistatus(body);
        const auto s = seconds_since(start);
        responses = r ? r->size() : 0;
        if (best == 0 || s < best) best = s;
    }
    const auto after = max_rss_kib();
    fmt::print(
        "parse_multistatus on a {:.1f} MiB reply ({} responses): {:.0f} MB/s, peak memory {:.1f} MiB above "
        "the reply itself\n",
        static_cast<double>(body.size()) / 1048576.0, responses,
        static_cast<double>(body.size()) / 1e6 / best, static_cast<double>(after - before) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t total = argc > 1 ? std::stoul(argv[1]) : 2000;
    // Stays 1 when the servers do not start or the calendar cannot be seeded.
    int status = 1;
    {
        const tovik_bench::TestServers servers;
        if (const auto* p = servers.peers()) {
            auto client = tovik_bench::radicale_client(*p);
            // http.client takes a path where DavClient takes a full URL; both must name the same
            // collection, with the "@" of the user written as %40.
            const auto path = fmt::format("/alice%40example.test/{}/", CALENDAR);
            const auto collection = *dav::Url::parse(tovik_bench::collection_url(*p, CALENDAR));
            if (client &&
                tovik_bench::seed_collection(*p, *client, tovik_bench::Collection::calendar, CALENDAR, total,
                                             [](std::size_t i) { return event(i); })) {
                (void)mail_sync_testing::run(ours(*client, collection)); // one untimed run of the whole path
                const auto b = best_of_three([&] { return python(*p, path); });
                const auto a =
                    best_of_three([&] { return mail_sync_testing::run(ours(*client, collection)); });
                fmt::print("listing + multiget of {} events from Radicale (best of three):\n", total);
                fmt::print("  DavClient       {:.3f} s ({} cards)\n", a.seconds, a.cards);
                fmt::print("  http.client     {:.3f} s ({} cards)\n", b.seconds, b.cards);
                // Below 1 means DavClient was faster: 0.50x is half the time of http.client.
                if (a.seconds > 0 && b.seconds > 0)
                    fmt::print("  DavClient / http.client: {:.2f}x wall clock\n", a.seconds / b.seconds);
                // Times are comparable only if both sides fetched every event, so a short count on
                // either fails the run.
                status = a.cards == total && b.cards == total ? 0 : 1;
            } else {
                fmt::print(stderr, "the bench calendar could not be made\n");
            }
        }
    }
    parse_benchmark();
    return status;
}
