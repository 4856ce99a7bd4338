// The calendar run against Radicale from tests/peers over https, as the program runs it: discovery from
// the IMAP host's root (port 443 reached through the client hook), each test under a user of its own.
// Another client (curl) changes the server between runs: events added, edited and deleted, a calendar
// renamed and one deleted; the store follows. Also: a refused login, a home with task lists only,
// sign-in providers answered without a request or a credential read, a certificate for another name,
// a store that fails at the third of five events, and the client of a stored calendar.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "calendar/calendar.hpp"
#include "calendar_sync_support.hpp"
#include "dav_testing.hpp"
#include "fake_server.hpp"
#include "state/app_state.hpp"

namespace calendar_sync_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using calendar::CalendarStatus;
using tovik_test::DiskHarness;

// Lines end in CRLF and the times are fixed, so two events differ in UID and SUMMARY alone. Both
// values go in unescaped: keep commas, semicolons and line breaks out of them.
std::string event_text(std::string_view uid, std::string_view title) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:{}\r\n"
                       "DTSTAMP:20260101T000000Z\r\nDTSTART:20260102T100000Z\r\nDTEND:20260102T110000Z\r\n"
                       "SUMMARY:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                       uid, title);
}

// Two sides meet here: curl(), make_calendar() and put() change the server as another client
// would, while run() and stored() drive the program and read back its store. A test prepares the
// server, calls run(), then compares stored().
class CalendarSyncPeers : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        // A fatal failure in SetUp skips the test body, so the tests can use p without checking
        // it; TearDown still runs.
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        ASSERT_NE(p->port("DAV_PORT"), 0) << "tests/peers/start did not start Radicale";
        trust.emplace(p->get("CA_FILE"));
        static int n = 0;
        user = fmt::format("cal{}-{}@example.test", ::getpid(), ++n);
        // The user's collection path with the at sign percent-encoded, such as
        // /cal4711-1%40example.test/. It starts and ends with a slash, so callers append "work/"
        // directly.
        home = fmt::format("/{}/",
                           mail_sync_testing::shell(fmt::format("printf %s '{}' | sed 's/@/%40/'", user)));
        // Appending keeps the users of other tests. The temporary stream closes at the end of the
        // statement, so the login is in the file before the first request.
        std::ofstream(p->get("PEERS_DIR") + "/dav/users", std::ios::app) << user << ":pw\n";
        const auto port = p->port("DAV_PORT");
        // The port is captured by value because the hook is called after SetUp has returned.
        calendar::detail::set_client_hook([port](mail_sync::dav::DavClient& c) {
            mail_sync_testing::connect_to(c, "localhost", 443, port);
        });
    }
    // The hook is not a member of the fixture and would outlive it, still redirecting clients to
    // this test's port.
    void TearDown() override { calendar::detail::set_client_hook({}); }

    // One request by another client; its HTTP status.
    int curl(std::string_view method, std::string_view path, std::string_view body = "",
             std::string_view type = "text/calendar; charset=utf-8") {
        // The body travels through a file, so its quotes and line breaks need no shell quoting,
        // and --data-binary sends the CRLFs unchanged. Truncating matters for a DELETE, which
        // would otherwise carry the body of the request before it.
        const auto file = h.dir / "body";
        std::ofstream(file, std::ios::trunc) << body;
        const auto out = mail_sync_testing::shell(fmt::format(
            "curl -s -o /dev/null -w '%{{http_code}}' --cacert '{}' -u '{}:pw' -X {} -H 'Content-Type: {}' "
            "--data-binary @'{}' 'https://localhost:{}{}'",
            p->get("CA_FILE"), user, method, type, file.string(), p->port("DAV_PORT"), path));
        // When curl gets no response it prints 000, which becomes 0 and so matches none of the
        // statuses the tests expect.
        return std::atoi(out.c_str());
    }
    // `name` is the path segment and `display` the name shown; an empty `display` leaves the
    // property out altogether. `comp` limits what the collection holds, so VTODO makes a task
    // list. A failed assertion here returns from this helper only, and the calling test goes on.
    void make_calendar(std::string_view name, std::string_view display, std::string_view comp = "VEVENT") {
        const auto body = fmt::format(
            R"(<?xml version="1.0" encoding="utf-8"?><c:mkcalendar xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)"
            R"(<d:set><d:prop>{}<c:supported-calendar-component-set><c:comp name="{}"/>)"
            R"(</c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>)",
            display.empty() ? std::string() : fmt::format("<d:displayname>{}</d:displayname>", display),
            comp);
        ASSERT_EQ(curl("MKCALENDAR", home + std::string(name) + "/", body, "application/xml"), 201) << name;
    }
    // The file name doubles as the UID, so a second put to the same file is an edit of the same
    // event: 201 when it is created, 204 when it is replaced.
    void put(std::string_view calendar, std::string_view file, std::string_view title) {
        const int status = curl("PUT", fmt::format("{}{}/{}", home, calendar, file), event_text(file, title));
        ASSERT_TRUE(status == 201 || status == 204) << file << " " << status;
    }

    mail_store::accounts::Account account(std::string password = "pw") { return h.account(user, password); }

    // Blocks until the run has ended, so the store can be read straight afterwards.
    std::vector<CalendarStatus> run() {
        return tovik_test::on_runtime(h.runtime, calendar::sync_all(h.app, h.state));
    }

    // Calendar name -> sorted event titles, from the store.
    std::map<std::string, std::vector<std::string>> stored() {
        std::map<std::string, std::vector<std::string>> out;
        const auto calendars = h.state->store->list_calendars().value();
        for (const auto& cal : calendars) {
            // Creating the entry before looking at events keeps an empty calendar visible as a
            // name with no titles. Calendars that share a name would be merged into one entry.
            auto& titles = out[cal.name];
            const auto events = h.state->store->calendar_events_of_account(cal.account_id).value();
            // The store is asked for the whole account's events, hence the filter by calendar.
            for (const auto& e : events)
                if (e.calendar_id == cal.id) {
                    const auto at = e.ics.find("SUMMARY:");
                    // Skips the 8 characters of "SUMMARY:" and stops before the line feed:
                    // "SUMMARY:Retro\r\n" first gives "Retro\r", and the next line drops the
                    // carriage return.
                    auto title = e.ics.substr(at + 8, e.ics.find('\n', at) - at - 8);
                    if (title.ends_with('\r')) title.pop_back();
                    titles.push_back(std::move(title));
                }
            std::sort(titles.begin(), titles.end());
        }
        return out;
    }

    const mail_sync_testing::Peers* p = nullptr;
    // Optional because the CA path is known only in SetUp. Declared before the harness, it is
    // destroyed after it.
    std::optional<mail_sync_testing::TrustTestCa> trust;
    DiskHarness h{"calendar-peers"};
    std::string user, home;
};

