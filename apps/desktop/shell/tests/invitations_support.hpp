// Test support for the invitation commands: calendar texts of invitations, replies and cancellations,
// received messages carrying them stored straight into the store (no mail server), and commands run to
// their end on the harness's runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "harness_account.hpp"
#include "invitations/answer.hpp"
#include "invitations/replies.hpp"
#include "support.hpp"

namespace tovik_invitation_test {

using namespace tovik_mail_desktop_lib;

template <class T>
asio::awaitable<std::optional<T>> optional_result(asio::awaitable<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

// Runs `task` on the harness's runtime and gives its result.
template <class T>
T run(tovik_test::Harness& h, asio::awaitable<T> task) {
    auto done = asio::co_spawn(h.runtime.executor(), optional_result(std::move(task)), asio::use_future);
    return std::move(*done.get());
}

// One VEVENT's text, built in steps; attendees are whole property values after "ATTENDEE", as in
// ";PARTSTAT=ACCEPTED:mailto:bob@example.test".
class Ics {
public:
    Ics& method(std::string m) { return set(method_, std::move(m)); }
    Ics& uid(std::string u) { return set(uid_, std::move(u)); }
    Ics& organizer(std::string o) { return set(organizer_, std::move(o)); }
    // No SUMMARY line when empty.
    Ics& title(std::string t) { return set(title_, std::move(t)); }
    Ics& attendee(std::string a) {
        attendees_.push_back(std::move(a));
        return *this;
    }
    Ics& sequence(std::uint32_t n) {
        sequence_ = n;
        return *this;
    }
    // The DTSTART value (UTC); the event lasts an hour from 09:00 on that day.
    Ics& day(std::string d) { return set(day_, std::move(d)); }
    // More lines of the VEVENT, each ending in CRLF.
    Ics& extra(std::string lines) { return set(extra_, std::move(lines)); }

    std::string text() const {
        std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
        if (!method_.empty()) out += "METHOD:" + method_ + "\r\n";
        out += "BEGIN:VEVENT\r\nUID:" + uid_ + "\r\nDTSTAMP:20260101T000000Z\r\n";
        out += "DTSTART:" + day_ + "T090000Z\r\nDTEND:" + day_ + "T100000Z\r\n";
        if (!title_.empty()) out += "SUMMARY:" + title_ + "\r\n";
        out += fmt::format("SEQUENCE:{}\r\n", sequence_);
        if (!organizer_.empty()) out += "ORGANIZER:mailto:" + organizer_ + "\r\n";
        for (const auto& a : attendees_) out += "ATTENDEE" + a + "\r\n";
        out += extra_;
        out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
        return out;
    }

private:
    Ics& set(std::string& field, std::string value) {
        field = std::move(value);
        return *this;
    }
    std::string method_; // no METHOD line when empty
    std::string uid_ = "meet-1@example.test";
    std::string organizer_ = "org@example.test";
    std::string title_ = "Planning";
    std::vector<std::string> attendees_;
    std::uint32_t sequence_ = 0;
    std::string extra_;
    std::string day_ = "20260302";
};

inline std::string ics(const Ics& c) {
    return c.text();
}

using tovik_test::add_account;

// A received message from `from` whose source is cached; with a calendar part unless `calendar` is
// empty. Its store id.
inline std::string add_message(tovik_test::Harness& h, const std::string& account_id, const std::string& from,
                               const std::string& calendar, std::uint32_t uid = 1) {
    auto inbox = h.state->store->upsert_folder(
        account_id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox});
    EXPECT_TRUE(inbox);
    mail_core::message::MessageSummary summary;
    summary.subject = "Invitation";
    summary.from = mail_core::message::Mailbox{std::nullopt, from};
    auto id = h.state->store->upsert_message(*inbox, uid, summary, false, false, false, 100);
    EXPECT_TRUE(id);
    std::string raw =
        "From: " + from + "\r\nTo: me@example.test\r\nSubject: Invitation\r\nMIME-Version: 1.0\r\n";
    if (calendar.empty()) {
        raw += "Content-Type: text/plain; charset=utf-8\r\n\r\nNo calendar here.\r\n";
    } else {
        raw += "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n\r\nSee the invitation.\r\n--b1\r\n"
               "Content-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" +
               calendar + "--b1--\r\n";
    }
    EXPECT_TRUE(h.state->store->set_raw(*id, raw, std::nullopt));
    return *id;
}

inline std::expected<invitations::InvitationView, AppError> apply(tovik_test::Harness& h, std::string id) {
    return run(h, invitations::apply_invitation_reply(h.app, h.state, std::move(id)));
}
inline std::expected<invitations::InvitationView, AppError> cancel(tovik_test::Harness& h, std::string id) {
    return run(h, invitations::remove_cancelled_event(h.app, h.state, std::move(id)));
}

inline std::expected<invitations::InvitationView, AppError> answer(tovik_test::Harness& h, std::string id,
                                                                   mail_core::ical::Answer a, bool notify) {
    return run(h, invitations::answer_invitation(h.app, h.state, std::move(id), a, notify));
}

// How many "mail://calendar-changed" events the sink saw.
inline int changed_events(tovik_test::RecordingSink& sink) {
    int n = 0;
    for (const auto& e : sink.events())
        if (e.name == "mail://calendar-changed") ++n;
    return n;
}

} // namespace tovik_invitation_test
