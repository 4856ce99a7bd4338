// The HTML sanitizer: parses through detail/html_parse (gumbo behind our normaliser), walks the tree
// without recursion, keeps allowed HTML elements only (never SVG or MathML ones, whatever their names),
// filters attributes, URLs and CSS, and writes the result with a serializer of its own: attribute values
// in double quotes, every text escaped, so nothing in it can re-parse as markup it did not write.
#include "mail_core/sanitize.hpp"

#include <array>
#include <utility>
#include <vector>

#include "detail/html_escape.hpp"
#include "detail/html_parse.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::sanitize {
namespace {

using std::string_view_literals::operator""sv;

// Elements that HTML writes without an end tag. The writer puts out their start tag and does not
// descend into them.
constexpr std::array<std::string_view, 6> VOID_ELEMENTS{"area", "br", "col", "hr", "img", "wbr"};

// Removed with everything inside them (the normaliser already drops them; kept here so that the
// sanitizer does not depend on it for this).
constexpr std::array<std::string_view, 3> REMOVED_WITH_CONTENT{"script", "style", "title"};

// Accepted on each allowed element. A style value still has to pass filter_css before it is
// written.
constexpr std::array<std::string_view, 3> GLOBAL_ATTRIBUTES{"lang", "title", "style"};

// Attributes allowed per element, besides the global ones.
constexpr std::array<std::pair<std::string_view, std::string_view>, 49> ELEMENT_ATTRIBUTES{{
    {"a", "href"},         {"a", "hreflang"},    {"bdo", "dir"},          {"blockquote", "cite"},
    {"col", "align"},      {"col", "char"},      {"col", "charoff"},      {"col", "span"},
    {"colgroup", "align"}, {"colgroup", "char"}, {"colgroup", "charoff"}, {"colgroup", "span"},
    {"del", "cite"},       {"del", "datetime"},  {"ins", "cite"},         {"ins", "datetime"},
    {"hr", "align"},       {"hr", "size"},       {"hr", "width"},         {"img", "align"},
    {"img", "alt"},        {"img", "height"},    {"img", "src"},          {"img", "width"},
    {"ol", "start"},       {"q", "cite"},        {"table", "align"},      {"table", "char"},
    {"table", "charoff"},  {"table", "summary"}, {"table", "bgcolor"},    {"tbody", "align"},
    {"tbody", "char"},     {"tbody", "charoff"}, {"thead", "align"},      {"thead", "char"},
    {"thead", "charoff"},  {"tr", "align"},      {"tr", "char"},          {"tr", "charoff"},
    {"tr", "bgcolor"},     {"td", "align"},      {"td", "char"},          {"td", "charoff"},
    {"td", "colspan"},     {"td", "headers"},    {"td", "rowspan"},       {"td", "bgcolor"},
    {"th", "scope"},
}};

// "cid" has to stay, since embed_inline_images looks for such references in the finished HTML.
// "data" is absent, so a data: picture in the input loses its src.
constexpr std::array<std::string_view, 5> URL_SCHEMES{"http", "https", "mailto", "tel", "cid"};

// The shorthand "background" is left out on purpose of the filter: background_rewrite turns it
// into background-color where it finds a colour, and filter_css drops what remains of it.
constexpr std::array<std::string_view, 42> CSS_PROPERTIES{
    "color",           "background-color", "font",           "font-family",     "font-size",
    "font-style",      "font-weight",      "letter-spacing", "line-height",     "text-align",
    "text-decoration", "text-transform",   "vertical-align", "white-space",     "width",
    "max-width",       "min-width",        "height",         "max-height",      "margin",
    "margin-top",      "margin-right",     "margin-bottom",  "margin-left",     "padding",
    "padding-top",     "padding-right",    "padding-bottom", "padding-left",    "border",
    "border-top",      "border-right",     "border-bottom",  "border-left",     "border-color",
    "border-style",    "border-width",     "border-radius",  "border-collapse", "border-spacing",
    "list-style-type", "display",
};

// CSS functions a kept declaration may call: colours and arithmetic, nothing that loads a resource.
constexpr std::array<std::string_view, 13> CSS_FUNCTIONS{
    "rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab", "oklch", "calc", "min", "max", "clamp",
};

// Plain words that a background value can hold besides a colour. is_colour_token accepts words by
// shape, so without this list "center" would pass as a colour. Hyphenated keywords such as
// "no-repeat" fail its letter test and need no entry.
constexpr std::array<std::string_view, 15> NOT_COLOURS{
    "top",   "none",  "left",   "auto",   "space",  "round",  "right",   "fixed",
    "local", "cover", "repeat", "center", "bottom", "scroll", "contain",
};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
    for (auto v : set)
        if (v == s) return true;
    return false;
}

