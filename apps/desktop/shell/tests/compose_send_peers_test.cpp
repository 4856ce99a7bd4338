// The paths across modules against the real peers of tests/peers, driven through the dispatcher with
// the interface's JSON while the outbox sender runs on a short tuning: a message sent with the undo
// delay, taken back and sent again at once, delivered through Dovecot's submission to its relay sink
// and filed in Sent; and an invitation saved into the INBOX, opened through the message view, answered
// against Radicale, its reply delivered the same way. The delivered bytes are read back with Python's
// `email` parser. Uses bob's mailbox and calendar home, whose INBOX and Sent are emptied first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "attachments_support.hpp"
#include "commands/dispatch.hpp"
#include "credentials/credentials.hpp"
#include "mail_sync/dav.hpp"
#include "outbox/sender.hpp"
#include "state/task.hpp"
// The mail clients' test support (peers file, trust of the test CA, shell, running a task).
#include <dav_testing.hpp>
#include <support.hpp>

namespace compose_send_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using commands::Answer;
namespace fs = std::filesystem;
namespace json = mail_core::json;
namespace dav = mail_sync::dav;

// The organizer in the invitation's From header and ORGANIZER property. The last check of the
// second test spells this address out again as JSON, so a change here has to be made there too.
constexpr const char* ORG = "org@example.test";

