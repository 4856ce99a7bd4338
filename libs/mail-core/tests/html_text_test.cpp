// HTML to plain text: blocks and line breaks, white space, what is left out, and deep or huge input.
#include "mail_core/html_text.hpp"

#include <gtest/gtest.h>

namespace html_text_test {

namespace {

using mail_core::html_text::to_text;

// The table fixes the gaps between blocks: paragraphs, headings and pre stand apart by an empty
// line, div and section by a plain line break, and four br in a row still leave one empty line.
TEST(HtmlText, BlocksLinesAndWhiteSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"<p>Hello,   <b>world</b>!<br>next line</p><p>second</p>", "Hello, world!\nnext line\n\nsecond"},
        {"<div><div>one</div></div><div>two</div>", "one\ntwo"},
        {"<h1>Title</h1>text", "Title\n\ntext"},
        {"<ul><li>a<li>b</ul>after", "a\nb\n\nafter"},
        {"<table><tr><td>a<td>b<tr><td>c</table>", "a\tb\nc"},
        {"<pre>  two\n  lines</pre>", "  two\n  lines"},
        {"x<pre>\n  keep</pre>", "x\n\n  keep"},
        {"a&nbsp;&amp;&lt;b&gt;", "a\xC2\xA0&<b>"},
        {"<title>T</title><style>p{}</style><script>x()</script><!-- c -->visible", "visible"},
        {"<html><head><meta charset=utf-8></head><body>  body  </body></html>", "body"},
        {"a<br><br><br><br>b", "a\n\nb"},
        {"<section>one</section><section>two</section>", "one\ntwo"},
        {"<svg><text>drawn</text></svg>", "drawn"},
        {"<textarea>a <b> c</textarea>", "a <b> c"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_text(in), out) << in;
}

// Each round opens two more elements, so the text sits 200,000 levels deep; a converter that
// recursed per level could run out of stack.
TEST(HtmlText, DeepAndMalformedInputIsBounded) {
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "<div><b id=x>";
    deep += "bottom";
    EXPECT_EQ(to_text(deep), "bottom");
    EXPECT_EQ(to_text("<p>cut off <b"), "cut off");
    // The stray byte FF and the cut-off sequence C3 each become one U+FFFD, and the paragraph tag
    // between them still gives its empty line.
    EXPECT_EQ(to_text("\xFF<p>\xC3"), "\xEF\xBF\xBD\n\n\xEF\xBF\xBD");
}

} // namespace

} // namespace html_text_test