// Both names are compared exactly, so they must arrive in lower case. For th, "colspan" is looked
// up under td, while "scope" is looked up under th itself.
bool attribute_allowed(std::string_view element, std::string_view name) {
    if (one_of(name, GLOBAL_ATTRIBUTES)) return true;
    // th shares td's list and adds scope.
    const std::string_view as = element == "th" && name != "scope" ? "td" : element;
    for (const auto& [e, a] : ELEMENT_ATTRIBUTES)
        if (e == as && a == name) return true;
    return false;
}

// The attributes whose value must pass url_allowed before write_start keeps them.
bool is_url_attribute(std::string_view element, std::string_view name) {
    return (element == "a" && name == "href") || (element == "img" && name == "src");
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
bool is_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An absolute URL with an allowed scheme, read as a browser's URL parser reads it: C0 controls and
// spaces around it are ignored, tabs and line breaks anywhere are removed.
bool url_allowed(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    // Collects the scheme in lower case up to the first colon. "JaVa<tab>script:x" gives
    // "javascript", which is not in the list. A relative URL such as "/a.png" stops at its first
    // character, and text that ends without a colon is refused as well.
    std::string scheme;
    for (char c : url) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':') return !scheme.empty() && one_of(scheme, URL_SCHEMES);
        const bool ok =
            is_ascii_alpha(c) || (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
        scheme.push_back(text::ascii_lower(c));
    }
    return false;
}

// What the attribute filter decides for one attribute.
struct Decision {
    // The default is keep, so `return {}` in attribute_filter leaves the attribute as it is. The
    // value has a meaning for replace alone.
    enum { keep, replace, drop } action = keep;
    std::string value;
};

// Turns a "background" declaration into "background-color" when a colour can be found in it, and
// copies the other pieces unchanged. "background: red no-repeat; width: 5px" becomes
// "background-color: red; width: 5px". It splits at every semicolon, even inside quotes; the
// semicolons are put back, so untouched text comes out as it went in.
std::string background_rewrite(std::string_view value) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto semi = value.find(';', start);
        const std::string_view piece =
            value.substr(start, semi == std::string_view::npos ? semi : semi - start);
        // The name must be exactly "background" after trimming. A piece that is already
        // background-color is therefore copied, not rewritten.
        const auto colon = piece.find(':');
        std::optional<std::string> colour;
        if (colon != std::string_view::npos &&
            text::iequals(text::trim(piece.substr(0, colon)), "background"))
            colour = background_colour(piece.substr(colon + 1));
        // A shorthand without a usable colour stays in the text; filter_css removes it later
        // because its name is not in CSS_PROPERTIES.
        if (colour)
            out.append("background-color: ").append(*colour);
        else
            out.append(piece);
        if (semi == std::string_view::npos) break;
        out.push_back(';');
        start = semi + 1;
    }
    return out;
}

// Runs on attributes that already passed the name and URL checks of write_start. It may count a
// blocked picture in counts, so calling it twice for one attribute would count that picture twice.
Decision attribute_filter(std::string_view element, std::string_view name, std::string_view value,
                          bool allow_remote, Sanitized& counts) {
    if (element == "img" && name == "src" && !allow_remote && is_remote(value)) {
        // blocked counts each remote picture held back, and blocked_insecure those among them that
        // use plain http. One https and one http picture give 2 and 1. Only src is dropped, so the
        // img element stays with its alt text and size.
        counts.blocked = text::sat_add<std::uint64_t>(counts.blocked, 1);
        if (is_insecure_remote(value))
            counts.blocked_insecure = text::sat_add<std::uint64_t>(counts.blocked_insecure, 1);
        return {Decision::drop, {}};
    }
    if (name == "bgcolor") {
        // v is a trimmed view used for the test. A value that passes is written as it came, with
        // its "#" and surrounding blanks.
        std::string_view v = text::trim(value);
        if (v.empty() || v.size() > 32) return {Decision::drop, {}};
        if (v.front() == '#') v.remove_prefix(1);
        for (char c : v)
            if (!is_ascii_alnum(c)) return {Decision::drop, {}};
        return {};
    }
    // A cheap test that also matches background-color or a value containing the word;
    // background_rewrite then decides per declaration.
    if (name == "style" && text::icontains(value, "background"))
        return {Decision::replace, background_rewrite(value)};
    return {};
}

