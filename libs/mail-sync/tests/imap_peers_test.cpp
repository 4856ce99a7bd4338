// The IMAP client against the real Dovecot of tests/peers: both ways of reaching TLS, login, folders,
// APPEND, fetching headers, flags and whole messages, search, moves and deletions, a new UIDVALIDITY,
// IDLE woken by mail that doveadm delivers, and the fall-backs on the instance that announces no MOVE,
// UIDPLUS or IDLE. Every test works in folders of its own, as user bob.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include "mail_sync/imap.hpp"
#include "support.hpp"

namespace imap_peers_test {

namespace {

using namespace std::chrono_literals;
using namespace mail_sync::imap;
using mail_sync::config::Credentials;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
using mail_sync::error::SyncError;
using mail_sync_testing::run;
using Uids = std::vector<std::uint32_t>;

// Builds a message with CRLF line ends, so its size() can be compared with the size the server
// reports. The body grows by whole lines until it reaches body_bytes and may run past it. The
// default of 20 gives exactly one line, "Line of the body 0" plus CRLF, and each further line
// carries its byte offset.
std::string message(const std::string& subject, const std::string& id, std::size_t body_bytes = 20) {
    std::string body;
    while (body.size() < body_bytes) body += "Line of the body " + std::to_string(body.size()) + "\r\n";
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + id + ">\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\n" + body;
}

// Shared ground for the tests: the running servers and trust in their test CA, both set up before
// a test body opens a connection. The peers are held by a plain pointer that the fixture does not
// free.
class ImapPeers : public testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so tests may use p without checking
    // it for null.
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
    }

    // A folder name no other test uses.
    static std::string fresh(const std::string& stem) {
        // The counter separates names within one run, and the process id separates runs against
        // the same server, whose folders may remain from earlier. The first call for "Work" in
        // process 4242 gives Work-4242-1.
        static int n = 0;
        return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
    }

    // The hidden flag selects the instance that announces fewer extensions. Folders made with
    // doveadm need the same flag, or they end up on the other server.
    ServerConfig imaps(bool hidden = false) const {
        return {"localhost", p->port(hidden ? "IMAPS_HIDE_PORT" : "IMAPS_PORT"), Security::Tls};
    }
    Credentials bob() const { return Credentials::password(p->get("USER2"), p->get("PASS2")); }