// Joins the process id and the steady clock's tick count to `what`, giving text like
// "meet.4711.98765432". The peers keep calendars and deliveries after a test ends, so a fixed name
// could meet what an earlier run left behind.
std::string unique(const std::string& what) {
    return what + "." + std::to_string(::getpid()) + "." +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

class ComposeSendPeers : public tovik_test::ComposeFixture {
protected:
    void SetUp() override {
        ComposeFixture::SetUp();
        // A null result ends SetUp at the assertion. GoogleTest then skips the test body but still
        // runs TearDown, which therefore can't assume that a sender was started.
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        // An optional because the CA's path is known only once the peers file is read. As a
        // member, it keeps the trust in place until the fixture is destroyed.
        trust.emplace(p->get("CA_FILE"));
        user = p->get("USER2");
        // Both mailboxes live on the server and outlast a test, so each test starts by removing
        // whatever mail the previous one left there.
        for (const auto* box : {"INBOX", "Sent"}) doveadm("expunge -u " + user + " mailbox " + box + " all");
        mail_store::accounts::NewAccount a;
        a.email = user + "@example.test";
        a.display_name = "Bob";
        a.color = "#123456";
        a.imap = {"localhost", p->port("IMAPS_PORT"), mail_store::accounts::Security::tls};
        a.smtp = {"localhost", p->port("SUBMISSIONS_PORT"), mail_store::accounts::Security::tls};
        // The insert has to come first: the password's key and both folders below are built from
        // the id of the stored account.
        bob = state->store->insert_account(a).value();
        ASSERT_TRUE(state->secrets->set(credentials::password_key(bob.id), p->get("PASS2")));
        bob_inbox =
            state->store
                ->upsert_folder(bob.id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox})
                .value();
        ASSERT_TRUE(
            state->store->upsert_folder(bob.id, {"Sent", "Sent", "/", mail_core::folders::FolderRole::sent}));
    }
    void TearDown() override {
        if (sender) {
            // Aborting only asks the task to stop. The loop below waits up to 10 s for the
            // completion callback, so that the base class doesn't tear down the state while the
            // sender may still be using it.
            sender->abort();
            for (const auto until = std::chrono::steady_clock::now() + 10s;
                 !*sender_done && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(*sender_done) << "the sender did not stop";
        }
        ComposeFixture::TearDown();
    }

    // The background sender with passes a hundred times faster than the product's.
    void start_sender() {
        // Shrinking the tuning's second to 10 ms makes a wait of 10 such seconds take about 100
        // ms. The SMTP and IMAP limits are given as real seconds, since the servers answer at
        // their normal speed.
        outbox::Tuning tuning;
        tuning.second = 10ms;
        tuning.smtp_timeout = 5s;
        tuning.imap.time.imap_step = 5s;
        // The callback captures this copy of the shared pointer and not the fixture, so it can
        // still set the flag if the task ends after TearDown has stopped waiting. It ignores the
        // exception: a sender that fails counts as stopped, and a test notices it by the outbox
        // not emptying.
        auto done = sender_done;
        sender = state::spawn(h.runtime.executor(), outbox::run_with(h.app, state, std::move(tuning)),
                              [done](std::exception_ptr) { *done = true; });
    }

    // Only the configuration path is quoted here. The arguments reach the shell as they are, so
    // callers put single quotes round a Message-ID, whose angle brackets would otherwise be
    // redirections.
    std::string doveadm_command(const std::string& args) const {
        return "doveadm -c '" + p->get("DOVECOT_CONF") + "' " + args;
    }
    // Returns void because ASSERT_EQ needs that; a failure leaves this helper, not its caller.
    // Input goes through a file that each call overwrites, and with no input the command reads an
    // empty file and meets end of file at once.
    void doveadm(const std::string& args, const std::string& input = {}) const {
        const auto file = dir / "doveadm-input.eml";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the shell opens the file.
        std::ofstream(file, std::ios::binary) << input;
        const auto command = doveadm_command(args) + " < '" + file.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::size_t sent_copies(const std::string& message_id) const {
        std::istringstream out(mail_sync_testing::shell(
            doveadm_command("search -u " + user + " mailbox Sent header Message-ID '" + message_id + "'")));
        // The search prints one line for each matching message, so the line count is the number of
        // copies and no output means 0.
        std::size_t n = 0;
        for (std::string line; std::getline(out, line);) ++n;
        return n;
    }
    // The relay sink's deliveries carrying `message_id`.
    std::vector<fs::path> delivered(const std::string& message_id) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(p->get("SMTP_RELAY_SPOOL"))) {
            // Each delivery also has a .json file with its envelope, which `recipients` reads;
            // only the message itself counts here.
            if (e.path().extension() != ".eml") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            // A plain substring search over the whole file. The spool isn't emptied between tests,
            // so the result is only as precise as the Message-ID is unique.
            if (s.str().find(message_id) != std::string::npos) out.push_back(e.path());
        }
        return out;
    }
    // What Python's `email` parser makes of a delivered file, one line per fact.
    std::string parsed(const fs::path& eml) const {
        // A missing header prints as None, so "bcc None" shows that no Bcc header was delivered.
        // Parts without a file name print no "file" line, and the two flags after "calendar" tell
        // whether the text holds METHOD:REPLY and PARTSTAT=ACCEPTED.
        const auto script = R"(
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print('bcc', m['Bcc'])
print('to', m['To'])
print('cc', m['Cc'])
for part in m.walk():
    if part.get_filename(): print('file', part.get_filename(), part.get_content())
    if part.get_content_type() == 'text/calendar':
        text = part.get_content()
        print('calendar', 'METHOD:REPLY' in text, 'PARTSTAT=ACCEPTED' in text)
)";
        const auto file = dir / "parse.py";
        std::ofstream(file) << script;
        return mail_sync_testing::shell("/usr/bin/python3 '" + file.string() + "' '" + eml.string() + "'");
    }
    // The envelope's recipients of a delivered file, as JSON text.
    static std::string recipients(fs::path eml) {
        // `replace_extension` changes the path in place, turning x.eml into x.json, which is why
        // the parameter is taken by value and the caller's path stays as it was.
        std::ifstream in(eml.replace_extension(".json"));
        const auto envelope = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
        return envelope ? (*envelope)["rcpt_tos"].dump() : "unreadable";
    }
    // Waits for the outbox to be empty, polling, at most 20 s.
    bool outbox_empties() const {
        // The sleep stands in the loop's step, so an outbox that is already empty returns without
        // waiting. Being empty doesn't prove a delivery, as taking a message back empties it too;
        // the tests look in the spool afterwards.
        for (const auto until = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
            // A listing that fails is treated like one with entries left: polling goes on until
            // the time is up.
            const auto left = state->store->list_outbox();
            if (left && left->empty()) return true;
        }
        return false;
    }

    std::optional<Answer> call(const std::string& name, const json::Value& args) {
        // Shared with the respond callback, so the latch still exists if an answer arrives after
        // `wait` has returned without one.
        auto latch = std::make_shared<tovik_test::Latch<Answer>>();
        EXPECT_TRUE(commands::dispatch({.command = name,
                                        .arguments = args,
                                        .respond = [latch](Answer a) { latch->set(std::move(a)); },
                                        .app = h.app}));
        auto answers = latch->wait();
        return answers.empty() ? std::nullopt : std::optional<Answer>(answers[0]);
    }
    // Uses EXPECT, as ASSERT can't be used in a function that returns a value. A wrong answer is
    // reported here, and the caller goes on with the parsed body, or with a null value if nothing
    // came or it didn't parse.
    json::Value ok(const std::string& name, const json::Value& args) {
        const auto a = call(name, args);
        EXPECT_TRUE(a && a->kind == Answer::Kind::value)
            << name << " " << args.dump() << " -> " << (a ? a->body : "no answer");
        return a ? json::parse(a->body).value_or(json::Value()) : json::Value();
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    std::string user;
    mail_store::accounts::Account bob;
    std::string bob_inbox;
    std::optional<state::TaskHandle> sender;
    std::shared_ptr<std::atomic<bool>> sender_done = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ComposeSendPeers, TakenBackWithinTheDelayThenSentNowOnceWithoutBcc) {
    // Started before anything is queued, so that the message is taken back while a live sender
    // could pick it up.
    start_sender();
    const auto notes = file("notes.txt", "the notes");
    pick(notes);
    // The size of 9 is the byte count of "the notes" (3 + 1 + 5) and has to follow the file's
    // content; the answer to `outbox_edit` is expected to repeat it.
    const json::Value draft{
        {"accountId", bob.id},
        {"to", "\"Carol Example\" <carol@example.test>, dave@example.test"},
        {"cc", "erin@example.test"},
        {"bcc", "eve@example.test"},
        {"subject", "Plans"},
        {"bodyText", "See the notes."},
        {"inReplyTo", nullptr},
        {"references", json::Value::array()},
        {"attachments",
         json::Value::array({{{"path", notes.string()}, {"fileName", "notes.txt"}, {"size", 9}}})},
        {"replyToMessageId", nullptr},
        {"draftMessageId", nullptr},
    };
    const auto queued = ok("send_message", {{"draft", draft}});
    ASSERT_EQ(queued["status"]["state"], "queued") << queued.dump();
    EXPECT_GT(queued["status"]["next_attempt_at"].get<std::uint64_t>(),
              queued["createdAt"].get<std::uint64_t>())
        << "due after the undo delay";
    const auto first = queued["id"].get<std::string>();
    // Read now because the entry leaves the outbox when it is taken back, and the Message-ID is
    // needed at the end to search the spool for it.
    const auto first_mid = state->store->get_outbox(first).value().entry.message_id_header.value();

    // Taken back within the delay, while the sender runs.
    const auto back = ok("outbox_edit", {{"id", first}});
    EXPECT_EQ(back["to"], "\"Carol Example\" <carol@example.test>, dave@example.test");
    EXPECT_EQ(back["cc"], "erin@example.test");
    // The blind copy doesn't come back with the draft, so the test enters it again before the
    // second send.
    EXPECT_EQ(back["bcc"], "");
    // The returned draft points at the outbox's own copy, not at the picked file. The copy is
    // stored as 0-notes.txt under a folder named after the entry, while the shown file name stays
    // notes.txt.
    const auto copy = dir / "data" / "attachments" / ("outbox-" + first) / "0-notes.txt";
    EXPECT_EQ(back["attachments"],
              json::Value::array({{{"path", copy.string()}, {"fileName", "notes.txt"}, {"size", 9}}}));
    EXPECT_TRUE(state->store->list_outbox().value().empty());

    // The answer goes back into `send_message` as it came, apart from the blind copy, which also
    // checks that an edited entry has the form of a draft.
    auto again = back;
    again["bcc"] = "eve@example.test";
    const auto requeued = ok("send_message", {{"draft", again}});
    const auto second = requeued["id"].get<std::string>();
    const auto mid = state->store->get_outbox(second).value().entry.message_id_header.value();
    // The later checks tell the two sendings apart by Message-ID alone; with equal ids, the search
    // for the first would find the second.
    ASSERT_NE(mid, first_mid);
    const auto now = call("outbox_send_now", {{"id", second}});
    ASSERT_TRUE(now && now->kind == Answer::Kind::value) << (now ? now->body : "no answer");
    ASSERT_TRUE(outbox_empties()) << "not sent within 20 s";

    EXPECT_TRUE(delivered(first_mid).empty()) << "the message taken back never went out";
    const auto files = delivered(mid);
    // Both a lost and a doubled delivery fail here, and the checks below rely on `files[0]`
    // existing.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(sent_copies(mid), 1u);
    // The quotes the draft has round Carol Example are gone, since a display name of plain words
    // needs none.
    EXPECT_EQ(parsed(files[0]), "bcc None\n"
                                "to Carol Example <carol@example.test>, dave@example.test\n"
                                "cc erin@example.test\n"
                                "file notes.txt the notes\n");
    EXPECT_NE(recipients(files[0]).find("eve@example.test"), std::string::npos)
        << "the blind copy went to the envelope only";
}

