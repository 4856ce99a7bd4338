// Markdown detection and rendering of composed text over cmark-gfm. The parsed tree is rewritten
// before rendering (typed HTML becomes text, off-list link and picture schemes are emptied), and the
// rendered fragment gets the text's own line endings and a <br> for each soft line break.
#include "mail_core/formatting.hpp"

#include <array>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "detail/html_escape.hpp"
#include "detail/unicode.hpp"
#include "mail_core/init.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::formatting {
namespace {

constexpr std::array<std::string_view, 5> MARKERS{"**", "__", "~~", "`", "]("};
constexpr std::array<std::string_view, 4> LINE_STARTS{"- ", "* ", "# ", "## "};
constexpr std::array<std::string_view, 21> BOUNDARY_TAGS{
    "p",  "div", "br", "hr", "pre",   "blockquote", "ul",    "ol", "li", "h1", "h2",
    "h3", "h4",  "h5", "h6", "table", "thead",      "tbody", "tr", "td", "th"};
constexpr std::size_t MAX_BOUNDARY_NAME = 10;

constexpr std::array<std::string_view, 6> LINK_SCHEMES{"http", "https", "irc", "ircs", "mailto", "xmpp"};
constexpr std::array<std::string_view, 2> IMAGE_SCHEMES{"http", "https"};
constexpr std::array<const char*, 5> EXTENSIONS{"table", "strikethrough", "autolink", "tasklist",
                                                "tagfilter"};
// Footnotes on; single tildes strike through too; no smart punctuation or hard wraps (the line-break
// pass does those); input checked as UTF-8 so the output always is.
constexpr int OPTIONS = CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool starts_list_or_heading(std::string_view line) {
    for (auto start : LINE_STARTS)
        if (line.starts_with(start)) return true;
    if (line.empty() || !is_ascii_digit(line[0])) return false;
    const std::size_t digits = (line.size() > 1 && is_ascii_digit(line[1])) ? 2 : 1;
    return line.substr(digits).starts_with(". ");
}

// A pair of `mark` around a non-empty text that has no space at either inner edge and does not open
// inside a word. A failed pair is skipped whole and the search goes on behind it.
bool has_emphasis_pair(std::string_view line, char mark) {
    std::size_t from = 0;
    for (;;) {
        const auto open = line.find(mark, from);
        if (open == std::string_view::npos) return false;
        const auto close = line.find(mark, open + 1);
        if (close == std::string_view::npos) return false;
        const auto inner = line.substr(open + 1, close - open - 1);
        const bool edges_ok = !inner.empty() && inner.front() != ' ' && inner.back() != ' ';
        const bool word_start = open == from || !detail::is_alphanumeric(detail::scalar_before(line, open));
        if (edges_ok && word_start) return true;
        from = close + 1;
    }
}

bool line_has_formatting(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_start(line);
    return starts_list_or_heading(line) || has_emphasis_pair(line, '*') || has_emphasis_pair(line, '_');
}

// ---- rendering -----------------------------------------------------------------------------------

struct ParserFree {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};
struct RenderedFree {
    void operator()(char* s) const { cmark_get_default_mem_allocator()->free(s); }
};
using Parser = std::unique_ptr<cmark_parser, ParserFree>;
using Node = std::unique_ptr<cmark_node, NodeFree>;
using Iter = std::unique_ptr<cmark_iter, IterFree>;
using Rendered = std::unique_ptr<char, RenderedFree>;

// The first line ending of the text (CR LF, CR or LF); LF when there is none.
std::string_view line_ending_of(std::string_view text) {
    const auto at = text.find_first_of("\r\n");
    if (at == std::string_view::npos || text[at] == '\n') return "\n";
    return (at + 1 < text.size() && text[at + 1] == '\n') ? "\r\n" : "\r";
}

// The scheme is what precedes the first ":" unless a "/", "?" or "#" comes first.
bool scheme_allowed(std::string_view url, std::span<const std::string_view> allowed) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return true;
    const auto stop = url.find_first_of("/?#");
    if (stop < colon) return true;
    const auto scheme = url.substr(0, colon);
    for (auto s : allowed)
        if (text::iequals(scheme, s)) return true;
    return false;
}

Node text_node(const char* literal) {
    Node node(cmark_node_new(CMARK_NODE_TEXT));
    if (node && cmark_node_set_literal(node.get(), literal) == 0) node.reset();
    return node;
}

// Typed HTML as visible text: an inline piece becomes text in place, a block becomes a paragraph of
// its lines.
bool show_as_text(cmark_node* html) {
    const char* literal = cmark_node_get_literal(html);
    std::string content = literal == nullptr ? std::string() : std::string(literal);
    Node replacement;
    if (cmark_node_get_type(html) == CMARK_NODE_HTML_INLINE) {
        replacement = text_node(content.c_str());
    } else {
        while (content.ends_with('\n')) content.pop_back();
        replacement.reset(cmark_node_new(CMARK_NODE_PARAGRAPH));
        Node child = text_node(content.c_str());
        if (!replacement || !child || cmark_node_append_child(replacement.get(), child.get()) == 0)
            return false;
        child.release(); // owned by the paragraph now
    }
    if (!replacement || cmark_node_replace(html, replacement.get()) == 0) return false;
    replacement.release(); // owned by the tree now
    cmark_node_free(html);
    return true;
}

