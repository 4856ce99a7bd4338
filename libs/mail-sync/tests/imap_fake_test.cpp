// Byte-exact transcripts of the IMAP client against the scripted fake server, for what a real
// server will not produce on cue: odd response codes, unsolicited data mid-command, literals split
// across reads, dropped connections, oversize literals, silence, BYE in IDLE. Each test checks every
// line the client sent and that it sent nothing more. Plain TCP, after the login (connect and login
// are in imap_login_peers_test.cpp, which needs the test CA).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include "fake_server.hpp"
#include "imap_testing.hpp"
#include "support.hpp"

namespace imap_fake_test {

namespace {

using namespace std::chrono_literals;
using namespace mail_sync::imap;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Lines;
using mail_sync_testing::Script;
using mail_sync_testing::sent_nothing_more;
using mail_sync_testing::transcript;
using mail_sync_testing::operator+;

// Runs an ImapConnection over local TCP against a fake server that plays a fixed script. In a
// script "C:" is a line expected from the client, "S:" a line sent to it, "S+" bytes without an
// added line end, "P:" a pause in milliseconds and "X:" a close. session connects, runs a
// coroutine body and returns its result; sent_nothing_more then settles the client's side. Tags
// count up from a1 on a connection, so calls in a body must follow the order of the script.
// SELECT_INBOX spends a1, which is why the lines appended to it begin with a2.
const Lines SELECT_INBOX = {"C: a1 SELECT \"INBOX\"", "S: * OK [UIDVALIDITY 7] x", "S: a1 OK done"};

// What a session announces unless a test says otherwise. MOVE lets move_messages use the single
// UID MOVE, and the absence of CONDSTORE keeps SELECT plain; tests of the fallbacks pass a smaller
// set.
const std::set<std::string> CAPS{"IMAP4REV1", "IDLE", "UIDPLUS", "MOVE"};

// Limits short enough to reach in a test, long beside a step the fake answers at once, so that a busy
// machine never runs into them early; the fake's silences ("P: 20000") are far longer still.
Limits short_limits() {
    // imap_step ends the wait for an answer, as in the Timeout tests; imap_idle ends a quiet IDLE,
    // which counts as success. Other limits keep their defaults.
    Limits l;
    l.time.imap_step = 2s;
    l.time.imap_idle = 2s;
    return l;
}

// Runs `body` on a connection to `server` and gives its result.
template <class Body>
auto session(FakeServer& server, Body body, std::set<std::string> caps = CAPS, Limits limits = {}) {
    using T = typename decltype(body(std::declval<ImapConnection&>()))::value_type;
    // T is whatever the body's awaitable yields, so a body may give a Result, an Idled, a bool or
    // a string. Capturing by reference works because run returns the finished value: server, body,
    // caps and limits outlive the coroutine that uses them.
    return mail_sync_testing::run([&]() -> asio::awaitable<T> {
        auto c = co_await mail_sync_testing::plain_imap(server.port(), caps, limits);
        EXPECT_TRUE(c.has_value());
        co_return co_await body(*c);
    }());
}

// Both helpers return SyncError and not the alternative itself, so that std::unexpected around
// them has the error type of Result.
SyncError refused(std::string text) {
    return SyncError::Refused{std::move(text)};
}
SyncError protocol_error(std::string text) {
    return SyncError::Protocol{std::move(text)};
}

TEST(ImapFake, SelectRemembersTheFolder) {
    // a1 belongs to select, a2 to the second ensure_selected. The first ensure_selected leaves no
    // line here, because INBOX is already selected; "inbox" costs a SELECT because the remembered
    // name is compared with its letter case.
    FakeServer server(transcript({
        "C: a1 SELECT \"INBOX\"",
        "S: * FLAGS (\\Answered \\Seen)",
        "S: * 3 EXISTS",
        "S: * OK [UIDVALIDITY 3857529045] UIDs valid",
        "S: * OK [UIDNEXT 9] Predicted next UID",
        "S: a1 OK [READ-WRITE] SELECT completed",
        "C: a2 SELECT \"inbox\"",
        "S: * OK [UIDVALIDITY 1] x",
        "S: a2 OK done",
    }));
    std::vector<std::optional<std::string>> seen;
    const auto got = session(server, [&](ImapConnection& c) -> asio::awaitable<Result<Selected>> {
        auto first = co_await c.select("INBOX");
        seen.push_back(c.selected());
        if (auto again = co_await c.ensure_selected("INBOX"); !again)
            co_return std::unexpected(again.error());
        if (auto other = co_await c.ensure_selected("inbox"); !other)
            co_return std::unexpected(other.error());
        seen.push_back(c.selected());
        co_return first;
    });
    ASSERT_TRUE(got.has_value()) << got.error();
    // 3857529045 is above 2147483647, so UIDVALIDITY needs an unsigned 32-bit value. The 9 is
    // UIDNEXT, the 3 is EXISTS, and the last field stays empty since no change number was asked
    // for. The later SELECT's UIDVALIDITY 1 does not touch the result of the first.
    EXPECT_EQ(*got, (Selected{3857529045u, 9, 3, std::nullopt}));
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"INBOX", "inbox"}));
    sent_nothing_more(server);
}

