// The SMTP client's pure parts: which addresses it can send to, the reply reader (fixtures also cut
// at every byte, the size cap on both sides), error descriptions and classification, dot-stuffing.
#include "mail_sync/smtp.hpp"

#include <gtest/gtest.h>

namespace smtp_test {

namespace {

namespace smtp = mail_sync::smtp;
using mail_sync::error::SyncError;
using smtp::Error;
using smtp::Reply;

TEST(SmtpAddress, StrictForm) {
    // The three parts sit at their limits: a 64-byte local part, 63-byte labels, and 64 + 1 + 63 +
    // 1 + 63 + 1 + 61 = 254 bytes in all. The bad list reuses them one byte longer, so each of
    // those entries breaks a single limit: longest + "e" makes 255 bytes while its last label, at
    // 62, still fits.
    const std::string local64(64, 'l');
    const std::string label63(63, 'd');
    const std::string longest = local64 + "@" + label63 + "." + label63 + "." + std::string(61, 'e');
    ASSERT_EQ(longest.size(), 254u);
    // Non-ASCII text is accepted on both sides of the "@" as UTF-8. One literal is split after
    // \xBC because a hex escape takes every hex digit that follows, and the "c" of "cher" is one.
    const std::string_view good[] = {
        "a@b.c",
        "first.last+tag@sub.example.org",
        "x@localhost",
        "!#$%&'*+-/=?^_`{|}~@example.org",
        "\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\xB9\xBF\xE5\x91\x8A",
        "J\xC3\xB6rg@b\xC3\xBC"
        "cher.example",
        "a@[192.0.2.1]",
        "a@[IPv6:2001:db8::1]",
        "a@1.2.3.4",
    };
    for (const auto text : good) {
        const auto a = smtp::Address::parse(text);
        ASSERT_TRUE(a.has_value()) << text;
        // The text comes back byte for byte, so parsing neither folds case nor rewrites the
        // domain.
        EXPECT_EQ(a->text(), text);
    }
    EXPECT_TRUE(smtp::Address::parse(longest).has_value());
    EXPECT_TRUE(smtp::Address::parse(local64 + "@x.y").has_value());

    // These are std::string and not string_view because the last entries are built by
    // concatenation, and a view of such a temporary would dangle. The non-ASCII rejects are
    // U+0085, U+00A0 and U+2028, which are a control, a space and a line separator, and the byte
    // FF, which never occurs in UTF-8.
    const std::string bad[] = {
        "",
        "a",
        "@b.c",
        "a@",
        "a@b@c.example", // split at the last "@": "a@b" is no dot-atom
        "a b@c.d",
        "a@b c.d",
        " a@b.c",
        "a@b.c\r\n",
        ".a@b.c",
        "a.@b.c",
        "a..b@c.d",
        "a@b..c",
        "a@.b",
        "a@b.",
        "a@-b.c",
        "a@b-.c",
        "a@b_c.d",
        "\"quoted\"@b.c",
        "a(comment)@b.c",
        "<a@b.c>",
        "a\x01@b.c",
        "a\x7F@b.c",
        "a\xC2\x85@b.c",
        "a\xC2\xA0@b.c",
        "a\xFF@b.c",
        "a@b.c\xE2\x80\xA8",
        "a@[300.1.1.1]",
        "a@[1.2.3]",
        "a@[IPv6:zz::]",
        "a@[IPv6:2001:db8::1",
        "a@[]",
        "l" + local64 + "@x.y",
        "a@" + label63 + "d.x",
        longest + "e",
    };
    for (const auto& text : bad) EXPECT_FALSE(smtp::Address::parse(text).has_value()) << text;
}

TEST(SmtpAddress, Parts) {
    const auto a = smtp::Address::parse("first.last@Example.ORG");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->local_part(), "first.last");
    // The domain keeps the case it was typed in.
    EXPECT_EQ(a->domain(), "Example.ORG");
    EXPECT_TRUE(a->is_ascii());
    EXPECT_FALSE(smtp::Address::parse("j\xC3\xB6rg@example.org")->is_ascii());
}

// The bytes of one whole reply and what the parser must make of them. Two tests share the table,
// so a new row is also cut at every byte.
struct ReplyFixture {
    std::string bytes;
    std::expected<Reply, Error> result;
};

// Parser errors carry code 0 even when the bytes held a readable code, as with 199 or the 250/251
// mix.
Error unreadable(std::string detail) {
    return Error{Error::Kind::response, 0, std::move(detail), false};
}

// A reply without text still has one line, the empty string, and a bare LF ends a line as CRLF
// does. A broken UTF-8 sequence becomes U+FFFD instead of failing the reply. Three digits alone
// aren't enough for a code: 199 is refused.
std::vector<ReplyFixture> reply_fixtures() {
    return {
        {"220 mail.example.test ESMTP ready\r\n", Reply{220, {"mail.example.test ESMTP ready"}}},
        {"250-mail.example.test\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n",
         Reply{250, {"mail.example.test", "PIPELINING", "AUTH PLAIN LOGIN", "STARTTLS"}}},
        {"250\r\n", Reply{250, {""}}},
        {"354 \n", Reply{354, {""}}},
        {"550-5.1.1 No such\r\n550 5.1.1 user\r\n", Reply{550, {"5.1.1 No such", "5.1.1 user"}}},
        {"250 caf\xC3\r\n", Reply{250, {"caf\xEF\xBF\xBD"}}},
        {"hello\r\n", std::unexpected(unreadable("the server's reply has no reply code"))},
        {"25\r\n", std::unexpected(unreadable("the server's reply has no reply code"))},
        {"250x\r\n", std::unexpected(unreadable("the server's reply has no reply code"))},
        {"199 odd\r\n", std::unexpected(unreadable("the server's reply has no reply code"))},
        {"250-a\r\n251 b\r\n",
         std::unexpected(unreadable("the lines of the server's reply carry different codes"))},
    };
}

TEST(SmtpReply, Fixtures) {
    for (const auto& f : reply_fixtures()) {
        // The result has three states: an error, a value holding nothing while more bytes are
        // needed, or a reply paired with the number of bytes it used. Hence the double test "r &&
        // *r" below.
        const auto r = smtp::parse_reply(f.bytes);
        if (!f.result) {
            ASSERT_FALSE(r.has_value()) << f.bytes;
            EXPECT_EQ(r.error(), f.result.error()) << f.bytes;
            continue;
        }
        ASSERT_TRUE(r && *r) << f.bytes;
        EXPECT_EQ((*r)->first, *f.result) << f.bytes;
        EXPECT_EQ((*r)->second, f.bytes.size());
    }
    // With two replies in the buffer only the first is taken. "250 OK" and its CRLF make 8 bytes,
    // which tells the caller where the next reply starts.
    const auto r = smtp::parse_reply("250 OK\r\n221 Bye\r\n");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->second, 8u);
    EXPECT_EQ((*r)->first.text(), "OK");
    EXPECT_EQ((Reply{550, {"a", "b"}}.text()), "a b");
}