using Titles = std::map<std::string, std::vector<std::string>>;

TEST_F(CalendarSyncPeers, TheStoreFollowsTheServerAcrossRuns) {
    const auto a = account();
    make_calendar("work", "Work");
    make_calendar("home", "Home");
    put("work", "w1.ics", "Standup");
    put("work", "w2.ics", "Review");
    put("home", "h1.ics", "Dentist");

    EXPECT_EQ(run(), std::vector<CalendarStatus>{CalendarStatus::synced(a.id)});
    EXPECT_EQ(stored(), (Titles{{"Home", {"Dentist"}}, {"Work", {"Review", "Standup"}}}));
    // Takes the last listed calendar to be Work. Were it Home, the id comparison after the rename
    // would fail.
    const auto work_id = h.state->store->list_calendars()->back().id;

    // Another client adds, edits and deletes; renames one calendar and deletes the other.
    put("work", "w3.ics", "Retro");
    // Same file, so the href stays and the content changes: the run has to notice an edit, not an
    // addition.
    put("work", "w1.ics", "Standup moved");
    ASSERT_EQ(curl("DELETE", home + "work/w2.ics"), 200);
    const auto rename =
        R"(<?xml version="1.0" encoding="utf-8"?><d:propertyupdate xmlns:d="DAV:"><d:set>)"
        R"(<d:prop><d:displayname>Office</d:displayname></d:prop></d:set></d:propertyupdate>)";
    ASSERT_EQ(curl("PROPPATCH", home + "work/", rename, "application/xml"), 207);
    ASSERT_EQ(curl("DELETE", home + "home/"), 200);

    EXPECT_EQ(run(), std::vector<CalendarStatus>{CalendarStatus::synced(a.id)});
    // Comparing the whole map also shows that Home and the deleted "Review" are gone.
    EXPECT_EQ(stored(), (Titles{{"Office", {"Retro", "Standup moved"}}}));
    EXPECT_EQ(h.state->store->list_calendars()->front().id, work_id); // renamed, not replaced

    // Nothing changed: nothing fetched, the same store. The event went out once per run.
    EXPECT_EQ(run(), std::vector<CalendarStatus>{CalendarStatus::synced(a.id)});
    EXPECT_EQ(stored(), (Titles{{"Office", {"Retro", "Standup moved"}}}));
    const auto sent = h.sink->events();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].name, "mail://calendar-changed");
    EXPECT_EQ(mail_core::json::write(sent[2].payload),
              fmt::format(R"({{"calendars":[{{"accountId":"{}","state":"synced","message":null}}]}})", a.id));

    // A listing that became empty takes every stored event of the calendar.
    ASSERT_EQ(curl("DELETE", home + "work/w1.ics"), 200);
    ASSERT_EQ(curl("DELETE", home + "work/w3.ics"), 200);
    run();
    // The calendar itself must stay, with no titles: an empty collection is not a deleted one.
    EXPECT_EQ(stored(), (Titles{{"Office", {}}}));
}