// The folder's changes are asked for only of a server that offers CONDSTORE, and HIGHESTMODSEQ is
// taken only then, never beside NOMODSEQ nor when it is no number.
TEST(ImapFake, SelectAsksForChangesOnlyOfAServerThatKeepsThem) {
    struct Case {
        std::set<std::string> caps;
        Lines script;
        std::optional<std::uint64_t> modseq;
    };
    const std::set<std::string> condstore{"IMAP4REV1", "CONDSTORE"};
    const Lines answer = {"S: * 3 EXISTS", "S: * OK [UIDVALIDITY 7] x"};
    // 9007199254740993 is 2^53 + 1, which a double would round to a number ending in 992, so the
    // value must stay an integer throughout. The second row has it in the tagged OK instead of an
    // untagged line, and QRESYNC beside CONDSTORE does not change the command. The long row of
    // nines overflows 64 bits and leaves the field empty without failing the SELECT.
    const std::vector<Case> cases{
        {condstore,
         Lines{"C: a1 SELECT \"INBOX\" (CONDSTORE)"} + answer +
             Lines{"S: * OK [HIGHESTMODSEQ 9007199254740993] Highest", "S: a1 OK [READ-WRITE] done"},
         9007199254740993ULL},
        {{"IMAP4REV1", "QRESYNC", "CONDSTORE"},
         Lines{"C: a1 SELECT \"INBOX\" (CONDSTORE)"} + answer + Lines{"S: a1 OK [HIGHESTMODSEQ 12] done"},
         12},
        {condstore,
         Lines{"C: a1 SELECT \"INBOX\" (CONDSTORE)"} + answer +
             Lines{"S: * OK [HIGHESTMODSEQ 12] x", "S: * OK [NOMODSEQ] Sorry", "S: a1 OK done"},
         std::nullopt},
        {condstore,
         Lines{"C: a1 SELECT \"INBOX\" (CONDSTORE)"} + answer +
             Lines{"S: * OK [HIGHESTMODSEQ 99999999999999999999999] x", "S: a1 OK done"},
         std::nullopt},
        {condstore, Lines{"C: a1 SELECT \"INBOX\" (CONDSTORE)"} + answer + Lines{"S: a1 OK done"},
         std::nullopt},
        // Without CONDSTORE a value the server sends all the same is not taken.
        {{"IMAP4REV1"},
         Lines{"C: a1 SELECT \"INBOX\""} + answer + Lines{"S: * OK [HIGHESTMODSEQ 12] x", "S: a1 OK done"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        FakeServer server(transcript(c.script));
        const auto got = session(
            server,
            [](ImapConnection& conn) -> asio::awaitable<Result<Selected>> {
                // The true asks for the change number; it takes effect when the capabilities hold
                // CONDSTORE as well, as the last row and the plain SELECT below show from either
                // side.
                co_return co_await conn.select("INBOX", true);
            },
            c.caps);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->highest_modseq, c.modseq) << c.script[0];
        EXPECT_EQ(got->uidvalidity, 7U);
        EXPECT_EQ(got->exists, 3U);
        sent_nothing_more(server);
    }
    // A plain SELECT stays plain.
    FakeServer server(transcript(Lines{"C: a1 SELECT \"INBOX\""} + answer +
                                 Lines{"S: * OK [HIGHESTMODSEQ 12] x", "S: a1 OK done"}));
    const auto got = session(
        server,
        [](ImapConnection& conn) -> asio::awaitable<Result<Selected>> {
            co_return co_await conn.select("INBOX");
        },
        condstore);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->highest_modseq, std::nullopt);
    sent_nothing_more(server);
}

TEST(ImapFake, SelectWithoutUidValidityAndRefusedSelects) {
    FakeServer server(transcript({
        "C: a1 SELECT \"Odd\"",
        "S: * 0 EXISTS",
        "S: a1 OK done",
        "C: a2 SELECT \"Gone\"",
        "S: a2 NO [NONEXISTENT] Mailbox doesn't exist: Gone",
        "C: a3 SELECT \"Odd\"",
        "S: a3 NO [UNAVAILABLE] try later",
    }));
    std::vector<Result<void>> results;
    session(server, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        auto odd = co_await c.select("Odd");
        results.push_back(odd ? Result<void>{} : std::unexpected(odd.error()));
        results.push_back(co_await c.ensure_selected("Odd")); // selected although UIDVALIDITY was missing
        results.push_back(co_await c.ensure_selected("Gone"));
        // A refused SELECT leaves no folder selected on the server, so the remembered name must go
        // too. That is why the next call sends a3 although "Odd" had been selected; keeping the
        // old name would send later commands with no folder open.
        EXPECT_EQ(c.selected(), std::nullopt);
        results.push_back(co_await c.ensure_selected("Odd"));
        co_return Result<void>{};
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], std::unexpected(protocol_error("the server didn't report UIDVALIDITY")));
    EXPECT_TRUE(results[1].has_value());
    EXPECT_EQ(results[2], std::unexpected(refused("[NONEXISTENT] Mailbox doesn't exist: Gone")));
    // The same NO answer lands in Protocol here because [UNAVAILABLE] is a temporary code, while
    // [NONEXISTENT] above gives Refused.
    EXPECT_EQ(results[3], std::unexpected(protocol_error("[UNAVAILABLE] try later")));
    sent_nothing_more(server);
}

TEST(ImapFake, FetchTakesUnsolicitedDataAndLiteralsSplitAcrossReads) {
    // The announced literal is 16 bytes: "Subject: a" brings 10, and after a pause "bc" with two
    // line ends brings the other 6. The second pause parts the literal from its closing bracket.
    // EXISTS and EXPUNGE arrive amid the records and must neither end the command nor become
    // records.
    FakeServer server(
        transcript(SELECT_INBOX + Lines{
                                      "C: a2 UID FETCH 4:5 (UID FLAGS BODY.PEEK[HEADER])",
                                      "S: * 4 EXISTS",
                                      "S+ * 1 FETCH (UID 4 FLAGS (\\Seen) BODY[HEADER] {16}\r\nSubject: a",
                                      "P: 50",
                                      "S+ bc\r\n\r\n",
                                      "P: 50",
                                      "S: )",
                                      "S: * 2 EXPUNGE",
                                      "S: * 3 FETCH (FLAGS (\\Flagged) UID 99)",
                                      "S: * 1 FETCH (UID 5 BODY[HEADER] NIL)",
                                      "S: a2 OK Fetch completed.",
                                  }));
    const auto got = session(
        server, [&](ImapConnection& c) { return c.fetch("INBOX", "4:5", "(UID FLAGS BODY.PEEK[HEADER])"); });
    ASSERT_TRUE(got.has_value()) << got.error();
    // Records keep the order of arrival: UID 4, then 99, then 5. The numbers after the asterisk
    // are positions in the folder, not UIDs, so the "3 FETCH" line is known by the UID 99 inside
    // it.
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].uid, 4u);
    EXPECT_EQ((*got)[0].header, "Subject: abc\r\n\r\n");
    EXPECT_EQ((*got)[1].uid, 99u); // not asked for, returned anyway
    EXPECT_EQ((*got)[2].header, std::nullopt);
    sent_nothing_more(server);
}

TEST(ImapFake, FetchPastItsLimitGivesNothingAndClosesTheConnection) {
    // One complete record comes, then 20 s of silence against a step limit of 2 s. The answer to
    // a2 may still be on its way when the fetch gives up, so reusing the connection could hand
    // those late lines to the next command.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 UID FETCH 1 (UID FLAGS)",
                                                    "S: * 1 FETCH (UID 1 FLAGS ())",
                                                    "P: 20000",
                                                }));
    Result<void> after;
    const auto got = session(
        server,
        [&](ImapConnection& c) -> asio::awaitable<Result<std::vector<Fetched>>> {
            auto items = co_await c.fetch("INBOX", "1", "(UID FLAGS)");
            after = co_await c.create_folder("Next"); // the connection is closed: nothing is sent
            co_return items;
        },
        CAPS, short_limits());
    // The record already read is not handed out with the error, so a caller cannot take part of
    // the answer for the whole. Timeout names the host it waited for.
    EXPECT_EQ(got, std::unexpected(SyncError(SyncError::Timeout{"127.0.0.1"})));
    EXPECT_EQ(after, std::unexpected(SyncError(SyncError::Dropped{})));
    sent_nothing_more(server);
}

