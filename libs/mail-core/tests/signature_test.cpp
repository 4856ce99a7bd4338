// Signatures: picture headers (real files from encoders, hand-made truncated and lying headers, each
// file cut at every byte), the size caps on both sides, widths, the JSON forms, the signature block
// and the HTML body built around it.
#include "mail_core/signature.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mail_core/base64.hpp"
#include "mail_core/formatting.hpp"
#include "mail_core/sanitize.hpp"
#include "mail_core/text.hpp"

namespace signature_test {

namespace {

using namespace mail_core::signature;
using mail_core::json::from_text;
using mail_core::json::to_text;

// Binary mode keeps the platform from translating line endings inside picture data. A file that
// cannot be opened yields an empty string and no error, which is why RealFiles asserts that the
// bytes are not empty.
std::string fixture(const char* name) {
    std::ifstream in(std::string(TOVIK_TEST_DATA) + "/signature/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every refusal other than an oversized file is expected to be this one value, so the tests do not
// tell a damaged picture from a file of another kind.
const SignatureImageError UNSUPPORTED{SignatureImageError::Unsupported{}};

// Builds only the 24 bytes up to the height: signature, chunk length 13, the IHDR name, then both
// sizes with the high byte first, so 2000 becomes 00 00 07 D0. The literal contains zero bytes,
// hence the explicit length of 16.
std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // shift has to be signed: the loop ends when it falls from 0 to -8, which an unsigned type
    // could not represent.
    for (auto n : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((n >> shift) & 0xFF);
    return b;
}

TEST(SignatureImage, RealFiles) {
    struct Case {
        const char* file;
        const char* mime_type;
        std::uint32_t width, height;
    };
    // All four are narrower than the starting limit on the display width, so width and
    // natural_width are expected to be equal; the limit itself is tested in Headers.
    const Case cases[] = {
        {"tiny.png", "image/png", 3, 2},
        {"baseline.jpg", "image/jpeg", 7, 5}, // JFIF APP0 and quantisation tables before the frame
        {"progressive.jpg", "image/jpeg", 7, 5},
        {"tiny.gif", "image/gif", 1, 1},
    };
    for (const auto& c : cases) {
        const auto bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        const auto image = signature_image(bytes);
        ASSERT_TRUE(image) << c.file;
        EXPECT_EQ(*image,
                  (SignatureImage{c.mime_type, mail_core::base64::encode(bytes), c.width, c.width, c.height}))
            << c.file;
        // Decoding the stored base64 must give back the file unchanged, so nothing is re-encoded
        // or stripped on the way in.
        EXPECT_EQ(image->bytes(), bytes);
    }
}

// Every cut of every file reads as a picture or is refused; nothing reads past the bytes given.
TEST(SignatureImage, EveryCut) {
    for (const char* file : {"tiny.png", "baseline.jpg", "progressive.jpg", "tiny.gif"}) {
        const auto bytes = fixture(file);
        const auto whole = signature_image(bytes);
        // A cut past the dimensions may still be accepted, because only the header is read. What
        // must not happen is a cut that yields a different width, or fails with some other error.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const auto part = signature_image(std::string_view(bytes).substr(0, cut));
            if (part)
                EXPECT_EQ(part->natural_width, whole->natural_width) << file << " cut at " << cut;
            else
                EXPECT_EQ(part.error(), UNSUPPORTED) << file << " cut at " << cut;
        }
    }
}

TEST(SignatureImage, Headers) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t width, height; // 0: refused
    };
    const std::string soi("\xff\xd8", 2);
    // The segment announces 17 bytes (00 11), but the string stops after the width. That is enough
    // for the rows below, so a frame is read as soon as its sizes are there. JPEG stores height
    // before width.
    const std::string sof0("\xff\xc0\x00\x11\x08\x00\x20\x00\x40", 9); // height 32, width 64
    // Strings with zero bytes carry explicit lengths, or they would end early. A JPEG segment's
    // length includes its own two bytes: 2 is an empty segment that is stepped over, while 1 is
    // impossible and refused. GIF sizes have the low byte first, so 10 00 is 16, and need all 10
    // bytes.
    const Case cases[] = {
        {"PNG", png_header(2000, 10), 2000, 10},
        {"PNG of zero width", png_header(0, 10), 0, 0},
        {"PNG without IHDR", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDX", 16) + std::string(8, '\x01'), 0,
         0},
        {"PNG cut in the height", png_header(5, 5).substr(0, 23), 0, 0},
        {"PNG signature only", std::string("\x89PNG\r\n\x1a\n", 8), 0, 0},
        {"JPEG frame after APP0", soi + std::string("\xff\xe0\x00\x04xx", 6) + sof0, 64, 32},
        {"JPEG with fill bytes", soi + std::string("\xff\xff\xff", 3) + sof0, 64, 32},
        {"JPEG frame SOF2", soi + std::string("\xff\xc2\x00\x11\x08\x00\x02\x00\x03", 9), 3, 2},
        {"JPEG frame cut before the width", soi + sof0.substr(0, 8), 0, 0},
        {"JPEG DHT is no frame", soi + std::string("\xff\xc4\x00\x02", 4) + sof0, 64, 32},
        {"JPEG length under 2", soi + std::string("\xff\xe0\x00\x01", 4) + sof0, 0, 0},
        {"JPEG length missing", soi + std::string("\xff\xe0\x00", 3), 0, 0},
        {"JPEG length past the end", soi + std::string("\xff\xe0\xff\xff", 4) + sof0, 0, 0},
        {"JPEG without a marker byte", soi + std::string("\x00\xc0", 2) + sof0, 0, 0},
        {"JPEG start only", std::string("\xff\xd8\xff", 3), 0, 0},
        {"GIF", std::string("GIF87a\x10\x00\x20\x00", 10), 16, 32},
        {"GIF of 9 bytes", std::string("GIF89a\x10\x00\x20", 9), 0, 0},
        {"GIF version 88", std::string("GIF88a\x10\x00\x20\x00", 10), 0, 0},
        {"two bytes", std::string("\xff\xd8", 2), 0, 0},
        {"empty", "", 0, 0},
        {"a BMP", std::string("BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00", 12), 0, 0},
    };
    for (const auto& c : cases) {
        const auto image = signature_image(c.bytes);
        // Zero doubles as the mark for refusal, which works because a picture of zero width is
        // itself refused.
        if (c.width == 0) {
            ASSERT_FALSE(image) << c.what;
            EXPECT_EQ(image.error(), UNSUPPORTED) << c.what;
            continue;
        }
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->natural_width, c.width) << c.what;
        EXPECT_EQ(image->natural_height, c.height) << c.what;
        // The display width starts at the natural width but at no more than 480: the PNG of 2000
        // starts at 480, the JPEG of 64 stays at 64.
        EXPECT_EQ(image->width, std::min<std::uint32_t>(c.width, 480)) << c.what;
    }
}