    // doveadm on the server's side; `mail` (if any) is what `save` reads.
    void doveadm(const std::string& args, const std::string& mail = {}, bool hidden = false) const {
        // The input file is written on every call, empty if there is no mail, so the command reads
        // from a file and not from the terminal.
        const auto input = ::testing::TempDir() + "doveadm-input.eml";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the command reads it.
        std::ofstream(input, std::ios::binary) << mail;
        const auto conf = p->get(hidden ? "DOVECOT_HIDE_CONF" : "DOVECOT_CONF");
        const auto command = "doveadm -c '" + conf + "' " + args + " < '" + input + "'";
        // The command passes through a shell, so arguments with a backslash, such as \Deleted,
        // need quotes of their own. The call blocks until doveadm has finished, so its change is
        // made before the next step. A status other than 0 fails the test.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    const mail_sync_testing::Peers* p = nullptr;
    // Optional because the path of the CA file is known only once the peers have been found.
    std::optional<mail_sync_testing::TrustTestCa> trust;
};

// Runs `body` on a connection made with `server` and `login` and ends it with LOGOUT.
template <class Body>
auto with_connection(const ServerConfig& server, const Credentials& login, Body body, Limits limits = {}) {
    using T = typename decltype(body(std::declval<ImapConnection&>()))::value_type;
    // T is what the body's coroutine returns. The lambda lives until this statement ends, and run
    // drives the coroutine to its result within it, so the captures by reference stay valid.
    return run([&]() -> asio::awaitable<T> {
        auto c = co_await ImapConnection::connect(server, login, limits);
        if (!c) {
            // The ASSERT macros use a plain return, which a coroutine does not allow, so the
            // failure is recorded and an empty T returned. T therefore has to be default
            // constructible and cannot be void, which is why some bodies return a 0 that nobody
            // reads.
            ADD_FAILURE() << "connect: " << c.error();
            co_return T{};
        }
        auto out = co_await body(*c);
        // Logout takes over the connection. A body that moved it away, as the IDLE tests do, has
        // to put it back into c first.
        co_await ImapConnection::logout(std::move(*c));
        co_return out;
    }());
}

// Unwraps a result inside a coroutine, where ASSERT cannot be used. A failure is recorded and the
// test goes on with an empty T, so code that indexes into the value has to check its size first.
template <class T>
T value(Result<T> r) {
    // The streamed text is evaluated just when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? std::move(*r) : T{};
}

// The counterpart of value() for commands that return nothing but success or an error.
void ok(const Result<void>& r) {
    EXPECT_TRUE(r.has_value()) << r.error();
}

TEST_F(ImapPeers, ConnectsBothWaysAndRefusesAWrongPassword) {
    // On 127.0.0.2 Dovecot refuses a login without TLS, so the STARTTLS case shows that TLS is on.
    const ServerConfig servers[] = {imaps(), {"127.0.0.2", p->port("IMAP_PORT"), Security::StartTls}};
    for (const auto& server : servers) {
        SCOPED_TRACE(server.host);
        // The answers travel as one vector because with_connection returns a single value. A
        // failed connection gives an empty vector, which cannot equal the five expected entries.
        // The last entry is false because connecting selects no folder.
        const auto caps =
            with_connection(server, bob(), [](ImapConnection& c) -> asio::awaitable<std::vector<bool>> {
                co_return std::vector<bool>{c.has("IMAP4REV1"), c.supports_idle(), c.has("MOVE"),
                                            c.has("UIDPLUS"), c.selected().has_value()};
            });
        EXPECT_EQ(caps, (std::vector<bool>{true, true, true, true, false}));
    }
    const auto wrong = Credentials::password(p->get("USER2"), "not-the-password");
    // Uses run directly, since with_connection would count the refused login as a test failure.
    const auto refused = run([&]() -> asio::awaitable<Result<void>> {
        const auto server = imaps();
        auto c = co_await ImapConnection::connect(server, wrong);
        co_return c ? Result<void>{} : std::unexpected(c.error());
    }());
    // The kind of error matters: a wrong password has to arrive as Auth, not as a general refusal
    // or a lost connection. An unexpected success compares unequal too.
    EXPECT_EQ(refused, std::unexpected(SyncError(SyncError::Auth{})));
}

TEST_F(ImapPeers, FoldersAndFolderCommands) {
    const auto parent = fresh("Projects");
    with_connection(imaps(), bob(), [&](ImapConnection& c) -> asio::awaitable<int> {
        auto folders = value(co_await c.list_folders());
        std::map<std::string, RemoteFolder> by_name;
        for (auto& f : folders) by_name[f.name] = f;
        EXPECT_TRUE(by_name.contains("INBOX"));
        // Each of these folders is named like its special-use attribute, so "Sent" has to carry
        // \Sent.
        for (const char* role : {"Sent", "Drafts", "Trash", "Junk", "Archive"}) {
            EXPECT_TRUE(by_name.contains(role)) << role;
            // The index operator adds an empty entry for a missing folder, so the checks below
            // fail one by one instead of throwing.
            const auto& attributes = by_name[role].attributes;
            EXPECT_NE(std::find(attributes.begin(), attributes.end(), std::string("\\") + role),
                      attributes.end());
            EXPECT_EQ(by_name[role].delimiter, "/");
            EXPECT_TRUE(by_name[role].selectable);
        }

        ok(co_await c.create_folder(parent + "/2026"));
        ok(co_await c.rename_folder(parent + "/2026", parent + "/Done"));
        // The list is asked for again, so the rename is checked against the server's own view.
        folders = value(co_await c.list_folders());
        std::set<std::string> names;
        for (const auto& f : folders) names.insert(f.name);
        EXPECT_TRUE(names.contains(parent + "/Done"));
        EXPECT_FALSE(names.contains(parent + "/2026"));
        ok(co_await c.delete_folder(parent + "/Done"));

        // Selecting a deleted folder has to come back as the server's refusal and leave nothing
        // selected, so that no later command runs in a folder selected earlier.
        auto missing = co_await c.select(parent + "/Done");
        EXPECT_FALSE(missing.has_value());
        if (!missing) {
            EXPECT_TRUE(missing.error().is<SyncError::Refused>()) << missing.error();
        }
        EXPECT_EQ(c.selected(), std::nullopt);
        // INBOX exists for every IMAP user, so creating it has to fail. It also shows that the
        // connection still answers after the refusal before it.
        auto again = co_await c.create_folder("INBOX");
        EXPECT_FALSE(again.has_value());
        co_return 0;
    });
}

TEST_F(ImapPeers, AppendFetchSearchChange) {
    const auto folder = fresh("Work");
    const auto other = fresh("Archive");
    const auto id = fresh("m3") + "@example.test";
    const std::string one = message("first", fresh("m1") + "@example.test");
    const std::string two = message("second", fresh("m2") + "@example.test");
    // More than 3 MiB, so the body arrives in many reads, with a subject outside ASCII. Its id is
    // kept for the search further down.
    const std::string three = message("third \xC3\xA9", id, 3 * 1024 * 1024);
    doveadm("mailbox create -u bob " + folder + " " + other);
    with_connection(imaps(), bob(), [&](ImapConnection& c) -> asio::awaitable<int> {
        ok(co_await c.append(folder, one, "(\\Seen)"));
        ok(co_await c.append(folder, two, "(\\Draft \\Seen)"));
        ok(co_await c.append(folder, three, "()"));
        const auto selected = value(co_await c.select(folder));
        EXPECT_GT(selected.uidvalidity, 0u);
        EXPECT_EQ(selected.exists, 3u);
        // A new folder numbers its messages from 1, so after three appends the next UID is 4. The
        // rest of the test relies on these numbers.
        EXPECT_EQ(selected.uid_next, 4u);
        const auto got1 = value(co_await c.all_uids(folder));
        EXPECT_EQ(got1, (Uids{1, 2, 3}));

        // Every argument named: g++ 12 cannot keep an initializer list's array across a co_await.
        const Uids all{1, 2, 3}, one_three{3, 1}, just_one{1}, two_one{2, 1}, just_three{3};
        const auto set = *uid_set(all);
        // BODY.PEEK reads without setting \Seen. A plain BODY would mark the third message as read
        // and break the flag checks below.
        const auto items =
            value(co_await c.fetch(folder, set, "(UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])"));
        const auto messages = collect_remote_messages(items);
        EXPECT_EQ(messages.size(), 3u);
        // EXPECT does not stop the test, so the size guards the indexing.
        if (messages.size() == 3) {
            EXPECT_EQ(messages[0].uid, 1u);
            EXPECT_EQ(messages[0].size, one.size());
            EXPECT_EQ(messages[0].flags, Flags{.seen = true});
            EXPECT_EQ(messages[1].flags, (Flags{.seen = true, .draft = true}));
            EXPECT_EQ(messages[2].flags, Flags{});
            EXPECT_EQ(messages[2].size, three.size());
            EXPECT_EQ(messages[1].summary.subject, "second");
            EXPECT_TRUE(items[2].header && items[2].header->starts_with("From: Ann"));
            EXPECT_TRUE(items[0].internal_date.has_value());
        }

        const auto whole = value(co_await c.fetch_raw(folder, 3, three.size()));
        EXPECT_EQ(whole.size(), 1u);
        if (!whole.empty()) {
            // EXPECT_TRUE on the comparison keeps a failure from printing two texts of 3 MiB each.
            EXPECT_TRUE(whole[0].body == three);
        }

        // With the next command in flight: the same records, each with the answer of its own set.
        const std::vector<std::string> sets{"1", "2:3"};
        std::vector<Uids> answers;
        // Adds one list for each call, so the result shows which records came together. A record
        // without a UID is noted as 0, which is not a valid UID and so spoils the comparison.
        const OnAnswer take = [&](std::size_t, std::vector<Fetched>& got) {
            answers.emplace_back();
            for (const auto& item : got) {
                answers.back().push_back(item.uid.value_or(0));
                EXPECT_TRUE(item.header && item.header->starts_with("From: Ann"));
            }
            return true;
        };
        ok(co_await c.fetch_each(folder, sets, "(UID FLAGS BODY.PEEK[HEADER])", take));
        // Two lists in the order of the sets: an answer handed to the wrong set would move a UID
        // from one to the other.
        EXPECT_EQ(answers, (std::vector<Uids>{{1}, {2, 3}}));

        // The header holds the id between angle brackets, and the search is given the same form.
        const auto bracketed = "<" + id + ">";
        const auto got2 = value(co_await c.uids_with_message_id(folder, bracketed));
        EXPECT_EQ(got2, Uids{3});
        // Finding nothing is a success with an empty list. value() would record a failure if it
        // came back as an error.
        const auto got3 = value(co_await c.uids_with_message_id(folder, "<nobody@example.test>"));
        EXPECT_EQ(got3, Uids{});

        // The UIDs are given out of order, {3, 1}, and both still have to be changed.
        ok(co_await c.store_flags(folder, one_three, StoredFlag::flagged, true));
        ok(co_await c.store_flags(folder, just_one, StoredFlag::seen, false));
        // Message 1 began as seen, gained flagged and lost seen. Message 2 was left alone and
        // keeps seen and draft. Message 3 began with none and gained flagged. That it is not seen
        // also shows that fetching its whole body did not mark it as read.
        const auto flags = collect_fetched_flags(value(co_await c.fetch(folder, "1:*", "(UID FLAGS)")));
        EXPECT_EQ(flags,
                  (std::vector<std::pair<std::uint32_t, Flags>>{{1, Flags{.flagged = true}},
                                                                {2, Flags{.seen = true, .draft = true}},
                                                                {3, Flags{.flagged = true}}}));

        ok(co_await c.move_messages(folder, two_one, other));
        const auto got4 = value(co_await c.all_uids(folder));
        EXPECT_EQ(got4, Uids{3});
        ok(co_await c.delete_forever(folder, just_three));
        const auto got5 = value(co_await c.all_uids(folder));
        EXPECT_EQ(got5, Uids{});
        // Counts the target folder as well, so messages that merely vanished from the source would
        // not pass as moved.
        const auto size_of = value(co_await c.all_uids(other)).size();
        EXPECT_EQ(size_of, 2u);
        co_return 0;
    });
}

TEST_F(ImapPeers, ARecreatedFolderHasANewUidValidity) {
    const auto folder = fresh("Recreated");
    doveadm("mailbox create -u bob " + folder);
    // Each reading uses a connection of its own, so the second cannot repeat something the first
    // remembered.
    const auto before =
        with_connection(imaps(), bob(), [&](ImapConnection& c) -> asio::awaitable<std::uint32_t> {
            co_return value(co_await c.select(folder)).uidvalidity;
        });
    doveadm("mailbox delete -u bob " + folder);
    doveadm("mailbox create -u bob " + folder);
    const auto after =
        with_connection(imaps(), bob(), [&](ImapConnection& c) -> asio::awaitable<std::uint32_t> {
            co_return value(co_await c.select(folder)).uidvalidity;
        });
    EXPECT_NE(before, after);
    // A failed select yields 0, which would also differ from the earlier value, so the new one is
    // checked on its own.
    EXPECT_GT(after, 0u);
}

TEST_F(ImapPeers, FallBacksWithoutMoveUidplusOrIdle) {
    const auto folder = fresh("Old");
    const auto other = fresh("OldArchive");
    doveadm("mailbox create -u bob " + folder + " " + other, {}, true);
    with_connection(imaps(true), bob(), [&](ImapConnection& c) -> asio::awaitable<int> {
        // Confirms the premise: if this server announced the extensions, the steps below would no
        // longer exercise the fall-backs.
        EXPECT_FALSE(c.has("MOVE"));
        EXPECT_FALSE(c.has("UIDPLUS"));
        EXPECT_FALSE(c.supports_idle());
        // Appended one after another into a new folder, the messages get the UIDs 1 to 4.
        for (int i = 1; i <= 4; ++i)
            ok(co_await c.append(folder, message("m" + std::to_string(i), fresh("h")), "()"));
        const Uids first_two{1, 2};
        // The outcome has to match a real MOVE: the two are gone from the source, present in the
        // target, and 3 and 4 are untouched.
        ok(co_await c.move_messages(folder, first_two, other));
        const auto got6 = value(co_await c.all_uids(folder));
        EXPECT_EQ(got6, (Uids{3, 4}));
        const auto size_of = value(co_await c.all_uids(other)).size();
        EXPECT_EQ(size_of, 2u);
        co_return 0;
    });
    // Without UID EXPUNGE, a message another client marked \Deleted is never expunged with ours: ours
    // keeps the flag until nothing else carries it.
    doveadm("flags add -u bob '\\Deleted' mailbox " + folder + " uid 4", {}, true);
    with_connection(imaps(true), bob(), [&](ImapConnection& c) -> asio::awaitable<int> {
        const Uids three{3};
        ok(co_await c.delete_forever(folder, three));
        const auto got7 = value(co_await c.all_uids(folder));
        // The call reports success although message 3 is still there, and all_uids lists it even
        // while it is marked as deleted.
        EXPECT_EQ(got7, (Uids{3, 4}));
        co_return 0;
    });
    // Clearing the flag on 4 removes the obstacle. The same deletion, repeated, now takes 3 away
    // and leaves 4 in place.
    doveadm("flags remove -u bob '\\Deleted' mailbox " + folder + " uid 4", {}, true);
    with_connection(imaps(true), bob(), [&](ImapConnection& c) -> asio::awaitable<int> {
        const Uids three{3};
        ok(co_await c.delete_forever(folder, three));
        const auto got8 = value(co_await c.all_uids(folder));
        EXPECT_EQ(got8, Uids{4});
        co_return 0;
    });
}

// Another client's changes that the server reports while we run other commands are counted, on each
// server shape: a later IDLE would not report them again.
TEST_F(ImapPeers, ChangesReportedInPassingAreCounted) {
    // The port and conf fields hold names of settings, looked up in the peers, not the values
    // themselves. The prefix goes in front of the folder name, since the third server keeps its
    // folders below INBOX.
    struct Shape {
        std::string name, port, conf, prefix;
    };
    for (const auto& shape : {Shape{"full", "IMAPS_PORT", "DOVECOT_CONF", ""},
                              Shape{"hidden", "IMAPS_HIDE_PORT", "DOVECOT_HIDE_CONF", ""},
                              Shape{"prefix", "IMAPS_PREFIX_PORT", "DOVECOT_PREFIX_CONF", "INBOX."}}) {
        SCOPED_TRACE(shape.name);
        const auto folder = shape.prefix + fresh("News");
        // Does the work of the fixture's doveadm, but picks the configuration by shape, because
        // the fixture's flag knows just two servers.
        const auto admin = [&](const std::string& args, const std::string& mail = {}) {
            const auto input = ::testing::TempDir() + "doveadm-news.eml";
            std::ofstream(input, std::ios::binary) << mail;
            const auto command = "doveadm -c '" + p->get(shape.conf) + "' " + args + " < '" + input + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        };
        admin("mailbox create -u bob " + folder);
        for (const auto* subject : {"one", "two"})
            admin("save -u bob -m " + folder, message(subject, fresh("news") + "@example.test"));
        const ServerConfig server{"localhost", p->port(shape.port), Security::Tls};
        // Four samples are taken: after our own commands, after a foreign flag change, after a
        // foreign delivery and expunge, and after selecting again.
        const auto counts = with_connection(
            server, bob(), [&](ImapConnection& c) -> asio::awaitable<std::vector<std::uint32_t>> {
                std::vector<std::uint32_t> out;
                (void)value(co_await c.select(folder));
                (void)value(co_await c.undeleted_uids(folder));
                (void)value(co_await c.fetch(folder, "1:2", "(UID FLAGS)"));
                // The client's own select, search and fetch must not count as changes.
                out.push_back(c.reported_changes());
                // The change comes from outside while the folder is selected. The server can tell
                // us with its answer to the next command, so an unrelated fetch follows.
                admin("flags add -u bob '\\Flagged' mailbox " + folder + " uid 1");
                (void)value(co_await c.fetch_raw(folder, 1, 100));
                // Servers may report one change in several lines, so the sample records whether
                // anything was counted and not how much.
                out.push_back(c.reported_changes() > 0 ? 1 : 0);
                admin("save -u bob -m " + folder, message("three", fresh("news") + "@example.test"));
                // Removes message 2 because the fetch that follows still needs message 1.
                admin("expunge -u bob mailbox " + folder + " uid 2");
                // The counter already holds the flag change, so this step looks for growth, not
                // for a value above 0.
                const auto before = c.reported_changes();
                (void)value(co_await c.fetch_raw(folder, 1, 100));
                out.push_back(c.reported_changes() > before ? 1 : 0);
                (void)value(co_await c.select(folder));
                // Selecting the folder again starts the count at 0, since its state has just been
                // read afresh.
                out.push_back(c.reported_changes());
                co_return out;
            });
        EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 1, 1, 0}));
    }
}

