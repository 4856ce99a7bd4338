// Tests of the IMAP response parser: every response kind the client reads, the odd forms servers
// send, the caps on both sides, malformed input, and a recorded session cut at every byte position.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mail_sync/imap_protocol.hpp"
#include "mail_sync/wire.hpp"

namespace imap_parser_test {

namespace {

using namespace mail_sync::imap::protocol;
using namespace std::string_literals;

// Parses a frame that has to be valid. The check is an EXPECT because gtest's ASSERT macros need a
// function returning void. After a failure the caller gets a placeholder OtherData, so its
// comparison fails too and a table loop still goes on to the next case.
Response parsed(std::string_view frame) {
    auto r = parse_response(frame);
    EXPECT_TRUE(r.has_value()) << frame << " -> " << (r ? "" : r.error().message);
    return r ? *r : Response{OtherData{"(failed)"}};
}

// Unwraps a FETCH answer. For another kind of response it records a failure and returns an empty
// item, where a bare std::get would throw and end the test. The empty item can satisfy a later
// nullopt check, but the test is already marked failed by then.
FetchItem fetched(std::string_view frame) {
    const auto r = parsed(frame);
    EXPECT_TRUE(std::holds_alternative<FetchItem>(r)) << frame;
    return std::holds_alternative<FetchItem>(r) ? std::get<FetchItem>(r) : FetchItem{};
}

// Binary mode keeps the CRLF line ends exactly as recorded, which the framing depends on. A file
// that cannot be opened yields an empty string, not an error, so callers have to check the size or
// the number of frames.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ImapParser, StatusResponses) {
    struct Case {
        std::string_view frame;
        Response want;
    };
    // The text keeps the bracketed code as well as having it split out: the code breaks at its
    // first space, so APPENDUID 1797361911 7 becomes the name APPENDUID and the argument text
    // "1797361911 7". Code names are raised to upper case while the text keeps its spelling, as
    // the [unavailable] case shows. A bare \n also ends a response.
    const Case cases[] = {
        {"* OK [CAPABILITY IMAP4rev1 IDLE STARTTLS] Dovecot ready.\r\n",
         Untagged{{Status::ok, Code{"CAPABILITY", "IMAP4rev1 IDLE STARTTLS"},
                   "[CAPABILITY IMAP4rev1 IDLE STARTTLS] Dovecot ready."}}},
        {"* PREAUTH welcome\r\n", Untagged{{Status::preauth, std::nullopt, "welcome"}}},
        {"* BYE Server shutting down.\r\n", Untagged{{Status::bye, std::nullopt, "Server shutting down."}}},
        {"* OK\r\n", Untagged{{Status::ok, std::nullopt, ""}}},
        {"* NO [ALERT] quota nearly full\n",
         Untagged{{Status::no, Code{"ALERT", ""}, "[ALERT] quota nearly full"}}},
        {"a1 OK [READ-WRITE] Select completed.\r\n",
         Tagged{"a1", {Status::ok, Code{"READ-WRITE", ""}, "[READ-WRITE] Select completed."}}},
        {"a2 no [unavailable] try later\r\n",
         Tagged{"a2", {Status::no, Code{"UNAVAILABLE", ""}, "[unavailable] try later"}}},
        {"a3 BAD Error in IMAP command\r\n",
         Tagged{"a3", {Status::bad, std::nullopt, "Error in IMAP command"}}},
        {"a4 OK [APPENDUID 1797361911 7] Append completed.\r\n",
         Tagged{
             "a4",
             {Status::ok, Code{"APPENDUID", "1797361911 7"}, "[APPENDUID 1797361911 7] Append completed."}}},
        // An unclosed bracket is just text.
        {"a5 NO [oops no code\r\n", Tagged{"a5", {Status::no, std::nullopt, "[oops no code"}}},
        {"a6 OK\r\n", Tagged{"a6", {Status::ok, std::nullopt, ""}}},
        {"+ idling\r\n", Continuation{"idling"}},
        {"+\r\n", Continuation{""}},
        {"+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", Continuation{"eyJzdGF0dXMiOiI0MDEifQ=="}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.frame), c.want) << c.frame;
}

TEST(ImapParser, MailboxData) {
    struct Case {
        std::string_view frame;
        Response want;
    };
    // Keywords match in any case. A NIL delimiter becomes nullopt, and backslash escapes in quoted
    // strings are undone. The {11} literal counts bytes, not characters: INBOX. is 6, each
    // accented letter 2 and the t 1. Extra data after a LIST name or in a SEARCH answer is
    // dropped, and kinds the client does not read keep just their keyword. 4294967295 is the
    // largest number that fits 32 bits.
    const Case cases[] = {
        {"* CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN LITERAL+\r\n",
         Capabilities{{"IMAP4rev1", "IDLE", "AUTH=PLAIN", "LITERAL+"}}},
        {"* CAPABILITY\r\n", Capabilities{}},
        {"* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n",
         ListEntry{{"\\HasNoChildren", "\\Sent"}, "/", "Sent"}},
        {"* LIST (\\Noselect) NIL \"\"\r\n", ListEntry{{"\\Noselect"}, std::nullopt, ""}},
        {"* list () \"\\\\\" \"Work \\\"2024\\\"\"\r\n", ListEntry{{}, "\\", "Work \"2024\""}},
        {"* LIST () \".\" {11}\r\nINBOX.\xC3\xA9t\xC3\xA9\r\n",
         ListEntry{{}, ".", "INBOX.\xC3\xA9t\xC3\xA9"}},
        {"* LIST (\\Marked) \"/\" &AOk-t&AOk-]x (CHILDINFO (\"SUBSCRIBED\"))\r\n",
         ListEntry{{"\\Marked"}, "/", "&AOk-t&AOk-]x"}},
        {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Forwarded)\r\n",
         MailboxFlags{{"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft", "$Forwarded"}}},
        {"* SEARCH\r\n", SearchResult{}},
        {"* SEARCH 2 3 4294967295 \r\n", SearchResult{{2, 3, 4294967295u}}},
        {"* SEARCH 7 9 (MODSEQ 917162500)\r\n", SearchResult{{7, 9}}},
        {"* 23 EXISTS\r\n", Count{Count::Kind::exists, 23}},
        {"* 0 RECENT\r\n", Count{Count::Kind::recent, 0}},
        {"* 5 expunge\r\n", Count{Count::Kind::expunge, 5}},
        {"* ENABLED CONDSTORE\r\n", OtherData{"ENABLED"}},
        {"* STATUS blurdybloop (MESSAGES 231 UIDNEXT 44292)\r\n", OtherData{"STATUS"}},
        {"* ID (\"name\" {7}\r\nDovecot)\r\n", OtherData{"ID"}},
        {"* 3 XFOO bar\r\n", OtherData{"XFOO"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.frame), c.want) << c.frame;
}

TEST(ImapParser, FetchReadsTheAttributesTheClientUses) {
    // The header holds line ends and a blank line of its own, so the parser has to take it by its
    // byte count. The marker is built from size(), here {37}, so the text can be edited without
    // breaking the frame.
    const std::string header = "Subject: hi\r\nFrom: a@example.test\r\n\r\n";
    const auto item = fetched("* 12 FETCH (UID 4827 FLAGS (\\Seen \\Recent) RFC822.SIZE 4286 INTERNALDATE "
                              "\"17-Jul-1996 02:44:25 -0700\" BODY[HEADER] {" +
                              std::to_string(header.size()) + "}\r\n" + header + ")\r\n");
    EXPECT_EQ(item.sequence, 12u);
    EXPECT_EQ(item.uid, 4827u);
    EXPECT_EQ(item.flags, (std::vector<std::string>{"\\Seen", "\\Recent"}));
    EXPECT_EQ(item.size, 4286u);
    // The zone is taken off the local time: 02:44:25 at -0700 means adding seven hours.
    EXPECT_EQ(item.internal_date, 837596665); // 1996-07-17 09:44:25 UTC
    EXPECT_EQ(item.header, header);
    // Fetching the header leaves the body unset, so an item that carries no body differs from one
    // whose body is empty.
    EXPECT_EQ(item.body, std::nullopt);
}

TEST(ImapParser, FetchLiteralsHoldAnyBytes) {
    // A body whose bytes look like protocol: parentheses, a literal marker, a tagged line.
    const std::string body = "a1 OK fake\r\n) {5}\r\n* BYE\r\n\0end"s;
    // The s suffix on the body keeps the bytes after its NUL, where a plain C string would stop.
    // The marker therefore says {30}: 12 + 7 + 7 bytes for the three lines and 4 for the NUL and
    // "end".
    const auto item =
        fetched("* 1 FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + " UID 9)\r\n");
    EXPECT_EQ(item.body, body);
    // The UID stands behind the literal, so reading it proves that parsing resumed at exactly the
    // right byte.
    EXPECT_EQ(item.uid, 9u);

    // A literal of zero bytes is a present but empty body, while NIL means there is no value.
    // RFC822 and RFC822.HEADER fill the same fields as BODY[] and BODY[HEADER].
    const auto empty = fetched("* 2 FETCH (RFC822 {0}\r\n RFC822.HEADER NIL UID 3)\r\n");
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.header, std::nullopt);
    EXPECT_EQ(empty.uid, 3u);