TEST_F(CalendarSyncPeers, RefusalsTaskListsAndProvidersAreReportedPerAccount) {
    // Added first, so its status is expected at index 0 in both runs of this test.
    const auto google = h.account("g@example.test", "", "localhost", mail_store::accounts::AuthKind::google);
    const auto wrong = h.account(user, "not-the-password");
    const int reads_before = h.secrets->reads;
    testing::internal::CaptureStderr();
    const auto statuses = run();
    const auto said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], CalendarStatus::unavailable(google.id, std::string(calendar::NOT_FOR_PROVIDERS)));
    EXPECT_EQ(statuses[1].state, "error");
    EXPECT_EQ(statuses[1].message, AppError::from(mail_sync::error::SyncError::Auth{}).message());
    // Exact equality also shows that the provider account's "unavailable" writes nothing to
    // stderr.
    EXPECT_EQ(said, fmt::format("calendar: {}: {}\n", user, *statuses[1].message));
    EXPECT_EQ(h.secrets->reads - reads_before, 1); // the password account's only

    // A home with a task list only: no calendar. What the store held stays.
    make_calendar("tasks", "Tasks", "VTODO");
    // Replaces the wrong password, so this run gets past the login and is judged on what the home
    // contains.
    ASSERT_TRUE(h.secrets->set(credentials::password_key(wrong.id), "pw"));
    // This URL is not in the server's home. A run that took "no calendar" for an empty listing
    // would delete it.
    const auto kept = h.calendar(wrong, "https://localhost/old/");
    EXPECT_EQ(run()[1], CalendarStatus::unavailable(wrong.id, std::string(calendar::NO_CALENDAR)));
    EXPECT_EQ(h.state->store->list_calendars()->size(), 1u);
    EXPECT_EQ(h.state->store->list_calendars()->front().id, kept.id);
}

