// The line-and-literal framer: caps on both sides (with the real constants and with small ones), the
// literal marker, and a transcript fed whole, cut at every byte and byte by byte.
#include "mail_sync/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace wire_test {

namespace {

using namespace mail_sync::wire;

// Every complete response the framer gives for `input` appended in the given pieces; with `views`,
// taken as views and copied before the next call.
std::vector<std::string> responses(const std::vector<std::string_view>& pieces, Limits limits = {},
                                   bool views = false) {
    Framer f(limits);
    const auto next = [&]() -> Frame<std::string> {
        if (!views) return f.next_response();
        const auto view = f.next_response_view();
        if (!view) return std::unexpected(view.error());
        if (!*view) return std::nullopt;
        return std::string(**view);
    };
    std::vector<std::string> out;
    for (const auto piece : pieces) {
        f.append(piece);
        for (;;) {
            auto r = next();
            if (!r) {
                out.push_back(std::string("error: ") + std::string(describe(r.error())));
                return out;
            }
            if (!*r) break;
            out.emplace_back(**r);
        }
    }
    return out;
}

TEST(LiteralMarker, Forms) {
    struct Case {
        std::string_view line;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {"* 1 FETCH (BODY[] {5}", 5},
        {"{5+}", 5},
        {"x {0}", 0},
        {"{99999999999999999999999}", UINT64_MAX},
        {"{+5}", std::nullopt},
        {"{5 }", std::nullopt},
        {"{-5}", std::nullopt},
        {"{}", std::nullopt},
        {"{5}x", std::nullopt},
        {"5}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(literal_marker(c.line), c.size) << c.line;
    EXPECT_EQ(strip_line_end("a\r\n"), "a");
    EXPECT_EQ(strip_line_end("a\n"), "a");
    EXPECT_EQ(strip_line_end("a\r\r\n"), "a\r");
}

TEST(Framer, LineCapAtTheRealConstant) {
    const std::string fits = std::string(MAX_LINE - 2, 'x') + "\r\n";
    Framer f;
    f.append(fits);
    auto line = f.next_line();
    ASSERT_TRUE(line && *line);
    EXPECT_EQ((*line)->size(), MAX_LINE);

    Framer g;
    g.append(std::string(MAX_LINE, 'x'));
    EXPECT_EQ(g.next_line().value(), std::nullopt); // may still end right here
    g.append("y");
    EXPECT_EQ(g.next_line().error(), FrameError::line_too_long); // refused before the line end comes
}

TEST(Framer, LiteralCapAtTheRealConstant) {
    Framer f;
    f.append(fmt::format("* 1 FETCH (BODY[] {{{}}}\r\nabc", MAX_LITERAL));
    EXPECT_EQ(f.next_response().value(), std::nullopt); // waits for the rest
    Framer g;
    g.append(fmt::format("* 1 FETCH (BODY[] {{{}}}\r\n", MAX_LITERAL + 1));
    EXPECT_EQ(g.next_response().error(), FrameError::literal_too_large);
    Framer h;
    EXPECT_EQ(h.next_bytes(MAX_LITERAL + 1).error(), FrameError::literal_too_large);
    EXPECT_EQ(h.next_bytes(MAX_LITERAL).value(), std::nullopt);
}

TEST(Framer, SmallCapsOnBothSides) {
    const Limits small{.max_line = 10, .max_literal = 4, .max_response = 24};
    EXPECT_EQ(responses({"12345678\r\n"}, small), std::vector<std::string>{"12345678\r\n"});
    EXPECT_EQ(responses({"123456789\r\n"}, small)[0], "error: the server sent a line that is too long");
    EXPECT_EQ(responses({"a {4}\r\nwxyz\r\n"}, small), std::vector<std::string>{"a {4}\r\nwxyz\r\n"});
    EXPECT_EQ(responses({"a {5}\r\n"}, small)[0], "error: the server announced a literal that is too large");
    // 7 + 4 + 7 + 4 + 2 = 24 bytes fit; one more byte does not.
    EXPECT_EQ(responses({"a {4}\r\nwxyzb {4}\r\nwxyz\r\n"}, small).size(), 1U);
    EXPECT_EQ(responses({"a {4}\r\nwxyzb {4}\r\nwxyzc\r\n"}, small)[0],
              "error: the server sent a response that is too large");
}

TEST(Framer, TranscriptCutAnywhereGivesTheSameResponses) {
    // Literals holding CR LF, a marker inside literal data, an empty literal, two literals in one
    // response, a bare LF, and a partial response at the end.
    const std::string transcript = "* OK ready\r\n"
                                   "* 1 FETCH (UID 7 BODY[HEADER] {11}\r\nA: b\r\n{3}\r\n BODY[] {0}\r\n)\r\n"
                                   "+ go ahead\n"
                                   "* 2 FETCH (X {2}\r\nab Y {3}\r\ncde)\r\n"
                                   "a1 OK done\r\n"
                                   "* 3 FETCH (BODY[] {4}\r\nab";
    const auto whole = responses({transcript});
    ASSERT_EQ(whole.size(), 5U);
    EXPECT_EQ(whole[1], "* 1 FETCH (UID 7 BODY[HEADER] {11}\r\nA: b\r\n{3}\r\n BODY[] {0}\r\n)\r\n");
    EXPECT_EQ(whole[2], "+ go ahead\n");
    for (std::size_t cut = 0; cut <= transcript.size(); ++cut) {
        const std::string_view t = transcript;
        EXPECT_EQ(responses({t.substr(0, cut), t.substr(cut)}), whole) << "cut at " << cut;
        EXPECT_EQ(responses({t.substr(0, cut), t.substr(cut)}, {}, true), whole) << "cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < transcript.size(); ++i)
        bytes.push_back(std::string_view(transcript).substr(i, 1));
    EXPECT_EQ(responses(bytes), whole);
}

TEST(Framer, LinesBytesAndUnread) {
    Framer f;
    f.append("+ OK\r\nabcdef");
    EXPECT_EQ(f.next_line().value(), "+ OK\r\n");
    EXPECT_EQ(f.next_bytes(3).value(), "abc");
    EXPECT_EQ(f.next_bytes(4).value(), std::nullopt);
    EXPECT_EQ(f.buffered(), 3U);
    EXPECT_EQ(f.take_unread(), "def");
    EXPECT_EQ(f.buffered(), 0U);
    f.append("x {3}\r\nab");
    EXPECT_EQ(f.next_response().value(), std::nullopt);
    EXPECT_EQ(f.take_unread(), "x {3}\r\nab"); // a response in progress is forgotten too
    f.append("y\r\n");
    EXPECT_EQ(f.next_response().value(), "y\r\n");
}

} // namespace

} // namespace wire_test
