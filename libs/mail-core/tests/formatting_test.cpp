// Composed-text rendering: the markup detector's rules, the boundary-tag test, the line-break pass,
// typed HTML and link schemes, line endings, the document frame, and render_markdown over every cut of
// a rich text and over the XSS cheat-sheet vectors.
#include "mail_core/formatting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_core/utf8.hpp"
#include "rendered_html.hpp"
#include "xss_corpus.hpp"

namespace formatting_test {

namespace {

using namespace mail_core::formatting;

// Some marks count anywhere, even unclosed, such as a backtick, "**", "__" or "~~". Bullets,
// numbers and headings count only at the start of a line, after optional white space, and need a
// blank behind them. A single "*" or "_" needs a closing partner, no letter or digit before the
// opening mark and no blank just inside the pair.
TEST(HasFormatting, Table) {
    struct Case {
        const char* text;
        bool expected;
    };
    // A false here doesn't mean that the text renders plainly: "~single~" isn't detected, yet
    // render_markdown strikes out single tildes. Numbers count with one or two digits, so "12.
    // twelve" is a list and "123. many" isn't.
    const Case cases[] = {
        {"", false},
        {"plain words, nothing else.\nSecond line.", false},
        {"a `b", true},
        {"see [here](x)", true},
        {"**", true},
        {"__init", true},
        {"~~", true},
        {"## Title", true},
        {"### Title", false},
        {"# Title", true},
        {"   - item", true},
        {"\t# heading", true},
        {"* item", true},
        {"-item", false},
        {"+ item", false},
        {"> quoted", false},
        {"12. twelve", true},
        {"1. one", true},
        {"123. many", false},
        {"1) one", false},
        {"costs 1.5 euro", false},
        {"1.5 euro", false},
        {"*word* first", true},
        {"a _word_ here", true},
        {"x*word*", false},
        {"é*word*", false}, // a letter outside ASCII
        {"٣*word*", false}, // an Arabic-Indic digit (Nd)
        {"my_var_name and other_var", false},
        {"2 * 3 * 4", false},
        {"x*a* then *real*", true}, // the failed pair is skipped, the next one counts
        {"a*b c *d", false},        // "b c " ends with a space; nothing pairs after it
        {"* *", true},              // a bullet
        {"a *  * b", false},
        {"x* *", false},
        {"~single~ tildes", false},
        {"line\r\n- item\r\n", true},
        {"\xc2\xa0- item", true},     // a no-break space is white space
        {"*\xe2\x80\x83word*", true}, // only U+0020 at the inner edge spoils a pair
    };
    for (const auto& c : cases) EXPECT_EQ(has_formatting(c.text), c.expected) << c.text;
}

// The name is matched whole and in lower case, so "<pp>", "<blockquotes>" and "<P>" fail. After it
// may come ">", a space, a tab, a line feed or the end of the text, but not "/" or a carriage
// return. That is why "<br />", the form the renderer writes for a hard break, matches and "<br/>"
// doesn't.
TEST(BoundaryTag, Table) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"</p>", true},
        {"<br />", true},
        {"<br/>", false},
        {"<h1 class=\"x\">", true},
        {"<em>", false},
        {"<P>", false},
        {"<", false},
        {"<//<td>", true},
        {"<pre>", true},
        {"<blockquote>", true},
        {"<blockquotes>", false},
        {"<th\tx>", true},
        {"<tr\r>", false},
        {"<li", true},
        {"<table\n", true},
        {"<pp>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(boundary_tag(c.text), c.expected) << c.text;
}

// A line feed in the rendered HTML gets a "<br>" in front unless a boundary tag stands before or
// after it, or it lies inside a code block. Inline tags don't prevent it, so the line feed between
// the two "em" elements gets one.
TEST(RenderMarkdown, LineBreakPass) {
    struct Case {
        const char* text;
        const char* html;
    };
    // The spelling tells the two kinds of break apart: "<br />" comes from two blanks at a line
    // end in the Markdown, "<br>" from this pass. The "one  " row has only the former, since that
    // tag is itself a boundary.
    const Case cases[] = {
        {"one\ntwo", "<p>one<br>\ntwo</p>\n"},
        {"one\n\ntwo", "<p>one</p>\n<p>two</p>\n"},
        {"one  \ntwo", "<p>one<br />\ntwo</p>\n"},
        {"```\na\nb\n```", "<pre><code>a\nb\n</code></pre>\n"},
        {"- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"> a\n> b", "<blockquote>\n<p>a<br>\nb</p>\n</blockquote>\n"},
        {"*a*\n*b*", "<p><em>a</em><br>\n<em>b</em></p>\n"},
        // The carriage return ends what comes before a line feed, so even the last one gets a break.
        {"a\r\nb", "<p>a\r<br>\nb</p>\r<br>\n"},
        {"a\rb", "<p>a\rb</p>\r"}, // no line feed, nothing to break
        {"x\n\n---\n\ny", "<p>x</p>\n<hr />\n<p>y</p>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_markdown(c.text), c.html) << c.text;
}

// Typed tags are escaped, not removed, and they don't open an HTML block. The "div" row is
// therefore one ordinary paragraph, and because "&lt;div&gt;" is no tag to the line-break pass,
// both of its inner line feeds get a "<br>".
TEST(RenderMarkdown, TypedHtmlIsText) {
    struct Case {
        const char* text;
        const char* html;
    };
    const Case cases[] = {
        {"<b>hi</b>", "<p>&lt;b&gt;hi&lt;/b&gt;</p>\n"},
        {"<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"},
        {"<div>\nx\n</div>", "<p>&lt;div&gt;<br>\nx<br>\n&lt;/div&gt;</p>\n"},
        {"a <img src=x onerror=alert(1)> b", "<p>a &lt;img src=x onerror=alert(1)&gt; b</p>\n"},
        {"<!-- c -->", "<p>&lt;!-- c --&gt;</p>\n"},
        {"- <i>x</i>", "<ul>\n<li>&lt;i&gt;x&lt;/i&gt;</li>\n</ul>\n"},
        {"| a |\n|---|\n| <u>b</u> |", "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
                                       "<td>&lt;u&gt;b&lt;/u&gt;</td>\n</tr>\n</tbody>\n</table>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_markdown(c.text), c.html) << c.text;
}

// A scheme off the list empties the address but keeps the element and its text. The check sees the
// address after entities are decoded and ignores case, so "javascript&#58;" is caught, while an
// accepted "HTTPS" is written back as typed.
TEST(RenderMarkdown, LinkAndPictureSchemes) {
    struct Case {
        const char* text;
        const char* html;
    };
    // A colon counts as the end of a scheme only if no "/", "?" or "#" comes before it, so
    // "page?q=a:b" is relative and kept, while ":x" has an empty scheme and is emptied. Pictures
    // have a shorter list than links: "mailto:" works in a link but not as a picture source.
    const Case cases[] = {
        {"[a](javascript:alert(1))", "<p><a href=\"\">a</a></p>\n"},
        {"[a](JavaScript:alert(1))", "<p><a href=\"\">a</a></p>\n"},
        {"[a](javascript&#58;alert(1))", "<p><a href=\"\">a</a></p>\n"},
        {"[a](<java script:x>)", "<p><a href=\"\">a</a></p>\n"},
        {"<javascript:alert(1)>", "<p><a href=\"\">javascript:alert(1)</a></p>\n"},
        {"[a](vbscript:x)", "<p><a href=\"\">a</a></p>\n"},
        {"[a](data:text/html,x)", "<p><a href=\"\">a</a></p>\n"},
        {"[a](file:///etc/passwd)", "<p><a href=\"\">a</a></p>\n"},
        {"[a]\n\n[a]: javascript:x", "<p><a href=\"\">a</a></p>\n"},
        {"[a](HTTPS://x.org)", "<p><a href=\"HTTPS://x.org\">a</a></p>\n"},
        {"[a](mailto:a@b.c)", "<p><a href=\"mailto:a@b.c\">a</a></p>\n"},
        {"[a](irc://x/y) [b](ircs://x) [c](xmpp:a@b)",
         "<p><a href=\"irc://x/y\">a</a> <a href=\"ircs://x\">b</a> <a href=\"xmpp:a@b\">c</a></p>\n"},
        {"[a](ftp://x)", "<p><a href=\"\">a</a></p>\n"},
        {"[a](/path:x)", "<p><a href=\"/path:x\">a</a></p>\n"}, // "/" before the colon: no scheme
        {"[a](page?q=a:b)", "<p><a href=\"page?q=a:b\">a</a></p>\n"},
        {"[a](#x:y)", "<p><a href=\"#x:y\">a</a></p>\n"},
        {"[a](:x)", "<p><a href=\"\">a</a></p>\n"},
        {"![p](http://x/p.png)", "<p><img src=\"http://x/p.png\" alt=\"p\" /></p>\n"},
        {"![p](mailto:a@b.c)", "<p><img src=\"\" alt=\"p\" /></p>\n"},
        {"![p](data:image/png;base64,AAAA)", "<p><img src=\"\" alt=\"p\" /></p>\n"},
        {"![p](javascript:x)", "<p><img src=\"\" alt=\"p\" /></p>\n"},
        {"![p](pic.png)", "<p><img src=\"pic.png\" alt=\"p\" /></p>\n"},
        {"[![p](cid:x)](https://x)", "<p><a href=\"https://x\"><img src=\"\" alt=\"p\" /></a></p>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_markdown(c.text), c.html) << c.text;
}

TEST(RenderMarkdown, LineEndingsFollowTheText) {
    // The inner line feeds get no break because the next line opens with a boundary tag. The last
    // one has no next line, and a carriage return stands between it and the closing tag, so it
    // does.
    const auto crlf = render_markdown("# T\r\n\r\n- a\r\n- b\r\n");
    EXPECT_EQ(crlf, "<h1>T</h1>\r\n<ul>\r\n<li>a</li>\r\n<li>b</li>\r\n</ul>\r<br>\n");
    // The first line ending decides.
    EXPECT_EQ(render_markdown("a\r\n\nb\n"), "<p>a</p>\r\n<p>b</p>\r<br>\n");
    // Without a line ending in the input, the output uses a plain line feed.
    EXPECT_EQ(render_markdown("no ending"), "<p>no ending</p>\n");
}

TEST(RenderMarkdown, ExtensionsAreOn) {
    EXPECT_EQ(render_markdown("~one~ ~~two~~"), "<p><del>one</del> <del>two</del></p>\n");
    // The task box is rendered disabled, so a reader of the text can't tick it.
    EXPECT_EQ(render_markdown("- [ ] a"),
              "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> a</li>\n</ul>\n");
    // Only the start of the footnotes section is looked for, which leaves the rest of its markup
    // free to change.
    EXPECT_NE(render_markdown("x[^1]\n\n[^1]: n").find("<section class=\"footnotes\""), std::string::npos);
    // Ill-formed UTF-8 and NUL come out as U+FFFD, so the fragment is always valid text.
    EXPECT_EQ(render_markdown(std::string("a\xff\0b", 4)), "<p>a\xef\xbf\xbd\xef\xbf\xbd"
                                                           "b</p>\n");
    // The renderer cuts an unmatched footnote label across a line break, here inside "é".
    EXPECT_TRUE(mail_core::utf8::is_valid(render_markdown("[^\xc3\xa9\n[x]]\n")));
}

TEST(HtmlDocument, Frame) {
    // The three parts belong in this order: the head ends by opening a style element and the body
    // start begins by closing it, so DOCUMENT_STYLE lands between the two as style text.
    const std::string frame_start =
        std::string(DOCUMENT_HEAD) + std::string(DOCUMENT_STYLE) + std::string(DOCUMENT_BODY_START);
    EXPECT_EQ(html_document(""), frame_start + "</body></html>");
    // The body is the output of render_markdown with its final line feed kept, and the closing
    // tags follow directly.
    EXPECT_EQ(html_document("**b**"), frame_start + "<p><strong>b</strong></p>\n</body></html>");
    EXPECT_EQ(DOCUMENT_HEAD, R"(<!doctype html><html><head><meta charset="utf-8"><style>)");
    EXPECT_EQ(DOCUMENT_BODY_START,
              R"(</style></head><body style="font-family:Arial,Helvetica,sans-serif;font-size:14px">)");
}

// A text with every construct the renderer knows, cut at each byte: never a crash, never active HTML.
TEST(RenderMarkdown, EveryCutIsInert) {
    // The text is pure ASCII, so a cut never splits a character; what it splits are tags, link
    // targets, table rows and code fences. The late lines add an unclosed "div" with a handler and
    // a reference link whose target has a refused scheme.
    const std::string text =
        "# Title\r\n\r\nSome *em* and **strong** and ~~gone~~, `code`, www.x.org, a@b.cd.\r\n"
        "> quote <b>x</b>\r\n\r\n1. one\r\n2. [link](https://x.org \"t\")\r\n"
        "- [x] task ![p](http://x/p.png)\r\n\r\n| a | b |\r\n|:-|-:|\r\n| 1 | 2 |\r\n\r\n"
        "```js\r\n<script>x</script>\r\n```\r\n\r\nnote[^n] <javascript:alert(1)>\r\n\r\n"
        "[^n]: the note\r\n\r\n<div onclick=\"x\">\r\n[r]: javascript:x\r\n\r\n[r]\r\n";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // The view ends at the cut while the rest of the text still follows in memory, so the
        // renderer has to respect the given length and can't rely on a terminator.
        const auto html = render_markdown(std::string_view(text).substr(0, cut));
        // Comparing with an empty list, instead of testing for emptiness, makes a failure print
        // the problems that were found.
        EXPECT_EQ(rendered_html::problems(html), std::vector<std::string>{}) << "cut at " << cut;
    }
}

TEST(RenderMarkdown, XssVectorsStayText) {
    const auto vectors = xss_corpus::h5sc_vectors();
    // The corpus is optional: when it can't be loaded the test is reported as skipped, not as
    // passed.
    if (!vectors) GTEST_SKIP() << xss_corpus::SKIPPED;
    // The loop below would pass without checking anything on an empty list, so a corpus of 100
    // vectors or fewer stops the test here.
    ASSERT_GT(vectors->size(), 100u);
    for (const auto& vector : *vectors) {
        EXPECT_EQ(rendered_html::problems(render_markdown(vector)), std::vector<std::string>{}) << vector;
    }
}

} // namespace

} // namespace formatting_test
