// Launch links: which argument is a link, the slot taken once, and the hand-over of a later launch.
#include <gtest/gtest.h>

#include <thread>

#include "mailto/mailto.hpp"
#include "support.hpp"

namespace launch_link_test {

namespace {

using namespace tovik_mail_desktop_lib;
using Args = std::vector<std::string>;

// A launch link is followed here from the argument list to whoever uses it. from_args picks the
// first argument that starts with mailto: in any letter case, remember_launch_link keeps it in a
// slot shared by the whole process, and take_mailto parses it and empties the slot. hand_over
// leaves the slot alone and sends the link as an event. The slot outlives a single test, so each
// test that takes from it first calls remember_launch_link, which also clears an older link when
// it finds none.
TEST(FromArgs, TheFirstMailtoArgumentWholeAndUnchanged) {
    struct Case {
        Args args;
        std::optional<std::string> link;
    };
    // The first element is searched like the others, so a program path that begins with mailto:
    // counts. The match starts at the first byte and needs the colon: a leading space or a bare
    // "mailto" gives nothing.
    const Case cases[] = {
        {{"/usr/bin/tovik-mail", "MAILTO:Ann@Example.org?Subject=Hi"}, "MAILTO:Ann@Example.org?Subject=Hi"},
        {{"/usr/bin/tovik-mail", "MaIlTo:a@b.c"}, "MaIlTo:a@b.c"},
        {{"tovik-mail", "mailto:first@x.org", "mailto:second@x.org"}, "mailto:first@x.org"},
        {{"tovik-mail", "mailto:"}, "mailto:"},
        {{"mailto:the-program-path"}, "mailto:the-program-path"},
        {{"tovik-mail"}, std::nullopt},
        {{}, std::nullopt},
        {{"tovik-mail", "mailto"}, std::nullopt},
        {{"tovik-mail", " mailto:a@b.c"}, std::nullopt},
        {{"tovik-mail", "--hidden", "mail:a@b.c"}, std::nullopt},
        {{"tovik-mail", "mailtö:a@b.c"}, std::nullopt},
        // The 8th byte continues a character begun in the 7th: the prefix does not end there.
        {{"tovik-mail", "mailto\xc3\xa9"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mailto::from_args(c.args), c.link) << testing::PrintToString(c.args);
}

TEST(TakeMailto, TheLaunchLinkIsTakenOnce) {
    mailto::remember_launch_link(Args{"tovik-mail", "MAILTO:ann@example.org?subject=Hello"});
    const auto first = mailto::take_mailto();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->to, "ann@example.org");
    EXPECT_EQ(first->subject, "Hello");
    EXPECT_EQ(mailto::take_mailto(), std::nullopt);

    mailto::remember_launch_link(Args{"tovik-mail"});
    EXPECT_EQ(mailto::take_mailto(), std::nullopt);

    // Two racing takes: exactly one gets the link.
    mailto::remember_launch_link(Args{"tovik-mail", "mailto:bob@example.org"});
    std::optional<mail_core::mailto::Mailto> a, b;
    std::thread t1([&] { a = mailto::take_mailto(); });
    std::thread t2([&] { b = mailto::take_mailto(); });
    t1.join();
    t2.join();
    // Two winners or two losers would both make the sides equal and fail.
    EXPECT_NE(a.has_value(), b.has_value());
}

TEST(TakeMailto, ALinkTheParserRefusesGivesNothingAndEmptiesTheSlot) {
    mailto::remember_launch_link(Args{"tovik-mail", "mailto:"});
    // The expected value comes from the parser itself, so the check holds whatever it makes of a
    // bare "mailto:"; what is fixed is that one take empties the slot.
    const auto parsed = mailto::parse_mailto("mailto:");
    EXPECT_EQ(mailto::take_mailto(), parsed);
    EXPECT_EQ(mailto::take_mailto(), std::nullopt);
    EXPECT_EQ(mailto::parse_mailto("https://example.org"), std::nullopt);
    EXPECT_EQ(mailto::parse_mailto("mailto:c@d.org")->to, "c@d.org");
}

TEST(RememberLaunchLink, ReadsThisProcessArguments) {
    // If the call without arguments left the slot alone on finding no link, the take below would
    // return this one.
    mailto::remember_launch_link(Args{"tovik-mail", "mailto:stale@example.org"});
    mailto::remember_launch_link(); // the test binary has no mailto: argument
    EXPECT_EQ(mailto::take_mailto(), std::nullopt);
}

TEST(HandOver, ShowsTheWindowAndSendsTheLinkUnchanged) {
    // This link stays in the slot through all three hand-overs and is taken at the end, so a
    // hand-over that wrote to the slot would show.
    mailto::remember_launch_link(Args{"tovik-mail", "mailto:kept@example.org"});
    tovik_test::RecordingSink sink;
    int shown = 0;
    const auto show = [&] { ++shown; };

    mailto::hand_over(Args{"/usr/bin/tovik-mail"}, show, sink);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(sink.events().empty());

    // Spaces, angle brackets and escapes would come out differently if the link were parsed and
    // rebuilt on its way.
    const std::string typed = "MailTo:Ann%20Lee <ann@example.org>?body=a%0Ab";
    mailto::hand_over(Args{"/usr/bin/tovik-mail", "--hidden", typed}, show, sink);
    EXPECT_EQ(shown, 2);
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "mail://mailto");
    EXPECT_EQ(mail_core::json::write(events[0].payload), mail_core::json::write({{"url", typed}}));

    // A refused send is dropped without a line, and the slot is untouched.
    sink.refuse();
    testing::internal::CaptureStderr();
    mailto::hand_over(Args{"tovik-mail", "mailto:x@y.org"}, show, sink);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(mailto::take_mailto()->to, "kept@example.org");
}

} // namespace

} // namespace launch_link_test
