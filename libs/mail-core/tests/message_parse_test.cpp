// The message reader: the size checks, headers and address lists, the body structure (bodies,
// attachments, inline pictures, calendars), charsets, the work caps, and fixtures cut at every byte.
#include "mail_core/message.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "mail_core/base64.hpp"
#include "mail_core/html_text.hpp"

namespace message_parse_test {

namespace {

using namespace mail_core::message;

// A file that cannot be opened gives an empty string, so a missing fixture shows up as a failure
// with the "message is empty" error.
std::string fixture(const std::string& name) {
    // Binary mode keeps CR LF as stored; later tests compare attachment bytes and sizes exactly.
    std::ifstream f(std::string(TOVIK_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Fatal assertions need a function returning void, so the helper records a plain failure and
// returns an empty summary. The caller's own checks then run without dereferencing an error. The
// printed message is cut to 200 bytes because some inputs are very long.
MessageSummary summary(std::string_view raw) {
    auto s = parse_summary(raw);
    EXPECT_TRUE(s.has_value()) << raw.substr(0, 200);
    return s ? *s : MessageSummary{};
}

// Works as summary() does: a parse error is recorded as a failure and an empty body comes back.
MessageBody body(std::string_view raw) {
    auto b = parse_body(raw);
    EXPECT_TRUE(b.has_value()) << raw.substr(0, 200);
    return b ? *b : MessageBody{};
}

// A multipart/mixed message of the given parts (each its headers, a blank line and its contents).
std::string mixed(const std::vector<std::string>& parts) {
    // The boundary is quoted because = is not allowed in an unquoted parameter value.
    std::string m = "From: a@x.test\nContent-Type: multipart/mixed; boundary=\"=b\"\n\n";
    // The line end before a boundary line belongs to the boundary, not to the part, so contents
    // arrive without a trailing newline and "%PDF" counts as 4 bytes.
    for (const auto& p : parts) m += "--=b\n" + p + "\n";
    return m + "--=b--\n";
}

TEST(ParseMessage, SizeChecks) {
    EXPECT_EQ(parse_summary("").error(), ParseError{ParseError::Kind::empty});
    EXPECT_EQ(parse_body("").error().message(), "message is empty");
    // The size check comes before the index is looked at: an empty message is an error here, not a
    // missing attachment.
    EXPECT_EQ(attachment_bytes("", 0).error().message(), "message is empty");

    std::string big = "Subject: big\n\n";
    // The headers count too: resize pads the whole message to the limit, so one more byte is the
    // first that is refused.
    big.resize(MAX_MESSAGE_BYTES, 'x');
    EXPECT_TRUE(parse_summary(big).has_value());
    big.push_back('x');
    const auto e = parse_summary(big).error();
    // The error carries the actual size first and the limit second, and its message prints them in
    // that order.
    EXPECT_EQ(e, (ParseError{ParseError::Kind::too_large, 104'857'601, 104'857'600}));
    EXPECT_EQ(e.message(), "message is 104857601 bytes; the limit is 104857600");

    // Text without a single header line is refused as unparsable instead of being read as a body.
    EXPECT_EQ(parse_summary("no header at all").error().message(), "message could not be parsed");
}

TEST(ParseMessage, HeadersOfAPlainMessage) {
    const auto s = summary(fixture("plain-latin1.eml"));
    EXPECT_EQ(s.message_id, "plain.1@example.test");
    EXPECT_EQ(s.subject, "Caf\xC3\xA9 menu");
    // The literal is split because a hex escape takes in every hex digit that follows; without the
    // split the last e would be read as part of \xA9.
    EXPECT_EQ(s.from, (Mailbox{"Ren\xC3\xA9"
                               "e",
                               "renee@example.test"}));
    // The comma inside the quoted name does not separate addresses, and an address without a name
    // gets nullopt, not an empty string.
    EXPECT_EQ(s.to, (std::vector<Mailbox>{{"Smith, Bob", "bob@example.test"},
                                          {std::nullopt, "carol@example.test"},
                                          {"Dan", "dan@example.test"}}));
    EXPECT_TRUE(s.cc.empty()); // a group without members
    EXPECT_EQ(s.reply_to, (std::vector<Mailbox>{{std::nullopt, "reply@example.test"}})); // name was U+202E
    EXPECT_EQ(s.date, 1057049557);
    EXPECT_EQ(s.in_reply_to, "first@example.test");
    // Message ids are stored without their angle brackets, here as in message_id and in_reply_to.
    EXPECT_EQ(s.references, (std::vector<std::string>{"root@example.test", "first@example.test"}));
    EXPECT_EQ(s.preview, "Caf\xC3\xA9 au lait, served here.");
    EXPECT_FALSE(s.has_html);
    EXPECT_TRUE(s.attachments.empty());
    EXPECT_TRUE(s.bulk);

    const auto b = body(fixture("plain-latin1.eml"));
    EXPECT_FALSE(b.html);
    // The body text keeps its blank line, indent and tab, which the preview above folded into
    // single spaces.
    EXPECT_EQ(b.text, "Caf\xC3\xA9 au lait,\n\n  served\there.\n");
}

TEST(ParseMessage, HeaderEdgeCases) {
    struct Case {
        const char* raw;
        std::optional<std::string> message_id;
        std::optional<Mailbox> from;
        bool bulk;
    };
    // An empty id in brackets is present but empty, while a From without any address gives
    // nullopt. A name made only of the invisible U+202E counts as no name. Precedence is compared
    // in any letter case, but a value with a stray \xFF byte does not match; Auto-Submitted marks
    // a message as bulk unless it is "no", and List-Id does so by being there. Of several
    // addresses in one From the first is taken, of several From headers the last.
    const Case cases[] = {
        {"Message-ID: <>\nFrom: Ann <>\n\nx", "", std::nullopt, false},
        {"From: empty-group:;\n\nx", std::nullopt, std::nullopt, false},
        {"From: \xE2\x80\xAE  <a@x.test>\nPrecedence: LIST\n\nx", std::nullopt,
         Mailbox{std::nullopt, "a@x.test"}, true},
        {"From: a@x.test\nPrecedence: bulk\xFF\nAuto-Submitted: no\n\nx", std::nullopt,
         Mailbox{std::nullopt, "a@x.test"}, false},
        {"From: a@x.test\nAuto-Submitted: auto-replied\n\nx", std::nullopt, Mailbox{std::nullopt, "a@x.test"},
         true},
        {"From: a@x.test\nlist-id: <l.x.test>\n\nx", std::nullopt, Mailbox{std::nullopt, "a@x.test"}, true},
        {"From: \"B (not a comment)\" <b@x.test>, c@x.test\n\nx", std::nullopt,
         Mailbox{"B (not a comment)", "b@x.test"}, false},
        {"From: first@x.test\nFrom: last@x.test\n\nx", std::nullopt, Mailbox{std::nullopt, "last@x.test"},
         false},
    };
    for (const auto& c : cases) {
        const auto s = summary(c.raw);
        EXPECT_EQ(s.message_id, c.message_id) << c.raw;
        EXPECT_EQ(s.from, c.from) << c.raw;
        EXPECT_EQ(s.bulk, c.bulk) << c.raw;
    }
    // In-Reply-To accepts an id without brackets, whereas References made of loose words gives an
    // empty list. An unreadable date becomes nullopt, but a missing subject is an empty string.
    const auto s = summary("In-Reply-To: single@x.test\nReferences: not ids at all\nDate: not a date\n\nx");
    EXPECT_EQ(s.in_reply_to, "single@x.test");
    EXPECT_TRUE(s.references.empty());
    EXPECT_FALSE(s.date);
    EXPECT_EQ(s.subject, "");
}

TEST(ParseMessage, PreviewCollapsesAndCuts) {
    EXPECT_EQ(summary("Subject: p\n\nHello,\r\n\r\n  world\t!").preview, "Hello, world !");
    // The text has 201 ASCII characters, so it is long enough to be cut, and its size in bytes
    // equals its number of characters.
    const std::string words = "Subject: p\n\n" + std::string(100, 'a') + " " + std::string(100, 'b');
    EXPECT_EQ(summary(words).preview.size(), PREVIEW_CHARS);

    // A long body is previewed from its start; the result is the whole body's preview.
    std::string text;
    // Characters of two and three bytes on each line make it likely that a prefix of the body ends
    // inside one; the numbers make each line different, so text taken from a wrong place would
    // show.
    for (int i = 0; text.size() < 300'000; ++i) text += "caf\xC3\xA9 \xE2\x80\xAE" + std::to_string(i) + "\n";
    // The expected value comes from the whole text, which makes it the reference for the plain,
    // base64 and quoted-printable forms below.
    const std::string expected = make_preview(text, PREVIEW_CHARS);
    EXPECT_EQ(summary("Subject: p\n\n" + text).preview, expected);
    EXPECT_EQ(summary("Content-Transfer-Encoding: base64\n\n" + mail_core::base64::encode(text)).preview,
              expected);
    std::string qp;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only bytes from 0x80 up are escaped. That is enough because the text holds no = of its
        // own.
        qp += c >= 0x80 ? fmt::format("={:02X}", c) : std::string(1, text[i]);
        // The soft line break after every 70 source bytes can separate the two halves of a
        // character; the decoder has to join them again.
        if (i % 70 == 69) qp += "=\n";
    }
    EXPECT_EQ(summary("Content-Transfer-Encoding: quoted-printable\n\n" + qp).preview, expected);
    // The first 200'000 characters collapse to nothing, so the reader must go on past a blank
    // start instead of returning an empty preview.
    EXPECT_EQ(summary("Subject: p\n\n" + std::string(200'000, ' ') + "late\twords").preview, "late words");
}

// An HTML body is previewed from growing prefixes; wherever a prefix ends (inside a tag, a word or a
// character reference, before or after a long style block), the preview is the whole rendering's.
TEST(ParseMessage, HtmlPreviewFromPrefixes) {
    // Character references and tags alternate with short words, so almost any cut in this text
    // falls inside something that must not be rendered half.
    std::string words;
    for (int i = 0; words.size() < 3000; ++i) words += "caf&eacute;&amp;" + std::to_string(i) + " <b>x</b>y ";
    // The style block shows no text but moves the first visible word further back, up to 40'000
    // bytes, so that early prefixes may hold nothing to show.
    for (const std::size_t style : {0U, 400U, 3000U, 40000U}) {
        // Steps of 7 from 0 to 119 give 18 offsets for each style length, which shift the words
        // against the places where a prefix ends.
        for (std::size_t pad = 0; pad < 120; pad += 7) {
            const std::string html = "<html><head><style>" + std::string(style, 'p') +
                                     "</style></head><body>" + "<table><tr><td title=\"" +
                                     std::string(pad, 't') + "\">" + words +
                                     "</td></tr></table></body></html>";
            const auto expected = make_preview(mail_core::html_text::to_text(html), PREVIEW_CHARS);
            // Guards the test itself: with too little text the preview would not need cutting, and
            // the comparison would prove little.
            ASSERT_GE(expected.size(), PREVIEW_CHARS);
            EXPECT_EQ(summary("Content-Type: text/html\n\n" + html).preview, expected) << style << " " << pad;
            // The same document in base64, where a prefix of the encoded bytes ends at a different
            // place in the HTML.
            EXPECT_EQ(summary("Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n" +
                              mail_core::base64::encode(html))
                          .preview,
                      expected)
                << style << " " << pad;
        }
    }
}

TEST(ParseMessage, HtmlOnlyMessage) {
    const auto raw = fixture("html-only.eml");
    const auto s = summary(raw);
    EXPECT_TRUE(s.has_html);
    EXPECT_EQ(s.preview, "Price: 10\xE2\x82\xAC \xE2\x80\x93 today Second paragraph");
    const auto b = body(raw);
    // There is no plain part, so text stays empty; the preview above was rendered from the HTML.
    EXPECT_FALSE(b.text);
    ASSERT_TRUE(b.html);
    // The charset is converted but the markup is left alone: the reference &ndash; is still there,
    // while the preview shows the dash itself.
    EXPECT_NE(b.html->find("10\xE2\x82\xAC &ndash;"), std::string::npos); // windows-1252 euro, unsanitized
}

TEST(ParseMessage, NewsletterStructure) {
    const auto raw = fixture("newsletter.eml");
    const auto s = summary(raw);
    EXPECT_TRUE(s.has_html);
    EXPECT_TRUE(s.bulk);
    EXPECT_EQ(s.preview, "Hello in plain text.");
    // The type is the declared one and is not derived from the name, as the first entry shows. The
    // SVG logo is listed here and not among the inline pictures.
    const std::vector<AttachmentInfo> attachments{
        {"fdp.exe", "application/pdf", 9},
        {"message.eml", "message/rfc822", 156},
        {"logo.svg", "image/svg+xml", 41},
    };
    EXPECT_EQ(s.attachments, attachments);

    const auto b = body(raw);
    EXPECT_EQ(b.html, "<p>Hello in <b>HTML</b> <img src=\"cid:logo.1\"></p>");
    EXPECT_EQ(b.text, "Hello in plain text.");
    EXPECT_EQ(b.attachments, attachments);
    ASSERT_EQ(b.inline_images.size(), 1u);
    EXPECT_EQ(b.inline_images[0].content_id, "logo.1");
    EXPECT_EQ(b.inline_images[0].mime_type, "image/png");
    // The length is passed because the bytes end in two NULs, at which a plain literal would stop.
    EXPECT_EQ(b.inline_images[0].bytes, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    EXPECT_FALSE(b.calendar);

    // The attached message is its raw text, byte for byte (CR LF and all); attachments count in list order.
    const auto m = attachment_bytes(raw, 1);
    // There are two levels: the outer value says the message could be read, the inner one that the
    // index exists.
    ASSERT_TRUE(m.has_value() && m->has_value());
    EXPECT_EQ((*m)->info, attachments[1]);
    EXPECT_TRUE((*m)->bytes.starts_with("From: Inner <inner@example.test>\r\nSubject: forwarded\r\n"));
    EXPECT_TRUE((*m)->bytes.ends_with("inner text\r\n--in--\r\n"));
    EXPECT_EQ((*m)->bytes.size(), 156u);
    // These are the 9 bytes that the first entry of the list announces.
    EXPECT_EQ(attachment_bytes(raw, 0)->value().bytes, "%PDF-1.4\n");
    // Three attachments have the indexes 0 to 2, so 3 is a successful answer without a value, not
    // an error.
    EXPECT_EQ(attachment_bytes(raw, 3).value(), std::nullopt);
}

// RFC 8621's body structure decides bodies and attachments; these are its main shapes.
TEST(ParseMessage, BodyStructure) {
    const std::string text = "Content-Type: text/plain\n\nplain";
    const std::string html = "Content-Type: text/html\n\n<p>html</p>";
    const std::string png = "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw==";
    struct Case {
        std::string raw;
        std::optional<std::string> html;
        std::optional<std::string> text;
        std::size_t attachments;
    };
    // The plain and the HTML part are two versions of one content; each becomes the body of its
    // own kind and neither is an attachment.
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=a\n\n--a\n" + text + "\n--a\n" + html + "\n--a--";
    // Of each kind only the first body part is returned. In the first row the HTML list starts
    // with the plain text, so html is that text wrapped in a pre-wrap div, and the <p> part does
    // not appear. Where no HTML part exists at all, as in the row with the picture between texts,
    // html stays nullopt instead of holding wrapped text.
    const Case cases[] = {
        // text then HTML in mixed: both are bodies of both kinds; each list starts with the text
        {mixed({text, html}), "<div style=\"white-space: pre-wrap\">plain</div>", "plain", 0},
        {mixed({alternative}), "<p>html</p>", "plain", 0},
        // a picture between texts is shown in place by RFC 8621 readers; here it is also an attachment
        {mixed({text, png, "Content-Type: text/plain\n\nmore"}), std::nullopt, "plain", 1},
        // a picture first: the HTML that follows it is still the HTML body
        {mixed({png, html}), "<p>html</p>", std::nullopt, 1},
        // a text part with a name after the first part is an attachment
        {mixed({text, "Content-Type: text/plain; name=\"log.txt\"\n\nlog"}), std::nullopt, "plain", 1},
        // in related, only the first part is a body
        {"Content-Type: multipart/related; boundary=r\n\n--r\n" + html + "\n--r\n" + text + "\n--r--",
         "<p>html</p>", std::nullopt, 1},
        {"Content-Type: multipart/alternative; boundary=a\n\n--a\n" + html + "\n--a--", "<p>html</p>",
         std::nullopt, 0},
        {"Content-Type: application/pdf\n\n%PDF", std::nullopt, std::nullopt, 1},
        {mixed({"Content-Disposition: attachment\n\nattached text"}), std::nullopt, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const auto b = body(c.raw);
        EXPECT_EQ(b.html, c.html) << c.raw;
        EXPECT_EQ(b.text, c.text) << c.raw;
        EXPECT_EQ(b.attachments.size(), c.attachments) << c.raw;
        // The summary and the body must agree: has_html is set exactly when the body has HTML, and
        // wrapped plain text counts.
        EXPECT_EQ(summary(c.raw).has_html, c.html.has_value()) << c.raw;
    }
}

TEST(ParseMessage, InlinePicturesAndAttachmentOrder) {
    // Encoding a run of known length makes the decoded size exactly the given size, which the
    // limit cases below depend on.
    const auto picture = [](const std::string& headers, std::size_t size) {
        return headers + "\nContent-Transfer-Encoding: base64\n\n" +
               mail_core::base64::encode(std::string(size, 'p'));
    };
    // The type is written in capitals to show that it is matched in any letter case and reported
    // in lower case.
    const std::string logo = picture("Content-Type: IMAGE/PNG\nContent-ID: <logo.1>", 10);
    const std::string pdf = "Content-Type: application/pdf; name=r.pdf\n\n%PDF";
    {
        const auto raw = mixed({"Content-Type: text/html\n\n<img src=\"cid:logo.1\">", logo, pdf});
        const auto b = body(raw);
        ASSERT_EQ(b.inline_images.size(), 1u);
        EXPECT_EQ(b.inline_images[0], (InlineImage{"logo.1", "image/png", std::string(10, 'p')}));
        EXPECT_EQ(b.attachments, (std::vector<AttachmentInfo>{{"r.pdf", "application/pdf", 4}}));
        // Index 0 skips the inline picture, which comes first on the parser's list.
        EXPECT_EQ(attachment_bytes(raw, 0)->value().bytes, "%PDF");
        EXPECT_EQ(attachment_bytes(raw, 1).value(), std::nullopt);
    }
    struct Case {
        std::string part;
        bool is_inline;
    };
    // To be inline, a picture needs a non-empty Content-ID, an accepted type and no attachment
    // disposition. SVG and the misspelt image/jpg are not accepted types. Size matters only at the
    // top: zero bytes pass, and so does exactly MAX_INLINE_IMAGE_BYTES.
    const Case cases[] = {
        {picture("Content-Type: image/png\nContent-ID: <a>\nContent-Disposition: ATTACHMENT", 10), false},
        {picture("Content-Type: image/svg+xml\nContent-ID: <a>", 10), false},
        {picture("Content-Type: image/jpg\nContent-ID: <a>", 10), false},
        {picture("Content-Type: image/png", 10), false},
        {picture("Content-Type: image/png\nContent-ID: <>", 10), false},
        {picture("Content-Type: image/webp\nContent-ID: <a>", 0), true},
        {picture("Content-Type: image/gif\nContent-ID: <a>", MAX_INLINE_IMAGE_BYTES), true},
        {picture("Content-Type: image/gif\nContent-ID: <a>", MAX_INLINE_IMAGE_BYTES + 1), false},
    };
    for (const auto& c : cases) {
        // The only other part is plain text, so a picture counts as inline even when no HTML
        // refers to it.
        const auto b = body(mixed({"Content-Type: text/plain\n\nx", c.part}));
        // The part must land in exactly one of the two lists; otherwise it would be shown twice or
        // lost.
        EXPECT_EQ(b.inline_images.size(), c.is_inline ? 1u : 0u) << c.part.substr(0, 80);
        EXPECT_EQ(b.attachments.size(), c.is_inline ? 0u : 1u) << c.part.substr(0, 80);
    }
}

TEST(ParseMessage, CalendarParts) {
    const auto b = body(fixture("invite.eml"));
    ASSERT_TRUE(b.calendar);
    EXPECT_TRUE(b.calendar->starts_with("BEGIN:VCALENDAR\n"));
    // The calendar text is returned as UTF-8, so a summary with an accent can be searched for
    // directly.
    EXPECT_NE(b.calendar->find("SUMMARY:Caf\xC3\xA9"), std::string::npos);

    // An empty calendar part does not end the search; the next candidate is used.
    const std::string empty_calendar = "Content-Type: text/calendar\n\n";
    // The type says nothing about a calendar, so the name decides, and its .ICS ending is matched
    // in any letter case.
    const std::string named =
        "Content-Type: application/octet-stream; name=\"Invite.ICS\"\n\n" + std::string(2000, 'c');
    EXPECT_EQ(body(mixed({empty_calendar, named})).calendar, std::string(2000, 'c'));
    // One byte over the limit, this part is passed over whole instead of being cut, and the search
    // goes on to the next one.
    const std::string too_big =
        "Content-Type: application/ics\n\n" + std::string(MAX_CALENDAR_BYTES + 1, 'c');
    const std::string just_fits = "Content-Type: text/calendar\n\n" + std::string(MAX_CALENDAR_BYTES, 'd');
    EXPECT_EQ(body(mixed({too_big, just_fits})).calendar, std::string(MAX_CALENDAR_BYTES, 'd'));
    // With no other candidate the result is nullopt, not a shortened calendar.
    EXPECT_FALSE(body(mixed({too_big})).calendar);
    // A byte that is not UTF-8 becomes U+FFFD, so the calendar is still returned.
    EXPECT_EQ(body(mixed({"Content-Type: text/calendar\n\n\xFF"})).calendar, "\xEF\xBF\xBD");
}

TEST(ParseMessage, OddMimeAndCharsets) {
    const auto raw = fixture("odd-mime.eml");
    const auto s = summary(raw);
    EXPECT_EQ(s.from, (Mailbox{"J\xC3\xBCrgen", "j@example.test"})); // 8-bit Latin-1 in a header
    EXPECT_EQ(s.subject, "caf\xC3\xA9 \xC3\xBF");
    EXPECT_FALSE(s.bulk); // Precedence is not UTF-8, Auto-Submitted is "no"
    // Sizes of text attachments count the text after conversion to UTF-8: the second is 6 ASCII
    // bytes plus two replacement characters of 3 bytes, so 12, and the third is 5 characters of 3
    // bytes, so 15. A type without a subtype is kept as it stands, and a part without a name is
    // called "attachment".
    const std::vector<AttachmentInfo> attachments{
        {"notes.txt", "text", 20},
        {"r\xC3\xA9sum\xC3\xA9.txt", "text/plain", 12},
        {"jp.txt", "text/plain", 15},
        {"attachment", "application/octet-stream", 12},
    };
    EXPECT_EQ(s.attachments, attachments);
    EXPECT_EQ(s.preview, "no content type here, caf\xC3\xA9");
    EXPECT_EQ(attachment_bytes(raw, 1)->value().bytes, "bytes \xEF\xBF\xBD\xEF\xBF\xBD"); // unknown charset
    // The bytes returned are the converted text, not the original encoding, and they match the
    // size listed above.
    EXPECT_EQ(attachment_bytes(raw, 2)->value().bytes,
              "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"); // ISO-2022-JP
    EXPECT_EQ(attachment_bytes(raw, 3)->value().bytes, "unterminated");
    // A part without Content-Type (outside a digest) is text, and its descriptor says octet-stream.
    EXPECT_EQ(summary(mixed({"Content-Disposition: attachment\n\nx"})).attachments[0].mime_type,
              "application/octet-stream");
}

TEST(ParseMessage, DigestMembersAreMessages) {
    const auto raw = fixture("digest.eml");
    const auto s = summary(raw);
    // This check is fatal because the next lines index into the list.
    ASSERT_EQ(s.attachments.size(), 2u);
    EXPECT_EQ(s.attachments[0].file_name, "message.eml");
    // A digest member is returned as its raw text, headers included. The line end before the next
    // boundary is not part of it.
    EXPECT_EQ(attachment_bytes(raw, 0)->value().bytes, "From: a@example.test\nSubject: one\n\nfirst");
    EXPECT_EQ(attachment_bytes(raw, 1)->value().bytes, "From: b@example.test\nSubject: two\n\nsecond");
}

TEST(ParseMessage, WorkCapsOnHeaders) {
    // Header lines and parameters: every one becomes an object of the MIME parser.
    const auto with_lines = [](std::size_t n) {
        // The From line is the first of the n lines, so the loop adds only n - 1. For n = 3 the
        // result is From and two "a:" lines.
        std::string m = "From: a@x.test\n";
        for (std::size_t i = 0; i + 1 < n; ++i) m += "a:\n";
        return m + "\nbody";
    };
    EXPECT_TRUE(parse_summary(with_lines(MAX_STRUCTURE_ITEMS)).has_value());
    // Going over a work cap is reported as unparsable; too_large is kept for the size of the whole
    // message.
    EXPECT_EQ(parse_summary(with_lines(MAX_STRUCTURE_ITEMS + 1)).error().kind, ParseError::Kind::unparsable);

    // n bytes of header lines of about a kilobyte each (the empty line after them not counted).
    const auto with_header_bytes = [](std::size_t n) {
        // The prefix "X: " and the newline take 4 of the requested bytes, and the rest is filler.
        const auto line = [](std::size_t bytes) { return "X: " + std::string(bytes - 4, 'v') + "\n"; };
        // The first line takes up the remainder so that the total is exactly n. For n = 5000 it
        // has 1024 + 904 = 1928 bytes, and three more lines of 1024 bring the sum to 5000. This
        // needs n to be at least 1024.
        std::string m = line(1024 + n % 1024);
        for (std::size_t i = 1; i < n / 1024; ++i) m += line(1024);
        return m + "\nbody";
    };
    EXPECT_TRUE(parse_summary(with_header_bytes(MAX_HEADER_BYTES)).has_value());
    EXPECT_EQ(parse_summary(with_header_bytes(MAX_HEADER_BYTES + 1)).error().kind,
              ParseError::Kind::unparsable);

    // Lines that begin with "--", times the boundaries declared: each is compared with each.
    const auto with_checks = [](std::size_t boundaries, std::size_t dash_lines) {
        std::string m = "From: a@x.test\n";
        // Each round opens a multipart inside the previous one and so adds one boundary and one
        // line that begins with "--".
        for (std::size_t i = 0; i < boundaries; ++i)
            m += fmt::format("Content-Type: multipart/mixed; boundary=b{0}\n\n--b{0}\n", i);
        m += "Content-Type: text/plain\n\n";
        // Counting starts at boundaries because the opening lines above already begin with "--";
        // dash_lines is therefore the total and must not be smaller than boundaries.
        for (std::size_t i = boundaries; i < dash_lines; ++i) m += "--x\n";
        return m;
    };
    EXPECT_TRUE(parse_summary(with_checks(100, MAX_BOUNDARY_CHECKS / 100)).has_value());
    // One more dash line costs 100 further comparisons, one for each boundary, and takes the
    // product over the cap.
    EXPECT_EQ(parse_summary(with_checks(100, MAX_BOUNDARY_CHECKS / 100 + 1)).error().kind,
              ParseError::Kind::unparsable);

    // Body lines that only look like headers or boundaries do not count.
    std::string patch = "From: a@x.test\nContent-Type: text/plain\n\nintro\n\n";
    // Each line begins with "--" and contains a colon, but the message declares no boundary and
    // its headers have ended, so none of them adds to the work.
    for (std::size_t i = 0; i < MAX_STRUCTURE_ITEMS; ++i) patch += "--- a/f: x\n";
    EXPECT_TRUE(parse_summary(patch).has_value());
}

TEST(ParseMessage, LongAddressListsAreReadEntryByEntry) {
    // Bare words and long lists are slow for the MIME parser's own address reader; the reader hands it
    // one entry at a time and skips entries longer than MAX_ADDRESS_ENTRY_BYTES.
    std::string to = "From: a@x.test\nTo: ";
    // Each bare word, without an @, is still an entry of its own and ends up as an address.
    for (int i = 0; i < 50'000; ++i) to += "w" + std::to_string(i) + ",";
    // The name alone fills the allowed length, so the quotes and the address push this entry over
    // it. Only this entry is dropped: the one after the comma is still read, which makes 50'000 +
    // 1 addresses.
    to += " \"" + std::string(MAX_ADDRESS_ENTRY_BYTES, 'n') + "\" <long@x.test>, last@x.test\n\nx";
    const auto s = summary(to);
    // This check is fatal because front() and back() need a list that is not empty.
    ASSERT_EQ(s.to.size(), 50'001u);
    EXPECT_EQ(s.to.front().address, "w0");
    EXPECT_EQ(s.to.back().address, "last@x.test");
}

// Every fixture cut at every byte gives a summary, a body, its text and an attachment, or an error;
// never a crash.
TEST(ParseMessage, FixturesCutAtEveryByte) {
    for (const auto& entry : std::filesystem::directory_iterator(TOVIK_TEST_DATA)) {
        // The directory may hold other test data, and only mail fixtures are wanted here.
        if (entry.path().extension() != ".eml") continue;
        const std::string raw = fixture(entry.path().filename().string());
        // The bounds include the empty message and the complete file.
        for (std::size_t n = 0; n <= raw.size(); ++n) {
            // The view shares the fixture's memory, so the many cuts need no copies; raw outlives
            // it.
            const std::string_view cut(raw.data(), n);
            const auto s = parse_summary(cut);
            const auto b = parse_body(cut);
            const auto a = attachment_bytes(cut, 0);
            const auto t = parse_body_text(cut);
            // The four entry points must agree on whether a cut can be read at all; a caller that
            // got a summary can then rely on the others.
            ASSERT_EQ(s.has_value(), b.has_value());
            ASSERT_EQ(s.has_value(), a.has_value());
            ASSERT_EQ(s.has_value(), t.has_value());
            if (s) {
                // parse_body_text is a short way to the same answer: its preview must equal the
                // summary's and its text the body's.
                ASSERT_EQ(*t, (BodyText{s->preview, b->text}));
                ASSERT_EQ(s->attachments, b->attachments);
                // Index 0 exists exactly when the summary lists an attachment, so positions in
                // that list can be passed on to attachment_bytes.
                ASSERT_EQ(a->has_value(), !s->attachments.empty());
                if (a->has_value()) {
                    ASSERT_EQ((*a)->info, s->attachments.front());
                }
            }
        }
    }
}

} // namespace

} // namespace message_parse_test
