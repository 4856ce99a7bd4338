// The mailbox and folder commands against the real Dovecot of tests/peers, driven through the
// dispatcher with the interface's JSON: bodies downloaded on demand (once, leaving the message
// unseen), a UID or a UIDVALIDITY the server no longer has, the folder commands with their refusals,
// and moves, flags and deletions while the account's own task runs passes. Uses carol's mailbox,
// emptied before every test, and compares the store with `doveadm fetch`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "carol_peers.hpp"
#include "commands/dispatch.hpp"
#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "support.hpp"
#include "sync/refresh.hpp"
#include "sync/supervisor.hpp"
// The mail clients' test support (peers file, trust of the test CA, the scripted fake server).
#include <imap_testing.hpp>
#include <support.hpp>

namespace mail_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using commands::Answer;
using mail_store::folders::FolderRole;
using mail_sync::imap::ImapConnection;
using mail_sync_testing::shell;
namespace fs = std::filesystem;
namespace json = mail_core::json;

std::string message(const std::string& subject, const std::string& html = {}) {
    static int n = 0;
    const auto type = html.empty() ? "text/plain" : "text/html";
    return "From: Ann <ann@example.test>\r\nTo: carol@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + std::to_string(::getpid()) + ".m" + std::to_string(++n) +
           "@example.test>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: " +
           type + "\r\n\r\n" + (html.empty() ? "A plain line.\r\n" : html + "\r\n");
}

// UID -> "S" seen, "F" flagged.
using Mailbox = std::map<std::uint32_t, std::string>;

