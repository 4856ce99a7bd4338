// The message builder, checked by an independent reader: every fixture's bytes are described by
// Python's email package (tests/data/describe_message.py) and compared with what a reader must see —
// the tree, the decoded headers and names, CRLF line ends, no Bcc. Also the Message-ID, the envelope,
// the failures and the file-name types.
#include "mail_sync/outgoing.hpp"

#include <cstdio>
#include <fstream>
#include <regex>

#include <unistd.h>

#include <gtest/gtest.h>

namespace outgoing_test {

namespace {

namespace out = mail_sync::outgoing;
using mail_core::message::Mailbox;
using mail_sync::error::SyncError;

const Mailbox ANN{"Ann Example", "ann@example.org"};
const Mailbox BOB{"Bob", "bob@example.net"};

// What Python's email package reads from `bytes`, with the Message-ID replaced by "{id}".
std::string describe(const out::BuiltMessage& m) {
    // mkstemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/outgoing-test-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, m.bytes.data(), m.bytes.size()), static_cast<ssize_t>(m.bytes.size()));
    close(fd);
    const std::string command =
        std::string("/usr/bin/python3 ") + TOVIK_TEST_DATA + "/describe_message.py " + path;
    std::string text;
    // The description is what the script prints. A script that fails shows up only in the exit
    // status from pclose, so that is checked as well, with the output so far in the failure
    // message.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
        EXPECT_EQ(pclose(p), 0) << text;
    }
    unlink(path);
    // The Message-ID differs from build to build; with a fixed text in its place the whole
    // description can be compared at once.
    for (auto at = text.find(m.message_id); at != std::string::npos; at = text.find(m.message_id))
        text.replace(at, m.message_id.size(), "{id}");
    return text;
}

// ASSERT_ macros work only in functions that return void, so a failed build is recorded with
// EXPECT_ and an empty message is handed back.
out::BuiltMessage built(const out::OutgoingMessage& m) {
    auto r = out::build(m);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : out::BuiltMessage{};
}

TEST(Outgoing, PlainTextMessage) {
    out::OutgoingMessage m;
    // The quote and the comma have a meaning of their own in an address header. The reader must
    // still see one mailbox with the name whole, and the letter case of the domain is kept.
    m.from = {"J\xC3\xB6rg \"Q\", M\xC3\xBCller", "jorg@Example.ORG"};
    // A name made only of control characters is read back as no name, just like a missing one. The
    // last domain is split into two literals because "c" is a hex digit and would otherwise be
    // taken into the \xBC escape.
    m.to = {BOB,
            {std::nullopt, "carol@example.net"},
            {"\x01\x02", "dan@b\xC3\xBC"
                         "cher.example"}};
    m.cc = {{"Eve <boss>", "eve@example.com"}};
    // Bob is in To as well, so the recipients below list him twice: addresses are not merged.
    m.bcc = {{"Secret", "hidden@example.com"}, BOB};
    // The right-to-left override (E2 80 AE) and the bell character must both be gone from the
    // subject the reader sees.
    m.subject = "Gr\xC3\xBC\xC3\x9F"
                "e \xE2\x80\x93 \xE2\x80\xAEnews\x07";
    // A lone LF, a CRLF and a lone CR each become one CRLF. The line that starts with a dot stays
    // as it is: doubling such dots belongs to SMTP sending and not to the message.
    m.text = "Hello,\nline two\r\n.starts with a dot\rF\xC3\xBCr dich\n";
    m.in_reply_to = "parent@example.net";
    // The blank entry in the middle is dropped without leaving an empty <> in the header.
    m.references = {"root@example.net", " \t ", "parent@example.net"};
    const auto b = built(m);
    EXPECT_EQ(describe(b), R"(line ends: CRLF
From: 'Jörg "Q", Müller' <jorg@Example.ORG>
Subject: Grüße – news
Message-ID: <{id}>
User-Agent: Tovik Mail
To: 'Bob' <bob@example.net> | '' <carol@example.net> | '' <dan@xn--bcher-kva.example>
Cc: 'Eve <boss>' <eve@example.com>
In-Reply-To: <parent@example.net>
References: <root@example.net> <parent@example.net>
MIME-Version: 1.0
Date: valid, UTC
text/plain; charset=utf-8
  'Hello,\r\nline two\r\n.starts with a dot\r\nFür dich\r\n'
)");
    EXPECT_EQ(b.bytes.find("hidden"), std::string::npos);
    EXPECT_EQ(b.bytes.find("Bcc"), std::string::npos);
    EXPECT_EQ(b.from, "jorg@Example.ORG");
    // The envelope lists To, then Cc, then Bcc. It keeps the domain in UTF-8, while the To header
    // carries it as xn--bcher-kva.example, and it is the only place where the blind copies appear.
    EXPECT_EQ(b.recipients,
              (std::vector<std::string>{"bob@example.net", "carol@example.net",
                                        "dan@b\xC3\xBC"
                                        "cher.example",
                                        "eve@example.com", "hidden@example.com", "bob@example.net"}));
}

TEST(Outgoing, HtmlWithInlinePictures) {
    out::OutgoingMessage m;
    m.from = ANN;
    m.to = {BOB};
    // The subject is too long for one header line, so this also checks that folding neither loses
    // nor adds a blank when the reader joins the lines again.
    m.subject = "\xC3\x9C"
                "bersicht der Bilder vom Wochenende, mit sehr langem Betreff, der gefaltet werden muss";
    m.text = "See the pictures.";
    m.html = "<p>See <img src=\"cid:logo@x\"> and <img src=\"cid:photo\"></p>";
    // Content ids are cleaned before use: the second loses its override and control characters and
    // becomes "photo", which the HTML refers to. Nothing is left of the third, so that picture is
    // kept but has no id. The PNG bytes hold CR and LF, which must not be changed as line ends in
    // text are.
    m.inline_images = {{"logo@x", "image/png", std::string("\x89PNG\r\n\x1a\n", 8)},
                       {"\xE2\x80\xAEphoto\x01", "image/jpeg", "\xFF\xD8\xFF"},
                       {" \x02 ", "image/gif", "GIF89a"}};
    // The pictures sit beside the HTML in multipart/related, and that whole part is the
    // alternative to the plain text.
    EXPECT_EQ(describe(built(m)), R"(line ends: CRLF
From: 'Ann Example' <ann@example.org>
Subject: Übersicht der Bilder vom Wochenende, mit sehr langem Betreff, der gefaltet werden muss
Message-ID: <{id}>
User-Agent: Tovik Mail
To: 'Bob' <bob@example.net>
MIME-Version: 1.0
Date: valid, UTC
multipart/alternative
  text/plain; charset=utf-8
    'See the pictures.'
  multipart/related; type=text/html
    text/html; charset=utf-8
      '<p>See <img src="cid:logo@x"> and <img src="cid:photo"></p>'
    image/png [inline] id=<logo@x>
      b'\x89PNG\r\n\x1a\n'
    image/jpeg [inline] id=<photo>
      b'\xff\xd8\xff'
    image/gif [inline]
      b'GIF89a'
)");
}

TEST(Outgoing, AttachmentsWithNonAsciiNames) {
    out::OutgoingMessage m;
    m.from = ANN;
    // One Cc is enough of a recipient, and no To header is written for the empty list.
    m.cc = {BOB};
    m.subject = "Files";
    // SMTP allows 998 characters in a line, so one of 1,100 has to be encoded for transport and
    // still come back as a single line.
    m.text = "Line one\n" + std::string(1100, 'x') + "\n";
    m.attachments = {
        {"C:\\Users\\me\\\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "text/plain; charset=koi8-r",
         "a\nb\r\n"},
        {"r\xC3\xA9sum\xC3\xA9 tr\xC3\xA8s long nom de fichier avec beaucoup de caract\xC3\xA8res.pdf",
         "application/pdf", "%PDF"},
        {"../..\\.hidden", "not a type", std::string("\0\x01", 2)},
        {"", "image/png; name", "x"},
        {"big.bin", "application/octet-stream", std::string(3000, '\xAB')},
    };
    EXPECT_EQ(describe(built(m)), R"(line ends: CRLF
From: 'Ann Example' <ann@example.org>
Subject: Files
Message-ID: <{id}>
User-Agent: Tovik Mail
Cc: 'Bob' <bob@example.net>
MIME-Version: 1.0
Date: valid, UTC
multipart/mixed
  text/plain; charset=utf-8
    'Line one\r\n)" + std::string(1100, 'x') +
                                      R"(\r\n'
  text/plain; charset=koi8-r; name=Отчёт.txt [attachment filename='Отчёт.txt']
    'a\nb\r\n'
  application/pdf; name=résumé très long nom de fichier avec beaucoup de caractères.pdf [attachment filename='résumé très long nom de fichier avec beaucoup de caractères.pdf']
    b'%PDF'
  application/octet-stream; name=hidden [attachment filename='hidden']
    b'\x00\x01'
  application/octet-stream; name=attachment [attachment filename='attachment']
    b'x'
  application/octet-stream; name=big.bin [attachment filename='big.bin']
    3000 bytes sha256 5f8f56d6cb3df6b1
)");
}

TEST(Outgoing, HtmlPicturesAndAttachments) {
    out::OutgoingMessage m;
    m.from = ANN;
    m.to = {BOB};
    // No subject is set, and the header is still written with an empty value. The blank after
    // "Subject:" in the expected text is therefore part of the comparison.
    m.text = "Hi";
    m.html = "<b>Hi</b>";
    m.inline_images = {{"sig", "image/png", "P"}};
    m.attachments = {{"notes.txt", out::mime_for_file_name("notes.txt"), "n"}};
    // With everything present the layers are, from the outside in, mixed for the attachments,
    // alternative for the two bodies, and related for the HTML and its pictures.
    EXPECT_EQ(describe(built(m)), R"(line ends: CRLF
From: 'Ann Example' <ann@example.org>
Subject: 
Message-ID: <{id}>
User-Agent: Tovik Mail
To: 'Bob' <bob@example.net>
MIME-Version: 1.0
Date: valid, UTC
multipart/mixed
  multipart/alternative
    text/plain; charset=utf-8
      'Hi'
    multipart/related; type=text/html
      text/html; charset=utf-8
        '<b>Hi</b>'
      image/png [inline] id=<sig>
        b'P'
  text/plain; name=notes.txt [attachment filename='notes.txt']
    'n'
)");
    // Without pictures and attachments the mixed and related layers disappear, and the HTML stands
    // directly in the alternative.
    m.inline_images.clear();
    m.attachments.clear();
    const auto alternative = describe(built(m));
    // The line break right before "multipart/alternative" leaves no room for an indent, which
    // proves that it is the outermost part.
    EXPECT_NE(alternative.find("\nmultipart/alternative\n  text/plain; charset=utf-8\n    'Hi'\n"
                               "  text/html; charset=utf-8\n    '<b>Hi</b>'\n"),
              std::string::npos)
        << alternative;
}

TEST(Outgoing, PicturesNeedAnHtmlBody) {
    out::OutgoingMessage m;
    m.from = ANN;
    m.to = {BOB};
    m.text = "plain";
    m.inline_images = {{"x", "not a type", "P"}}; // dropped unread
    const auto text = describe(built(m));
    // The text is given without a line end but has one here, as the sole body. Inside a multipart
    // it has none ('See the pictures.' above), because there the line break before a boundary
    // belongs to the boundary.
    EXPECT_NE(text.find("\ntext/plain; charset=utf-8\n  'plain\\r\\n'\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("multipart"), std::string::npos) << text;
}

TEST(Outgoing, CalendarReply) {
    auto r = out::build_calendar_reply({"\xC3\x85sa", "asa@example.org"}, {std::nullopt, "boss@example.com"},
                                       "Accepted: Planning", "I'll be there.",
                                       "BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(describe(*r), R"(line ends: CRLF
From: 'Åsa' <asa@example.org>
To: '' <boss@example.com>
Subject: Accepted: Planning
Message-ID: <{id}>
User-Agent: Tovik Mail
MIME-Version: 1.0
Date: valid, UTC
multipart/alternative
  text/plain; charset=utf-8
    "I'll be there."
  text/calendar; charset=utf-8; method=REPLY
    'BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nEND:VCALENDAR\r\n'
)");
    // The description shows the header only as parsed; this pins down the bytes themselves, with
    // the parameters in this order and on one line.
    EXPECT_NE(r->bytes.find("Content-Type: text/calendar; charset=utf-8; method=REPLY\r\n"),
              std::string::npos);
    EXPECT_EQ(r->recipients, std::vector<std::string>{"boss@example.com"});
    EXPECT_EQ(r->from, "asa@example.org");
    EXPECT_TRUE(r->message_id.ends_with("@example.org"));
}

TEST(Outgoing, OnlyBlindCopies) {
    out::OutgoingMessage m;
    m.from = ANN;
    // Blind copies alone make a valid message. Both entries have the same address, one with a name
    // and one without, and the envelope keeps both.
    m.bcc = {BOB, {std::nullopt, "bob@example.net"}};
    const auto b = built(m);
    const auto text = describe(b);
    EXPECT_EQ(text.find("\nTo:"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nCc:"), std::string::npos) << text;
    // Neither a header nor any other part of the bytes may give the address away.
    EXPECT_EQ(b.bytes.find("bob@"), std::string::npos);
    EXPECT_EQ(b.recipients, (std::vector<std::string>{"bob@example.net", "bob@example.net"}));
}

TEST(Outgoing, Failures) {
    const auto invalid = [](std::string text) { return SyncError(SyncError::Invalid{std::move(text)}); };
    struct Case {
        // Lambdas that capture nothing convert to a plain function pointer. Each one spoils the
        // valid message set up in the loop below.
        void (*change)(out::OutgoingMessage&);
        SyncError error;
    };
    const Case cases[] = {
        {[](out::OutgoingMessage& m) {
             // Both lists have to be emptied, since a blind copy alone would count as a recipient.
             m.to.clear();
             m.bcc.clear();
         },
         invalid("Add at least one recipient.")},
        {[](out::OutgoingMessage& m) { m.from.address = "ann"; },
         invalid("\"ann\" is not a valid email address.")},
        {[](out::OutgoingMessage& m) { m.from.address = "ann@"; },
         invalid("\"ann@\" is not a valid email address.")},
        {[](out::OutgoingMessage& m) {
             // Two addresses are bad, and the error names the one in To: the first failure is
             // reported, with To looked at before Cc.
             m.to.push_back({std::nullopt, "bad one@example.org"});
             m.cc.push_back({std::nullopt, "worse"});
         },
         invalid("\"bad one@example.org\" is not a valid email address.")},
        {[](out::OutgoingMessage& m) {
             m.cc.push_back({std::nullopt, "a@b@"});
         },
         invalid("\"a@b@\" is not a valid email address.")},
        {[](out::OutgoingMessage& m) {
             // Pictures are only looked at when there is an HTML body, so the case has to set one.
             // The first picture is fine, and the error names the type of the second.
             m.html = "<p>x</p>";
             m.inline_images = {{"a", "image/png", "1"}, {"b", "image", "2"}};
         },
         invalid("\"image\" is not a valid MIME type: the \"/\" after the type is missing")},
        {[](out::OutgoingMessage& m) {
             m.html = "<p>x</p>";
             m.inline_images = {{"b", "image/png junk", "2"}};
         },
         invalid(
             "\"image/png junk\" is not a valid MIME type: it holds a character that is not allowed there")},
    };
    for (const auto& c : cases) {
        out::OutgoingMessage m;
        m.from = ANN;
        m.to = {BOB};
        // In the cases that keep this entry, the error is still the one the case expects and not
        // one about this address.
        m.bcc = {{std::nullopt, "not parsed here"}};
        c.change(m);
        const auto r = out::build(m);
        // This has to be an ASSERT_, because calling error() on a result that holds a value is
        // undefined behaviour.
        ASSERT_FALSE(r.has_value()) << c.error.message();
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(out::build_calendar_reply(ANN, {std::nullopt, "x"}, "", "", "").error(),
              invalid("\"x\" is not a valid email address."));
    // Both addresses are bad here, and the error names the sender's: it is checked before the
    // recipient's.
    EXPECT_EQ(out::build_calendar_reply({std::nullopt, "y"}, {std::nullopt, "x"}, "", "", "").error(),
              invalid("\"y\" is not a valid email address."));
}

TEST(Outgoing, MessageIds) {
    // The local part is 22 characters from a 64-character alphabet, and the domain is the sender's
    // with its letter case kept. regex_match has to match the whole string, so nothing may stand
    // before or after.
    const std::regex shape("[A-Za-z0-9_-]{22}@Mail\\.Example\\.ORG");
    out::OutgoingMessage m;
    m.from = {std::nullopt, "ann@Mail.Example.ORG"};
    m.to = {BOB};
    // The same message is built twice on purpose: the id belongs to each build and not to the
    // OutgoingMessage.
    const auto a = built(m);
    const auto b = built(m);
    EXPECT_TRUE(std::regex_match(a.message_id, shape)) << a.message_id;
    EXPECT_TRUE(std::regex_match(b.message_id, shape)) << b.message_id;
    EXPECT_NE(a.message_id, b.message_id);
    EXPECT_NE(a.bytes.find("\r\nMessage-ID: <" + a.message_id + ">\r\n"), std::string::npos);
    const auto local = out::new_message_id("no-at-sign");
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(std::regex_match(*local, std::regex("[A-Za-z0-9_-]{22}@localhost"))) << *local;
    EXPECT_TRUE(out::new_message_id("a@b@c.example")->ends_with("@c.example"));
}

TEST(Outgoing, BlankIdentifiersAddNoHeader) {
    out::OutgoingMessage m;
    m.from = ANN;
    m.to = {BOB};
    // Both fields are set but hold only blanks, control characters or a right-to-left mark (E2 80
    // 8F). Nothing is left after cleaning, so the header is left out instead of being written
    // empty.
    m.in_reply_to = " \x01 ";
    m.references = {"", "\xE2\x80\x8F"};
    const auto b = built(m);
    EXPECT_EQ(b.bytes.find("In-Reply-To"), std::string::npos);
    EXPECT_EQ(b.bytes.find("References"), std::string::npos);
}

TEST(Outgoing, Dates) {
    // The day has no leading zero ("1 Jan"), and the time is given in UTC. The last case is a leap
    // day in 2000, a century year that has one because 400 divides it.
    EXPECT_EQ(out::rfc5322_date(0), "Thu, 1 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(out::rfc5322_date(1'700'000'000), "Tue, 14 Nov 2023 22:13:20 +0000");
    EXPECT_EQ(out::rfc5322_date(951'782'400), "Tue, 29 Feb 2000 00:00:00 +0000");
}

TEST(Outgoing, MimeForFileName) {
    // Only what follows the last dot decides, in any letter case: "archive.tar.gz" is looked up as
    // "gz" and ".pdf" as "pdf". An unlisted, empty or missing extension gives
    // application/octet-stream, so the result is a usable type even for an empty name.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"report.pdf", "application/pdf"},
        {"PHOTO.JPEG", "image/jpeg"},
        {"a.JpG", "image/jpeg"},
        {".pdf", "application/pdf"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"ends.with.", "application/octet-stream"},
        {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"invite.ics", "text/calendar"},
        {"song.mp3", "audio/mpeg"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(out::mime_for_file_name(name), type) << name;
}

} // namespace

} // namespace outgoing_test
