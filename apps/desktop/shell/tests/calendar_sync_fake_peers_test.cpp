// The calendar run against a scripted https server, for what Radicale will not do on cue: no CalDAV
// entry (404), a collection without a name, a multiget reply that omits an href and writes another in
// absolute form, the entity-tag rules between runs, and a command's write that lands while a run is
// between its listing and its end. Each run's requests are checked.
#include <gtest/gtest.h>

#include <thread>

#include "calendar/calendar.hpp"
#include "calendar_sync_support.hpp"
#include "dav_testing.hpp"
#include "fake_server.hpp"
#include "state/app_state.hpp"

namespace calendar_sync_fake_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using calendar::CalendarStatus;
using mail_sync_testing::FakeServer;
using mail_sync_testing::http_reply;
using mail_sync_testing::multistatus;
using mail_sync_testing::Script;

std::string response(std::string_view href, std::string_view props) {
    return fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop>{}</d:prop>"
                       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
                       href, props);
}
std::string ms207(const std::vector<std::string>& responses) {
    return http_reply("207 Multi-Status", "", multistatus(responses));
}
std::string event_text(std::string_view uid) {
    return fmt::format("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:{}\nDTSTART:20260102T100000Z\n"
                       "DTEND:20260102T110000Z\nSUMMARY:{}\nEND:VEVENT\nEND:VCALENDAR\n",
                       uid, uid);
}
std::string member(std::string_view href, std::optional<std::string_view> etag) {
    return response(href, etag ? fmt::format("<d:getetag>{}</d:getetag><d:resourcetype/>", *etag)
                               : std::string("<d:resourcetype/>"));
}
std::string card(std::string_view href, std::string_view etag, std::string_view uid) {
    return response(href, fmt::format("<d:getetag>{}</d:getetag><c:calendar-data "
                                      "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">{}</c:calendar-data>",
                                      etag, event_text(uid)));
}