// The tests look at a mailbox from two sides, server() through doveadm and stored() through SQL.
// Both give the same Mailbox map, so a plain == tells whether store and server agree. Commands go
// through call(), or through ok() and error(), which also check the kind of answer.
class MailPeers : public testing::Test, protected tovik_peers_test::CarolPeers {
protected:
    void SetUp() override { set_up(false, "tovik-mail-"); }
    void TearDown() override {
        // The state is empty when set-up ended before making it; there are no engines to stop
        // then.
        if (state) {
            // The lock held for the whole loop, not only while the loop's range is made.
            const auto engines = state::lock(state->engines);
            for (auto& [id, engine] : *engines) engine.task.abort();
        }
        // The aborted tasks get a moment to wind down on the runtime's threads before the
        // directory under them is removed.
        std::this_thread::sleep_for(100ms);
        // With an error code, a failed removal doesn't throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Reads UID and flags as tab-separated lines, one for each message. An empty folder gives an
    // empty map.
    Mailbox server(const std::string& folder) const {
        Mailbox out;
        std::istringstream lines(
            shell(doveadm_command("-f tab fetch -u carol 'uid flags' mailbox '" + folder + "' all")));
        std::string line;
        // The first line holds the column names; it is read and dropped, as std::stoul would throw
        // on it.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const auto flags = line.substr(tab + 1);
            // A line "3", tab, "\Seen \Flagged" becomes out[3] = "SF". S comes before F here as in
            // stored(), or equal mailboxes would compare as different. Other flags are left out.
            out[static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)))] =
                std::string(flags.find("\\Seen") != std::string::npos ? "S" : "") +
                (flags.find("\\Flagged") != std::string::npos ? "F" : "");
        }
        return out;
    }
    // With -7 the names come in modified UTF-7, the form the store keeps in a folder's path, so
    // "Prüfung" is listed as "Pr&APw-fung". Sorted, because the tests compare whole lists.
    std::vector<std::string> server_folders() const {
        std::vector<std::string> out;
        std::istringstream lines(shell(doveadm_command("mailbox list -7 -u carol")));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Only rows with a UID are taken. A message just moved in the store has none until the server
    // has done the move, so it is missing here but still counted by stored_count(). The path is
    // matched without the account.
    Mailbox stored(const std::string& folder) const {
        Mailbox out;
        query("SELECT m.uid, m.seen, m.flagged FROM messages m JOIN folders f ON f.id = m.folder_id WHERE "
              "f.path = '" +
                  folder + "' AND m.uid IS NOT NULL",
              [&](sqlite3_stmt* s) {
                  out[static_cast<std::uint32_t>(sqlite3_column_int64(s, 0))] =
                      std::string(sqlite3_column_int(s, 1) != 0 ? "S" : "") +
                      (sqlite3_column_int(s, 2) != 0 ? "F" : "");
              });
        return out;
    }
    // Counts every row, in whatever folder and with or without a UID. A move therefore leaves the
    // number as it was, and a message that drops out even briefly lowers it.
    long long stored_count() const {
        long long n = 0;
        query("SELECT COUNT(*) FROM messages", [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
        return n;
    }

    // Brings the folder list into the store over a connection of its own, without the account's
    // task. Tests need it before folder() or header_only() can find a folder the server has.
    void refresh() {
        auto task = [&]() -> asio::awaitable<std::expected<void, AppError>> {
            // The password comes straight from the peers file here, while the commands look it up
            // in the secrets under the account's id.
            auto c = co_await ImapConnection::connect(
                convert::to_sync(account.imap),
                mail_sync::config::Credentials::password(p->get("USER3"), p->get("PASS3")));
            if (!c) co_return std::unexpected(AppError::from(c.error()));
            co_return co_await sync::refresh_folders(*state, account, *c);
        };
        // The test thread blocks until the coroutine has ended. That keeps its references valid,
        // and the closure too: the coroutine reads its captures from the named lambda, which must
        // outlive it.
        const auto got =
            asio::co_spawn(asio::make_strand(runtime.executor()), task(), asio::use_future).get();
        // ASSERT leaves only this function; the test that called it goes on, marked as failed.
        ASSERT_TRUE(got) << got.error();
    }
    // A message whose headers were synchronised but whose source was not.
    std::string header_only(const std::string& path, std::uint32_t uid, const std::string& raw) {
        const auto f = folder(path);
        // A UID means something only together with its UIDVALIDITY, so the server's present value
        // is stored with the folder. A test that wants them to differ changes the server
        // afterwards.
        EXPECT_TRUE(state->store->set_uidvalidity(f.id, server_uidvalidity(path)));
        const auto summary = mail_core::message::parse_summary(raw).value();
        // Only the summary and the size of raw go into the store, so get_raw() has nothing yet.
        // Neither the UID nor raw has to match anything on the server, which lets tests invent
        // lost messages.
        return state->store->upsert_message(f.id, uid, summary, false, false, false, raw.size()).value();
    }

    // Sends one command and waits for its answer. The latch is shared with the respond callback,
    // so it lives as long as either side needs it. Without an answer the result is nullopt.
    std::optional<Answer> call(const std::string& name, const json::Value& args) {
        auto latch = std::make_shared<tovik_test::Latch<Answer>>();
        EXPECT_TRUE(commands::dispatch({.command = name,
                                        .arguments = args,
                                        .respond = [latch](Answer a) { latch->set(std::move(a)); },
                                        .app = app}));
        auto answers = latch->wait();
        return answers.empty() ? std::nullopt : std::optional<Answer>(answers[0]);
    }
    // For commands that must succeed. A wrong kind of answer is recorded as a failure but the test
    // goes on, with the error's body as the result, or a null value if no answer came.
    json::Value ok(const std::string& name, const json::Value& args) {
        const auto a = call(name, args);
        EXPECT_TRUE(a && a->kind == Answer::Kind::value)
            << name << " " << args.dump() << " -> " << (a ? a->body : "");
        return a ? json::parse(a->body).value_or(json::Value()) : json::Value();
    }
    // The counterpart of ok() for commands that must be refused: returns the message meant for the
    // user, or an empty string if no answer came.
    std::string error(const std::string& name, const json::Value& args) {
        const auto a = call(name, args);
        EXPECT_TRUE(a && a->kind == Answer::Kind::error)
            << name << " " << args.dump() << " -> " << (a ? a->body : "");
        return a ? json::parse(a->body).value_or(json::Value())["message"].get<std::string>() : "";
    }
    // Counts the events so far under a name. A given payload is compared as dumped text and must
    // match as a whole; an empty one matches every payload.
    std::size_t events(std::string_view name, const std::string& payload = {}) {
        std::size_t n = 0;
        for (const auto& e : sink->events())
            if (e.name == name && (payload.empty() || e.payload.dump() == payload)) ++n;
        return n;
    }
    // The payload of a change event for this account that names no folders. Counting with it
    // leaves out the events that list folder ids.
    std::string no_folders() const {
        return json::Value{{"accountId", account.id}, {"folderIds", json::Value::array()}}.dump();
    }
};

TEST_F(MailPeers, AMessageIsDownloadedOnceStoredAndLeftUnseen) {
    doveadm("save -u carol -m INBOX",
            message("Pictures", "<p>Hi <img src=\"https://pictures.example/a.png\"></p>"));
    refresh();
    // The summary is made from another, plain message with its own Message-ID. The picture found
    // below can therefore only come from the source downloaded from the server.
    const auto id = header_only("INBOX", 1, message("Pictures"));
    auto d = ok("get_message", {{"id", id}, {"allowRemote", false}});
    EXPECT_EQ(d["subject"], "Pictures");
    EXPECT_EQ(d["blockedRemoteImages"], 1);
    EXPECT_EQ(d["html"].get<std::string>().find("pictures.example"), std::string::npos);
    // Still without "S": the download must not mark the message as seen on the server.
    EXPECT_EQ(server("INBOX"), (Mailbox{{1, ""}}));
    EXPECT_TRUE(state->store->get_raw(id).value());

    // Stored: the server is no longer asked, and the picture may load now.
    doveadm("expunge -u carol mailbox INBOX all");
    // The mailbox is empty by now, so this answer is made from the stored source. That the
    // picture's address is back shows that the source was stored as received, not with the picture
    // blocked.
    d = ok("get_message", {{"id", id}, {"allowRemote", true}});
    EXPECT_EQ(d["blockedRemoteImages"], 0);
    EXPECT_NE(d["html"].get<std::string>().find("https://pictures.example/a.png"), std::string::npos);
    EXPECT_EQ(d["unread"], true);
}

TEST_F(MailPeers, AMessageTheServerNoLongerHasIsDeletedThere) {
    doveadm("save -u carol -m INBOX", message("one"));
    refresh();
    // The server holds only UID 1, so a fetch of UID 9 finds nothing.
    const auto lost = header_only("INBOX", 9, message("lost"));
    EXPECT_EQ(error("get_message", {{"id", lost}, {"allowRemote", true}}),
              "This message was deleted on the server.");
    EXPECT_FALSE(state->store->get_raw(lost).value());

    // Under a new UIDVALIDITY, UID 1 is another message: nothing is stored and the task is woken.
    doveadm("save -u carol -m Projects", message("old project"));
    refresh();
    const auto old = header_only("Projects", 1, message("old project"));
    // The store keeps the value header_only() wrote, say 1000, while the server now has 1005. UID
    // 1 still exists there, so only the comparison of the two values can tell that it is no longer
    // the same message.
    doveadm("mailbox update -u carol --uid-validity " + std::to_string(server_uidvalidity("Projects") + 5) +
            " Projects");
    auto wake = std::make_shared<state::WakeSignal>(runtime.executor());
    // A handle put in by hand, with no pass running behind it. Nothing uses up the wake signal, so
    // the test can still see it pending after the command.
    state::lock(state->engines)
        ->emplace(account.id, state::EngineHandle{
                                  wake, state::TaskHandle(asio::make_strand(runtime.executor()),
                                                          std::make_shared<asio::cancellation_signal>())});
    EXPECT_EQ(error("get_message", {{"id", old}, {"allowRemote", true}}),
              "This message was deleted on the server.");
    EXPECT_FALSE(state->store->get_raw(old).value());
    EXPECT_TRUE(wake->pending());
}

TEST_F(MailPeers, FolderCommandsChangeTheServerThenRefresh) {
    refresh();
    // Each folder command that changes something must add exactly one of these events, and a
    // refused one none.
    const auto changes = [&] { return events("mail://changed", no_folders()); };
    // The spaces around the name are trimmed: the folder is found as "Trips" below.
    ok("create_folder", {{"accountId", account.id}, {"name", "  Trips  "}});
    EXPECT_EQ(changes(), 1u);
    const auto trips = folder("Trips");
    ok("create_folder", {{"accountId", account.id}, {"name", "Rome"}, {"parentId", trips.id}});
    // A null parentId means the top level, just like a missing one.
    ok("create_folder", {{"accountId", account.id}, {"name", "Prüfung"}, {"parentId", nullptr}});
    // The path keeps the server's encoding and the name is decoded: ü is U+00FC, whose 16 bits
    // give "APw" in modified base64, between "&" and "-".
    EXPECT_EQ(folder("Pr&APw-fung").name, "Prüfung");
    EXPECT_EQ(folder("Trips/Rome").name, "Rome");
    EXPECT_EQ(changes(), 3u);

    const auto rome = folder("Trips/Rome");
    // Names are compared without regard to case, so "projects" collides with "Projects".
    EXPECT_EQ(error("create_folder", {{"accountId", account.id}, {"name", "projects"}}),
              "There's already a folder with that name here.");
    EXPECT_EQ(error("create_folder", {{"accountId", account.id}, {"name", "a/b"}}),
              "Folder names can't contain \"/\" on this server.");
    EXPECT_EQ(error("rename_folder", {{"folderId", folder("Sent").id}, {"name", "Posted"}}),
              "Sent is a built-in folder, so it can't be renamed or deleted.");
    EXPECT_EQ(error("delete_folder", {{"folderId", folder("INBOX").id}}),
              "Inbox is a built-in folder, so it can't be renamed or deleted.");
    EXPECT_EQ(error("delete_folder", {{"folderId", trips.id}}),
              "Trips has folders inside it. Delete or move those first.");
    // Changing only the case of a folder's own name is refused as well, unlike the unchanged name
    // further down, which succeeds without doing anything.
    EXPECT_EQ(error("rename_folder", {{"folderId", folder("Projects").id}, {"name", "projects"}}),
              "There's already a folder with that name here.");
    EXPECT_EQ(error("create_folder", {{"accountId", "nobody"}, {"name", "x"}}),
              "That account no longer exists.");
    // The server's own refusal: the store is left as it was.
    doveadm("mailbox create -u carol Unlisted");
    // "Unlisted" was made behind the store's back, after its last refresh. The check against the
    // stored names passes, and the refusal has to come from the server.
    const auto before = state->store->list_folders(account.id).value();
    // The wording is the server's, so the test only asks that there is some.
    EXPECT_THAT(error("create_folder", {{"accountId", account.id}, {"name", "Unlisted"}}),
                testing::Not(testing::IsEmpty()));
    EXPECT_EQ(state->store->list_folders(account.id).value(), before);
    EXPECT_EQ(changes(), 3u);

    // The same name again: nothing happens at all.
    ok("rename_folder", {{"folderId", rome.id}, {"name", "Rome"}});
    EXPECT_EQ(changes(), 3u);
    ok("rename_folder", {{"folderId", rome.id}, {"name", "Milan"}});
    EXPECT_EQ(folder("Trips/Milan").name, "Milan");
    // The inner folder goes first, as "Trips" is refused while it has one inside. The rename and
    // the two deletions bring the three events to six.
    ok("delete_folder", {{"folderId", folder("Trips/Milan").id}});
    ok("delete_folder", {{"folderId", folder("Trips").id}});
    EXPECT_EQ(changes(), 6u);
    EXPECT_EQ(server_folders(), (std::vector<std::string>{"Archive", "Drafts", "INBOX", "Junk", "Pr&APw-fung",
                                                          "Projects", "Sent", "Trash", "Unlisted"}));
    // Named, so that the folders outlive the loop over them.
    const auto folders = state->store->list_folders(account.id).value();
    // These include "Unlisted", which the store lacked before: the refresh after the later
    // commands picked it up.
    std::vector<std::string> paths;
    for (const auto& f : folders) paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, server_folders());
}

// The account's task runs and is woken by every change; moved and flagged messages never leave the
// store, and after a quiet pass store and server agree.
TEST_F(MailPeers, ChangesWhileTheTaskRunsNeverVanish) {
    for (int i = 1; i <= 6; ++i) doveadm("save -u carol -m INBOX", message("m" + std::to_string(i)));
    // Until a pass that began once nothing was queued any more has ended. The first "idle" after the
    // queue empties may still end the pass that emptied it, which may have visited a folder before a
    // change to it was replayed (and only its next full pass catches up); the second comes from a pass
    // that began after it.
    const auto quiet = [&] {
        // Waits for the queue of operations to empty, for at most 600 times 50 ms, or 30 seconds.
        for (int i = 0; i < 600 && !state->store->list_ops(account.id).value().empty(); ++i)
            std::this_thread::sleep_for(50ms);
        for (int round = 0; round < 2; ++round) {
            // The count is taken before the pass is asked for, so that its "idle" can't slip by
            // between the two calls.
            const auto before = idles();
            ok("sync_now", {{"accountId", account.id}});
            wait_idle(before + 1);
        }
    };
    // The first pass has to end before the count, as it is what brings the six messages into the
    // store.
    sync::start(app, state, account.id);
    wait_idle(1);
    ASSERT_EQ(stored_count(), 6);
    const auto id_of = [&](std::uint32_t uid) {
        std::string out;
        query("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX' AND "
              "m.uid = " +
                  std::to_string(uid),
              [&](sqlite3_stmt* s) { out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0)); });
        return out;
    };
    // The ids are collected before anything moves. A move takes away the folder and UID that
    // id_of() searches by, while the store's own id stays the same.
    std::vector<std::string> ids;
    for (std::uint32_t uid = 1; uid <= 6; ++uid) ids.push_back(id_of(uid));

    // Each command wakes the task; the next one lands while that pass runs.
    ok("move_messages", {{"ids", {ids[0], ids[1]}}, {"target", {{"role", "archive"}}}});
    ok("set_flags", {{"ids", {ids[2], ids[3]}}, {"seen", true}, {"flagged", true}});
    // The third message has just been flagged and is now moved. Its flags must reach the server
    // too, which the "SF" in Projects checks below.
    ok("move_messages", {{"ids", {ids[2]}}, {"target", {{"folderId", folder("Projects").id}}}});
    // Looks 40 times, 25 ms apart, so for about a second while the passes run. A check only at the
    // end would miss a message that was gone for a moment.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(stored_count(), 6) << "after " << i * 25 << " ms";
        std::this_thread::sleep_for(25ms);
    }
    quiet();
    for (const auto* path : {"INBOX", "Archive", "Projects", "Trash"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(stored(path), server(path));
    }
    EXPECT_EQ(server("Archive").size(), 2u);
    // In its new folder the message has a new UID, 1 instead of the 3 it had in the Inbox.
    EXPECT_EQ(server("Projects"), (Mailbox{{1, "SF"}}));
    EXPECT_EQ(stored_count(), 6);

    // Into Trash and at once deleted for ever: the one still being moved goes by its Message-ID.
    ok("move_messages", {{"ids", {ids[4]}}, {"target", {{"role", "trash"}}}});
    // Lets this move finish, so that the fifth message has its UID in Trash. The sixth is moved
    // next without waiting and has none yet, so the deletion below meets both states.
    quiet();
    ok("move_messages", {{"ids", {ids[5]}}, {"target", {{"role", "trash"}}}});
    ASSERT_EQ(state->store->get_message(ids[5])->uid, std::nullopt);
    ASSERT_TRUE(state->store->get_message(ids[4])->uid);
    ok("delete_forever", {{"ids", {ids[4], ids[5]}}});
    quiet();
    EXPECT_TRUE(server("Trash").empty());
    EXPECT_TRUE(stored("Trash").empty());
    EXPECT_EQ(stored("INBOX"), server("INBOX"));
    // Of six messages, two went to Archive, one to Projects and two were deleted, which leaves the
    // fourth one here. With those three that makes the four rows counted next.
    EXPECT_EQ(server("INBOX").size(), 1u);
    EXPECT_EQ(stored_count(), 4);
}

