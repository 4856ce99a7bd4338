// Test support for the writing event commands: a harness with one password account, commands run to
// their end on the harness's runtime, the "mail://calendar-changed" events the recording sink saw,
// told apart into those of successful writes (an empty list) and those of calendar runs, and a
// scripted CalDAV server's answer to a read-back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "calendar/commands.hpp"
#include "dav_testing.hpp"
#include "harness_account.hpp"
#include "support.hpp"

namespace tovik_event_test {

using namespace tovik_mail_desktop_lib;

// Runs `task` on the harness's runtime, where the commands start their runs, and gives its result.
template <class T>
T run(tovik_test::Harness& h, asio::awaitable<T> task) {
    auto done = asio::co_spawn(h.runtime.executor(),
                               mail_sync_testing::detail::optional_result(std::move(task)), asio::use_future);
    return std::move(*done.get());
}

struct ChangedEvents {
    int writes = 0; // {"calendars": []}
    int runs = 0;   // a run's statuses
};

inline ChangedEvents changed_events(tovik_test::RecordingSink& sink) {
    ChangedEvents out;
    for (const auto& e : sink.events()) {
        if (e.name != calendar::CALENDAR_CHANGED) continue;
        const auto& list = e.payload["calendars"];
        EXPECT_TRUE(list.is_array());
        (list.empty() ? out.writes : out.runs) += 1;
    }
    return out;
}

// The events once `runs` runs have ended (at most 10 s), after a moment more in which none may follow.
inline ChangedEvents settled_events(tovik_test::RecordingSink& sink, int runs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (changed_events(sink).runs < runs && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return changed_events(sink);
}

using tovik_test::add_account;

// A calendar multiget's 207 reply holding the one event `data` at `href` under `etag`.
inline std::string multiget_reply(std::string_view href, std::string_view etag, std::string_view data) {
    return mail_sync_testing::http_reply(
        "207 Multi-Status", "",
        mail_sync_testing::multistatus(
            {fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
                         "<c:calendar-data xmlns:c=\"urn:ietf:params:xml:ns:caldav\">{}</c:calendar-data>"
                         "</d:prop></d:propstat><d:status>HTTP/1.1 200 OK</d:status></d:response>",
                         href, etag, data)}));
}

inline mail_core::ical::EventInput editor(std::string title, std::int64_t start, std::int64_t end,
                                          mail_core::ical::Repeat repeat = mail_core::ical::Repeat::none) {
    return {std::move(title), "", "", false, start, end, repeat, "UTC", std::nullopt};
}

// Whether every line feed of `text` ends a CR LF.
inline bool crlf_only(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    return true;
}

} // namespace tovik_event_test