TEST(ImapFake, BrokenAnswersEndTheCommand) {
    struct Case {
        const char* name;
        Lines server;
        SyncError want;
    };
    // Limits are 4096 bytes for a line, 4096 for a literal and 2048 for an answer. "{4097}" is one
    // over and is refused on the announcement, with none of its bytes sent; "* OK " plus 4096
    // letters makes a line of 4101; the 3000-byte literal passes the literal limit but not the
    // answer limit. The 500 ms pauses keep the connection open, so that the client's verdict is
    // seen and not a close.
    const Case cases[] = {
        {"BYE mid-command", {"S: * 1 FETCH (UID 1)", "S: * BYE Shutting down", "X:"}, SyncError::Dropped{}},
        {"dropped mid-literal",
         {"S+ * 1 FETCH (UID 1 BODY[] {100}\r\nonly part", "X:"},
         SyncError::Dropped{}},
        {"oversize literal",
         {"S: * 1 FETCH (UID 1 BODY[] {4097}", "P: 500"},
         protocol_error("the server announced a literal that is too large")},
        {"unreadable",
         {"S: * 1 FETCH (UID one)", "P: 500"},
         protocol_error("the server sent an unreadable response (bad UID)")},
        {"line too long",
         {"S: * OK " + std::string(4096, 'x'), "P: 500"},
         protocol_error("the server sent a line that is too long")},
        {"answer too large",
         {"S: * 1 FETCH (UID 1 BODY[] {3000}", "S+ " + std::string(3000, 'x'), "S: )", "P: 500"},
         protocol_error("the server's answer is too large")},
        {"BAD",
         {"S: a2 BAD [SERVERBUG] Error in IMAP command"},
         refused("[SERVERBUG] Error in IMAP command")},
        {"NO with an odd code",
         {"S: a2 NO [X-WEIRD 1 2 (3)] some text"},
         refused("[X-WEIRD 1 2 (3)] some text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(transcript(SELECT_INBOX + Lines{"C: a2 UID FETCH 1 (UID BODY.PEEK[])"} + c.server));
        Limits limits;
        limits.wire.max_line = 4096;
        limits.wire.max_literal = 4096;
        limits.max_answer = 2048;
        const auto got = session(
            server, [&](ImapConnection& conn) { return conn.fetch("INBOX", "1", "(UID BODY.PEEK[])"); }, CAPS,
            limits);
        // The whole error is compared, text included. BAD is Refused although [SERVERBUG] is a
        // temporary code in a NO, and an unknown code with numbers and brackets inside it passes
        // through as text.
        EXPECT_EQ(got, std::unexpected(c.want));
        sent_nothing_more(server);
    }
}

TEST(ImapFake, LiteralAndAnswerCapsHoldOnBothSides) {
    // One byte under each cap is read.
    FakeServer server(
        transcript(SELECT_INBOX + Lines{
                                      "C: a2 UID FETCH 1 (UID BODY.PEEK[])",
                                      "S+ * 1 FETCH (UID 1 BODY[] {4096}\r\n" + std::string(4096, 'x'),
                                      "S: )",
                                      "S: a2 OK done",
                                  }));
    // The body is exactly as long as max_literal, which still passes, where an announced 4097
    // fails in the test above. max_answer leaves 64 bytes beyond the body.
    Limits limits;
    limits.wire.max_literal = 4096;
    limits.max_answer = 4096 + 64;
    const auto got = session(
        server, [&](ImapConnection& c) { return c.fetch("INBOX", "1", "(UID BODY.PEEK[])"); }, CAPS, limits);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].body->size(), 4096u);
    sent_nothing_more(server);
}

// The command for the next set goes out before the answer to the one before is read. Records are
// handed over with the answer whose set holds their UID (one of the next set may come early, one of
// no set goes with the answer being read), and a completion that overtakes another waits its turn.
TEST(ImapFake, FetchEachKeepsTheNextCommandInFlight) {
    // a2 and a3 go out together before a byte of answer comes; a4 follows when a2 is done, so at
    // most two commands are in flight. UID 3 arrives during a2 and is kept for the set 3:4. a4
    // completes before a3, and its record of UID 5 is held back until the answer to a3 has been
    // handed over.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 UID FETCH 1:2 (UID FLAGS)",
                                                    "C: a3 UID FETCH 3:4 (UID FLAGS)",
                                                    "S: * 1 FETCH (UID 1 FLAGS (\\Seen))",
                                                    "S: * 3 FETCH (UID 3 FLAGS ())",
                                                    "S: * 9 FETCH (UID 99 FLAGS ())",
                                                    "S: * 2 FETCH (UID 2 FLAGS ())",
                                                    "S: a2 OK done",
                                                    "C: a4 UID FETCH 5 (UID FLAGS)",
                                                    "S: * 4 FETCH (UID 4 FLAGS ())",
                                                    "S: * 5 FETCH (UID 5 FLAGS ())",
                                                    "S: a4 OK done",
                                                    "S: a3 OK done",
                                                }));
    std::vector<std::vector<std::uint32_t>> answers;
    // The callback gets the index of the set and its records. answers grows by one a call, so
    // comparing its size with i proves that the sets come in order with none skipped or repeated.
    // Returning true asks for more.
    const OnAnswer take = [&](std::size_t i, std::vector<Fetched>& items) {
        EXPECT_EQ(i, answers.size());
        answers.emplace_back();
        for (const auto& item : items) answers.back().push_back(item.uid.value_or(0));
        return true;
    };
    const auto got = session(server, [&](ImapConnection& c) {
        return c.fetch_each("INBOX", {"1:2", "3:4", "5"}, "(UID FLAGS)", take);
    });
    ASSERT_TRUE(got.has_value()) << got.error();
    // UID 99 lies in no set and sits between 1 and 2, where it arrived; UID 3 is in the second
    // answer although it came during the first.
    EXPECT_EQ(answers, (std::vector<std::vector<std::uint32_t>>{{1, 99, 2}, {3, 4}, {5}}));
    sent_nothing_more(server);
}