// What a real server does not send: answers for other UIDs mixed into the fetch, a first item of the
// UID without its body. Against a scripted server, which also shows that a failed download ends
// without LOGOUT and a good one with it.
TEST_F(MailPeers, OnlyTheFirstItemOfTheUidCounts) {
    using mail_sync_testing::Lines;
    // The part both cases share, up to an item for UID 4, which was not asked for and must be
    // passed over. The number in braces counts the literal's bytes exactly: "Other mail." has 11.
    const Lines head = {"S: * OK ready",
                        "C: a1 LOGIN \"carol@example.test\" \"carol-pass\"",
                        "S: a1 OK Logged in",
                        "C: a2 CAPABILITY",
                        "S: * CAPABILITY IMAP4rev1",
                        "S: a2 OK done",
                        "C: a3 SELECT \"INBOX\"",
                        "S: * OK [UIDVALIDITY 77] x",
                        "S: a3 OK done",
                        "C: a4 UID FETCH 5 (UID BODY.PEEK[])",
                        "S: * 1 FETCH (UID 4 BODY[] {11}",
                        "S+ Other mail.",
                        "S: )"};
    const mail_sync_testing::ServerTls tls{p->get("TLS_DIR") + "/server.crt",
                                           p->get("TLS_DIR") + "/server.key"};
    struct Case {
        Lines rest;
        std::optional<std::string> source; // none: "deleted on the server"
    };
    // In the first case UID 5 is answered without a body, and that decides it: the "Late." that
    // follows must not be taken. In the second, the first item for UID 5 has the body, 12 bytes
    // with its line end.
    const Case cases[] = {
        {{"S: * 2 FETCH (UID 5 FLAGS ())", "S: * 2 FETCH (UID 5 BODY[] {5}", "S+ Late.", "S: )",
          "S: a4 OK done", "X:"},
         std::nullopt},
        {{"S: * 2 FETCH (UID 5 BODY[] {12}", "S+ Subject: x\r\n", "S: )", "S: a4 OK done", "C: a5 LOGOUT",
          "S: a5 OK bye", "X:"},
         "Subject: x\r\n"},
    };
    for (const auto& c : cases) {
        mail_sync_testing::FakeServer server(
            mail_sync_testing::transcript(mail_sync_testing::operator+(head, c.rest), tls), tls);
        // Every case has a server on a port of its own, so it needs an account that points there.
        mail_store::accounts::NewAccount a;
        a.email = "carol@example.test";
        a.display_name = "Carol";
        a.color = "#123456";
        a.imap = {"localhost", server.port(), mail_store::accounts::Security::tls};
        a.smtp = account.smtp;
        const auto scripted = state->store->insert_account(a).value();
        // Must be the password in the script's LOGIN line, and stored under the new account's id,
        // where the command looks for it.
        ASSERT_TRUE(state->secrets->set(credentials::password_key(scripted.id), "carol-pass"));
        // The folder is written to the store directly, as the script has no answer to a LIST. Its
        // UIDVALIDITY must be the script's 77, or the message would count as gone before any
        // fetch.
        const auto inbox =
            state->store->upsert_folder(scripted.id, {"INBOX", "Inbox", "/", FolderRole::inbox}).value();
        ASSERT_TRUE(state->store->set_uidvalidity(inbox, 77));
        const auto raw = message("scripted");
        const auto summary = mail_core::message::parse_summary(raw).value();
        const auto id =
            state->store->upsert_message(inbox, 5, summary, false, false, false, raw.size()).value();
        const auto answer = call("get_message", {{"id", id}, {"allowRemote", false}});
        ASSERT_TRUE(answer);
        if (c.source) {
            EXPECT_EQ(answer->kind, Answer::Kind::value) << answer->body;
            EXPECT_EQ(state->store->get_raw(id).value(), c.source);
        } else {
            EXPECT_EQ(answer->body,
                      R"({"kind":"not_found","message":"This message was deleted on the server."})");
            EXPECT_EQ(state->store->get_raw(id).value(), std::nullopt);
        }
        // Waits for the connection to close before looking at the problems, so that the script has
        // been played to its end.
        EXPECT_TRUE(server.wait_closed());
        mail_sync_testing::sent_nothing_more(server);
        EXPECT_TRUE(server.problems().empty());
    }
}

