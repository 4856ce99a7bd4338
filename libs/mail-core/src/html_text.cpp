// HTML to plain text over detail/html_parse (gumbo behind our normaliser), walking the tree with an
// explicit stack. Line breaks are requested rather than written, so that nested blocks give one break.
#include "mail_core/html_text.hpp"

#include <vector>

#include "detail/html_parse.hpp"

namespace mail_core::html_text {
namespace {

// Turns an HTML fragment into plain text by walking its tree depth first and feeding a text
// builder. Each block element requests a break when it is entered and again when it is left, and
// the builder keeps the largest request until a visible character or a hard break arrives. This
// relies on the enumerators standing in rising order of strength. Spaces and cell gaps wait in the
// same way, and finish() must be the last call because it moves the text out.
enum class Break { none, line, paragraph };

Break break_around(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_FIGURE:
        return Break::paragraph;
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
        return Break::line;
    default:
        return Break::none;
    }
}

// Testing single bytes works for UTF-8, since these ASCII values never occur inside a multi-byte
// character. A no-break space is therefore kept as visible text.
bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Collects text. Breaks and spaces are pending until the next visible character, so that nested
// blocks give one break and white space at the edges of blocks disappears.
class Builder {
public:
    void text(std::string_view t, bool preformatted) {
        for (char c : t) {
            if (preformatted) {
                // In preformatted text a line feed is a real break, and a carriage return is
                // dropped so that CR LF gives one break.
                if (c == '\n')
                    hard_break();
                else if (c != '\r')
                    visible(c);
            } else if (is_html_space(c)) {
                if (!at_line_start()) space_ = true;
            } else {
                visible(c);
            }
        }
    }

    void request(Break b) {
        if (b == Break::none) return;
        // The strongest request wins instead of adding up: "</p><p>" asks for a paragraph twice
        // and yields one blank line.
        if (b > pending_) pending_ = b;
        space_ = false;
    }

    // The tab is written only between two texts on one line. For a row with cells "a" and "b", the
    // row's pending break discards the first gap, so the result is "a", a tab and "b".
    void cell_gap() { tab_ = true; }

    // Pending breaks are applied first so that they come before this one. Two line feeds in a row
    // is the limit, so a series of breaks leaves at most one blank line.
    void hard_break() {
        if (out_.empty()) return;
        apply_pending();
        trim_line_end();
        if (newlines_ < 2) {
            out_.push_back('\n');
            ++newlines_;
        }
        space_ = tab_ = false;
    }

    std::string finish() {
        while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ' || out_.back() == '\t'))
            out_.pop_back();
        return std::move(out_);
    }

private:
    bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }

    void apply_pending() {
        if (pending_ == Break::none) return;
        // A paragraph needs two line feeds at the end of the text and a line break one; those
        // already there count towards it.
        const int need = pending_ == Break::paragraph ? 2 : 1;
        pending_ = Break::none;
        space_ = tab_ = false;
        if (out_.empty()) return;
        trim_line_end();
        while (newlines_ < need) {
            out_.push_back('\n');
            ++newlines_;
        }
    }

    void visible(char c) {
        apply_pending();
        if (!at_line_start()) {
            if (tab_)
                out_.push_back('\t');
            else if (space_)
                out_.push_back(' ');
        }
        space_ = tab_ = false;
        out_.push_back(c);
        newlines_ = 0;
    }

    void trim_line_end() {
        while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
        // Counted afresh because the blanks just removed may have been preformatted ones, for
        // which visible() had set the count to 0.
        newlines_ = 0;
        for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && newlines_ < 2; ++it) ++newlines_;
    }

    std::string out_;
    Break pending_ = Break::none;
    bool space_ = false;
    bool tab_ = false;
    int newlines_ = 0; // line feeds at the end of out_
};

} // namespace

std::string to_text(std::string_view html) {
    if (html.empty()) return {};
    const auto fragment = detail::html::parse_fragment(html, detail::html::Purpose::text);
    Builder b;
    struct Frame {
        const GumboNode* node;
        unsigned next;
        Break after;
        bool pre;
    };
    std::vector<Frame> stack;
    if (fragment.root() != nullptr) stack.push_back({fragment.root(), 0, Break::none, false});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector* kids = detail::html::children(top.node);
        if (kids == nullptr || top.next >= kids->length) {
            b.request(top.after);
            stack.pop_back();
            continue;
        }
        // Copied, and the child index advanced, before the push below: push_back may move the
        // frames and leave "top" dangling.
        const bool pre = top.pre;
        const auto* child = static_cast<const GumboNode*>(kids->data[top.next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            b.text(child->v.text.text, pre);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboTag tag = child->v.element.tag;
            if (tag == GUMBO_TAG_BR) {
                b.hard_break();
                break;
            }
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) b.cell_gap();
            const Break around = break_around(tag);
            b.request(around);
            // The child's closing break is stored in its frame and requested once its children are
            // done. Everything nested inside a PRE element inherits the preformatted state.
            stack.push_back({child, 0, around, pre || tag == GUMBO_TAG_PRE});
            break;
        }
        default:
            break;
        }
    }
    return b.finish();
}

} // namespace mail_core::html_text