// Splits CSS text at ";" outside quotes and parentheses.
std::vector<std::string_view> css_declarations(std::string_view css) {
    // The views point into css, which must outlive the result. For "font-family: 'a;b'; color:
    // red" the first semicolon is inside quotes, so two declarations come out, not three.
    std::vector<std::string_view> out;
    char quote = 0;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray ")" must not push the depth below zero, or later semicolons would no longer
            // count as separators.
            if (depth > 0) --depth;
        } else if (c == ';' && depth == 0) {
            out.push_back(css.substr(start, i - start));
            start = i + 1;
        }
    }
    // Takes the text after the last separator. It may be empty or hold an unclosed quote or
    // parenthesis; filter_css judges it like the others.
    out.push_back(css.substr(start));
    return out;
}

// No escapes, comments, at-rules or blocks, and only harmless functions (so no url(), image-set(),
// expression() in any spelling).
bool css_value_safe(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // A backslash is refused because a CSS escape could spell a function name in a form the
        // list below would not recognise.
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '<' || c == '@' || c == '{' || c == '}') return false;
        if (c == '/' && i + 1 < value.size() && value[i + 1] == '*') return false;
        if (c == '(') {
            // Walks back from "(" to the start of the function name, so "calc(1px + 2px)" is
            // looked up as "calc". A parenthesis with no name before it gives an empty name and is
            // refused, which also rules out nested grouping such as "calc((1px + 2px) * 2)".
            std::size_t s = i;
            while (s > 0 && (is_ascii_alnum(value[s - 1]) || value[s - 1] == '-' || value[s - 1] == '_')) --s;
            if (!one_of(text::ascii_lower(value.substr(s, i - s)), CSS_FUNCTIONS)) return false;
        }
    }
    return true;
}

// Rebuilds the style from the declarations that pass and drops the others one by one. "COLOR: Red;
// position: fixed" becomes "color: Red": the name is lower-cased, the value keeps its case. The
// result is empty if nothing passes, and write_start then leaves the attribute out.
std::string filter_css(std::string_view css) {
    std::string out;
    for (const auto decl : css_declarations(css)) {
        const auto colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = text::ascii_lower(text::trim(decl.substr(0, colon)));
        const std::string_view value = text::trim(decl.substr(colon + 1));
        if (value.empty() || !one_of(name, CSS_PROPERTIES) || !css_value_safe(value)) continue;
        if (!out.empty()) out.append("; ");
        out.append(name).append(": ").append(value);
    }
    return out;
}

// The name is a view into the parsed tree or a literal, so the tree must live while the list is in
// use. The value is owned because filtering may replace it.
struct Attribute {
    std::string_view name;
    std::string value;
};

// Serves for one document: run moves the output and the counts out at its end, so a second call
// would start from moved-from members.
class Writer {
public:
    explicit Writer(bool allow_remote) : allow_remote_(allow_remote) {}

    // Walks the tree depth-first with a stack of its own, so deep nesting cannot exhaust the call
    // stack. The root itself is not written, as its frame has no name. Each round handles one
    // child or closes one finished node.
    Sanitized run(const GumboNode* root) {
        struct Frame {
            const GumboNode* node;
            unsigned next;
            std::string_view written; // element name whose end tag is due, empty for none
        };
        std::vector<Frame> stack;
        if (root != nullptr) stack.push_back({root, 0, {}});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const GumboVector* kids = detail::html::children(top.node);
            // Once a node's children are done its end tag is written, if it got a start tag. An
            // unwrapped element has an empty name here and leaves no tag behind.
            if (kids == nullptr || top.next >= kids->length) {
                if (!top.written.empty()) out_.append("</").append(top.written).append(">");
                stack.pop_back();
                continue;
            }
            // The position advances before anything is pushed. push_back may move the frames,
            // after which `top` no longer refers to a valid one.
            const auto* child = static_cast<const GumboNode*>(kids->data[top.next++]);
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                detail::html::escape_into(out_, child->v.text.text);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const std::string_view name = element_name(child);
                // Tested before the namespace, so an SVG title or style also goes with its content
                // instead of leaving its text in the output.
                if (one_of(name, REMOVED_WITH_CONTENT)) break;
                const bool html = child->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
                if (html && one_of(name, ALLOWED_ELEMENTS)) {
                    write_start(child, name);
                    if (one_of(name, VOID_ELEMENTS)) break;
                    if (name == "pre") keep_leading_newline(child);
                    stack.push_back({child, 0, name});
                } else {
                    // A disallowed element loses its tags but its children are still walked, so
                    // text inside it survives and allowed elements in it are kept.
                    stack.push_back({child, 0, {}});
                }
                break;
            }
            default: // comments, documents
                break;
            }
        }
        // Moved at the very end because write_start updates counts_ throughout the walk.
        counts_.html = std::move(out_);
        return std::move(counts_);
    }