// A proper prefix may only wait or fail early with the error the whole input gives. It must not
// pass as a complete reply: "250" without its line end has to wait, and so does "250-a" with one,
// since the hyphen promises another line.
TEST(SmtpReply, CutAtEveryByte) {
    for (const auto& f : reply_fixtures())
        for (std::size_t cut = 0; cut < f.bytes.size(); ++cut) {
            const auto r = smtp::parse_reply(std::string_view(f.bytes).substr(0, cut));
            if (r && !*r) continue;
            ASSERT_FALSE(r.has_value()) << f.bytes << " cut " << cut;
            // Failing before the end is right only for a fixture that is bad as a whole.
            ASSERT_FALSE(f.result.has_value()) << f.bytes << " cut " << cut;
            EXPECT_EQ(r.error(), f.result.error());
        }
}

TEST(SmtpReply, SizeCap) {
    // The fixed parts take 15 bytes: 4 for "250-", 2 for its CRLF and 9 for the last line. The
    // total must be at least 15, or the unsigned subtraction wraps.
    const auto reply = [](std::size_t total) {
        return "250-" + std::string(total - 15, 'x') + "\r\n250 end\r\n";
    };
    ASSERT_EQ(reply(smtp::MAX_REPLY).size(), smtp::MAX_REPLY);
    EXPECT_TRUE(smtp::parse_reply(reply(smtp::MAX_REPLY)).has_value());
    EXPECT_EQ(smtp::parse_reply(reply(smtp::MAX_REPLY + 1)).error(),
              unreadable("the server's reply is too long"));
    EXPECT_TRUE(smtp::parse_reply(std::string(smtp::MAX_REPLY, '2')).has_value()); // waits
    // The cap also covers input with no line end yet, so a server that never finishes a line can't
    // keep the reader waiting for ever.
    EXPECT_FALSE(smtp::parse_reply(std::string(smtp::MAX_REPLY + 1, '2')).has_value());
}