TEST_F(ImapPeers, IdleWakesOnNewMail) {
    const auto folder = fresh("Idle");
    doveadm("mailbox create -u bob " + folder);
    // Declared outside the coroutine so that it can be joined after the connection has ended.
    std::thread deliver;
    const auto woke = with_connection(imaps(), bob(), [&](ImapConnection& c) -> asio::awaitable<std::size_t> {
        // Starts in another folder, so idle has to select the right one before it waits. The check
        // of selected() below confirms it.
        ok(co_await c.ensure_selected("INBOX"));
        // Delivery needs a thread of its own because the coroutine is waiting in idle meanwhile.
        // The half second lets IDLE begin first, so the mail has to wake it.
        deliver = std::thread([&] {
            std::this_thread::sleep_for(500ms);
            doveadm("save -u bob -m " + folder, message("news", fresh("n")));
        });
        // idle takes the connection and hands it back on waking. Until it is moved back into c,
        // neither the body nor the closing logout can use it.
        auto back = co_await ImapConnection::idle(std::move(c), folder);
        if (!back) {
            ADD_FAILURE() << back.error();
            co_return 0;
        }
        c = std::move(*back);
        EXPECT_EQ(c.selected(), folder);
        co_return value(co_await c.all_uids(folder)).size();
    });
    // A std::thread that is still joinable when destroyed terminates the program. Joining also
    // keeps the folder name alive for as long as the delivery uses it.
    deliver.join();
    EXPECT_EQ(woke, 1u);
}