private:
    static std::string_view element_name(const GumboNode* node) {
        const GumboTag tag = node->v.element.tag;
        if (tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(tag);
        return {}; // the normaliser writes known elements only; an unknown one is never allowed
    }

    // HTML drops a line feed right after <pre>; write one more so that a leading one survives a re-parse.
    void keep_leading_newline(const GumboNode* pre) {
        // The parsed tree no longer holds a line feed that HTML dropped, so one found here is real
        // content: the text "\nx" is written as "\n\nx" and reads back as "\nx".
        const GumboVector& kids = pre->v.element.children;
        if (kids.length == 0) return;
        const auto* first = static_cast<const GumboNode*>(kids.data[0]);
        const bool text_node = first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE;
        if (text_node && first->v.text.text[0] == '\n') out_.push_back('\n');
    }

    // Works in two passes: names and URLs are checked while collecting, then values are filtered
    // while writing. A remote src such as "//host/a.png" fails the URL check in the first pass, so
    // it is dropped without being counted as blocked.
    void write_start(const GumboNode* node, std::string_view name) {
        attributes_.clear();
        const GumboVector& attrs = node->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            const std::string_view an = a->name;
            if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE || !attribute_allowed(name, an)) continue;
            if (is_url_attribute(name, an) && !url_allowed(a->value)) continue;
            attributes_.push_back({an, a->value});
        }
        // Added to each link, with or without an href. The message's own rel and target are not in
        // ELEMENT_ATTRIBUTES, so these two cannot appear twice.
        if (name == "a") {
            attributes_.push_back({"rel"sv, "noopener noreferrer"});
            attributes_.push_back({"target"sv, "_blank"});
        }
        out_.push_back('<');
        out_.append(name);
        for (auto& a : attributes_) {
            const Decision d = attribute_filter(name, a.name, a.value, allow_remote_, counts_);
            if (d.action == Decision::drop) continue;
            // Background rewriting has to come before filter_css, which would otherwise drop the
            // shorthand together with its colour.
            if (d.action == Decision::replace) a.value = d.value;
            if (a.name == "style") {
                a.value = filter_css(a.value);
                if (a.value.empty()) continue;
            }
            out_.push_back(' ');
            out_.append(a.name);
            out_.append("=\"");
            detail::html::escape_into(out_, a.value);
            out_.push_back('"');
        }
        out_.push_back('>');
    }

    bool allow_remote_;
    Sanitized counts_; // the counts; its html is written last
    std::string out_;
    std::vector<Attribute> attributes_;
};

} // namespace

// The fragment owns the tree that the writer reads through views and pointers, so it must live
// until run returns. The result holds its own text.
Sanitized sanitize_html(std::string_view html, bool allow_remote) {
    if (html.empty()) return {};
    const auto fragment = detail::html::parse_fragment(html, detail::html::Purpose::sanitize);
    return Writer(allow_remote).run(fragment.root());
}

// Expects the output of sanitize_html and has to run after it, as the sanitizer would remove the
// data: URLs written here. It matches the writer's exact form, double quotes included, so a
// reference spelled differently stays as it is.
std::string embed_inline_images(std::string_view html, std::span<const message::InlineImage> pictures) {
    std::string out(html);
    for (const auto& p : pictures) {
        // An id with one of these characters could not be compared with the escaped attribute text
        // as it stands, so the picture is skipped.
        if (p.content_id.find_first_of("'\"&<>") != std::string::npos) continue;
        const std::string reference = "src=\"cid:" + p.content_id + "\"";
        auto at = out.find(reference);
        // The picture is encoded after this test, so one that is not referenced costs no base64
        // work.
        if (at == std::string::npos) continue;
        const std::string data = "src=\"data:" + p.mime_type + ";base64," + base64::encode(p.bytes) + "\"";
        std::string next;
        next.reserve(out.size() + data.size());
        std::size_t from = 0;
        // Replaces each occurrence, since one picture may be shown several times. The search goes
        // on in the old text after the match, so inserted data is not scanned in this pass.
        while (at != std::string::npos) {
            next.append(out, from, at - from).append(data);
            from = at + reference.size();
            at = out.find(reference, from);
        }
        next.append(out, from);
        out = std::move(next);
    }
    return out;
}