    // Servers may send a short value as a quoted string instead of a literal, and both have to
    // give the same field.
    const auto quoted = fetched("* 3 FETCH (RFC822.HEADER \"Subject: x\" FLAGS ())\r\n");
    EXPECT_EQ(quoted.header, "Subject: x");
    EXPECT_EQ(quoted.flags, std::vector<std::string>{});
}

TEST(ImapParser, FetchSkipsAttributesItDoesNotRead) {
    // Unread attributes have to be skipped by their structure: nested lists, escaped quotes, a
    // section whose quoted "X]" holds a bracket that does not close it, a partial origin <0> and a
    // binary literal ~{1}. The UID comes last, so a skip that ends one byte off loses it.
    const auto item = fetched(
        "* 7 FETCH (MODSEQ (12121231000) X-GM-LABELS (\"\\\\Inbox\" Work) ENVELOPE (\"Wed, 17 Jul 1996\" "
        "\"subj\" ((\"A\" NIL \"a\" \"example.test\")) NIL NIL NIL NIL NIL NIL \"<id@x>\") BODYSTRUCTURE "
        "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92) BODY[HEADER.FIELDS "
        "(SUBJECT "
        "\"X]\")] {3}\r\nabc BODY[]<0> {2}\r\nxy BINARY[1] ~{1}\r\nz UID 77)\r\n");
    EXPECT_EQ(item.uid, 77u);
    // BODY[HEADER.FIELDS ...] carries chosen lines, so it must not pass for the whole header.
    EXPECT_EQ(item.header, std::nullopt);
    EXPECT_EQ(item.body, std::nullopt); // a partial body is not the whole message
}