TEST(SmtpError, DescriptionsAndClassification) {
    using Kind = Error::Kind;
    struct Case {
        Error error;
        std::string description;
        SyncError classified;
    };
    const auto smtp_error = [](std::string m, bool permanent) {
        return SyncError(SyncError::Smtp{std::move(m), permanent});
    };
    // Codes 530, 534 and 535 turn into Auth, while 454 stays a plain error that isn't permanent.
    // The last field marks a timeout and outranks the kind: both network and tls errors become
    // Timeout when it is set. An empty detail leaves no colon in the description.
    const Case cases[] = {
        {{Kind::permanent, 550, "5.1.1 No such user", false},
         "permanent error (550): 5.1.1 No such user",
         smtp_error("permanent error (550): 5.1.1 No such user", true)},
        {{Kind::transient, 451, "4.3.0 Later", false},
         "transient error (451): 4.3.0 Later",
         smtp_error("transient error (451): 4.3.0 Later", false)},
        {{Kind::permanent, 535, "5.7.8 Bad credentials", false},
         "permanent error (535): 5.7.8 Bad credentials",
         SyncError::Auth{}},
        {{Kind::permanent, 534, "x", false}, "permanent error (534): x", SyncError::Auth{}},
        {{Kind::permanent, 530, "x", false}, "permanent error (530): x", SyncError::Auth{}},
        {{Kind::transient, 454, "4.7.0 Temporary", false},
         "transient error (454): 4.7.0 Temporary",
         smtp_error("transient error (454): 4.7.0 Temporary", false)},
        {{Kind::response, 0, "x", false}, "unreadable reply: x", smtp_error("unreadable reply: x", false)},
        {{Kind::client, 0, "no STARTTLS", false},
         "can't send: no STARTTLS",
         smtp_error("can't send: no STARTTLS", false)},
        {{Kind::connection, 0, "", false}, "connection error", smtp_error("connection error", false)},
        {{Kind::network, 0, "reset", false},
         "network error: reset",
         smtp_error("network error: reset", false)},
        {{Kind::tls, 0, "bad certificate", false},
         "tls error: bad certificate",
         SyncError::Tls{"smtp.example.org", "tls error: bad certificate"}},
        {{Kind::network, 0, "read", true}, "network error: read", SyncError::Timeout{"smtp.example.org"}},
        {{Kind::tls, 0, "handshake", true}, "tls error: handshake", SyncError::Timeout{"smtp.example.org"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(smtp::classify("smtp.example.org", c.error), c.classified) << c.description;
    }
    // The first digit picks the kind, 5 for permanent and 4 for transient. A 334 is no failure
    // code, so it becomes a response error with code 0 and its number moves into the detail.
    EXPECT_EQ(Error::from_reply(Reply{550, {"a", "b"}}), (Error{Kind::permanent, 550, "a b", false}));
    EXPECT_EQ(Error::from_reply(Reply{421, {"bye"}}), (Error{Kind::transient, 421, "bye", false}));
    EXPECT_EQ(Error::from_reply(Reply{334, {"VXNlcm5hbWU6"}}),
              unreadable("unexpected reply (334): VXNlcm5hbWU6"));
}

TEST(SmtpData, DotStuffing) {
    // A line that starts with a dot gets a second one, so "." becomes ".." and can't be taken for
    // the end mark. CRLF is added before the final dot only if the input doesn't end in it, and a
    // lone CR doesn't start a line.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\r\n", "a\r\n.\r\n"},
        {"a", "a\r\n.\r\n"},
        {"", "\r\n.\r\n"},
        {".a\r\n..b\r\nc.\r\n.\r\n", "..a\r\n...b\r\nc.\r\n..\r\n.\r\n"},
        {"x\n.\ny", "x\n..\ny\r\n.\r\n"}, // a bare LF starts a line too, so no server can end early
        {"x\r.y", "x\r.y\r\n.\r\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(smtp::dot_stuff(in), out) << in;
}

} // namespace

} // namespace smtp_test