namespace {

// The first six characters of a URL after leading blanks, lower-cased, without the tabs and line
// breaks a browser skips inside a scheme.
std::string scheme_head(std::string_view url) {
    std::size_t i = 0;
    while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
    std::string head;
    std::size_t chars = 0;
    while (i < url.size() && chars < 6) {
        const auto d = utf8::decode_at(url, i);
        if (!(d.valid && (d.scalar == '\t' || d.scalar == '\n' || d.scalar == '\r'))) {
            head.append(text::ascii_lower(url.substr(i, d.length)));
            ++chars;
        }
        i += d.length;
    }
    return head;
}

} // namespace

// The colon is part of the test, so a scheme that merely begins with "http" does not match. A URL
// without a scheme is not remote by this rule.
bool is_remote(std::string_view url) {
    const auto head = scheme_head(url);
    return head.starts_with("http:") || head.starts_with("https:");
}

// "https:" does not match, because its fifth character is "s" and not the colon.
bool is_insecure_remote(std::string_view url) {
    return scheme_head(url).starts_with("http:");
}

// Returns the first part of a background value that looks like a colour, in lower case. "no-repeat
// #FFF center" gives "#fff". An empty value gives nothing.
std::optional<std::string> background_colour(std::string_view value) {
    std::string v = text::ascii_lower(text::trim(value));
    // "!important" is 10 characters long and is cut off here, so "red !important" gives "red" and
    // the priority is not carried over.
    if (v.size() >= 10 && v.ends_with("!important"))
        v = std::string(text::trim(std::string_view(v).substr(0, v.size() - 10)));
    // One of these anywhere refuses the whole value, even if a colour stands beside it: "red
    // url(x)" gives nothing, and filter_css then drops the declaration. The comparison relies on v
    // being lower case.
    for (const auto bad : {"url("sv, "image"sv, "expression"sv, "var("sv, "attr("sv, "\\"sv, "\""sv, "'"sv,
                           "/*"sv, "<"sv, "{"sv})
        if (v.find(bad) != std::string::npos) return std::nullopt;
    int depth = 0;
    std::size_t start = 0;
    const auto try_token = [&](std::size_t end) -> bool {
        return is_colour_token(std::string_view(v).substr(start, end - start));
    };
    // White space separates parts only outside parentheses, so "rgb(1, 2, 3)" stays in one piece.
    // Repeated blanks produce empty parts, which is_colour_token refuses.
    for (std::size_t i = 0; i < v.size();) {
        const auto d = utf8::decode_at(v, i);
        if (d.valid && d.scalar == '(') {
            ++depth;
        } else if (d.valid && d.scalar == ')') {
            if (depth > 0) --depth;
        } else if (depth == 0 && d.valid && text::is_white_space(d.scalar)) {
            if (try_token(i)) return v.substr(start, i - start);
            start = i + d.length;
        }
        i += d.length;
    }
    // The last part has no white space after it, so it is tested here; a value that is just "red"
    // is found at this point.
    if (try_token(v.size())) return v.substr(start);
    return std::nullopt;
}

// Judges the shape of a token and knows no list of colour names, so an unknown word of fitting
// length passes. Callers should lower-case the token first, because the function prefixes and
// NOT_COLOURS are in lower case.
bool is_colour_token(std::string_view token) {
    if (token.empty()) return false;
    if (token.front() == '#') {
        const std::size_t n = token.size();
        // The lengths include "#": 3 or 4 digits in the short forms, 6 or 8 in the long ones,
        // where 4 and 8 carry an alpha value.
        if (n != 4 && n != 5 && n != 7 && n != 9) return false;
        for (char c : token.substr(1))
            if (!is_hex(c)) return false;
        return true;
    }
    for (const auto prefix : {"rgb("sv, "rgba("sv, "hsl("sv, "hsla("sv}) {
        if (!token.starts_with(prefix) || token.size() <= prefix.size() || token.back() != ')') continue;
        for (char c : token.substr(prefix.size(), token.size() - prefix.size() - 1)) {
            // The letters d, e and g admit the unit "deg", as in "hsl(120deg, 50%, 50%)". Another
            // parenthesis is not in the set, so nested calls are refused.
            const bool ok = is_ascii_digit(c) || c == ' ' || c == '.' || c == ',' || c == '%' || c == '/' ||
                            c == '-' || c == 'd' || c == 'e' || c == 'g';
            if (!ok) return false;
        }
        return true;
    }
    // The bounds fit CSS colour names, from "red" with 3 letters to "lightgoldenrodyellow" with
    // 20.
    if (token.size() < 3 || token.size() > 20) return false;
    for (char c : token)
        if (!is_ascii_alpha(c)) return false;
    return !one_of(token, NOT_COLOURS);
}

} // namespace mail_core::sanitize