TEST(SignatureImage, SizeCap) {
    auto file = png_header(300, 100);
    // Padding with zeros is enough, since nothing after the header is checked. A file of exactly
    // the cap is accepted; the single byte added below tips it over.
    file.resize(MAX_IMAGE_BYTES, '\0');
    const auto at_cap = signature_image(file);
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->width, 300U);
    file += '\0';
    const auto over = signature_image(file);
    ASSERT_FALSE(over);
    // The size is rounded up to whole kilobytes, so one byte too many reads as 1025 KB and the
    // message does not show a size equal to the limit.
    EXPECT_EQ(over.error(), SignatureImageError{SignatureImageError::TooLarge{1025}});
    EXPECT_EQ(
        over.error().message(),
        "This picture is 1025 KB; the limit is 1 MB. Export it smaller (about 600 pixels wide is plenty).");
    // Too large is decided before the kind.
    EXPECT_EQ(signature_image(std::string(MAX_IMAGE_BYTES + 1, 'x')).error(),
              SignatureImageError{SignatureImageError::TooLarge{1025}});
    EXPECT_EQ(UNSUPPORTED.message(),
              "Use a PNG, JPG or GIF picture. From Illustrator, use File > Export > Export As > PNG.");
}

TEST(SignatureImage, Bytes) {
    EXPECT_EQ((SignatureImage{"image/gif", "R0lG", 1, 1, 1}.bytes()), "GIF");
    // Decoding is strict: a line break, a leading space, a missing fourth character, surplus
    // padding and a character outside the alphabet each give nothing, not a partial picture.
    for (const char* bad : {"R0lG\n", "R0l", "R0lG=", " R0lG", "R0l*"})
        EXPECT_EQ((SignatureImage{"image/gif", bad, 1, 1, 1}.bytes()), std::nullopt) << bad;
}

