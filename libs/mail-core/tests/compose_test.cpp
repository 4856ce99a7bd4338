// Address syntax on both sides of each limit; recipient fields (the RFC 5322 appendix examples and
// the edge cases of quoting, angle brackets, duplicates and the recipient cap); subject prefixes,
// forward header, quoted replies, threading headers and reply recipients.
#include "mail_core/compose.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace compose_test {

namespace {

using namespace mail_core::compose;
using mail_core::message::Mailbox;

// No display name at all, which is not the same as an empty one: the parser is expected to give
// this form for a name of two quotes.
Mailbox mb(const char* address) {
    return Mailbox{std::nullopt, address};
}
Mailbox mb(const char* name, const char* address) {
    return Mailbox{std::string(name), address};
}

// The local part may have 64 bytes and the whole address 254; each limit is tried at its last good
// length and one byte beyond.
TEST(IsValidAddress, LengthLimits) {
    const std::string domain = "@example.com"; // 12 bytes
    EXPECT_TRUE(is_valid_address(std::string(64, 'a') + domain));
    EXPECT_FALSE(is_valid_address(std::string(65, 'a') + domain));
    EXPECT_FALSE(is_valid_address(domain));
    // 254 bytes in all: a 64-byte local part and a long dotted domain.
    const std::string local(64, 'a');
    std::string long_domain =
        "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(59, 'd');
    long_domain += ".e";
    // Guards the arithmetic of the test itself: 64 + 188 + 2 = 254. Should a label be changed, the
    // two checks below would no longer sit on the limit.
    ASSERT_EQ((local + long_domain).size(), 254U);
    EXPECT_TRUE(is_valid_address(local + long_domain));
    // The last label becomes "ee", which is fine in itself, so the length alone decides.
    EXPECT_FALSE(is_valid_address(local + long_domain + "e"));
}

TEST(IsValidAddress, Table) {
    struct Case {
        const char* address;
        bool valid;
    };
    // Only the plain form passes: one at sign, no quoted local part, no address literal, and a
    // domain with at least one inner dot. Letters and digits of other scripts are accepted on both
    // sides, and an underscore is refused in the domain.
    const Case cases[] = {
        {"ann@example.com", true},
        {"ann.lee+news@example.com", true},
        {"a@b.c", true},
        {"ann@ex-.-ample.com", true}, // only the domain's ends are checked for hyphens
        {"jürgen@bücher.de", true},
        {"用户@例子.中国", true},
        {"ann@١٢٣.com", true}, // Arabic-Indic digits are Nd
        {"ann", false},
        {"ann@", false},
        {"@example.com", false},
        {".ann@example.com", false},
        {"ann.@example.com", false},
        {"an..n@example.com", false},
        {"ann lee@example.com", false},
        {"ann\tlee@example.com", false},
        {"ann\x01@example.com", false},
        {"ann\xc2\x85@example.com", false}, // U+0085 is white space
        {"ann<@example.com", false},
        {"a\"nn@example.com", false},
        {"ann@localhost", false},
        {"ann@.example.com", false},
        {"ann@example.com.", false},
        {"ann@-example.com", false},
        {"ann@example.com-", false},
        {"ann@example..com", false},
        {"ann@exa_mple.com", false},
        {"ann@b@example.com", false},
        {"ann@[192.0.2.1]", false},
        {"ann@exa mple.com", false},
        {"ann@example.c\xc3", false}, // cut UTF-8
        {"a\xff@example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_address(c.address), c.valid) << c.address;
}

using List = std::vector<Mailbox>;

TEST(ParseAddressList, Accepted) {
    struct Case {
        const char* field;
        List expected;
    };
    // The outer quotes of a name are removed before its white space is trimmed. That is why the
    // case with spaces inside the outer quotes keeps its doubled inner ones, whereas three quotes
    // in a row all go. Blanks inside the angle brackets are dropped as well.
    const Case cases[] = {
        {"", {}},
        {" ,; \t, \n", {}},
        {"ann@x.org", {mb("ann@x.org")}},
        {"  <ann@x.org>  ", {mb("ann@x.org")}},
        {"Ann Lee <ann@x.org>", {mb("Ann Lee", "ann@x.org")}},
        {"\"Lee, Ann\" <ann@x.org>", {mb("Lee, Ann", "ann@x.org")}},
        {"\"\"\"Ann\"\"\" <ann@x.org>", {mb("Ann", "ann@x.org")}},
        {"\" \"\"Ann\"\" \" < ann@x.org >", {mb("\"\"Ann\"\"", "ann@x.org")}}, // only the outer quotes go
        {"a <b <ann@x.org>", {mb("a <b", "ann@x.org")}},                       // the last "<" counts
        {"\"\" <ann@x.org>", {mb("ann@x.org")}},
        {"Ann\u202e <ann@x.org>", {mb("Ann", "ann@x.org")}}, // names are display-safe
        {"a@x.org; b@y.org,c@z.org", {mb("a@x.org"), mb("b@y.org"), mb("c@z.org")}},
        {"First <Ann@X.org>, Second <ann@x.ORG>, bob@y.org", {mb("First", "Ann@X.org"), mb("bob@y.org")}},
        {"\"a>b, c\" <ann@x.org>", {mb("a>b, c", "ann@x.org")}},
        // What the interface writes for a reply to a name holding a separator.
        {"\"Berg, Jonas\" <jonas@x.org>, \"Lind; Ana\" <ana@x.org>",
         {mb("Berg, Jonas", "jonas@x.org"), mb("Lind; Ana", "ana@x.org")}},
        // RFC 5322 appendix A.1
        {"John Doe <jdoe@machine.example>", {mb("John Doe", "jdoe@machine.example")}},
        {"\"Joe Q. Public\" <john.q.public@example.com>", {mb("Joe Q. Public", "john.q.public@example.com")}},
        {"Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
         {mb("Mary Smith", "mary@x.test"), mb("jdoe@example.org"), mb("Who?", "one@y.test")}},
        // Quotes toggle on every double quote; a backslash is no escape here.
        {"<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
         {mb("boss@nil.test"), mb("Giant; \\\"Big\\\" Box", "sysservices@example.net")}},
        // Group syntax is not understood: the group name becomes part of the first display name.
        {"A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
         {mb("A Group:Ed Jones", "c@a.test"), mb("joe@where.test"), mb("John", "jdoe@one.test")}},
    };
    for (const auto& c : cases) {
        const auto got = parse_address_list(c.field);
        // Has to end the test on a refusal, because the next line reads the list.
        ASSERT_TRUE(got) << c.field << ": " << got.error().message();
        EXPECT_EQ(*got, c.expected) << c.field;
    }
}

// One faulty item refuses the whole field, even after a good one.
TEST(ParseAddressList, Refused) {
    struct Case {
        const char* field;
        // The text the error must quote: the entire item with the white space around it trimmed,
        // not just the part that is wrong.
        const char* item;
    };
    // A line feed is no separator, so two addresses on two lines are a single bad item. An open
    // angle bracket holds a comma back just as an open quote does, and an unclosed quote takes in
    // the rest of the field. Comments in parentheses are not understood.
    const Case cases[] = {
        {"ann@x.org\nbob@y.org", "ann@x.org\nbob@y.org"},
        {"ok@x.org, Ann <ann@x.org> extra", "Ann <ann@x.org> extra"},
        {"ann@x.org>", "ann@x.org>"},
        {"<ann@x.org, bob@y.org>", "<ann@x.org, bob@y.org>"},
        {"  Ann <ann>  ", "Ann <ann>"},
        {"\"never closed, ann@x.org", "\"never closed, ann@x.org"},
        {"Undisclosed recipients:;", "Undisclosed recipients:"},
        {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>",
         "Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>"},
        {"Ann <>", "Ann <>"},
        {"a <ann@x.org> <", "a <ann@x.org> <"},
    };
    for (const auto& c : cases) {
        const auto got = parse_address_list(c.field);
        ASSERT_FALSE(got) << c.field;
        EXPECT_EQ(got.error(), AddressListError{AddressListError::Invalid{c.item}}) << c.field;
        EXPECT_EQ(got.error().message(), "\"" + std::string(c.item) + "\" is not a valid email address");
    }
}

TEST(ParseAddressList, RecipientCap) {
    // Makes distinct addresses, each repeated in a row. The separator after the last one leaves an
    // empty item, which is skipped, and lets a test append one more.
    auto field = [](int distinct, int copies) {
        std::string out;
        for (int i = 0; i < distinct; ++i)
            for (int k = 0; k < copies; ++k) out += "user" + std::to_string(i) + "@x.org, ";
        return out;
    };
    // The cap applies to what is left after duplicates are removed: 100 different addresses pass,
    // also when each is written three times, and 150 copies of one count as one.
    EXPECT_EQ(parse_address_list(field(100, 1))->size(), 100U);
    const auto many = parse_address_list(field(101, 1));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), AddressListError{AddressListError::TooMany{101}});
    EXPECT_EQ(many.error().message(), "too many recipients (101); the limit is 100");
    EXPECT_EQ(parse_address_list(field(1, 150))->size(), 1U);
    EXPECT_EQ(parse_address_list(field(100, 3))->size(), 100U);
    // The first faulty item wins over the count.
    EXPECT_EQ(parse_address_list(field(150, 1) + "bad").error(),
              AddressListError{AddressListError::Invalid{"bad"}});
    EXPECT_EQ(InvalidAddress{"x"}.message(), "\"x\" is not a valid email address");
}

// Known prefixes are stripped in any letter case and number, together with the white space after
// them, and then one new prefix is put in front. "fw:sv:re:FWD: x" so becomes "Re: x". A counter
// in brackets or a space before the colon makes the start ordinary text, which is kept.
TEST(Subjects, Prefixes) {
    struct Case {
        const char* subject;
        const char* reply;
        const char* forward;
    };
    const Case cases[] = {
        {"  RE: Fwd:  Hello  ", "Re: Hello", "Fwd: Hello"},
        {"Re:", "Re: ", "Fwd: "},
        {"", "Re: ", "Fwd: "},
        {"AW: WG: Termin", "Re: Termin", "Fwd: Termin"},
        {"Re : x", "Re: Re : x", "Fwd: Re : x"},
        {"Re[2]: x", "Re: Re[2]: x", "Fwd: Re[2]: x"},
        {"Re: x", "Re: x", "Fwd: x"},
        {"fw:sv:re:FWD: x", "Re: x", "Fwd: x"},
        {"Re:\u00a0x", "Re: x", "Fwd: x"}, // a no-break space is white space
        {"Rex", "Re: Rex", "Fwd: Rex"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_subject(c.subject), c.reply) << c.subject;
        EXPECT_EQ(forward_subject(c.subject), c.forward) << c.subject;
    }
    // Kept in a variable because the stripped result points into it; a temporary would be gone
    // before the checks.
    const std::string subject = " Re: kept ";
    const auto stripped = strip_prefixes(subject);
    EXPECT_EQ(stripped, "kept");
    // One space, "Re:" and another space make 5 bytes before "kept".
    EXPECT_EQ(stripped.data(), subject.data() + 5); // a view into the given text
}

// The arguments are sender, date, subject and recipients, in the order they are printed. The block
// opens with two line feeds and closes with an empty line, so it can stand between a new text and
// the forwarded body without further spacing.
TEST(ForwardHeader, Template) {
    EXPECT_EQ(forward_header("Ann <a@x.org>", "Mon, 1 Jan 2024", "Hi", "b@y.org"),
              "\n\n---------- Forwarded message ----------\nFrom: Ann <a@x.org>\nDate: Mon, 1 Jan 2024\n"
              "Subject: Hi\nTo: b@y.org\n\n");
}

// A final line feed ends the last line and starts no further one, while a missing one is added. An
// empty line becomes a bare ">" without a space after it, but a line of blanks counts as text and
// keeps them. CR LF turns into LF.
TEST(QuoteForReply, Lines) {
    const std::string head = "\n\nOn 1 Jan, Ann wrote:\n";
    struct Case {
        const char* body;
        const char* quoted;
    };
    const Case cases[] = {
        {"a\r\n\r\nb\r\n", "> a\n>\n> b\n"},
        {"", ""},
        {"\n", ">\n"},
        {"a\nb", "> a\n> b\n"},
        {"> q\n", "> > q\n"},
        {"  \n", ">   \n"},
        {"a\r", "> a\r\n"}, // a carriage return not before a line feed is text
    };
    // The sender comes before the date in the call, the other way round from the text of the
    // introduction.
    for (const auto& c : cases) EXPECT_EQ(quote_for_reply(c.body, "Ann", "1 Jan"), head + c.quoted) << c.body;
}

// The answered message's id becomes the In-Reply-To value and is added at the end of the
// references, unless it is there already. Ids are compared with letter case, so "M1" is added
// beside "m1". An empty id counts as none and leaves the references as they were; angle brackets
// are neither added nor removed.
TEST(ThreadHeaders, Table) {
    const std::vector<std::string> refs{"m0", "m1"};
    EXPECT_EQ(thread_headers("m1", refs), (ThreadHeaders{"m1", {"m0", "m1"}}));
    EXPECT_EQ(thread_headers("m2", refs), (ThreadHeaders{"m2", {"m0", "m1", "m2"}}));
    EXPECT_EQ(thread_headers("M1", refs), (ThreadHeaders{"M1", {"m0", "m1", "M1"}}));
    EXPECT_EQ(thread_headers("", refs), (ThreadHeaders{std::nullopt, refs}));
    EXPECT_EQ(thread_headers(std::nullopt, refs), (ThreadHeaders{std::nullopt, refs}));
    EXPECT_EQ(thread_headers("<m9>", {}), (ThreadHeaders{"<m9>", {"<m9>"}}));
}

TEST(ReplyRecipients, Table) {
    // Written in mixed case on purpose: the messages below spell this address differently, and it
    // must still be recognised as the user's own.
    const std::vector<std::string> own{"Me@Home.org"};
    struct Case {
        const char* what;
        // The fields are the sender, the Reply-To list, the To list and the Cc list, in this
        // order.
        ReplySource source;
        bool all;
        // First the To list of the reply, then its Cc list.
        ReplyRecipients expected;
    };
    const Case cases[] = {
        {"reply-to wins over the sender",
         {mb("Ann", "ann@x.org"), {mb("list@x.org")}, {mb("me@home.org")}, {}},
         false,
         {{mb("list@x.org")}, {}}},
        {"the sender",
         {mb("Ann", "ann@x.org"), {}, {mb("me@home.org"), mb("bob@y.org")}, {}},
         false,
         {{mb("Ann", "ann@x.org")}, {}}},
        {"own message: to its recipients",
         {mb("ME@home.org"), {}, {mb("me@home.org"), mb("bob@y.org")}, {mb("cc@z.org")}},
         false,
         {{mb("bob@y.org")}, {}}},
        {"own message, to all: every recipient in Cc",
         {mb("me@home.org"), {}, {mb("bob@y.org")}, {mb("cc@z.org"), mb("ME@HOME.ORG")}},
         true,
         {{}, {mb("bob@y.org"), mb("cc@z.org")}}},
        {"to all: one address once, in the list that took it first",
         {mb("ann@x.org"),
          {},
          {mb("B", "bob@y.org"), mb("ANN@x.org")},
          {mb("Bob", "BOB@y.org"), mb("c@z.org")}},
         true,
         {{mb("ann@x.org")}, {mb("B", "bob@y.org"), mb("c@z.org")}}},
        {"nothing to answer", {std::nullopt, {}, {}, {}}, true, {{}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_recipients(c.source, own, c.all), c.expected) << c.what;
}

TEST(ReplySourceJson, Read) {
    using mail_core::json::from_text;
    // A mailbox is accepted both as an object and as a pair of name and address, and the unknown
    // field "x" is ignored.
    const auto full = from_text<ReplySource>(
        R"({"from":{"name":"Ann","address":"a@x.org"},"reply_to":[],"to":[["B","b@y.org"]],"cc":[],"x":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (ReplySource{mb("Ann", "a@x.org"), {}, {mb("B", "b@y.org")}, {}}));
    // Missing fields take their defaults: no sender and empty lists.
    EXPECT_EQ(from_text<ReplySource>("{}"), ReplySource{});
    EXPECT_EQ(from_text<ReplySource>("[]").error().message(),
              "invalid type: sequence, expected struct ReplySource");
    EXPECT_EQ(from_text<ReplySource>("5").error().message(),
              "invalid type: integer `5`, expected struct ReplySource");
    EXPECT_EQ(from_text<ReplySource>(R"({"to":[],"to":[]})").error().message(), "duplicate field `to`");
    // A list may be left out, but an explicit null in its place is an error.
    EXPECT_FALSE(from_text<ReplySource>(R"({"cc":null})"));
}

} // namespace

} // namespace compose_test