// After a refused command, or when the caller stops, no further command is sent; the one already on
// its way is read to its end, and the connection goes on serving.
TEST(ImapFake, FetchEachStopsCleanly) {
    struct Case {
        const char* name;
        const char* first_answer;
        bool caller_stops;
        Result<void> want;
    };
    // The two ways to stop differ in the result: a NO gives its error, the caller's stop counts as
    // success. In both, a3 was sent before the answer to a2 was known, so its lines must be read;
    // the third set gets no command, and CREATE takes a4.
    const Case cases[] = {
        {"refused", "S: a2 NO [NONEXISTENT] gone", false, std::unexpected(refused("[NONEXISTENT] gone"))},
        {"stopped by the caller", "S: a2 OK done", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(transcript(SELECT_INBOX + Lines{
                                                        "C: a2 UID FETCH 1 (UID FLAGS)",
                                                        "C: a3 UID FETCH 2 (UID FLAGS)",
                                                        c.first_answer,
                                                        "S: * 2 FETCH (UID 2 FLAGS ())",
                                                        "S: a3 OK done",
                                                        "C: a4 CREATE \"Next\"",
                                                        "S: a4 OK created",
                                                    }));
        std::size_t handed = 0;
        Result<void> after;
        const auto got = session(server, [&](ImapConnection& conn) -> asio::awaitable<Result<void>> {
            const std::vector<std::string> sets{"1", "2", "3"};
            const OnAnswer count = [&](std::size_t, std::vector<Fetched>&) {
                ++handed;
                return !c.caller_stops;
            };
            auto each = co_await conn.fetch_each("INBOX", sets, "(UID FLAGS)", count);
            after = co_await conn.create_folder("Next");
            co_return each;
        });
        EXPECT_EQ(got, c.want);
        // A refused answer is not handed over, giving 0. After the caller's stop the answer to set
        // "2" is read but not handed over, so the count stays at 1.
        EXPECT_EQ(handed, c.caller_stops ? 1u : 0u);
        EXPECT_EQ(after, Result<void>{});
        sent_nothing_more(server);
    }
}

// A next command that cannot be sent ends it too, once the answer already on its way has been read.
TEST(ImapFake, FetchEachReadsTheAnswerInFlightWhenTheNextCannotBeSent) {
    // The tags jump from a2 to a4: the second set is refused while its command is being built,
    // which spends a3 without sending a byte. The answer to a2 is still read, or CREATE would find
    // its lines first.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 UID FETCH 1 (UID FLAGS)",
                                                    "S: * 1 FETCH (UID 1 FLAGS ())",
                                                    "S: a2 OK done",
                                                    "C: a4 CREATE \"Next\"",
                                                    "S: a4 OK created",
                                                }));
    Result<void> after;
    // Starts at a value the test does not expect, so that the 0 below must come from the
    // connection.
    std::uint32_t news = 99;
    const auto got = session(server, [&](ImapConnection& conn) -> asio::awaitable<Result<void>> {
        const std::vector<std::string> sets{"1", "2\r\nX"};
        const OnAnswer take = [](std::size_t, std::vector<Fetched>&) { return true; };
        auto each = co_await conn.fetch_each("INBOX", sets, "(UID FLAGS)", take);
        after = co_await conn.create_folder("Next");
        news = conn.reported_changes(); // the answer asked for is no news
        co_return each;
    });
    EXPECT_EQ(got,
              std::unexpected(protocol_error("a command argument can't contain a line break or a NUL byte")));
    EXPECT_EQ(after, Result<void>{});
    EXPECT_EQ(news, 0u);
    sent_nothing_more(server);
}

TEST(ImapFake, ListFolders) {
    FakeServer server(transcript({
        "C: a1 LIST \"\" *",
        "S: * LIST (\\HasNoChildren \\Sent) \"/\" Sent",
        "S: * LIST (\\NoSelect \\HasChildren) NIL Shared",
        "S: * LIST (\\noinferiors) \".\" {5}",
        "S: Entw\xC3",
        "S: a1 OK List completed.",
    }));
    const auto got = session(server, [&](ImapConnection& c) { return c.list_folders(); });
    ASSERT_TRUE(got.has_value()) << got.error();
    // Known attributes come back in one spelling: "\NoSelect" as "\Noselect", "\noinferiors" as
    // "\Noinferiors". A NIL separator is empty, not a string. The last field is false for the
    // folder marked \Noselect. The third name came as a literal of 5 bytes, "Entw" and 0xC3; that
    // is half a UTF-8 character, and it is handed on byte for byte.
    EXPECT_EQ(*got, (std::vector<RemoteFolder>{
                        {"Sent", {"\\HasNoChildren", "\\Sent"}, "/", true},
                        {"Shared", {"\\Noselect", "\\HasChildren"}, std::nullopt, false},
                        {"Entw\xC3", {"\\Noinferiors"}, ".", true},
                    }));
    sent_nothing_more(server);
}

TEST(ImapFake, UnquotableArgumentsGoAsLiteralsAndLineBreaksAreRefused) {
    // The name is 10 bytes long, as the accented letter takes two, and goes out after the "+". The
    // refused name with a line break sends nothing but spends a2, so the next command is a3. Its
    // 3-byte literal is answered with NO in place of "+", and the name is then not sent.
    FakeServer server(transcript({
        "C: a1 SELECT {10}",
        "S: + go ahead",
        "C: Entw\xC3\xBC rfe",
        "S: * OK [UIDVALIDITY 3] x",
        "S: a1 OK done",
        "C: a3 CREATE {3}",
        "S: a3 NO [CANNOT] refused before the literal",
    }));
    std::vector<Result<void>> results;
    session(server, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        results.push_back(co_await c.ensure_selected("Entw\xC3\xBC rfe"));
        results.push_back(co_await c.create_folder("a\r\nb"));
        results.push_back(co_await c.create_folder("\xC3\xA9t"));
        co_return Result<void>{};
    });
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].has_value());
    EXPECT_EQ(results[1],
              std::unexpected(protocol_error("a command argument can't contain a line break or a NUL byte")));
    EXPECT_EQ(results[2], std::unexpected(refused("[CANNOT] refused before the literal")));
    sent_nothing_more(server);
}

TEST(ImapFake, AppendSendsTheMessageAfterTheContinuation) {
    // The message is 18 bytes: 10 for "Subject: x", 4 for the two line ends and 4 for "body". The
    // line end after "body" closes the command and is not part of the count. The second APPEND is
    // refused before its "+", so its message stays unsent.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 APPEND \"Sent\" (\\Seen) {18}",
                                                    "S: + OK",
                                                    "C: Subject: x",
                                                    "C: ",
                                                    "C: body",
                                                    "S: a2 OK [APPENDUID 1797361911 7] Append completed.",
                                                    "C: a3 APPEND \"Nowhere\" () {18}",
                                                    "S: a3 NO [TRYCREATE] Mailbox doesn't exist: Nowhere",
                                                    "C: a4 SELECT \"INBOX\"",
                                                    "S: * OK [UIDVALIDITY 7] x",
                                                    "S: a4 OK done",
                                                }));
    std::vector<Result<void>> results;
    session(server, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        results.push_back(co_await c.ensure_selected("INBOX"));
        results.push_back(co_await c.append("Sent", "Subject: x\r\n\r\nbody", "(\\Seen)"));
        // append forgets the selected folder, even on success. The ensure_selected at the end
        // therefore sends a4 SELECT instead of relying on the earlier one.
        EXPECT_EQ(c.selected(), std::nullopt);
        results.push_back(co_await c.append("Nowhere", "Subject: x\r\n\r\nbody", "()"));
        results.push_back(co_await c.ensure_selected("INBOX"));
        co_return Result<void>{};
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[1].has_value());
    EXPECT_EQ(results[2], std::unexpected(refused("[TRYCREATE] Mailbox doesn't exist: Nowhere")));
    EXPECT_TRUE(results[3].has_value());
    sent_nothing_more(server);
}