TEST(AllowedWidth, Table) {
    struct Case {
        std::uint32_t requested, natural, expected;
    };
    // The lower bound is 40, but it gives way to a smaller picture: a request for 10 gives 40 when
    // the natural width is 800, and 20 when it is 20. The upper bound of 600 is above the 480 that
    // signature_image starts with, so a picture can be widened. Zero for both still gives 1.
    const Case cases[] = {
        {10, 800, 40},   {10, 20, 20},    {1000, 2000, 600}, {0, 0, 1},
        {300, 800, 300}, {700, 650, 600}, {40, 40, 40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed_width(c.requested, c.natural), c.expected) << c.requested << " " << c.natural;
}

TEST(SignatureJson, WriteAndRead) {
    const SignatureImage image{"image/png", "AAAA", 300, 600, 200};
    const Signature with{"<p>Ann</p>", "Ann", image};
    const Signature without{"<p>Ann</p>", "Ann", std::nullopt};
    const char* with_text =
        R"({"html":"<p>Ann</p>","text":"Ann","image":{"mimeType":"image/png","data":"AAAA",)"
        R"("width":300,"naturalWidth":600,"naturalHeight":200}})";
    // Compares exact text, so the order of the keys is fixed too, and a missing picture leaves its
    // key out where null could have been written.
    EXPECT_EQ(to_text(with), with_text);
    EXPECT_EQ(to_text(without), R"({"html":"<p>Ann</p>","text":"Ann"})");
    EXPECT_EQ(from_text<Signature>(with_text), with);

    struct Case {
        const char* json;
        std::optional<Signature> expected; // absent: refused
    };
    // Reading is more lenient than writing: a null picture equals none, unknown keys are skipped,
    // and arrays are read by position, with the picture optional at the end. Missing or repeated
    // keys, wrong types and arrays of the wrong length are refused, as are negative, fractional or
    // too large numbers; 4294967296 is one more than 32 bits hold.
    const Case cases[] = {
        {R"({"html":"<p>Ann</p>","text":"Ann","image":null})", without},
        {R"({"id":"x","name":"Work","html":"<p>Ann</p>","text":"Ann"})", without},
        {R"(["<p>Ann</p>","Ann"])", without},
        {R"(["<p>Ann</p>","Ann",null])", without},
        {R"(["<p>Ann</p>","Ann",["image/png","AAAA",300,600,200]])", with},
        {R"({"html":"<p>Ann</p>"})", std::nullopt},
        {R"({"html":"a","text":"b","text":"b"})", std::nullopt},
        {R"({"html":1,"text":"b"})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"(["a","b",null,null])", std::nullopt},
        {R"({"html":"a","text":"b","image":{"mimeType":"image/png","data":"A","width":1,"naturalWidth":1}})",
         std::nullopt},
        {R"({"html":"a","text":"b","image":["image/png","A",1,1]})", std::nullopt},
        {R"({"html":"a","text":"b","image":["image/png","A",1,1,4294967296]})", std::nullopt},
        {R"({"html":"a","text":"b","image":["image/png","A",-1,1,1]})", std::nullopt},
        {R"({"html":"a","text":"b","image":["image/png","A",1.5,1,1]})", std::nullopt},
        {R"("a")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = from_text<Signature>(c.json);
        if (c.expected)
            EXPECT_EQ(got, *c.expected) << c.json;
        else
            EXPECT_FALSE(got) << c.json;
    }
    // Reading checks types, not meaning: a width of 0 and data that is not valid base64 are both
    // accepted. Bad data shows only when bytes() is asked to decode it.
    EXPECT_EQ((from_text<SignatureImage>(R"(["image/gif","A",0,4294967295,7])")),
              (SignatureImage{"image/gif", "A", 0, 4294967295U, 7}));
}

TEST(SignatureBlock, Text) {
    // The separator line ends in a space, as mail convention has it, and no line break follows the
    // text. Empty text still gets the separator.
    EXPECT_EQ(signature_block("Ann\nACME"), "-- \nAnn\nACME");
    EXPECT_EQ(signature_block(""), "-- \n");
}

// The result is appended, so what out already holds stays. Apostrophes are escaped here, unlike in
// the text the sanitizer writes, which makes the result usable inside quoted attributes such as
// the alt in HtmlWithSignature.
TEST(Escape, AppendsEscaped) {
    std::string out = "x";
    escape("<a href=\"q\">Tom's & co</a>", out);
    EXPECT_EQ(out, "x&lt;a href=&quot;q&quot;&gt;Tom&#39;s &amp; co&lt;/a&gt;");
}

// The result has two layers: an error for a signature that is too large, and inside the success an
// empty optional when there is nothing to keep. A picture alone is enough to count as a signature,
// with empty text.
TEST(CleanSignature, Content) {
    struct Case {
        const char* what;
        const char* html;
        std::optional<std::string> text; // nothing: no signature
    };
    // In the text form a run of blank lines shrinks to one, and blank lines at either end go.
    // White space at the end of a line is removed; at the start only no-break spaces are, so the
    // indent inside pre stays.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"white space only", " \n\t\xc2\xa0 ", std::nullopt},
        {"empty paragraphs", "<p></p><p> </p><p><br></p><div>&nbsp;</div>", std::nullopt},
        {"a script and nothing else", "<script>alert(1)</script>", std::nullopt},
        {"two lines", "<p>Ann Smith<br>ACME</p>", "Ann Smith\nACME"},
        {"a run of empty paragraphs", "<p>Ann</p><p></p><p></p><p></p><p>ACME</p>", "Ann\n\nACME"},
        {"blank lines at both ends", "<br><br><p>Ann</p><br><br><br>", "Ann"},
        {"no-break spaces at a line start", "<p>Ann<br>&nbsp;&nbsp;ACME &nbsp;</p>", "Ann\nACME"},
        {"other leading white space stays", "<pre>Ann\n  ACME\t \n</pre>", "Ann\n  ACME"},
        {"a picture only", "<img src=\"https://example.com/logo.png\">", ""},
    };
    for (const auto& c : cases) {
        auto got = clean_signature(c.html);
        ASSERT_TRUE(got) << c.what;
        ASSERT_EQ(got->has_value(), c.text.has_value()) << c.what;
        // An empty inner optional must not be dereferenced, so rows that expect no signature end
        // here.
        if (!c.text) continue;
        EXPECT_EQ((*got)->text, *c.text) << c.what;
        // Cleaning never fills the separate picture field in these cases; a picture in the markup
        // stays in the markup.
        EXPECT_FALSE((*got)->image) << c.what;
    }
}

TEST(CleanSignature, HtmlIsSanitizedAndTrimmed) {
    auto got = clean_signature("  \n<p onclick=\"x()\">Ann <a href=\"javascript:alert(1)\">me</a></p>"
                               "<img src=\"https://example.com/logo.png\"><script>alert(1)</script>\n ");
    ASSERT_TRUE(got && *got);
    const auto& html = (*got)->html;
    // Trimming and sanitizing the result again must change nothing, with the same setting that
    // lets remote pictures through.
    EXPECT_EQ(html, mail_core::sanitize::sanitize_html(mail_core::text::trim(html), true).html);
    EXPECT_EQ(html.find("onclick"), std::string::npos);
    EXPECT_EQ(html.find("javascript"), std::string::npos);
    EXPECT_EQ(html.find("script"), std::string::npos);
    EXPECT_NE(html.find("https://example.com/logo.png"), std::string::npos); // remote pictures allowed
    EXPECT_FALSE(html.starts_with(' ') || html.ends_with(' ') || html.ends_with('\n'));
    EXPECT_EQ((*got)->text, "Ann me");
}

TEST(CleanSignature, SizeLimit) {
    // Text that the sanitizer keeps byte for byte, padded to a cleaned length of exactly n bytes.
    auto of_length = [](std::size_t n) { return "<p>" + std::string(n - 7, 'a') + "</p>"; };
    const auto at_limit = of_length(MAX_HTML_BYTES);
    // Confirms that the sanitizer leaves this text alone, so the length built here is also the
    // cleaned length that the limit applies to.
    ASSERT_EQ(mail_core::sanitize::sanitize_html(at_limit, true).html, at_limit);
    auto kept = clean_signature(at_limit);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->html.size(), MAX_HTML_BYTES);

    auto refused = clean_signature(of_length(MAX_HTML_BYTES + 1));
    ASSERT_FALSE(refused);
    // The error carries the actual size first and the limit second, and the message prints both.
    EXPECT_EQ(refused.error(), (SignatureError{65'537, 65'536}));
    EXPECT_EQ(refused.error().message(),
              "This signature is too large (65537 bytes; the limit is 65536). Use a "
              "linked logo instead of a pasted image.");

    // Emptiness is decided first: long HTML without text or picture is no signature, not an error.
    std::string empty;
    // These 20,000 empty paragraphs make 140,000 bytes, more than twice the limit.
    for (int i = 0; i < 20'000; ++i) empty += "<p></p>";
    auto none = clean_signature(empty);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(HtmlWithSignature, Table) {
    const Signature plain{"<p>Ann</p>", "Ann\nACME", std::nullopt};
    // The text has an apostrophe and a line break so that the picture row can show both inside
    // alt: the first becomes &#39;, the second a space.
    const Signature pictured{"<p>Ann</p>", "Ann's\nACME", SignatureImage{"image/png", "AAAA", 120, 600, 200}};
    const std::string head(DOCUMENT_HEAD);
    const std::string sig = std::string(SIGNATURE_START) + "<p>Ann</p>" + std::string(SIGNATURE_END);
    const std::string end(DOCUMENT_END);
    // Wraps its argument as it is, so rows must pass text that is already escaped, as "Hi
    // &lt;you&gt;," is.
    auto plain_part = [](const char* text) {
        return std::string(PLAIN_START) + text + std::string(PLAIN_END);
    };
    struct Case {
        const char* what;
        std::string composed;
        // A reference lets rows share plain and pictured. The row that builds its own Signature
        // binds a temporary, which lives as long as cases only because the aggregate is
        // initialised with braces.
        const Signature& signature;
        std::optional<std::string> expected;
    };
    // The block is found by its text and must begin a line; what surrounds it loses its blank
    // edges, and a side left blank gets no part. Markup on either side, or only in the signature's
    // text, switches both sides to rendered HTML. The signature itself comes from its html, and no
    // block gives nullopt. The picture uses the chosen width of 120, not the natural 600.
    const Case cases[] = {
        {"plain text on both sides", "Hi <you>,\n\n-- \nAnn\nACME\n\nP.S. later", plain,
         head + plain_part("Hi &lt;you&gt;,") + sig + plain_part("P.S. later") + end},
        {"Windows line breaks", "Hi\r\n-- \r\nAnn\r\nACME", plain, head + plain_part("Hi") + sig + end},
        {"markup anywhere renders both parts", "Hi **you**\n-- \nAnn\nACME\nbye", plain,
         head + "<p>Hi <strong>you</strong></p>\n" + sig + "<p>bye</p>\n" + end},
        {"markup only in the signature's text", "Hi\nthere\n-- \nAnn *x*\nbye",
         Signature{"<p>Ann</p>", "Ann *x*", std::nullopt},
         head + "<p>Hi<br>\nthere</p>\n" + sig + "<p>bye</p>\n" + end},
        {"blank text before the block", "\n  \n\n-- \nAnn\nACME", plain, head + sig + end},
        {"the block at the very start", "-- \nAnn\nACME", plain, head + sig + end},
        {"a block in the middle of a line", "Hi -- \nAnn\nACME", plain, std::nullopt},
        {"no block", "Hi\n-- \nBob", plain, std::nullopt},
        {"the second occurrence is the first at a line start", "x-- \nAnn\nACME\n-- \nAnn\nACME", plain,
         head + plain_part("x-- \nAnn\nACME") + sig + end},
        {"the block need not end a line", "-- \nAnn\nACMEcorp", plain, head + sig + plain_part("corp") + end},
        {"picture", "-- \nAnn's\nACME", pictured,
         head + std::string(SIGNATURE_START) + "<p>Ann</p>" +
             "<img src=\"cid:" + std::string(IMAGE_CONTENT_ID) +
             "\" width=\"120\" alt=\"Ann&#39;s ACME\" "
             "style=\"display:block;border:0;margin-top:8px;max-width:100%;height:auto\">" +
             std::string(SIGNATURE_END) + end},
    };
    for (const auto& c : cases) EXPECT_EQ(html_with_signature(c.composed, c.signature), c.expected) << c.what;
}

} // namespace

} // namespace signature_test
