// The invitation view of an opened message beside 2,000 stored events of its account, as the message
// view builds it for every message with a calendar part: the linear UID scan over every stored text,
// the saved status, a pending reply, and the calendar list. The store is a database file, as in use.
// Prints the median time of one view for a UID stored last in the scan's order, for one not stored,
// and for a reply that would change its event. The budget is 20 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include <unistd.h>

#include <asio/io_context.hpp>

#include "invitations/view.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_store/store.hpp"
#include "mail_sync/secrets.hpp"
#include "state/app_state.hpp"
#include "tests/password_account.hpp"

namespace {

using namespace tovik_mail_desktop_lib;

constexpr int EVENTS = 2'000;
constexpr int RUNS = 31;
constexpr const char* ME = "me@bench.example";

// A stored event of about a kilobyte, some of them repeating, with attendees and an alarm.
std::string event_text(int i, std::string_view attendee_status) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
    out += "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
           "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:"
           "STANDARD\r\n"
           "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
           "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    out += fmt::format("BEGIN:VEVENT\r\nUID:event-{}@bench.example\r\nDTSTAMP:20250101T000000Z\r\n", i);
    out += fmt::format("DTSTART;TZID=Europe/Berlin:202504{:02}T{:02}0000\r\n", 1 + i % 28, 8 + i % 9);
    out += fmt::format("DTEND;TZID=Europe/Berlin:202504{:02}T{:02}3000\r\n", 1 + i % 28, 8 + i % 9);
    if (i % 3 == 0) out += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n";
    out += fmt::format("SUMMARY:Meeting {}\r\nLOCATION:Room {}\r\nSEQUENCE:1\r\n", i, i % 40);
    out += "DESCRIPTION:Agenda: the quarter's figures\\, the plan for the next one\\, and any other "
           "business the team brings.\r\n";
    out += "ORGANIZER;CN=Organizer:mailto:org@bench.example\r\n";
    out += fmt::format("ATTENDEE;CN=Me;PARTSTAT={}:mailto:{}\r\n", attendee_status, ME);
    for (int a = 0; a < 4; ++a)
        out += fmt::format("ATTENDEE;CN=Person {};PARTSTAT=ACCEPTED:mailto:p{}@bench.example\r\n", a, a);
    out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
    out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return out;
}

std::string message_part(std::string_view method, std::string_view uid, std::string_view attendee) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:{}\r\nBEGIN:VEVENT\r\nUID:{}\r\n"
                       "DTSTAMP:20250101T000000Z\r\nDTSTART:20250402T080000Z\r\nDTEND:20250402T090000Z\r\n"
                       "SUMMARY:Meeting\r\nSEQUENCE:1\r\nORGANIZER:mailto:org@bench.example\r\n"
                       "ATTENDEE;PARTSTAT=ACCEPTED:mailto:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                       method, uid, attendee);
}

template <class F>
double median_ms(F f) {
    std::vector<double> times;
    for (int r = 0; r < RUNS; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

} // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("tovik-bench-invitations-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto store = mail_store::Store::open(dir / "mail.db");
    if (!store) {
        fmt::print(stderr, "couldn't open the store: {}\n", store.error().message());
        return 1;
    }
    asio::io_context io;
    auto state = state::AppState::create(
        std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(), dir, io.get_executor());
    auto account = tovik_test::store_password_account(*state, ME, "secret");
    if (!account) return 1;
    const std::vector<mail_store::calendar::FoundCalendar> found = {
        {"https://dav.bench.example/me/personal/", "Personal", std::nullopt},
        {"https://dav.bench.example/me/work/", "Work", std::nullopt}};
    auto cals = state->store->set_calendars(account->id, found);
    if (!cals) return 1;
    for (int i = 0; i < EVENTS; ++i) {
        const auto& cal = (*cals)[static_cast<std::size_t>(i % 2)];
        if (!state->store->put_calendar_event(cal.id, fmt::format("/e/{}.ics", i), "\"1\"",
                                              event_text(i, i % 2 ? "ACCEPTED" : "NEEDS-ACTION")))
            return 1;
    }
    // The UID the scan meets last, whatever order the store answers in.
    auto events = state->store->calendar_events_of_account(account->id);
    if (!events || events->empty()) return 1;
    const auto last_uid = mail_core::ical::uid_of(events->back().ics).value_or("");

    const auto time = [&](const std::string& part) {
        return median_ms([&] {
            auto v = invitations::view(state, *account, part, std::nullopt);
            if (!v || !*v) std::abort();
        });
    };
    const double stored = time(message_part("REQUEST", last_uid, ME));
    const double missing = time(message_part("REQUEST", "nowhere@bench.example", ME));
    const double reply = time(message_part("REPLY", last_uid, "p0@bench.example"));
    fmt::print("invitation view beside {} stored events (median of {}):\n", EVENTS, RUNS);
    fmt::print("  request, event stored last in the scan: {:.2f} ms\n", stored);
    fmt::print("  request, event not stored:              {:.2f} ms\n", missing);
    fmt::print("  reply to a stored event:                {:.2f} ms\n", reply);
    fmt::print("  budget 20 ms: {}\n", std::max({stored, missing, reply}) <= 20.0 ? "met" : "MISSED");
    std::filesystem::remove_all(dir);
    return 0;
}