TEST(ImapFake, MovesAndDeletions) {
    // Without MOVE: which of the messages the target holds already (by Message-ID) is asked first.
    const Lines HELD_CHECK = {
        "C: a2 UID FETCH 8:10,12 (UID BODY.PEEK[HEADER])",
        "S+ * 1 FETCH (UID 8 BODY[HEADER] {22}\r\nMessage-ID: <m8@x>\r\n\r\n",
        "S: )",
        "S: * 2 FETCH (UID 9 BODY[HEADER] NIL)",
        "S: * 3 FETCH (UID 10 BODY[HEADER] NIL)",
        "S: * 4 FETCH (UID 12 BODY[HEADER] NIL)",
        "S: a2 OK fetched",
        "C: a3 SELECT \"Archive\"",
        "S: * OK [UIDVALIDITY 9] x",
        "S: a3 OK done",
        "C: a4 UID SEARCH HEADER Message-ID \"m8@x\"",
    };
    // An empty SEARCH means that Archive does not hold uid 8's message. The check left Archive
    // selected, and COPY works on the selected folder, so INBOX is selected again before a6.
    const Lines NOT_HELD = {"S: * SEARCH", "S: a4 OK done", "C: a5 SELECT \"INBOX\"",
                            "S: * OK [UIDVALIDITY 7] x", "S: a5 OK done"};
    struct Case {
        const char* name;
        std::set<std::string> caps;
        Lines commands;
    };
    // Steps run in the order COPY, STORE, EXPUNGE, so a message leaves INBOX after its copy
    // exists; a failed COPY ends the move with the source untouched. UID EXPUNGE names its
    // messages. Plain EXPUNGE removes whatever is marked \Deleted, so UID SEARCH DELETED must
    // first return exactly 8, 9, 10 and 12; a foreign 11 leaves ours marked but not removed. In
    // the replay, COPY leaves out 8, while STORE and UID EXPUNGE still include it, which finishes
    // the interrupted move.
    const Case cases[] = {
        {"MOVE", CAPS, {"C: a2 UID MOVE 8:10,12 \"Archive\"", "S: a2 OK [COPYUID 7 8:10,12 1:4] Moved"}},
        {"COPY, STORE, UID EXPUNGE",
         {"IMAP4REV1", "UIDPLUS"},
         HELD_CHECK + NOT_HELD +
             Lines{"C: a6 UID COPY 8:10,12 \"Archive\"", "S: a6 OK copied",
                   "C: a7 UID STORE 8:10,12 +FLAGS.SILENT (\\Deleted)", "S: a7 OK stored",
                   "C: a8 UID EXPUNGE 8:10,12", "S: * 1 EXPUNGE", "S: a8 OK expunged"}},
        {"COPY, STORE, EXPUNGE", std::set<std::string>{"IMAP4REV1"},
         HELD_CHECK + NOT_HELD +
             Lines{"C: a6 UID COPY 8:10,12 \"Archive\"", "S: a6 OK copied",
                   "C: a7 UID STORE 8:10,12 +FLAGS.SILENT (\\Deleted)", "S: a7 OK stored",
                   "C: a8 UID SEARCH DELETED", "S: * SEARCH 8 9 10 12", "S: a8 OK searched", "C: a9 EXPUNGE",
                   "S: a9 OK expunged"}},
        // Another client's \Deleted message outside ours: EXPUNGE would take it too, so none is sent.
        {"COPY, STORE, no EXPUNGE beside a foreign \\Deleted", std::set<std::string>{"IMAP4REV1"},
         HELD_CHECK + NOT_HELD +
             Lines{"C: a6 UID COPY 8:10,12 \"Archive\"", "S: a6 OK copied",
                   "C: a7 UID STORE 8:10,12 +FLAGS.SILENT (\\Deleted)", "S: a7 OK stored",
                   "C: a8 UID SEARCH DELETED", "S: * SEARCH 8 9 10 11 12", "S: a8 OK searched"}},
        // A replay after a connection lost past the COPY: the target holds uid 8's message already (a
        // candidate with a longer Message-ID that merely contains it does not count), so only the
        // others are copied.
        {"a message the target holds is not copied again",
         {"IMAP4REV1", "UIDPLUS"},
         HELD_CHECK + Lines{"S: * SEARCH 5 6", "S: a4 OK done", "C: a5 UID FETCH 5:6 (UID BODY.PEEK[HEADER])",
                            "S+ * 1 FETCH (UID 5 BODY[HEADER] {23}\r\nMessage-ID: <xm8@x>\r\n\r\n", "S: )",
                            "S+ * 2 FETCH (UID 6 BODY[HEADER] {22}\r\nMessage-ID: <m8@x>\r\n\r\n", "S: )",
                            "S: a5 OK fetched", "C: a6 SELECT \"INBOX\"", "S: * OK [UIDVALIDITY 7] x",
                            "S: a6 OK done", "C: a7 UID COPY 9:10,12 \"Archive\"", "S: a7 OK copied",
                            "C: a8 UID STORE 8:10,12 +FLAGS.SILENT (\\Deleted)", "S: a8 OK stored",
                            "C: a9 UID EXPUNGE 8:10,12", "S: a9 OK expunged"}},
        {"failed COPY ends it", std::set<std::string>{"IMAP4REV1"},
         HELD_CHECK + NOT_HELD + Lines{"C: a6 UID COPY 8:10,12 \"Archive\"", "S: a6 NO [OVERQUOTA] full"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(transcript(SELECT_INBOX + c.commands));
        session(
            server,
            [&](ImapConnection& conn) -> asio::awaitable<Result<void>> {
                // Named: g++ 12 cannot keep an initializer list's array across a co_await.
                const std::vector<std::uint32_t> none;
                // Unsorted and with 9 twice; on the wire this becomes the sorted, merged set
                // 8:10,12.
                const std::vector<std::uint32_t> uids{12, 9, 8, 10, 9};
                // An empty list succeeds without selecting "Nowhere", which would have used up a1.
                auto nothing = co_await conn.move_messages("Nowhere", none, "Archive"); // nothing at all
                EXPECT_TRUE(nothing.has_value());
                co_return co_await conn.move_messages("INBOX", uids, "Archive");
            },
            c.caps);
        sent_nothing_more(server);
    }

    // delete_forever has the same guard as the move: without UIDPLUS it marks uid 3, checks that
    // nothing else is marked, and then sends EXPUNGE. The list 2, 1 goes out as 1:2, and false
    // turns the sign into -FLAGS.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 UID STORE 3 +FLAGS.SILENT (\\Deleted)",
                                                    "S: a2 OK stored",
                                                    "C: a3 UID SEARCH DELETED",
                                                    "S: * SEARCH 3",
                                                    "S: a3 OK searched",
                                                    "C: a4 EXPUNGE",
                                                    "S: * 1 EXPUNGE",
                                                    "S: a4 OK expunged",
                                                    "C: a5 UID STORE 1:2 -FLAGS.SILENT (\\Flagged)",
                                                    "S: a5 OK stored",
                                                }));
    const auto got = session(
        server,
        [&](ImapConnection& conn) -> asio::awaitable<Result<void>> {
            const std::vector<std::uint32_t> none;
            const std::vector<std::uint32_t> three{3};
            const std::vector<std::uint32_t> two_one{2, 1};
            auto nothing = co_await conn.delete_forever("Nowhere", none);
            EXPECT_TRUE(nothing.has_value());
            if (auto d = co_await conn.delete_forever("INBOX", three); !d) co_return d;
            // An empty list sends nothing here either: the next command is a5, straight after a4.
            auto no_store = co_await conn.store_flags("INBOX", none, StoredFlag::seen, true);
            EXPECT_TRUE(no_store.has_value());
            co_return co_await conn.store_flags("INBOX", two_one, StoredFlag::flagged, false);
        },
        std::set<std::string>{"IMAP4REV1"});
    EXPECT_TRUE(got.has_value());
    sent_nothing_more(server);
}

