// The message tools: the proposed .eml name for awkward subjects, the source shown up to its limit
// with the note after it, ill-formed bytes shown as replacement characters, the print refusals, and
// saving a message through the dialog seam (cancelled and saved).
#include <gtest/gtest.h>

#include "attachments_support.hpp"
#include "message_tools/message_tools.hpp"

namespace message_tools_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::message_tools;
namespace fs = std::filesystem;

TEST(EmlName, MakesAFileNameOfTheSubject) {
    struct Case {
        std::string subject, name;
    };
    const Case cases[] = {
        {"  Re: Invoice #12 / March?  ", "Re Invoice #12 March.eml"},
        {"", "message.eml"},
        {"?*:\"<>/\\|", "message.eml"},
        {"attachment", "message.eml"},
        {"..report", "report.eml"},
        {"\u3000Tab\there\u00a0and\nthere\u2003", "Tab here and there.eml"},
        {"Grüße aus Köln", "Grüße aus Köln.eml"},
    };
    for (const auto& c : cases) EXPECT_EQ(eml_name(c.subject), c.name) << c.subject;

    // 100 characters keep their first 80; replaced characters and collapsed spaces make it shorter.
    std::string hundred;
    for (int i = 0; i < 50; ++i) hundred += "éa";
    std::string eighty;
    for (int i = 0; i < 40; ++i) eighty += "éa";
    EXPECT_EQ(eml_name(hundred), eighty + ".eml");
    EXPECT_EQ(eml_name(std::string(78, 'x') + "//" + std::string(20, 'y')), std::string(78, 'x') + ".eml");
}

TEST(MessageSource, ShowsAtMostTwoMebibytesWithANote) {
    EXPECT_EQ(SOURCE_CUT_NOTE.size(), 80u);
    const std::string exact(MAX_SOURCE_BYTES, 'a');
    EXPECT_EQ(source_text(exact), exact);
    EXPECT_EQ(source_text(exact + "b"), exact + std::string(SOURCE_CUT_NOTE));
    EXPECT_EQ(source_text("Subject: caf\xe9\r\n"), "Subject: caf\uFFFD\r\n");
    // A character cut at the limit becomes one replacement character.
    const std::string cut = std::string(MAX_SOURCE_BYTES - 1, 'a') + "é";
    EXPECT_EQ(source_text(cut),
              std::string(MAX_SOURCE_BYTES - 1, 'a') + "\uFFFD" + std::string(SOURCE_CUT_NOTE));
}

TEST(PrintHtml, AlwaysRefusesOnThisBuild) {
    EXPECT_EQ(print_html(std::string(MAX_PRINT_BYTES + 1, 'x'), "t").error(),
              AppError::invalid("This message is too large to print."));
    for (auto size : {MAX_PRINT_BYTES, std::size_t{0}})
        EXPECT_EQ(print_html(std::string(size, 'x'), "").error(),
                  AppError::invalid("Printing is done from the window on this device."));
}

class MessageTools : public tovik_test::ComposeFixture {};

TEST_F(MessageTools, SavesTheWholeMessageAsEml) {
    const std::string raw = tovik_test::message_with({{"a.txt", "text/plain", "a"}}, "Re: Plans / Q3?");
    const auto id = stored(raw);
    const auto cancelled = run(save_message(h.app, state, id));
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(fake->suggested, "Re Plans Q3.eml");
    EXPECT_TRUE(fs::is_empty(dir / "files"));

    const auto target = dir / "files" / "plans.eml";
    fake->one = std::optional(tovik_test::chosen(target));
    EXPECT_EQ(run(save_message(h.app, state, id)).value(), target.string());
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), raw);

    EXPECT_EQ(run(message_source(state, id)).value(), raw);
    EXPECT_EQ(run(save_message(h.app, state, "gone")).error().kind(), error::Kind::not_found);
    EXPECT_EQ(run(message_source(state, "gone")).error().kind(), error::Kind::not_found);
}

} // namespace

} // namespace message_tools_test