TEST(ImapParser, InternalDates) {
    struct Case {
        std::string_view date;
        std::optional<std::int64_t> want;
    };
    // Days may be padded with a space or have one digit, and month names match in any case. The
    // offset is subtracted: 01:00:00 +0100 gives 0, and 00:00:00 -0030 gives 1800. Days are
    // checked against the month and the leap year, and a missing zone or a trailing space makes
    // the date invalid.
    const Case cases[] = {
        {"01-Jan-1970 00:00:00 +0000", 0},
        {" 1-Jan-1970 01:00:00 +0100", 0},
        {"1-jan-1970 00:00:00 -0030", 1800},
        {"29-Feb-2024 23:59:59 +0000", 1709251199},
        {"29-Feb-2023 00:00:00 +0000", std::nullopt},
        {"32-Jan-2024 00:00:00 +0000", std::nullopt},
        {"01-Foo-2024 00:00:00 +0000", std::nullopt},
        {"01-Jan-2024 24:00:00 +0000", std::nullopt},
        {"01-Jan-2024 00:00:00", std::nullopt},
        {"01-Jan-2024 00:00:00 +0000 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // fetched() also expects the frame itself to parse, so an unreadable date costs just the
        // date and not the whole message.
        const auto item = fetched("* 1 FETCH (INTERNALDATE \"" + std::string(c.date) + "\")\r\n");
        EXPECT_EQ(item.internal_date, c.want) << c.date;
    }
    EXPECT_EQ(fetched("* 1 FETCH (INTERNALDATE NIL)\r\n").internal_date, std::nullopt);
}

TEST(ImapParser, MalformedResponsesAreErrors) {
    // The cases cover broken framing, wrong kinds and values out of range. 4294967296 is one more
    // than 32 bits hold. BYE is rejected with a tag, though it is valid untagged. The {10} literal
    // promises ten bytes where six remain, and {3}x breaks the rule that a line end follows the
    // marker at once.
    const std::string_view cases[] = {
        "",
        "\r\n",
        "garbage\r\n",
        "a1 MAYBE\r\n",
        "a1 BYE no\r\n",
        "a1 OK done",                   // no line end
        "a1 OK done\r\n* 1 EXISTS\r\n", // two responses in one frame
        "* 4294967296 EXISTS\r\n",
        "* 5 EXISTS now\r\n",
        "* 5\r\n",
        "* 1 FETCH (UID)\r\n",
        "* 1 FETCH (UID 5\r\n",
        "* 1 FETCH (UID x)\r\n",
        "* 1 FETCH UID 5\r\n",
        "* 1 FETCH (RFC822.SIZE 99999999999)\r\n",
        "* 1 FETCH (FLAGS (\\Seen\\Draft))\r\n",
        "* 1 FETCH (FLAGS (\\))\r\n",
        "* 1 FETCH (BODY[] {10}\r\nabc)\r\n",
        "* 1 FETCH (BODY[] {3}x\r\nabc)\r\n",
        "* 1 FETCH (BODY[HEADER \"x)\r\n",
        "* 1 FETCH (INTERNALDATE \"17-Jul-1996)\r\n",
        "* 1 FETCH (ENVELOPE (\"a\" ))\r\n ",
        "* 1 FETCH (ENVELOPE (\"a\")\r\n",
        "* 1 FETCH (X ))\r\n",
        "* LIST () NIL\r\n",
        "* LIST (\\Noselect \"/\" x\r\n",
        "* FLAGS \\Seen\r\n",
        "* SEARCH 1 x\r\n",
        "* SEARCH 1x\r\n",
        "+ more\r\nthan one line\r\n",
        "* OK text {3}\r\nabc\r\n",
    };
    for (const auto frame : cases) EXPECT_FALSE(parse_response(frame).has_value()) << frame;
}

TEST(ImapParser, NestingCapHoldsOnBothSides) {
    // Builds depth pairs of parentheses around NIL, so nested(2) holds ((NIL)). The list of the
    // FETCH itself comes on top of that and does not use up the cap.
    const auto nested = [](std::size_t depth) {
        return "* 1 FETCH (BODYSTRUCTURE " + std::string(depth, '(') + "NIL" + std::string(depth, ')') +
               " UID 1)\r\n";
    };
    EXPECT_TRUE(parse_response(nested(MAX_DEPTH)).has_value());
    const auto deep = parse_response(nested(MAX_DEPTH + 1));
    ASSERT_FALSE(deep.has_value());
    // The message is checked too, so that a rejection for some other reason cannot pass as the
    // depth cap.
    EXPECT_NE(deep.error().message.find("nested too deep"), std::string::npos);
}

TEST(ImapParser, NameCapHoldsOnBothSides) {
    // Makes n distinct flags: flags(3) is "* FLAGS (k0 k1 k2)".
    const auto flags = [](std::size_t n) {
        std::string line = "* FLAGS (";
        for (std::size_t i = 0; i < n; ++i) line += (i ? " k" : "k") + std::to_string(i);
        return line + ")\r\n";
    };
    const auto at_cap = parse_response(flags(MAX_NAMES));
    ASSERT_TRUE(at_cap.has_value());
    EXPECT_EQ(std::get<MailboxFlags>(*at_cap).flags.size(), MAX_NAMES);
    EXPECT_FALSE(parse_response(flags(MAX_NAMES + 1)).has_value());

    std::string caps = "* CAPABILITY";
    // The <= is deliberate: counting from 0 through MAX_NAMES gives one name more than the cap.
    for (std::size_t i = 0; i <= MAX_NAMES; ++i) caps += " X" + std::to_string(i);
    EXPECT_FALSE(parse_response(caps + "\r\n").has_value());
}

// The frames of `bytes`, appended to a framer in pieces cut at `cut`.
std::vector<std::string> frames(std::string_view bytes, std::size_t cut) {
    // One framer sees both pieces, because it has to keep the unfinished tail of the first until
    // the second arrives.
    mail_sync::wire::Framer framer;
    std::vector<std::string> out;
    const auto drain = [&] {
        for (;;) {
            auto f = framer.next_response();
            // The outer check is for an error, the inner one for bytes that do not yet make a
            // whole frame. Both end the loop quietly, so a framing error shows up as missing
            // frames in the caller's comparison.
            if (!f || !*f) return;
            out.push_back(std::move(**f));
        }
    };
    // Draining between the two appends is what tests the cut: a framer that gave out a partial
    // frame would be caught here. A cut at 0 or at the full size makes one of the pieces empty.
    framer.append(bytes.substr(0, cut));
    drain();
    framer.append(bytes.substr(cut));
    drain();
    return out;
}

// Each recorded session gives the same frames wherever it is cut, and a cut frame never parses as
// something else.
void cut_at_every_byte(const std::string& session, std::size_t frame_count) {
    // Cutting at the very end means no cut, which gives the reference for the other runs.
    const auto whole = frames(session, session.size());
    ASSERT_EQ(whole.size(), frame_count);
    std::vector<Response> want;
    for (const auto& f : whole) want.push_back(parsed(f));
    // Both ends are included. Each cut frames the session from its start, so the time grows with
    // the square of its length and recordings should stay short.
    for (std::size_t cut = 0; cut <= session.size(); ++cut) {
        const auto pieces = frames(session, cut);
        ASSERT_EQ(pieces, whole) << "cut at " << cut;
        const auto prefix = std::string_view(session).substr(0, cut);
        // A prefix starts at the first byte of the session, so it can parse in just one case: when
        // it is exactly the first frame. A shorter one lacks its end, and a longer one holds more
        // than one response, which the parser rejects.
        if (const auto r = parse_response(prefix); r && !prefix.empty()) {
            EXPECT_EQ(*r, want[0]) << cut;
        }
    }
}

TEST(ImapParser, RecordedSessionCutAtEveryByte) {
    const auto session = read_file(TOVIK_TEST_DATA "/imap/session.txt");
    // Catches a missing or shortened recording, which read_file would return without complaint.
    ASSERT_GT(session.size(), 500u);
    // The count belongs to the data file, so the two have to change together.
    cut_at_every_byte(session, 22);
}

// The answers of a server that keeps mod-sequences: HIGHESTMODSEQ and NOMODSEQ as codes, MODSEQ among
// the FETCH attributes (read past), VANISHED as data the client does not read.
TEST(ImapParser, ModSequenceAnswersCutAtEveryByte) {
    const auto session = read_file(TOVIK_TEST_DATA "/imap/condstore_session.txt");
    cut_at_every_byte(session, 12);
    // The checks below pick frames by position, counted from 0. A response added to the recording
    // shifts them.
    const auto whole = frames(session, session.size());
    // The code's argument stays text, so a mod-sequence too large for 32 bits arrives complete.
    EXPECT_EQ(parsed(whole[3]), Response(Untagged{{Status::ok, Code{"HIGHESTMODSEQ", "715194045007"},
                                                   "[HIGHESTMODSEQ 715194045007] Highest"}}));
    EXPECT_EQ(std::get<Untagged>(parsed(whole[5])).status.code, (Code{"NOMODSEQ", ""}));
    // MODSEQ is not read here, yet the UID and flags beside it have to come through.
    const auto seven = std::get<FetchItem>(parsed(whole[6]));
    EXPECT_EQ(seven.uid, 7u);
    EXPECT_EQ(seven.flags, (std::vector<std::string>{"\\Seen", "\\Flagged"}));
    const auto nine = std::get<FetchItem>(parsed(whole[7]));
    EXPECT_EQ(nine.uid, 9u);
    EXPECT_EQ(nine.flags, std::vector<std::string>{});
    EXPECT_EQ(parsed(whole[8]), Response(OtherData{"VANISHED"}));
    EXPECT_EQ(parsed(whole[9]), Response(OtherData{"VANISHED"}));
    // The last of the twelve frames is a tagged completion, and its code is read just as in an
    // untagged OK.
    EXPECT_EQ(std::get<Tagged>(parsed(whole[11])).status.code, (Code{"HIGHESTMODSEQ", "715194045010"}));
}

} // namespace

} // namespace imap_parser_test
