// The Markdown rendering of composed text against the CommonMark example file (fetched by
// scripts/bootstrap) and the GitHub extension examples under tests/data/formatting. An example whose
// expected HTML passes typed HTML through must show that HTML as text instead; every other example
// must render as written, once the soft-break "<br>" is taken out of ours and the off-list link
// schemes are emptied in the expectation.
#include "mail_core/formatting.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rendered_html.hpp"

namespace formatting_examples_test {

namespace {

using mail_core::formatting::render_markdown;

struct Example {
    int number = 0;
    std::string markdown;
    std::string html;
};

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    for (auto at = s.find(from); at != std::string_view::npos; at = s.find(from)) {
        out.append(s.substr(0, at)).append(to);
        s.remove_prefix(at + from.size());
    }
    return out.append(s);
}

// A fence line ending in "example", the Markdown, a line ".", the HTML, the closing fence; "→" is a tab.
std::vector<Example> read_examples(const std::string& path) {
    std::ifstream in(path);
    std::vector<Example> out;
    const std::string fence(32, '`');
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        if (line != fence + " example") continue;
        Example e{++number, {}, {}};
        bool in_html = false;
        while (std::getline(in, line) && line != fence) {
            if (line == "." && !in_html) {
                in_html = true;
                continue;
            }
            (in_html ? e.html : e.markdown) += line + "\n";
        }
        e.markdown = replace_all(e.markdown, "→", "\t");
        e.html = replace_all(e.html, "→", "\t");
        out.push_back(std::move(e));
    }
    return out;
}

// The pieces of the expected HTML, each from a "<" to the next ">" or line end, that stand in the
// Markdown exactly as typed: raw HTML passed through.
std::vector<std::string> typed_tags(const Example& e) {
    std::vector<std::string> out;
    for (auto at = e.html.find('<'); at != std::string::npos; at = e.html.find('<', at + 1)) {
        const auto end = e.html.find_first_of(">\n", at);
        auto piece =
            e.html.substr(at, end == std::string::npos ? end : end - at + (e.html[end] == '>' ? 1 : 0));
        if (e.markdown.find(piece) != std::string::npos) out.push_back(std::move(piece));
    }
    return out;
}

// href="x" and src="x" with an off-list scheme become empty, as the renderer writes them.
std::string with_schemes_filtered(const std::string& html) {
    std::string out;
    std::size_t i = 0;
    for (;;) {
        const auto href = html.find(" href=\"", i);
        const auto src = html.find(" src=\"", i);
        const auto at = std::min(href, src);
        if (at == std::string::npos) break;
        const bool is_href = at == href;
        const auto start = at + (is_href ? 7 : 6);
        const auto end = html.find('"', start);
        const auto url = std::string_view(html).substr(start, end - start);
        const bool ok = is_href ? rendered_html::scheme_ok(url, rendered_html::LINK_SCHEMES)
                                : rendered_html::scheme_ok(url, rendered_html::IMAGE_SCHEMES);
        out.append(html, i, start - i);
        if (ok) out.append(url);
        i = end;
    }
    return out.append(html, i);
}

void check_examples(const std::vector<Example>& examples, const std::map<int, std::string>& overrides) {
    for (const auto& e : examples) {
        SCOPED_TRACE("example " + std::to_string(e.number) + ":\n" + e.markdown);
        const auto ours = render_markdown(e.markdown);
        EXPECT_EQ(rendered_html::problems(ours), std::vector<std::string>{});
        const auto typed = typed_tags(e);
        if (typed.empty()) {
            const auto it = overrides.find(e.number);
            const auto expected = it != overrides.end() ? it->second : with_schemes_filtered(e.html);
            EXPECT_EQ(replace_all(ours, "<br>\n", "\n"), expected);
            continue;
        }
        const auto seen = rendered_html::visible_text(ours);
        for (const auto& tag : typed)
            EXPECT_NE(seen.find(tag), std::string::npos) << "typed HTML not shown: " << tag;
    }
}

TEST(FormattingExamples, CommonMark) {
    const auto examples = read_examples(std::string(TOVIK_SOURCE_DIR) + "/.cache/commonmark/spec.txt");
    ASSERT_EQ(examples.size(), 649U) << "the CommonMark examples are missing: run scripts/bootstrap";
    // Autolink literals are on: bare web and mail addresses become links.
    const std::map<int, std::string> overrides{
        {598, "<p>&lt;<a href=\"http://foo.bar/baz\">http://foo.bar/baz</a> bim&gt;</p>\n"},
        {602, "<p>&lt;<a href=\"mailto:foo+@bar.example.com\">foo+@bar.example.com</a>&gt;</p>\n"},
        {604, "<p>&lt; <a href=\"http://foo.bar\">http://foo.bar</a> &gt;</p>\n"},
        {607, "<p><a href=\"http://example.com\">http://example.com</a></p>\n"},
        {608, "<p><a href=\"mailto:foo@bar.example.com\">foo@bar.example.com</a></p>\n"},
    };
    check_examples(examples, overrides);
}

TEST(FormattingExamples, GithubExtensions) {
    const auto examples = read_examples(std::string(TOVIK_TEST_DATA) + "/formatting/gfm_extensions.txt");
    ASSERT_EQ(examples.size(), 27U);
    check_examples(examples, {});
}

} // namespace

} // namespace formatting_examples_test