TEST_F(ComposeSendPeers, AnInvitationFromTheInboxIsAnsweredAndTheReplyDelivered) {
    // A calendar of bob's own on Radicale, which schedules nothing itself.
    auto client = dav::DavClient::create({p->get("DAV_USER2"), p->get("DAV_PASS2")});
    ASSERT_TRUE(client);
    // %40 is the escaped @ of bob's address. The last segment is new on each run, because
    // MKCALENDAR creates a collection and answers 201 only when it did.
    const auto url =
        fmt::format("https://localhost:{}/bob%40example.test/{}/", p->port("DAV_PORT"), unique("e2e"));
    const auto made = mail_sync_testing::run(
        client->send("MKCALENDAR", *dav::Url::parse(url), dav::Headers{}, std::string()));
    ASSERT_TRUE(made && made->status == 201) << url;
    const auto options =
        mail_sync_testing::run(client->send("OPTIONS", *dav::Url::parse(url), dav::Headers{}, std::nullopt));
    ASSERT_TRUE(options);
    const auto dav_header = dav::header(options->headers, "DAV");
    ASSERT_TRUE(dav_header);
    // A server announcing this feature would send scheduling replies itself. The test needs one
    // that doesn't, so that the reply has to go out as mail through the outbox.
    ASSERT_EQ(std::string(*dav_header).find("calendar-auto-schedule"), std::string::npos) << *dav_header;
    ASSERT_TRUE(state->store->set_calendars(
        bob.id, std::vector<mail_store::calendar::FoundCalendar>{{url, "Work", std::nullopt}}));

    const auto uid = unique("meet") + "@example.test";
    const auto request_mid = "<" + unique("invite") + "@example.test>";
    // The attendee is the account's own address and starts as NEEDS-ACTION, so any
    // PARTSTAT=ACCEPTED found later comes from the answer.
    const std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nMETHOD:REQUEST\r\n"
                                 "BEGIN:VEVENT\r\nUID:" +
                                 uid +
                                 "\r\nDTSTAMP:20260101T000000Z\r\n"
                                 "DTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\nSUMMARY:Planning\r\n"
                                 "SEQUENCE:0\r\nORGANIZER:mailto:" +
                                 ORG + "\r\nATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + bob.email +
                                 "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The calendar text ends in CRLF, which puts the closing boundary at the start of a line as
    // MIME requires.
    const std::string raw = "From: Org <" + std::string(ORG) + ">\r\nTo: " + bob.email +
                            "\r\nSubject: Invitation: Planning\r\nMessage-ID: " + request_mid +
                            "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the invitation.\r\n"
                            "--b1\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" +
                            calendar + "--b1--\r\n";
    doveadm("save -u " + user + " -m INBOX", raw);

    // Stored as a synchronisation leaves it: headers only, under the server's UIDVALIDITY and UID.
    const auto status =
        mail_sync_testing::shell(doveadm_command("-f tab mailbox status -u " + user + " uidvalidity INBOX"));
    // The tab format prints a heading line and then a row such as INBOX, a tab and 1700000000. The
    // text after the last tab is the value, and `stoul` stops at the newline.
    ASSERT_TRUE(state->store->set_uidvalidity(
        bob_inbox, static_cast<std::uint32_t>(std::stoul(status.substr(status.rfind('\t') + 1)))));
    const auto uids = mail_sync_testing::shell(doveadm_command(
        "-f tab fetch -u " + user + " uid mailbox INBOX header Message-ID '" + request_mid + "'"));
    // With a single column there is no tab: the output is "uid", a newline and then, say, 7, so
    // the number starts after the first newline. The unique Message-ID keeps it to one row.
    const auto server_uid = static_cast<std::uint32_t>(std::stoul(uids.substr(uids.find('\n') + 1)));
    const auto summary = mail_core::message::parse_summary(raw).value();
    const auto id =
        state->store->upsert_message(bob_inbox, server_uid, summary, false, false, false, raw.size()).value();
    // Makes the later check meaningful: the raw message found after `get_message` must have been
    // downloaded by that call.
    ASSERT_FALSE(state->store->get_raw(id).value());

    const auto view = ok("get_message", {{"id", id}, {"allowRemote", false}});
    ASSERT_FALSE(view["invitation"].is_null()) << view.dump();
    // No event is linked yet; the id used below comes from the answer to the invitation.
    EXPECT_TRUE(view["invitation"]["calendarEventId"].is_null()) << view.dump();
    EXPECT_TRUE(state->store->get_raw(id).value()) << "downloaded and kept";

    const auto answered = ok("answer_invitation", {{"id", id}, {"answer", "accepted"}, {"notify", true}});
    ASSERT_EQ(answered["savedStatus"], "accepted") << answered.dump();
    const auto event = state->store->get_calendar_event(answered["calendarEventId"].get<std::string>());
    ASSERT_TRUE(event);
    EXPECT_NE(event->ics.find("PARTSTAT=ACCEPTED"), std::string::npos) << event->ics;
    // Asks Radicale directly, so the acceptance is proved on the server as well as in the local
    // store. The stored href is resolved against the calendar's URL.
    const auto on_server = mail_sync_testing::run(
        client->send("GET", dav::Url::parse(url)->join(event->href).value(), dav::Headers{}, std::nullopt));
    ASSERT_TRUE(on_server && on_server->status == 200);
    EXPECT_NE(on_server->body.find("PARTSTAT=ACCEPTED"), std::string::npos) << on_server->body;

    // The sender isn't running yet, so the reply is still in the outbox and its state and
    // Message-ID can be read without a race.
    const auto entries = state->store->list_outbox().value();
    ASSERT_EQ(entries.size(), 1u);
    const auto* queued = entries[0].item.state.get_if<mail_core::outbox::OutboxState::Queued>();
    ASSERT_NE(queued, nullptr);
    EXPECT_LE(queued->next_attempt_at, state::now()) << "due at once";
    const auto mid = entries[0].message_id_header.value();

    start_sender();
    ASSERT_TRUE(outbox_empties()) << "not sent within 20 s";
    const auto files = delivered(mid);
    ASSERT_EQ(files.size(), 1u);
    const auto read = parsed(files[0]);
    EXPECT_NE(read.find("calendar True True\n"), std::string::npos) << read;
    // Compares the whole list, so the reply must go to the organizer and to nobody else.
    EXPECT_EQ(recipients(files[0]), R"(["org@example.test"])");
}

} // namespace

} // namespace compose_send_peers_test