TEST(ImapFake, SearchByMessageId) {
    // In the quoted search text the backslash and the quote each get a backslash in front. The
    // third answer comes as two SEARCH lines with an EXISTS between them; both belong to the one
    // result.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 UID SEARCH HEADER Message-ID \"<a\\\\b\\\"c@x>\"",
                                                    "S: * SEARCH 9 3 9",
                                                    "S: a2 OK done",
                                                    "C: a3 UID SEARCH HEADER Message-ID \"<none@x>\"",
                                                    "S: * SEARCH",
                                                    "S: a3 OK done",
                                                    "C: a4 UID SEARCH ALL",
                                                    "S: * SEARCH 4 2",
                                                    "S: * 5 EXISTS",
                                                    "S: * SEARCH 7",
                                                    "S: a4 OK done",
                                                }));
    std::vector<Result<std::vector<std::uint32_t>>> results;
    session(server, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        results.push_back(
            co_await c.uids_with_message_id("Elsewhere", "<a@x>\r\n")); // refused first: no SELECT
        results.push_back(co_await c.uids_with_message_id("INBOX", "<a\\b\"c@x>"));
        results.push_back(co_await c.uids_with_message_id("INBOX", "<none@x>"));
        results.push_back(co_await c.all_uids("INBOX"));
        co_return Result<void>{};
    });
    ASSERT_EQ(results.size(), 4u);
    // Invalid, not the Protocol error that a line break gives in other commands: the text is
    // checked before the folder is selected, so the first command on the wire is the SELECT of the
    // next call.
    EXPECT_EQ(results[0],
              std::unexpected(SyncError(SyncError::Invalid{"search text can't contain line breaks"})));
    // The server sent 9 3 9; results are sorted and hold a UID once.
    EXPECT_EQ(results[1], (std::vector<std::uint32_t>{3, 9}));
    EXPECT_EQ(results[2], std::vector<std::uint32_t>{});
    EXPECT_EQ(results[3], (std::vector<std::uint32_t>{2, 4, 7}));
    sent_nothing_more(server);
}

// What IDLE will not announce again: the changes the server reported in passing since the SELECT. An
// EXISTS with the count it had, RECENT, and the answers to what was asked are none.
TEST(ImapFake, ChangesReportedInPassingAreCountedUntilTheNextSelect) {
    // Four kinds of line count as news here: an EXISTS with a new number, an EXPUNGE, flags of a
    // message outside the set asked for, and flags where the command asked for a body. The
    // repeated "3 EXISTS" in the answer to a2 matches the SELECT and adds nothing.
    FakeServer server(transcript({
        "C: a1 SELECT \"INBOX\"",
        "S: * 3 EXISTS",
        "S: * 1 RECENT",
        "S: * OK [UIDVALIDITY 7] x",
        "S: a1 OK done",
        "C: a2 UID SEARCH UNDELETED",
        "S: * SEARCH 1 2 3",
        "S: * 3 EXISTS",
        "S: a2 OK done",
        "C: a3 UID FETCH 1:2 (UID FLAGS)",
        "S: * 1 FETCH (UID 1 FLAGS (\\Seen))",
        "S: * 2 FETCH (UID 2 FLAGS ())",
        "S: a3 OK done",
        "C: a4 UID FETCH 1 (UID BODY.PEEK[])",
        "S: * 1 FETCH (UID 1 BODY[] {2}",
        "S+ hi)\r\n",
        "S: a4 OK done",
        // Another client flags UID 3 (with and without its UID), delivers and expunges.
        "C: a5 UID FETCH 1:2 (UID FLAGS)",
        "S: * 1 FETCH (UID 1 FLAGS (\\Seen))",
        "S: * 3 FETCH (UID 3 FLAGS (\\Flagged))",
        "S: * 3 FETCH (FLAGS (\\Flagged))",
        "S: * 2 FETCH (UID 2 FLAGS ())",
        "S: a5 OK done",
        "C: a6 UID FETCH 2 (UID BODY.PEEK[])",
        "S: * 2 FETCH (UID 2 FLAGS (\\Seen))",
        "S: * 2 FETCH (UID 2 BODY[] {2}",
        "S+ hi)\r\n",
        "S: * 4 EXISTS",
        "S: a6 OK done",
        "C: a7 UID STORE 1 +FLAGS.SILENT (\\Seen)",
        "S: * 1 EXPUNGE",
        "S: a7 OK done",
        "C: a8 SELECT \"INBOX\"",
        "S: * 3 EXISTS",
        "S: * OK [UIDVALIDITY 7] x",
        "S: a8 OK done",
    }));
    std::vector<std::uint32_t> counts;
    session(server, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        const std::vector<std::uint32_t> one{1};
        counts.push_back(c.reported_changes());
        (void)co_await c.select("INBOX");
        counts.push_back(c.reported_changes());
        (void)co_await c.undeleted_uids("INBOX");
        (void)co_await c.fetch("INBOX", "1:2", "(UID FLAGS)");
        (void)co_await c.fetch_raw("INBOX", 1, 2);
        counts.push_back(c.reported_changes());
        (void)co_await c.fetch("INBOX", "1:2", "(UID FLAGS)");
        counts.push_back(c.reported_changes());
        (void)co_await c.fetch_raw("INBOX", 2, 2);
        counts.push_back(c.reported_changes());
        (void)co_await c.store_flags("INBOX", one, StoredFlag::seen, true);
        counts.push_back(c.reported_changes());
        (void)co_await c.select("INBOX");
        counts.push_back(c.reported_changes());
        co_return Result<void>{};
    });
    // One number per stop: 0 before and after the first SELECT, 0 after answers that were asked
    // for, 2 for the two FETCH lines about message 3, 4 with the flags of uid 2 and "4 EXISTS", 5
    // with the EXPUNGE during STORE, and 0 again after the new SELECT.
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 0, 0, 2, 4, 5, 0}));
    sent_nothing_more(server);
}