bool rewrite_tree(cmark_node* document) {
    std::vector<cmark_node*> html;
    {
        Iter iter(cmark_iter_new(document));
        if (!iter) return false;
        for (auto ev = cmark_iter_next(iter.get()); ev != CMARK_EVENT_DONE;
             ev = cmark_iter_next(iter.get())) {
            if (ev != CMARK_EVENT_ENTER) continue;
            cmark_node* node = cmark_iter_get_node(iter.get());
            const auto type = cmark_node_get_type(node);
            if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) {
                html.push_back(node);
            } else if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) {
                const char* url = cmark_node_get_url(node);
                const auto allowed = type == CMARK_NODE_LINK
                                         ? std::span<const std::string_view>(LINK_SCHEMES)
                                         : std::span<const std::string_view>(IMAGE_SCHEMES);
                if (url != nullptr && !scheme_allowed(url, allowed) && cmark_node_set_url(node, "") == 0)
                    return false;
            }
        }
    }
    // Replaced only after the walk: the iterator must not see its nodes freed under it.
    for (auto* node : html)
        if (!show_as_text(node)) return false;
    return true;
}

std::optional<std::string> render_gfm(std::string_view text) {
    init::ensure();
    Parser parser(cmark_parser_new(OPTIONS));
    if (!parser) return std::nullopt;
    for (const char* name : EXTENSIONS) {
        cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
        if (ext == nullptr || cmark_parser_attach_syntax_extension(parser.get(), ext) == 0)
            return std::nullopt;
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    Node document(cmark_parser_finish(parser.get()));
    if (!document || !rewrite_tree(document.get())) return std::nullopt;
    Rendered html(
        cmark_render_html(document.get(), OPTIONS, cmark_parser_get_syntax_extensions(parser.get())));
    if (!html) return std::nullopt;

    // The renderer writes line feeds only. It can also cut a character in two where it shortens an
    // unmatched footnote label, so its output is made valid UTF-8 again.
    std::string valid;
    std::string_view rendered(html.get());
    if (!utf8::is_valid(rendered)) rendered = valid = utf8::decode_lossy(rendered);
    const auto ending = line_ending_of(text);
    if (ending == "\n") return std::string(rendered);
    std::string out;
    out.reserve(rendered.size() + rendered.size() / 8);
    for (char c : rendered) {
        if (c == '\n')
            out += ending;
        else
            out += c;
    }
    return out;
}

std::string fallback(std::string_view text) {
    std::string out(FALLBACK_START);
    detail::html::escape_into(out, text);
    out += FALLBACK_END;
    return out;
}

std::string_view trim_spaces_end(std::string_view s) {
    while (s.ends_with(' ')) s.remove_suffix(1);
    return s;
}

std::string_view trim_spaces_start(std::string_view s) {
    while (s.starts_with(' ')) s.remove_prefix(1);
    return s;
}

// A soft line break becomes "<br>" and a line feed; line feeds between blocks, inside tags and inside
// preformatted text stay as they are.
std::string add_line_breaks(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    bool in_tag = false;
    bool in_pre = false;
    std::size_t last_lt = std::string_view::npos;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '>') {
            in_tag = false;
        } else if (c == '<') {
            in_tag = true;
            last_lt = i;
            const auto rest = html.substr(i);
            if (rest.starts_with("<pre"))
                in_pre = true;
            else if (rest.starts_with("</pre"))
                in_pre = false;
        } else if (c == '\n' && !in_tag && !in_pre) {
            const auto before = trim_spaces_end(html.substr(0, i));
            const auto after = trim_spaces_start(html.substr(i + 1));
            const bool closes_block = before.ends_with('>') && last_lt != std::string_view::npos &&
                                      boundary_tag(before.substr(last_lt));
            const bool opens_block = after.starts_with('<') && boundary_tag(after);
            if (!closes_block && !opens_block) out += "<br>";
        }
        out += c;
    }
    return out;
}

} // namespace

bool has_formatting(std::string_view text) {
    for (auto marker : MARKERS)
        if (text.find(marker) != std::string_view::npos) return true;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line_has_formatting(line)) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

bool boundary_tag(std::string_view at_lt) {
    std::size_t i = 0;
    while (i < at_lt.size() && (at_lt[i] == '<' || at_lt[i] == '/')) ++i;
    // One byte past the longest known name is enough to tell that a name is too long.
    auto name = at_lt.substr(i, MAX_BOUNDARY_NAME + 1);
    name = name.substr(0, name.find_first_of("\t\n >"));
    if (name.empty() || name.size() > MAX_BOUNDARY_NAME) return false;
    for (auto tag : BOUNDARY_TAGS)
        if (name == tag) return true;
    return false;
}

std::string render_markdown(std::string_view text) {
    auto rendered = render_gfm(text);
    if (!rendered) return fallback(text);
    return add_line_breaks(*rendered);
}

std::string html_document(std::string_view text) {
    const auto body = render_markdown(text);
    std::string out;
    out.reserve(DOCUMENT_HEAD.size() + DOCUMENT_STYLE.size() + DOCUMENT_BODY_START.size() + body.size() +
                DOCUMENT_END.size());
    out += DOCUMENT_HEAD;
    out += DOCUMENT_STYLE;
    out += DOCUMENT_BODY_START;
    out += body;
    out += DOCUMENT_END;
    return out;
}

} // namespace mail_core::formatting