// A Dovecot of its own whose one namespace has the prefix "INBOX." and the separator ".", as many
// hosted servers have: every folder but the Inbox lies below it. Built from the peers' configuration
// with its own directories and a free port; stopped when the test ends.
class InboxPrefixDovecot {
public:
    // Fails the test when the instance does not answer.
    void start(const mail_sync_testing::Peers& p) {
        // The process id keeps test processes that run side by side out of each other's directory.
        // What an earlier process with the same id left is removed first.
        root_ = "/tmp/tvk-ns-" + std::to_string(::getpid());
        fs::remove_all(root_);
        for (const auto* sub : {"run", "state", "home"}) fs::create_directories(root_ / sub);
        // Mode 0755, so that the mail user can pass through to its home, which is handed over to
        // it next.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(std::system(("chown mailpeer:mailpeer '" + (root_ / "home").string() + "'").c_str()), 0);
        port_ = free_port();
        const auto peers = fs::path(p.get("DOVECOT_CONF")).parent_path().string();
        conf_ = root_ / "dovecot.conf";
        // Rewrites the peers' configuration line by line. Port 0 turns the plain listener off, and
        // the TLS one gets the free port; the "$" keeps a port such as 143 from matching within
        // 1430. A pattern that matches nothing changes nothing, and sed still exits with 0.
        const auto sed = "sed -e 's|^base_dir = .*|base_dir = " + root_.string() +
                         "/run|' -e 's|^state_dir = .*|state_dir = " + root_.string() +
                         "/state|' -e 's|^log_path = .*|log_path = " + root_.string() +
                         "/dovecot.log|' -e 's|^protocols = .*|protocols = imap|' -e 's|home=" + peers +
                         "/home/|home=" + root_.string() + "/home/|' -e 's|port = " + p.get("IMAP_PORT") +
                         "$|port = 0|' -e 's|port = " + p.get("IMAPS_PORT") +
                         "$|port = " + std::to_string(port_) +
                         "|' -e 's|^  separator = /$|  separator = .\\n  prefix = INBOX.|' '" +
                         p.get("DOVECOT_CONF") + "' > '" + conf_.string() + "'";
        ASSERT_EQ(std::system(sed.c_str()), 0) << sed;
        // -F keeps Dovecot in the foreground, so the id the shell prints stays that of the server
        // to stop later. Its output is sent away, or it would hold open the pipe shell() reads
        // from.
        pid_ = std::stoi(
            shell("setsid /usr/sbin/dovecot -F -c '" + conf_.string() + "' >/dev/null 2>&1 & echo $!"));
        // Tries for about ten seconds. If there is still no answer, the end of the server's log
        // becomes the failure message.
        for (int i = 0; i < 100 && !greets(); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(greets()) << shell("tail -n 20 '" + (root_ / "dovecot.log").string() + "'");
    }
    ~InboxPrefixDovecot() {
        // Still -1 if start() failed before the launch. It must not reach kill(), where -1 means
        // every process this one may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Gives the server time to end before its directories are removed.
            std::this_thread::sleep_for(1500ms);
        }
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    std::uint16_t port() const { return port_; }
    std::string doveadm(const std::string& args) const {
        return shell("doveadm -c '" + conf_.string() + "' " + args + " 2>&1");
    }

private:
    // Binding to port 0 lets the system choose a free port. The acceptor closes on return, which
    // it must before Dovecot can listen there.
    static std::uint16_t free_port() {
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        return a.local_endpoint().port();
    }
    // Only tests that a TCP connection is accepted; no TLS handshake is made and nothing is read.
    bool greets() const {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        std::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
        return !ec;
    }

    fs::path root_;
    fs::path conf_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
};

TEST_F(MailPeers, ANewFolderGoesBelowAnInboxPrefix) {
    InboxPrefixDovecot dovecot;
    // An ASSERT inside start() leaves only start(), so this wrapper is needed to end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(dovecot.start(*p));
    account.imap.port = dovecot.port();
    mail_store::accounts::NewAccount a;
    a.email = "carol@prefix.test";
    a.display_name = "Carol";
    a.color = "#123456";
    a.imap = account.imap;
    a.smtp = account.smtp;
    // Replaces the fixture's account, so that refresh() and folder() work on the prefixed server
    // from here on.
    account = state->store->insert_account(a).value();
    ASSERT_TRUE(state->secrets->set(credentials::password_key(account.id), p->get("PASS3")));
    refresh();
    // Shows that the folder list came from the prefixed server and that a role is recognised below
    // the prefix, before a folder is created there.
    ASSERT_EQ(folder("INBOX.Sent").role, FolderRole::sent);
    // No parent is given, yet the folder must become "INBOX.Projects": the prefix is added to the
    // path and stays out of the name.
    ok("create_folder", {{"accountId", account.id}, {"name", "Projects"}});
    EXPECT_EQ(folder("INBOX.Projects").name, "Projects");
    EXPECT_THAT(dovecot.doveadm("mailbox list -u carol"), testing::HasSubstr("INBOX.Projects"));
}

} // namespace

} // namespace mail_peers_test