TEST(ImapFake, ExactSearchByMessageIdKeepsOnlyTheCandidatesWithThatVeryId) {
    // The server's search matches a part of the field: "a@b" finds "<xa@b>" and "<a@b.org>" too.
    FakeServer server(transcript(SELECT_INBOX +
                                 Lines{
                                     "C: a2 UID SEARCH HEADER Message-ID \"a@b\"",
                                     "S: * SEARCH 4 7 9 12",
                                     "S: a2 OK done",
                                     "C: a3 UID FETCH 4,7,9,12 (UID BODY.PEEK[HEADER])",
                                     "S+ * 1 FETCH (UID 4 BODY[HEADER] {22}\r\nMessage-ID: <xa@b>\r\n\r\n",
                                     "S: )",
                                     "S+ * 2 FETCH (UID 7 BODY[HEADER] {23}\r\nMessage-ID:  <a@b> \r\n\r\n",
                                     "S: )",
                                     "S+ * 3 FETCH (UID 9 BODY[HEADER] {25}\r\nMessage-ID: <a@b.org>\r\n\r\n",
                                     "S: )",
                                     "S: * 4 FETCH (UID 12 BODY[HEADER] NIL)",
                                     "S: a3 OK fetched",
                                     // No candidate at all: nothing is fetched.
                                     "C: a4 UID SEARCH HEADER Message-ID \"none@x\"",
                                     "S: * SEARCH",
                                     "S: a4 OK done",
                                 }));
    std::vector<Result<std::vector<std::uint32_t>>> results;
    session(server, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        // Blank ones would match every message: refused before anything is sent.
        for (const char* blank : {"", "<>", " < > ", "<<>>"})
            results.push_back(co_await c.uids_with_exact_message_id("INBOX", blank));
        // This is the first call to reach the server: its SELECT has tag a1 in the script.
        results.push_back(co_await c.uids_with_exact_message_id("INBOX", " <a@b>"));
        results.push_back(co_await c.uids_with_exact_message_id("INBOX", "none@x"));
        co_return Result<void>{};
    });
    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(results[i], std::unexpected(SyncError(SyncError::Invalid{
                                  "a message can't be looked up without its Message-ID"})));
    EXPECT_EQ(results[4], std::vector<std::uint32_t>{7});
    EXPECT_EQ(results[5], std::vector<std::uint32_t>{});
    sent_nothing_more(server);
}

TEST(ImapFake, FolderCommands) {
    // These commands name their folders, so none of them selects one first. The [INUSE] in the NO
    // is a temporary code, which makes the last result Protocol instead of Refused.
    FakeServer server(transcript({
        "C: a1 CREATE \"Projects/2026\"",
        "S: a1 OK created",
        "C: a2 RENAME \"Projects/2026\" \"Projects/Done\"",
        "S: a2 OK renamed",
        "C: a3 DELETE \"Projects/Done\"",
        "S: a3 NO [INUSE] try again",
    }));
    std::vector<Result<void>> results;
    session(server, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        results.push_back(co_await c.create_folder("Projects/2026"));
        results.push_back(co_await c.rename_folder("Projects/2026", "Projects/Done"));
        results.push_back(co_await c.delete_folder("Projects/Done"));
        co_return Result<void>{};
    });
    EXPECT_EQ(results,
              (std::vector<Result<void>>{{}, {}, std::unexpected(protocol_error("[INUSE] try again"))}));
    sent_nothing_more(server);
}

TEST(ImapFake, LogoutIgnoresWhatever) {
    FakeServer bye(transcript({"C: a1 LOGOUT", "S: * BYE Logging out", "S: a1 OK done", "X:"}));
    session(bye, [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
        // logout takes the connection over and its result is not looked at, so the script alone
        // tells whether the goodbye was said.
        co_await ImapConnection::logout(std::move(c));
        co_return Result<void>{};
    });
    sent_nothing_more(bye);

    // No answer at all: the step limit of 2 s ends the wait, long before the 20 s pause is over.
    FakeServer gone(transcript({"C: a1 LOGOUT", "P: 20000"}));
    session(
        gone,
        [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
            co_await ImapConnection::logout(std::move(c));
            co_return Result<void>{};
        },
        CAPS, short_limits());
    sent_nothing_more(gone);
}

// IDLE on INBOX, already selected; gives the outcome and what the connection says afterwards.
struct Idled {
    // Holds the error of the SELECT or of IDLE itself; a value means the wait ended in order, by
    // news or by silence.
    Result<void> outcome;
    // Read from the connection that IDLE gives back; empty after a failure, when there is none.
    std::optional<std::string> selected;
};

Idled idle(FakeServer& server, const char* folder = "INBOX", Limits limits = short_limits()) {
    return session(
        server,
        [&](ImapConnection& c) -> asio::awaitable<Idled> {
            if (auto s = co_await c.ensure_selected("INBOX"); !s)
                co_return Idled{std::unexpected(s.error()), {}};
            // idle consumes the connection and returns it on success, so from here on back is used
            // and not the moved-from c. A failed IDLE leaves the caller without a connection.
            auto back = co_await ImapConnection::idle(std::move(c), folder);
            if (!back) co_return Idled{std::unexpected(back.error()), {}};
            co_return Idled{{}, back->selected()};
        },
        CAPS, limits);
}

TEST(ImapFake, IdleEndsOnNews) {
    // Until the first "+" the client passes over other lines, even a NO with its own tag. After
    // it, an OK line, a second "+" and a stray tag are not news; "4 EXISTS" is, and brings DONE.
    // The FETCH after DONE is read through to a2's OK, so that no line of this IDLE is left for
    // the next command.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 IDLE",
                                                    "S: * 2 RECENT", // before the "+": passed over
                                                    "S: a2 NO [LIMIT] passed over too",
                                                    "S: + idling",
                                                    "S: * OK Still here",
                                                    "S: + odd",
                                                    "S: a9 OK stray",
                                                    "S: * 4 EXISTS",
                                                    "C: DONE",
                                                    "S: * 1 FETCH (FLAGS (\\Seen))",
                                                    "S: a2 OK Idle completed.",
                                                }));
    const auto got = idle(server);
    EXPECT_TRUE(got.outcome.has_value()) << got.outcome.error();
    EXPECT_EQ(got.selected, "INBOX");
    sent_nothing_more(server);
}