TEST_F(CalendarSyncPeers, ACertificateTheClientRefusesIsAnErrorNotNoCalendar) {
    const auto a = account();
    for (const char* name : {"wrong-name", "expired"}) {
        // The script is empty because no request is expected: the client should give up during the
        // TLS handshake. Each round's hook replaces the previous one, which pointed at Radicale or
        // at the last round's server.
        mail_sync_testing::FakeServer server(
            mail_sync_testing::Script(),
            mail_sync_testing::ServerTls{fmt::format("{}/{}.crt", p->get("TLS_DIR"), name),
                                         fmt::format("{}/{}.key", p->get("TLS_DIR"), name)});
        const auto port = server.port();
        calendar::detail::set_client_hook([port](mail_sync::dav::DavClient& c) {
            mail_sync_testing::connect_to(c, "localhost", 443, port);
        });
        testing::internal::CaptureStderr();
        const auto statuses = run();
        const auto said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(statuses.size(), 1u);
        // "unavailable" here would tell the user that the account has no calendar, when in fact
        // the connection was refused.
        EXPECT_EQ(statuses[0].state, "error") << name << ": " << statuses[0].message.value_or("");
        EXPECT_NE(said.find(fmt::format("calendar: {}: ", user)), std::string::npos) << said;
    }
    EXPECT_EQ(h.state->store->list_calendars()->size(), 0u);
    (void)a;
}

TEST_F(CalendarSyncPeers, AStoreFailureEndsTheAccountAndKeepsWhatWasStored) {
    const auto a = account();
    make_calendar("a-first", "A first");
    make_calendar("b-second", "B second");
    for (int i = 1; i <= 5; ++i) put("a-first", fmt::format("e{}.ics", i), fmt::format("Event {}", i));
    put("b-second", "x.ics", "Later");
    // Aborts just the insert of e3.ics; the other events and both calendar rows can still be
    // written.
    h.sql("CREATE TRIGGER no_third BEFORE INSERT ON calendar_events WHEN NEW.href LIKE '%/e3.ics' "
          "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    testing::internal::CaptureStderr();
    const auto statuses = run();
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(statuses,
              std::vector<CalendarStatus>{CalendarStatus::error(a.id, std::string(error::STORAGE_MESSAGE))});
    EXPECT_NE(said.find("database error: "), std::string::npos) << said;
    EXPECT_NE(said.find(fmt::format("calendar: {}: {}", user, error::STORAGE_MESSAGE)), std::string::npos);
    const auto titles = stored();
    // at() throws for a missing name, so this also requires that the second calendar's row was
    // stored before the first one's events failed.
    EXPECT_TRUE(titles.at("B second").empty()); // not visited
    const auto& first = titles.at("A first");
    // The exact count is left open, since it depends on the order of writing: none of the others
    // are stored if e3 comes first, four if it comes last.
    EXPECT_LT(first.size(), 5u);
    EXPECT_EQ(std::count(first.begin(), first.end(), "Event 3"), 0);

    h.sql("DROP TRIGGER no_third;");
    // With the trigger gone, an ordinary run fills in what is missing; no cleanup is needed after
    // the failure.
    EXPECT_EQ(run(), std::vector<CalendarStatus>{CalendarStatus::synced(a.id)});
    EXPECT_EQ(stored().at("A first").size(), 5u);
    EXPECT_EQ(stored().at("B second"), std::vector<std::string>{"Later"});
}

TEST_F(CalendarSyncPeers, ClientForGivesTheCalendarsClientAndRefusesWhatItCannot) {
    const auto a = account();
    make_calendar("work", "Work");
    run();
    const auto cal = h.state->store->list_calendars()->front();
    auto got = tovik_test::on_runtime(h.runtime, calendar::client_for(h.state, cal));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->url.text(), cal.url);
    // A real listing shows that the client carries working credentials, which comparing the URL
    // alone would not.
    auto members = tovik_test::on_runtime(h.runtime, got->client.list_resources(got->url));
    EXPECT_TRUE(members) << members.error();

    auto orphan = cal;
    orphan.account_id = "gone";
    auto removed = tovik_test::on_runtime(h.runtime, calendar::client_for(h.state, orphan));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), AppError::invalid(std::string(calendar::ACCOUNT_REMOVED)));
    // The account still exists here, so the failure comes from the stored URL and is reported as
    // internal, unlike the removed account above.
    auto bad_url = cal;
    bad_url.url = "not a url";
    auto unparsed = tovik_test::on_runtime(h.runtime, calendar::client_for(h.state, bad_url));
    ASSERT_FALSE(unparsed);
    EXPECT_EQ(unparsed.error().kind(), error::Kind::internal);
}

} // namespace

} // namespace calendar_sync_peers_test