// The three discovery replies: the principal at the well-known address, its home set, and a home with
// one calendar at /home/work/ without a display name.
std::vector<std::string> discovery() {
    return {
        ms207({response("/", "<d:current-user-principal><d:href>/p/</d:href></d:current-user-principal>")}),
        ms207({response("/p/", "<c:calendar-home-set xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                               "<d:href>/home/</d:href></c:calendar-home-set>")}),
        ms207({response("/home/", "<d:resourcetype><d:collection/></d:resourcetype>"),
               response("/home/work/", "<d:resourcetype><d:collection/><c:calendar "
                                       "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"/></d:resourcetype>")}),
    };
}

// Each reply on a connection of its own, as each request is a send of its own.
Script replies(const std::vector<std::string>& each, std::size_t pause_before = 0) {
    Script s;
    for (std::size_t i = 0; i < each.size(); ++i) {
        if (i > 0) s.accept();
        s.read_request();
        if (pause_before != 0 && i + 1 == pause_before) s.pause(600ms);
        s.send(each[i]);
    }
    return s;
}

class CalendarSyncFake : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        a = h.account("ann@example.test", "pw");
    }
    void TearDown() override { calendar::detail::set_client_hook({}); }

    std::unique_ptr<FakeServer> serve(Script script) {
        auto server = std::make_unique<FakeServer>(
            std::move(script), mail_sync_testing::ServerTls{p->get("TLS_DIR") + "/server.crt",
                                                            p->get("TLS_DIR") + "/server.key"});
        const auto port = server->port();
        calendar::detail::set_client_hook([port](mail_sync::dav::DavClient& c) {
            mail_sync_testing::connect_to(c, "localhost", 443, port);
        });
        return server;
    }
    std::vector<CalendarStatus> run() {
        return tovik_test::on_runtime(h.runtime, calendar::sync_all(h.app, h.state));
    }

    // href -> etag of the stored events.
    std::map<std::string, std::optional<std::string>> stored() {
        std::map<std::string, std::optional<std::string>> out;
        const auto events = h.state->store->calendar_events_of_account(a.id).value();
        for (const auto& e : events) out[e.href] = e.etag;
        return out;
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    tovik_test::DiskHarness h{"calendar-fake"};
    mail_store::accounts::Account a;
};

TEST_F(CalendarSyncFake, NoCalDavEntryKeepsTheStoredCalendars) {
    const auto kept = h.calendar(a, "https://localhost/old/");
    auto server = serve(Script().read_request().send(http_reply("404 Not Found")));
    EXPECT_EQ(run(), std::vector<CalendarStatus>{
                         CalendarStatus::unavailable(a.id, std::string(calendar::NO_CALENDAR))});
    EXPECT_EQ(mail_sync_testing::request_lines(*server),
              std::vector<std::string>{"PROPFIND /.well-known/caldav HTTP/1.1"});
    EXPECT_EQ(*h.state->store->list_calendars(), std::vector<mail_store::calendar::Calendar>{kept});
}

TEST_F(CalendarSyncFake, OmittedAndAbsoluteHrefsAndTheTagRulesAcrossRuns) {
    auto first = discovery();
    first.push_back(ms207({response("/home/work/", "<d:resourcetype><d:collection/></d:resourcetype>"),
                           member("/home/work/a.ics", "\"1\""), member("/home/work/b.ics", "\"2\""),
                           member("/home/work/c.ics", std::nullopt)}));
    // b is left out; a comes back as an absolute URL.
    first.push_back(ms207(
        {card("https://localhost/home/work/a.ics", "\"1\"", "a"), card("/home/work/c.ics", "\"3\"", "c")}));
    auto server = serve(replies(first));
    EXPECT_EQ(run(), std::vector<CalendarStatus>{CalendarStatus::synced(a.id)});
    const auto cals = *h.state->store->list_calendars();
    ASSERT_EQ(cals.size(), 1u);
    EXPECT_EQ(cals[0].name, "Calendar");
    EXPECT_EQ(cals[0].url, "https://localhost/home/work/");
    using Stored = std::map<std::string, std::optional<std::string>>;
    EXPECT_EQ(stored(), (Stored{{"/home/work/a.ics", "\"1\""}, {"/home/work/c.ics", "\"3\""}}));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(requests[4].starts_with("REPORT /home/work/ HTTP/1.1"));
    EXPECT_TRUE(requests[4].ends_with(mail_sync::dav::CALENDAR_MULTIGET_CLOSE));

    // Again: a's tag is unchanged (not fetched), b is still missing, c has no listed tag, and d's tag
    // differs from a's only by a weak prefix.
    auto second = discovery();
    second.push_back(ms207({member("/home/work/a.ics", "\"1\""), member("/home/work/b.ics", "\"2\""),
                            member("/home/work/c.ics", std::nullopt)}));
    second.push_back(ms207({card("/home/work/b.ics", "\"2\"", "b"), card("/home/work/c.ics", "\"4\"", "c")}));
    server = serve(replies(second));
    EXPECT_EQ(run(), std::vector<CalendarStatus>{CalendarStatus::synced(a.id)});
    const auto report = server->requests().at(4);
    EXPECT_EQ(report.find("a.ics"), std::string::npos) << report;
    EXPECT_NE(report.find("<d:href>/home/work/b.ics</d:href>"), std::string::npos) << report;
    EXPECT_NE(report.find("<d:href>/home/work/c.ics</d:href>"), std::string::npos) << report;
    EXPECT_EQ(stored(), (Stored{{"/home/work/a.ics", "\"1\""},
                                {"/home/work/b.ics", "\"2\""},
                                {"/home/work/c.ics", "\"4\""}}));

    // A weak tag is another tag; nothing to fetch means no report at all.
    auto third = discovery();
    third.push_back(ms207({member("/home/work/a.ics", "W/\"1\""), member("/home/work/b.ics", "\"2\""),
                           member("/home/work/c.ics", "\"4\"")}));
    third.push_back(ms207({card("/home/work/a.ics", "W/\"1\"", "a")}));
    server = serve(replies(third));
    run();
    EXPECT_EQ(stored().at("/home/work/a.ics"), "W/\"1\"");
    auto fourth = discovery();
    fourth.push_back(ms207({member("/home/work/a.ics", "W/\"1\""), member("/home/work/b.ics", "\"2\"")}));
    server = serve(replies(fourth));
    run();
    EXPECT_EQ(server->requests().size(), 4u);
    EXPECT_EQ(stored(), (Stored{{"/home/work/a.ics", "W/\"1\""}, {"/home/work/b.ics", "\"2\""}}));
}

TEST_F(CalendarSyncFake, ACommandsWriteDuringARunIsKept) {
    const auto cal = h.calendar(a, "https://localhost/home/work/", "Work");
    ASSERT_TRUE(h.state->store->put_calendar_event(cal.id, "/home/work/a.ics", "\"1\"", event_text("a")));
    auto replies_ = discovery();
    replies_.push_back(ms207({member("/home/work/a.ics", "\"2\"")}));
    replies_.push_back(ms207({card("/home/work/a.ics", "\"2\"", "a-from-server")}));
    // The member listing is answered late: meanwhile a command stores a new event and an edit of a.
    auto server = serve(replies(replies_, 4));
    std::thread command([&] {
        while (server->requests().size() < 4) std::this_thread::sleep_for(5ms);
        h.state->calendar_writes.write(cal.id, "/home/work/new.ics", [&] {
            return h.state->store->put_calendar_event(cal.id, "/home/work/new.ics", "\"n\"",
                                                      event_text("new"));
        });
        h.state->calendar_writes.write(cal.id, "/home/work/a.ics", [&] {
            return h.state->store->put_calendar_event(cal.id, "/home/work/a.ics", "\"3\"",
                                                      event_text("a-mine"));
        });
    });
    EXPECT_EQ(run(), std::vector<CalendarStatus>{CalendarStatus::synced(a.id)});
    command.join();
    using Stored = std::map<std::string, std::optional<std::string>>;
    EXPECT_EQ(stored(), (Stored{{"/home/work/a.ics", "\"3\""}, {"/home/work/new.ics", "\"n\""}}));
    EXPECT_EQ(server->requests().size(), 5u);
}

} // namespace

} // namespace calendar_sync_fake_peers_test