TEST(ImapFake, IdleSelectsAnotherFolderFirst) {
    // Work is not the selected folder, so idle sends its own SELECT as a2 before IDLE. An EXPUNGE
    // ends the wait just as an EXISTS does.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 SELECT \"Work\"",
                                                    "S: * OK [UIDVALIDITY 9] x",
                                                    "S: a2 OK done",
                                                    "C: a3 IDLE",
                                                    "S: + idling",
                                                    "S: * 1 EXPUNGE",
                                                    "C: DONE",
                                                    "S: a3 OK done",
                                                }));
    const auto got = idle(server, "Work");
    EXPECT_TRUE(got.outcome.has_value());
    EXPECT_EQ(got.selected, "Work");
    sent_nothing_more(server);
}

TEST(ImapFake, IdleEndsAfterSilenceKeptAliveByOkLines) {
    // Keep-alives 1.5 s apart restart the 2 s silence limit; then 2 s of silence end the wait.
    FakeServer server(transcript(SELECT_INBOX + Lines{
                                                    "C: a2 IDLE",
                                                    "S: + idling",
                                                    "P: 1500",
                                                    "S: * OK Still here",
                                                    "P: 1500",
                                                    "S: * OK Still here",
                                                    "C: DONE",
                                                    "S: a2 OK Idle completed.",
                                                }));
    const auto got = idle(server);
    EXPECT_TRUE(got.outcome.has_value()) << got.outcome.error();
    sent_nothing_more(server);
}

TEST(ImapFake, IdleFailures) {
    struct Case {
        const char* name;
        Lines server;
        SyncError want;
    };
    // A NO is passed over like other lines before the "+", so it ends in the step timeout, while
    // BAD ends IDLE at once. After news or a BYE the client still says DONE; after a close or an
    // unreadable line it sends nothing more. Timeout carries the host, and the answer to DONE is
    // under the same 2 s limit.
    const Case cases[] = {
        {"no continuation", {"C: a2 IDLE", "P: 20000"}, SyncError::Timeout{"127.0.0.1"}},
        {"NO to IDLE", {"C: a2 IDLE", "S: a2 NO not now", "P: 20000"}, SyncError::Timeout{"127.0.0.1"}},
        {"BAD to IDLE", {"C: a2 IDLE", "S: a2 BAD [CLIENTBUG] no"}, refused("[CLIENTBUG] no")},
        {"no answer to DONE",
         {"C: a2 IDLE", "S: + idling", "S: * 3 EXISTS", "C: DONE", "P: 20000"},
         SyncError::Timeout{"127.0.0.1"}},
        {"BYE mid-IDLE",
         {"C: a2 IDLE", "S: + idling", "S: * BYE Server shutting down", "C: DONE", "X:"},
         SyncError::Dropped{}},
        {"closed mid-IDLE", {"C: a2 IDLE", "S: + idling", "X:"}, SyncError::Dropped{}},
        {"unreadable",
         {"C: a2 IDLE", "S: + idling", "S: * 3 FETCH (", "P: 500"},
         protocol_error("the server sent an unreadable response (expected a FETCH attribute)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(transcript(SELECT_INBOX + c.server));
        const auto got = idle(server);
        EXPECT_EQ(got.outcome, std::unexpected(c.want));
        sent_nothing_more(server);
    }
}

TEST(ImapFake, DroppingIdleClosesWithoutAnotherWord) {
    // The 3 s pause keeps the server quiet well past the 300 ms timer, and the 2 s silence limit
    // is not reached either, so idle has no reason of its own to finish. No DONE follows in the
    // script.
    FakeServer server(transcript(SELECT_INBOX + Lines{"C: a2 IDLE", "S: + idling", "P: 3000"}));
    const bool timer_won = session(server, [&](ImapConnection& c) -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        if (!co_await c.ensure_selected("INBOX")) co_return false;
        asio::steady_timer poll(co_await asio::this_coro::executor, 300ms);
        auto waiting = ImapConnection::idle(std::move(c), "INBOX");
        // The operator runs both, and the first to finish cancels the other. Index 1 is the timer,
        // the second operand; 0 would mean that idle ended first, with or without an error.
        auto first = co_await (std::move(waiting) || poll.async_wait(asio::use_awaitable));
        co_return first.index() == 1;
    });
    EXPECT_TRUE(timer_won);
    sent_nothing_more(server);
}

TEST(ImapFake, PrintedFormShowsOnlyHostAndFolder) {
    FakeServer server(transcript(SELECT_INBOX));
    const auto text = session(server, [&](ImapConnection& c) -> asio::awaitable<std::string> {
        std::ostringstream before;
        // c is printed before and after the SELECT to show both forms of the folder: none without
        // quotes, a name within them. Port and capabilities do not appear.
        before << c;
        co_await c.ensure_selected("INBOX");
        std::ostringstream after;
        after << c;
        co_return before.str() + "|" + after.str();
    });
    EXPECT_EQ(text, "ImapConnection { host: \"127.0.0.1\", selected: none, .. }|"
                    "ImapConnection { host: \"127.0.0.1\", selected: \"INBOX\", .. }");
    sent_nothing_more(server);
}

TEST(ImapFake, CapabilityTestIsASubstringTest) {
    FakeServer server(transcript({}));
    session(server,
            [&](ImapConnection& c) -> asio::awaitable<Result<void>> {
                // True because "XIDLENESS" contains "IDLE". The search is case-sensitive, so
                // "idle" is not found in it; the capabilities given are in upper case.
                EXPECT_TRUE(c.supports_idle());
                EXPECT_TRUE(c.has("MOVE"));
                EXPECT_FALSE(c.has("idle"));
                EXPECT_FALSE(c.has("UIDPLUS"));
                co_return Result<void>{};
            },
            {"IMAP4REV1", "XIDLENESS", "AUTH=PLAIN", "MOVE"});
    sent_nothing_more(server);
}

TEST(ImapFake, KeepAliveProbesAfterAMinute) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    // The options can be set on an open socket that is not connected, so no server is needed.
    keep_alive(socket);
    const auto option = [&](int level, int name) {
        // Starts at -1 so that a failed getsockopt cannot pass for an expected value.
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(socket.native_handle(), level, name, &value, &size);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Seconds of silence before the first probe; the 10 below is the gap between probes.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
}

} // namespace

} // namespace imap_fake_test
