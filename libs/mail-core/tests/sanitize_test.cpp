// The sanitizer's settings, attribute filter and inline pictures, the caps on nesting and on gumbo's
// allocations, and every vector of the public h5sc XSS collection.
#include "mail_core/sanitize.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "../src/detail/html_parse.hpp"
#include "mail_core/html_text.hpp"
#include "mail_core/text.hpp"
#include "xss_corpus.hpp"

namespace sanitize_test {

namespace {

using namespace mail_core::sanitize;
using mail_core::message::InlineImage;

// Blocks remote pictures and drops the two counters, so a test that goes through here sees only
// the markup. Tests that need the counts or allow_remote call sanitize_html themselves.
std::string clean(std::string_view html) {
    return sanitize_html(html, false).html;
}

// Each search resumes one byte after the last hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The tags searched for below cannot overlap themselves, and a start tag never
// matches inside its end tag, so the two are counted apart.
std::size_t count(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// A blocked picture keeps its img element and its alt but loses src. Only http: and https: sources
// add to the counters; other refused sources, such as data: or a relative path, vanish without
// being counted.
TEST(Sanitize, RemotePicturesAreBlockedAndCounted) {
    struct Case {
        const char* html;
        bool allow_remote;
        const char* out;
        std::uint64_t blocked;
        std::uint64_t insecure; // of those, over http:
    };
    // A tab inside a scheme is ignored, as browsers ignore it: "ht\ttp:" reads as http: and counts
    // as insecure, while "h\ttp:" reads as htp:, is no allowed scheme and is dropped uncounted.
    // Because data: is refused here, embed_inline_images has to run after the sanitizer; a later
    // pass would strip the pictures it writes.
    const Case cases[] = {
        {R"~(<img src="https://x.test/a.png" alt="a">)~", false, R"~(<img alt="a">)~", 1, 0},
        {R"~(<img src="  HTTP://x.test/a.png">)~", false, "<img>", 1, 1},
        {"<img src=\"ht\ttp://x.test/a.png\">", false, "<img>", 1, 1},
        {"<img src=\"ht\ttps://x.test/a.png\">", false, "<img>", 1, 0},
        {"<img src=\"h\ttp://x.test/a.png\">", false, "<img>", 0, 0},
        {R"~(<img src="https://a"><img src="http://b">)~", false, "<img><img>", 2, 1},
        {R"~(<img src="https://x.test/a.png">)~", true, R"~(<img src="https://x.test/a.png">)~", 0, 0},
        {R"~(<img src="http://x.test/a.png">)~", true, R"~(<img src="http://x.test/a.png">)~", 0, 0},
        {R"~(<img src="cid:logo.1">)~", false, R"~(<img src="cid:logo.1">)~", 0, 0},
        {R"~(<img src="data:image/png;base64,AAAA">)~", false, "<img>", 0, 0},
        {R"~(<img src="a.png"><img src="//x.test/a.png">)~", false, "<img><img>", 0, 0},
        {R"~(<img srcset="https://x.test/a.png 2x">)~", false, "<img>", 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = sanitize_html(c.html, c.allow_remote);
        EXPECT_EQ(r.html, c.out) << c.html;
        EXPECT_EQ(r.blocked, c.blocked) << c.html;
        // The insecure count is a subset of blocked, not an addition to it: one https: and one
        // http: picture give 2 blocked, 1 insecure.
        EXPECT_EQ(r.blocked_insecure, c.insecure) << c.html;
    }
    // Compares the whole result, so empty input must leave the counters as well as the markup at
    // their defaults.
    EXPECT_EQ(sanitize_html("", false), Sanitized{});
}

// A refused href costs the link only that attribute: the element and its text stay, and rel and
// target are still written. The sender's own rel and target are replaced rather than merged, so
// rel="opener" does not survive.
TEST(Sanitize, LinksKeepAllowedSchemesAndOpenWithoutReferrer) {
    // The scheme is judged after character references are decoded and stray white space is
    // skipped, so "&#106;avascript:" and " java\tscript:" both read as javascript:. A relative URL
    // has no scheme to allow and is dropped like a refused one.
    const std::pair<const char*, const char*> cases[] = {
        {R"~(<a href="https://x.test/" rel="opener" target="_self">x</a>)~",
         R"~(<a href="https://x.test/" rel="noopener noreferrer" target="_blank">x</a>)~"},
        {R"~(<a href="mailto:a@x.test">m</a>)~",
         R"~(<a href="mailto:a@x.test" rel="noopener noreferrer" target="_blank">m</a>)~"},
        {R"~(<a href="tel:+123">t</a>)~",
         R"~(<a href="tel:+123" rel="noopener noreferrer" target="_blank">t</a>)~"},
        {R"~(<a href="javascript:alert(1)">x</a>)~",
         R"~(<a rel="noopener noreferrer" target="_blank">x</a>)~"},
        {"<a href=\" java\tscript:alert(1)\">x</a>",
         R"~(<a rel="noopener noreferrer" target="_blank">x</a>)~"},
        {R"~(<a href="&#106;avascript:alert(1)">x</a>)~",
         R"~(<a rel="noopener noreferrer" target="_blank">x</a>)~"},
        {R"~(<a href="data:text/html,x">x</a>)~", R"~(<a rel="noopener noreferrer" target="_blank">x</a>)~"},
        {R"~(<a href="/relative">x</a>)~", R"~(<a rel="noopener noreferrer" target="_blank">x</a>)~"},
        {R"~(<a href="ftp://x.test/">x</a>)~", R"~(<a rel="noopener noreferrer" target="_blank">x</a>)~"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << in;
}

TEST(Sanitize, ElementsCommentsAndText) {
    // A dropped element either takes its contents along (script, style, title) or leaves them in
    // place (font, tfoot). Some rows are shaped by HTML parsing before any filtering: a missing
    // tbody is added, a td outside a table is ignored, image becomes img, and misnested or
    // unclosed tags are put in order.
    const std::pair<const char*, const char*> cases[] = {
        {"<p>a<script>alert(1)</script>b<style>p{}</style>c<title>t</title>d</p>", "<p>abcd</p>"},
        {R"~(<font color="red">kept</font>)~", "kept"},
        {"a<!-- comment -->b<!---->c", "abc"},
        {"<table><tfoot><tr><td>x</td></tr></tfoot></table>", "<table><tr><td>x</td></tr></table>"},
        {R"~(<div onclick="x()" id="i" class="c" lang="en" title="t">x</div>)~",
         R"~(<div lang="en" title="t">x</div>)~"},
        {R"~(<td colspan="2">x</td>)~", "x"},
        {R"~(<table><tr><th scope="row" colspan="2" headers="h">x</th></tr></table>)~",
         R"~(<table><tbody><tr><th scope="row" colspan="2" headers="h">x</th></tr></tbody></table>)~"},
        {R"~(<ol start="3" type="a"><li>x</li></ol>)~", R"~(<ol start="3"><li>x</li></ol>)~"},
        // Text is escaped, quotes included, so a visible src="cid:..." is never taken for an attribute.
        {"src=\"cid:a\" &amp; &lt;b&gt; &#39;", "src=&quot;cid:a&quot; &amp; &lt;b&gt; '"},
        {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        {"<p>unclosed<p>second", "<p>unclosed</p><p>second</p>"},
        {"<b><i>misnested</b></i>", "<b><i>misnested</i></b>"},
        {"<xmp><b>&amp;</b></xmp>", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
        {"<textarea><b>&amp;</b></textarea>", "&lt;b&gt;&amp;&lt;/b&gt;"},
        {"<image src=\"cid:x\">", "<img src=\"cid:x\">"},
    };
    // Two rows depend on parser details. HTML drops one newline right after a pre tag, so the
    // output must put it back or each pass would eat a line. The contents of xmp are raw text, so
    // its &amp; stays literal and is escaped to &amp;amp;, while textarea decodes it first and
    // yields &amp;.
    for (const auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << in;
}

// SVG and MathML elements are never allowed, even where they share a name with an allowed one.
TEST(Sanitize, ForeignElementsNeverPass) {
    // In the math row the parser builds the link as an HTML element, since mi is a text
    // integration point, and it must still go; checking a node's own namespace is not enough. A p
    // start tag closes the open svg and lands outside it, which is why that element is kept. CDATA
    // is text inside svg, so its contents come out escaped.
    const std::pair<const char*, const char*> cases[] = {
        {R"~(<svg><a href="https://x.test/">svg link</a><style>p{}</style></svg>after)~", "svg linkafter"},
        {R"~(<math><mi><a href="https://x.test/">m</a></mi></math>)~", "m"},
        {"<svg><![CDATA[<img src=x>]]></svg>", "&lt;img src=x&gt;"},
        {"<svg><script>alert(1)</script>t</svg>", "t"},
        {"<svg><p>breaks out</p></svg>", "<p>breaks out</p>"},
        {"<svg/><b>after</b>", "<b>after</b>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << in;
}

TEST(Sanitize, BgcolorAndBackgroundRules) {
    // A bgcolor value is kept as written or the attribute goes, whereas style is rebuilt:
    // background becomes background-color, "#FFF" becomes "#fff" and !important is lost.
    // Declarations are judged one by one, and a semicolon inside quotes does not end one, as 'A;B'
    // shows. When none is left, the style attribute disappears too.
    const std::pair<const char*, const char*> cases[] = {
        {R"~(<table bgcolor="#FF0000"></table>)~", R"~(<table bgcolor="#FF0000"></table>)~"},
        {R"~(<table bgcolor="red"></table>)~", R"~(<table bgcolor="red"></table>)~"},
        {R"~(<table bgcolor=" #"></table>)~", R"~(<table bgcolor=" #"></table>)~"},
        {R"~(<table bgcolor="rgb(1,2,3)"></table>)~", "<table></table>"},
        {R"~(<table bgcolor=""></table>)~", "<table></table>"},
        {R"~(<table bgcolor="aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"></table>)~", "<table></table>"},
        {R"~(<p style="background: #FFF">x</p>)~", R"~(<p style="background-color: #fff">x</p>)~"},
        {R"~(<p style="background: url(x.png) #fff">x</p>)~", "<p>x</p>"},
        {R"~(<p style="BACKGROUND: red !important; color: blue">x</p>)~",
         R"~(<p style="background-color: red; color: blue">x</p>)~"},
        {R"~(<p style="background: rgb(255, 0, 0) no-repeat">x</p>)~",
         R"~(<p style="background-color: rgb(255, 0, 0)">x</p>)~"},
        {R"~(<p style="background: none">x</p>)~", "<p>x</p>"},
        {R"~(<p style="color: red; position: fixed; width: expression(alert(1)); font-family: 'A;B'">x</p>)~",
         R"~(<p style="color: red; font-family: 'A;B'">x</p>)~"},
        {R"~(<p style="color: red; border: 1px solid url(https://x.test/)">x</p>)~",
         R"~(<p style="color: red">x</p>)~"},
        {R"~(<p style="color: \72 ed">x</p>)~", "<p>x</p>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << in;
}

// Covers the two helpers behind the rewriting of background: is_colour_token judges a single word,
// background_colour picks a colour out of a whole value.
TEST(Sanitize, ColourTokens) {
    // Hash colours need 3, 4, 6 or 8 hex digits, so 2 and 5 are refused. A colour function must be
    // closed, but its arguments are not counted: "rgb()" passes, while the semicolon in "rgb(1;2)"
    // fails. Plain words are bounded in length, with 2 and 21 letters refused, and background
    // keywords such as top are not taken for colours.
    const std::pair<const char*, bool> cases[] = {
        {"#abc", true},
        {"#abcd", true},
        {"#aabbcc", true},
        {"#aabbccdd", true},
        {"#ab", false},
        {"#abcde", false},
        {"#ggg", false},
        {"rgba(0,0,0,0.5)", true},
        {"rgb()", true},
        {"rgb(1;2)", false},
        {"hsl(10deg,1%,2%)", true},
        {"rgb(1,2", false},
        {"top", false},
        {"no-repeat", false},
        {"transparent", true},
        {"red", true},
        {"ab", false},
        {"", false},
        {"abcdefghijklmnopqrstu", false},
    };
    for (const auto& [token, colour] : cases) EXPECT_EQ(is_colour_token(token), colour) << token;

    // Words that are no colour are skipped, so "no-repeat  center blue" gives blue, and spaces
    // inside parentheses do not split a token. Some content spoils the whole value even beside a
    // colour: "url(x.png) #fff" gives nothing instead of #fff, so a picture declaration is not
    // half kept.
    const std::pair<const char*, std::optional<std::string>> values[] = {
        {" #FFF ", "#fff"},
        {"red !important", "red"},
        {"rgb(255, 0, 0) no-repeat", "rgb(255, 0, 0)"},
        {"no-repeat  center blue", "blue"},
        {"url(x.png) #fff", std::nullopt},
        {"none", std::nullopt},
        {"var(--x)", std::nullopt},
        {"red\\9", std::nullopt},
        {"'red'", std::nullopt},
    };
    for (const auto& [value, colour] : values) EXPECT_EQ(background_colour(value), colour) << value;
}

TEST(Sanitize, IsRemote) {
    const std::pair<const char*, bool> cases[] = {
        {"https://x", true}, {"http://x", true}, {"  \x01HTTPS://x", true}, {"ht\ntp://x", true},
        {"http:", true},     {"https", false},   {"cid:x", false},          {"//x.test", false},
        {"htt", false},      {"", false},        {"data:http://", false},
    };
    for (const auto& [url, remote] : cases) EXPECT_EQ(is_remote(url), remote) << url;
    // The same tolerance applies as for is_remote, but https: must not match although it begins
    // with the same four letters.
    const std::pair<const char*, bool> insecure[] = {
        {"http://x", true},   {" \tHTTP://x", true}, {"ht\ntp://x", true},
        {"https://x", false}, {"cid:x", false},
    };
    for (const auto& [url, plain] : insecure) EXPECT_EQ(is_insecure_remote(url), plain) << url;
}

TEST(EmbedInlineImages, ReplacesEveryReferenceOfUsablePictures) {
    // The four bytes of the first picture encode to "iVBORw==". The id with an ampersand makes its
    // picture unusable, so the reference to it stays as it was, and a picture nobody refers to
    // leaves no trace.
    const std::vector<InlineImage> pictures{
        {"logo", "image/png", "\x89PNG"},
        {"a&b", "image/gif", "GIF"},
        {"unused", "image/jpeg", "x"},
    };
    // The references are written the way the sanitizer writes attributes, in double quotes with
    // &amp; escaped. Ids are compared with case, so cid:LOGO does not find logo, and the repeated
    // logo shows that every reference is replaced, not just the first.
    const std::string html =
        R"~(<img src="cid:logo"><img src="cid:logo"><img src="cid:a&amp;b"><img src="cid:LOGO">)~";
    EXPECT_EQ(embed_inline_images(html, pictures),
              R"~(<img src="data:image/png;base64,iVBORw=="><img src="data:image/png;base64,iVBORw==">)~"
              R"~(<img src="cid:a&amp;b"><img src="cid:LOGO">)~");
    EXPECT_EQ(embed_inline_images("no pictures", pictures), "no pictures");
}

TEST(Sanitize, NestingIsCappedBeforeParsing) {
    const std::size_t cap = mail_core::detail::html::MAX_DEPTH;
    // At the cap nothing is lost; one level more loses one div, and forty times the cap still
    // leaves just cap of them. The text at the bottom must survive in each case, so only the
    // excess tags are dropped, not what they hold.
    for (const std::size_t depth : {cap, cap + 1, cap * 40}) {
        std::string html;
        for (std::size_t i = 0; i < depth; ++i) html += "<div>";
        html += "deep";
        const auto out = clean(html);
        EXPECT_EQ(count(out, "<div>"), std::min(depth, cap)) << depth;
        // The input closes none of its divs, so equal counts here show that the output closes
        // every one it opens.
        EXPECT_EQ(count(out, "</div>"), std::min(depth, cap)) << depth;
        EXPECT_NE(out.find("deep"), std::string::npos);
    }
    // Table cells, unclosed paragraphs and list items close as they would in a browser, so long
    // documents of them never reach the cap.
    std::string rows = "<table>";
    // Each new row closes the cell and row before it, so the depth stays the same while the count
    // grows: 2000 rows of 2 cells give 4000. Counting every open tag as one level deeper would cut
    // this table off at the cap.
    for (int i = 0; i < 2000; ++i) rows += "<tr><td>c<td>d";
    EXPECT_EQ(count(clean(rows + "</table>"), "<td>"), 4000u);
    std::string items = "<ul>";
    // A new li also closes the paragraph still open in the previous item, so these 2000 items are
    // siblings, not a nest.
    for (int i = 0; i < 2000; ++i) items += "<li><p>x";
    EXPECT_EQ(count(clean(items), "<li>"), 2000u);
}

TEST(Sanitize, GumboAllocationsAreBudgeted) {
    using namespace mail_core::detail::html;
    // One thousand small elements fit the default budget, which shows that the fallback below
    // comes from the smaller budget and not from the input.
    std::string html;
    for (int i = 0; i < 1000; ++i) html += "<b>x</b>";
    EXPECT_FALSE(parse_fragment(html, Purpose::sanitize).text_only());
    // Over the budget the parse is repeated on the text alone.
    const auto f = parse_fragment(html, Purpose::sanitize, Budget{0, 50'000});
    ASSERT_TRUE(f.text_only());
    ASSERT_NE(f.root(), nullptr);
    // In the fallback the root holds a single text node with the text of all thousand elements run
    // together. The assertions stop the test before a wrong shape is dereferenced; gumbo's vectors
    // hold untyped pointers, so the type must be checked before v.text is read.
    const GumboVector* kids = children(f.root());
    ASSERT_EQ(kids->length, 1u);
    const auto* text = static_cast<const GumboNode*>(kids->data[0]);
    ASSERT_EQ(text->type, GUMBO_NODE_TEXT);
    EXPECT_EQ(std::string(text->v.text.text), std::string(1000, 'x'));
}

// What no output may hold, whatever the input: script, foreign or embedding elements, attributes off
// the allow-list (event handlers), URLs with other schemes, remote pictures while they are blocked,
// CSS that loads anything, comments. And the output is a fixed point of the sanitizer.
void expect_safe(std::string_view input) {
    // The expressions are static because this runs thousands of times and compiling a regex is
    // slow. Text comes out with its angle brackets and double quotes escaped, so what these two
    // find in the output is real markup and not something the sender typed.
    static const std::regex element(R"~(<\s*/?\s*([a-zA-Z][^\s/>]*))~");
    static const std::regex attribute(R"re(\s([^\s=/>]+)="([^"]*)")re");
    // A list of the test's own, so widening the sanitizer's list alone makes the checks fail until
    // the name is added here as well. rel and target belong to it because the sanitizer writes
    // them on links.
    static const std::vector<std::string_view> allowed_attributes{
        "lang",    "title",   "style",    "href",    "hreflang", "dir",   "cite",   "align", "char",
        "charoff", "span",    "datetime", "size",    "width",    "alt",   "height", "src",   "start",
        "summary", "bgcolor", "colspan",  "headers", "rowspan",  "scope", "rel",    "target"};
    for (const bool allow_remote : {false, true}) {
        const auto r = sanitize_html(input, allow_remote);
        // The iterators point into r.html, so r has to outlive both loops and must not change
        // while they run.
        for (std::sregex_iterator it(r.html.begin(), r.html.end(), element), end; it != end; ++it) {
            const std::string name = mail_core::text::ascii_lower((*it)[1].str());
            EXPECT_TRUE(name != "script" && name != "svg" && name != "math" && name != "style" &&
                        name != "iframe" && name != "object" && name != "embed" && name != "form" &&
                        name != "base" && name != "meta" && name != "link" && name != "noscript" &&
                        name != "template")
                << name << " in " << r.html;
        }
        for (std::sregex_iterator it(r.html.begin(), r.html.end(), attribute), end; it != end; ++it) {
            const std::string name = (*it)[1].str();
            std::string value;
            // Drops tabs and line breaks and lowers the case before the checks, since URL parsers
            // do the same: a value like "JAV\tASCRIPT:" would otherwise slip past the prefix tests
            // below.
            for (char c : (*it)[2].str())
                if (c != '\t' && c != '\n' && c != '\r') value.push_back(mail_core::text::ascii_lower(c));
            EXPECT_TRUE(std::find(allowed_attributes.begin(), allowed_attributes.end(), name) !=
                        allowed_attributes.end())
                << name << " in " << r.html;
            // An empty or relative value fails as well, so a refused URL must take its whole
            // attribute with it and not leave href="" behind.
            if (name == "href" || name == "src") {
                const std::string_view v = mail_core::text::trim(value);
                EXPECT_TRUE(v.starts_with("http:") || v.starts_with("https:") || v.starts_with("mailto:") ||
                            v.starts_with("tel:") || v.starts_with("cid:"))
                    << value << " in " << r.html;
            }
            if (name == "src" && !allow_remote) {
                EXPECT_FALSE(is_remote(value)) << r.html;
            }
            if (name == "style") {
                EXPECT_EQ(value.find("url("), std::string::npos) << r.html;
                EXPECT_EQ(value.find("expression"), std::string::npos) << r.html;
                // CSS escapes can spell any word, as \72 ed spells red, so a backslash would make
                // the two searches above meaningless.
                EXPECT_EQ(value.find('\\'), std::string::npos) << r.html;
            }
        }
        EXPECT_EQ(r.html.find("<!"), std::string::npos) << r.html;
        // If the output parsed differently from the tree it was written from, a second pass would
        // change it, so this catches markup that shifts its meaning when a browser reads it again.
        EXPECT_EQ(sanitize_html(r.html, allow_remote).html, r.html) << "not a fixed point: " << input;
    }
}

// The h5sc collection, every vector.
TEST(Sanitize, PublicXssVectors) {
    const auto vectors = xss_corpus::h5sc_vectors();
    if (!vectors) GTEST_SKIP() << xss_corpus::SKIPPED;
    // Without this a collection that loaded only in part, or as an empty list, would pass with
    // next to nothing checked.
    ASSERT_GT(vectors->size(), 100u);
    for (const auto& v : *vectors) expect_safe(v);
}

// Filter evasions of the well-known kinds: case and entity tricks in schemes, broken tags, and the
// mutation cases where markup changes meaning on a second parse (noscript, foreign content, style).
TEST(Sanitize, EvasionVectors) {
    // No expected output is listed: every vector is held to the rules of expect_safe, so a new one
    // can be added as it is. The exact results of common cases belong in the tables above.
    const char* const vectors[] = {
        "<IMG SRC=JaVaScRiPt:alert('XSS')>",
        "<IMG SRC=&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)>",
        "<IMG SRC=&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A&#x61alert(1)>",
        "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
        "<a href=\" &#14;  javascript:alert(1)\">x</a>",
        "<a href=\"vbscript:msgbox(1)\">x</a><a href=\"feed:javascript:alert(1)\">y</a>",
        "<IMG \"\"\"><SCRIPT>alert(\"XSS\")</SCRIPT>\">",
        "<<SCRIPT>alert(\"XSS\");//<</SCRIPT>",
        "<SCRIPT/XSS SRC=\"http://x.test/xss.js\"></SCRIPT>",
        "<BODY ONLOAD=alert('XSS')>",
        "<svg/onload=alert(1)><svg><animate onbegin=alert(1) attributeName=x>",
        "<div style=\"background-image: url(javascript:alert(1))\">x</div>",
        "<div style=\"width: expression(alert(1)); background: url('x') red\">x</div>",
        "<div style=\"color: red; behavior: url(x.htc); -moz-binding: url(x.xml)\">x</div>",
        "<div style=\"font-family: &quot;x&quot;; color: \\72 ed\">x</div>",
        "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
        "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
        "<math><mi><mglyph><svg><mtext><textarea><path id=\"</textarea><img onerror=alert(1) src=1>\">",
        "<table><a href=\"javascript:alert(1)\"><tr><td>x</table>",
        "<a href=\"https://x.test/\"><a href=\"javascript:alert(1)\">nested</a></a>",
        "<!--<img src=x onerror=alert(1)>--><!--[if IE]><script>alert(1)</script><![endif]-->",
        "<xmp><img src=x onerror=alert(1)></xmp><iframe src=\"javascript:alert(1)\">x</iframe>",
        "<img src=\"https://x.test/a.png\" srcset=\"https://x.test/b.png 2x\" lowsrc=\"https://x.test/c\">",
        "<table background=\"https://x.test/t.png\"><tr><td "
        "background=\"https://x.test/c.png\">x</td></tr></table>",
        "<base href=\"https://evil.test/\"><a href=\"/x\">rel</a><meta http-equiv=\"refresh\" "
        "content=\"0;url=x\">",
        "<object data=\"x.swf\"><embed src=\"x.swf\"></object><applet code=\"x\"></applet>",
    };
    for (const char* v : vectors) expect_safe(v);
}

// Fixtures cut at every byte: any prefix of markup is safe output, and no prefix breaks the walk.
TEST(Sanitize, InputCutAtEveryByte) {
    // Packs the parser's awkward states into one string: a script start tag inside a comment
    // inside a script, foreign content, a table, textarea, the newlines after pre, and plaintext,
    // which nothing can close. A cut may land inside a tag, a quoted value, a comment or a
    // character reference.
    const std::string html =
        "<div style=\"background: #fff\"><p>a<b>b<script>x<!--<script></script>-->y</script>"
        "<svg><a href=\"https://x\">s</a></svg><table bgcolor=red><tr><td>c<img "
        "src=\"https://x.test/a.png\"></table><!-- c --><textarea><b></textarea>&amp;<pre>\n"
        "\nx</pre><a href='javascript:x'>l</a><plaintext><i>";
    for (std::size_t n = 0; n <= html.size(); ++n) {
        // Both the empty prefix and the full string are included. Each prefix costs four sanitizer
        // runs, two for each setting of allow_remote, so the time grows quickly with the length of
        // the fixture.
        expect_safe(std::string_view(html).substr(0, n));
        (void)mail_core::html_text::to_text(std::string_view(html).substr(0, n));
    }
}

} // namespace

} // namespace sanitize_test