TEST_F(ImapPeers, IdleEndsAfterSilenceAndCanBeDropped) {
    const auto folder = fresh("Quiet");
    doveadm("mailbox create -u bob " + folder);
    Limits limits;
    // Shortens the allowed silence to one second. Nothing is delivered to this folder, so the time
    // limit is what ends the wait.
    limits.time.imap_idle = 1s;
    const auto silent = with_connection(
        imaps(), bob(),
        [&](ImapConnection& c) -> asio::awaitable<bool> {
            auto back = co_await ImapConnection::idle(std::move(c), folder);
            // Running out of time is a normal end: the connection has to come back, not an error.
            if (!back) co_return false;
            c = std::move(*back);
            co_return (co_await c.all_uids(folder)).has_value(); // the connection still works
        },
        limits);
    EXPECT_TRUE(silent);

    const auto timer_won = run([&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        const auto server = imaps();
        const auto login = bob();
        auto c = co_await ImapConnection::connect(server, login);
        if (!c) co_return false;
        // No limits are passed to this connection, so the short idle time from above does not
        // apply and the timer should finish first.
        asio::steady_timer wake(co_await asio::this_coro::executor, 500ms);
        // An asio awaitable does not start until it is awaited, so idle begins together with the
        // timer on the next line.
        auto waiting = ImapConnection::idle(std::move(*c), folder);
        // The || operator cancels the loser and waits for it to finish. Getting past this line
        // therefore shows that a waiting idle gives way to cancellation. The connection belongs to
        // idle by now, so no logout follows.
        auto first = co_await (std::move(waiting) || wake.async_wait(asio::use_awaitable));
        // The index names the operand that finished first, and 1 is the timer.
        co_return first.index() == 1;
    }());
    EXPECT_TRUE(timer_won);
}

} // namespace

} // namespace imap_peers_test
