// Display-safe text, identifiers, file names, previews, and the Mailbox / AttachmentInfo JSON forms.
#include "mail_core/message.hpp"

#include <gtest/gtest.h>

#include "mail_core/text.hpp"

namespace message_test {

namespace {

namespace json = mail_core::json;
using namespace mail_core::message;

TEST(DisplaySafe, RemovesControlsAndBidiMarksThenTrims) {
    EXPECT_EQ(display_safe("\xE2\x80\xAE"
                           "evil\xE2\x80\x8F  "),
              "evil");
    // Tab, newline and carriage return go too, as do DEL and the C1 control U+009F, so a string of
    // nothing else ends up empty.
    EXPECT_EQ(display_safe("\x01\x02\t\n\r\x7F\xC2\x9F"), "");
    // Controls are dropped, not turned into spaces, so the words on either side join.
    EXPECT_EQ(display_safe("a\tb\nc"), "abc");
    EXPECT_EQ(display_safe("\xD8\x9C"
                           "x\xE2\x81\xA6y\xE2\x81\xA9\xE2\x80\xAA"),
              "xy");
    // Trimming covers Unicode white space as well: U+00A0 in front and U+3000 at the end.
    EXPECT_EQ(display_safe("\xC2\xA0 Ann \xE3\x80\x80"), "Ann");
    EXPECT_EQ(display_safe("caf\xC3\xA9 \xE2\x80\x8D"), "caf\xC3\xA9 \xE2\x80\x8D"); // ZWJ is kept
    // Removing the NUL must not join the two halves of U+202E into the mark itself.
    EXPECT_EQ(display_safe(std::string("a\xE2\x80\0\xAE"
                                       "b",
                                       6)),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
}

TEST(CleanId, StripsAngleBracketsAndSpace) {
    EXPECT_EQ(clean_id("  <<abc@x>> "), "abc@x");
    EXPECT_EQ(clean_id("<>"), "");
    // Brackets come off the two ends only; the inner pair belongs to the id and stays.
    EXPECT_EQ(clean_id("<a<b>c>"), "a<b>c");
}

TEST(SafeFileName, KeepsOnlyAHarmlessLastPiece) {
    // Both slash styles split the path, then any mix of leading dots and spaces is stripped, so ".
    // ..a" gives "a". When nothing is left, as with "dir/" or "...", the fixed name "attachment"
    // stands in.
    const std::pair<const char*, const char*> cases[] = {
        {"../../x/report.pdf", "report.pdf"},
        {"C:\\Users\\me\\a.txt", "a.txt"},
        {".hidden", "hidden"},
        {"...", "attachment"},
        {"dir/", "attachment"},
        {"", "attachment"},
        {" . x", "x"},
        {"\xE2\x80\xAE"
         "gpj.exe",
         "gpj.exe"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"  .  ", "attachment"},
        {". ..", "attachment"},
        {" .. . ", "attachment"},
        {". ..a", "a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
}

TEST(MakePreview, CollapsesWhiteSpaceAndCutsAtTheLimit) {
    EXPECT_EQ(make_preview("Hello,\r\n\r\n  world\t!", 160), "Hello, world !");
    EXPECT_EQ(make_preview("abc def", 0), "");
    EXPECT_EQ(make_preview("abcdef", 3), "abc");
    // The cut comes after collapsing and nothing is trimmed afterwards, so the space in third
    // place is kept.
    EXPECT_EQ(make_preview("ab cd", 3), "ab ");
    EXPECT_EQ(make_preview("\xE2\x80\xAE \x01 ", 10), "");
    std::string long_text;
    // Each round adds six characters in seven bytes, since the accented letter takes two. The 160
    // characters kept span 186 bytes, so a limit counted in bytes would fail the check below.
    for (int i = 0; i < 100; ++i) long_text += "word\xC3\xA9 ";
    const auto p = make_preview(long_text, 160);
    EXPECT_EQ(mail_core::text::char_count(p), 160u);
}

TEST(MailboxJson, WritesNullNameAndReadsBothForms) {
    EXPECT_EQ(json::to_text(Mailbox{std::nullopt, "a@x"}), R"({"name":null,"address":"a@x"})");
    EXPECT_EQ(json::to_text(std::vector<Mailbox>{}), "[]");
    EXPECT_EQ(json::to_text(std::vector<Mailbox>{{"Ann", "ann@x"}}), R"([{"name":"Ann","address":"ann@x"}])");
    // A missing name reads as null, while a missing address, in the last check, makes the read
    // fail.
    EXPECT_EQ(json::from_text<std::vector<Mailbox>>(R"([{"address":"a@x"}])"),
              (std::vector<Mailbox>{{std::nullopt, "a@x"}}));
    EXPECT_FALSE(json::from_text<Mailbox>(R"({"name":null})").has_value());
}

TEST(AttachmentInfoJson, RoundTripsAndChecksFields) {
    const AttachmentInfo a{"report.pdf", "application/pdf", 12345};
    const auto text = json::to_text(a);
    EXPECT_EQ(text, R"({"file_name":"report.pdf","mime_type":"application/pdf","size":12345})");
    EXPECT_EQ(json::from_text<AttachmentInfo>(text), a);
    // An array is accepted too, with its elements taken in field order.
    EXPECT_EQ(json::from_text<AttachmentInfo>(R"(["a","b",1])"), (AttachmentInfo{"a", "b", 1}));
    EXPECT_EQ(json::from_text<AttachmentInfo>(R"(["a","b"])").error().text,
              "invalid length 2, expected struct AttachmentInfo with 3 elements");
    EXPECT_EQ(json::from_text<AttachmentInfo>(R"({"file_name":"a","mime_type":"b"})").error().text,
              "missing field `size`");
    EXPECT_EQ(json::from_text<AttachmentInfo>(R"({"file_name":"a","mime_type":"b","size":-1})").error().text,
              "invalid value: integer `-1`, expected u64");
}

} // namespace

} // namespace message_test
