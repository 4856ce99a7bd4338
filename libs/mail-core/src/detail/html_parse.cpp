// The normaliser in front of gumbo and the budgeted parse. The normaliser is a tokenizer in the manner
// of HTML's (tags, attributes, comments, raw-text elements, script escapes) driving a stack of open
// elements of its own; it writes start tags only for elements the purpose uses, closes every element it
// opened with an explicit end tag, in order, and escapes every "<" of text. Gumbo therefore never leaves
// its data state, and each element it opens is closed by an end tag it sees, so its stack stays within a
// small multiple of ours. What gumbo still repairs (implied table rows, misnested formatting) is bounded
// by the allocation budget, past which the parse is repeated on the text alone.
#include "detail/html_parse.hpp"

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::detail::html {

// ---- the budgeted allocator -----------------------------------------------------------------------

// Every gumbo allocation is one block in a doubly linked list, so freeing the whole tree is a loop
// (gumbo's own destructor recurses once per level) and an abandoned parse leaks nothing.
struct Arena {
    struct Block {
        Block* prev;
        Block* next;
    };
    static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);

    explicit Arena(std::size_t limit_bytes) : limit(limit_bytes) { head.prev = head.next = &head; }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (Block* b = head.next; b != &head;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }

    Block head{};
    std::size_t allocated = 0;
    std::size_t limit;
    std::jmp_buf jump{};
};

namespace {

// Called from inside gumbo: no object with a destructor may live in this frame, as the budget check
// leaves it with longjmp back to run_gumbo.
void* arena_allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<Arena*>(userdata);
    arena->allocated = text::sat_add(arena->allocated, size);
    if (arena->allocated > arena->limit) std::longjmp(arena->jump, 1);
    void* raw = std::malloc(sizeof(Arena::Block) + size);
    if (raw == nullptr) std::longjmp(arena->jump, 1);
    auto* block = static_cast<Arena::Block*>(raw);
    block->prev = &arena->head;
    block->next = arena->head.next;
    arena->head.next->prev = block;
    arena->head.next = block;
    return block + 1;
}

void arena_deallocate(void*, void* ptr) {
    if (ptr == nullptr) return;
    auto* block = static_cast<Arena::Block*>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    std::free(block);
}

GumboOutput* run_gumbo(Arena& arena, const GumboOptions& options, const std::string& input) {
    if (setjmp(arena.jump) != 0) return nullptr;
    return gumbo_parse_with_options(&options, input.data(), input.size());
}

std::size_t budget_for(std::size_t input_size, Budget budget) {
    return text::sat_add(text::sat_mul(input_size, budget.factor), budget.allowance);
}

// ---- tag classes ----------------------------------------------------------------------------------

constexpr std::size_t TAG_COUNT = static_cast<std::size_t>(GUMBO_TAG_LAST) + 1;
using TagSet = std::array<bool, TAG_COUNT>;

constexpr TagSet tag_set(std::initializer_list<GumboTag> tags) {
    TagSet s{};
    for (auto t : tags) s[static_cast<std::size_t>(t)] = true;
    return s;
}

bool in(const TagSet& s, GumboTag t) {
    return s[static_cast<std::size_t>(t)];
}

// The display allow-list, the table structure gumbo needs to place rows (tfoot's markup is removed
// later, its rows stay), nothing else.
constexpr TagSet SANITIZE_ELEMENTS = tag_set({
    GUMBO_TAG_A,       GUMBO_TAG_ABBR,       GUMBO_TAG_ACRONYM, GUMBO_TAG_AREA,   GUMBO_TAG_ARTICLE,
    GUMBO_TAG_ASIDE,   GUMBO_TAG_B,          GUMBO_TAG_BDI,     GUMBO_TAG_BDO,    GUMBO_TAG_BLOCKQUOTE,
    GUMBO_TAG_BR,      GUMBO_TAG_CAPTION,    GUMBO_TAG_CENTER,  GUMBO_TAG_CITE,   GUMBO_TAG_CODE,
    GUMBO_TAG_COL,     GUMBO_TAG_COLGROUP,   GUMBO_TAG_DATA,    GUMBO_TAG_DD,     GUMBO_TAG_DEL,
    GUMBO_TAG_DETAILS, GUMBO_TAG_DFN,        GUMBO_TAG_DIV,     GUMBO_TAG_DL,     GUMBO_TAG_DT,
    GUMBO_TAG_EM,      GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER, GUMBO_TAG_H1,
    GUMBO_TAG_H2,      GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,     GUMBO_TAG_H6,
    GUMBO_TAG_HEADER,  GUMBO_TAG_HGROUP,     GUMBO_TAG_HR,      GUMBO_TAG_I,      GUMBO_TAG_IMG,
    GUMBO_TAG_INS,     GUMBO_TAG_KBD,        GUMBO_TAG_LI,      GUMBO_TAG_MAP,    GUMBO_TAG_MARK,
    GUMBO_TAG_NAV,     GUMBO_TAG_OL,         GUMBO_TAG_P,       GUMBO_TAG_PRE,    GUMBO_TAG_Q,
    GUMBO_TAG_RP,      GUMBO_TAG_RT,         GUMBO_TAG_RTC,     GUMBO_TAG_RUBY,   GUMBO_TAG_S,
    GUMBO_TAG_SAMP,    GUMBO_TAG_SMALL,      GUMBO_TAG_SPAN,    GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
    GUMBO_TAG_SUB,     GUMBO_TAG_SUMMARY,    GUMBO_TAG_SUP,     GUMBO_TAG_TABLE,  GUMBO_TAG_TBODY,
    GUMBO_TAG_TD,      GUMBO_TAG_TH,         GUMBO_TAG_THEAD,   GUMBO_TAG_TIME,   GUMBO_TAG_TR,
    GUMBO_TAG_TT,      GUMBO_TAG_U,          GUMBO_TAG_UL,      GUMBO_TAG_VAR,    GUMBO_TAG_WBR,
    GUMBO_TAG_TFOOT,
});

// For plain text: the same elements, plus the other block elements, which stand in as div.
constexpr TagSet TEXT_AS_DIV = tag_set({
    GUMBO_TAG_ADDRESS,
    GUMBO_TAG_SECTION,
    GUMBO_TAG_MAIN,
    GUMBO_TAG_FIELDSET,
    GUMBO_TAG_LEGEND,
    GUMBO_TAG_MENU,
    GUMBO_TAG_DIR,
    GUMBO_TAG_FORM,
    GUMBO_TAG_OPTION,
    GUMBO_TAG_OPTGROUP,
    GUMBO_TAG_SELECT,
    GUMBO_TAG_MARQUEE,
    GUMBO_TAG_BODY,
    GUMBO_TAG_DATALIST,
    GUMBO_TAG_MULTICOL,
});
constexpr TagSet TEXT_AS_PRE =
    tag_set({GUMBO_TAG_LISTING, GUMBO_TAG_XMP, GUMBO_TAG_TEXTAREA, GUMBO_TAG_PLAINTEXT});

constexpr TagSet VOID_ELEMENTS = tag_set({
    GUMBO_TAG_AREA,
    GUMBO_TAG_BASE,
    GUMBO_TAG_BR,
    GUMBO_TAG_COL,
    GUMBO_TAG_EMBED,
    GUMBO_TAG_HR,
    GUMBO_TAG_IMG,
    GUMBO_TAG_INPUT,
    GUMBO_TAG_LINK,
    GUMBO_TAG_META,
    GUMBO_TAG_PARAM,
    GUMBO_TAG_SOURCE,
    GUMBO_TAG_TRACK,
    GUMBO_TAG_WBR,
    GUMBO_TAG_KEYGEN,
    GUMBO_TAG_BASEFONT,
    GUMBO_TAG_BGSOUND,
    GUMBO_TAG_FRAME,
});

constexpr TagSet CLOSES_P = tag_set({
    GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
    GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,    GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
    GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
    GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,    GUMBO_TAG_OL,         GUMBO_TAG_P,
    GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,     GUMBO_TAG_H1,         GUMBO_TAG_H2,
    GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,     GUMBO_TAG_H6,         GUMBO_TAG_PRE,
    GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,    GUMBO_TAG_LI,     GUMBO_TAG_DD,         GUMBO_TAG_DT,
    GUMBO_TAG_PLAINTEXT,  GUMBO_TAG_TABLE,   GUMBO_TAG_HR,     GUMBO_TAG_XMP,
});

constexpr TagSet HEADINGS =
    tag_set({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});

// Start tags that end SVG or MathML content (HTML's "breakout" list; font only with colour, face or size).
constexpr TagSet FOREIGN_BREAKOUT = tag_set({
    GUMBO_TAG_B,      GUMBO_TAG_BIG,    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,  GUMBO_TAG_BR,
    GUMBO_TAG_CENTER, GUMBO_TAG_CODE,   GUMBO_TAG_DD,         GUMBO_TAG_DIV,   GUMBO_TAG_DL,
    GUMBO_TAG_DT,     GUMBO_TAG_EM,     GUMBO_TAG_EMBED,      GUMBO_TAG_H1,    GUMBO_TAG_H2,
    GUMBO_TAG_H3,     GUMBO_TAG_H4,     GUMBO_TAG_H5,         GUMBO_TAG_H6,    GUMBO_TAG_HEAD,
    GUMBO_TAG_HR,     GUMBO_TAG_I,      GUMBO_TAG_IMG,        GUMBO_TAG_LI,    GUMBO_TAG_LISTING,
    GUMBO_TAG_MENU,   GUMBO_TAG_META,   GUMBO_TAG_NOBR,       GUMBO_TAG_OL,    GUMBO_TAG_P,
    GUMBO_TAG_PRE,    GUMBO_TAG_RUBY,   GUMBO_TAG_S,          GUMBO_TAG_SMALL, GUMBO_TAG_SPAN,
    GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB,        GUMBO_TAG_SUP,   GUMBO_TAG_TABLE,
    GUMBO_TAG_TT,     GUMBO_TAG_U,      GUMBO_TAG_UL,         GUMBO_TAG_VAR,
});

// Elements whose content is removed with them, wherever they stand.
constexpr TagSet DROP_CONTENT = tag_set({GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TITLE});
// Fallback content that no reader shows; plain text leaves it out as well.
constexpr TagSet TEXT_DROP_CONTENT = tag_set({GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES});

// Every attribute name the allow-list keeps on some element; the rest never reach gumbo.
constexpr std::array<std::string_view, 24> SANITIZE_ATTRIBUTES{
    "lang", "title",   "style",   "href",     "hreflang", "dir",     "cite",    "align",
    "char", "charoff", "span",    "datetime", "size",     "width",   "alt",     "height",
    "src",  "start",   "summary", "bgcolor",  "colspan",  "headers", "rowspan", "scope",
};

// How the tokenizer reads what follows a start tag (HTML's raw-text, RCDATA, script and plaintext).
enum class Raw { none, rawtext, rcdata, script, plaintext };

Raw raw_kind(GumboTag t) {
    switch (t) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
        return Raw::rawtext;
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEXTAREA:
        return Raw::rcdata;
    case GUMBO_TAG_SCRIPT:
        return Raw::script;
    case GUMBO_TAG_PLAINTEXT:
        return Raw::plaintext;
    default:
        return Raw::none;
    }
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ---- tokens ---------------------------------------------------------------------------------------

struct Attribute {
    std::string_view name;
    std::string_view value;
};

struct Tag {
    std::string_view name;
    bool end = false;
    bool self_closing = false;
    std::vector<Attribute> attributes;
};

struct Entry {
    GumboTag tag;
    bool written; // false for an element past MAX_DEPTH: tracked for its end tag, never written
};

class Normaliser {
public:
    Normaliser(std::string_view in, Purpose purpose, bool text_only)
        : in_(in), purpose_(purpose), text_only_(text_only) {
        out_.reserve(in.size() + in.size() / 8);
    }

    std::string run() {
        while (pos_ < in_.size()) step();
        pop_to(0);
        return std::move(out_);
    }

private:
    void step() {
        const auto lt = in_.find('<', pos_);
        if (lt == std::string_view::npos) {
            text(in_.substr(pos_), false);
            pos_ = in_.size();
            return;
        }
        text(in_.substr(pos_, lt - pos_), false);
        pos_ = lt;
        markup();
    }

    // At a "<": a tag, a comment or declaration (skipped), or a lone "<" that is text.
    void markup() {
        const std::string_view rest = in_.substr(pos_);
        if (rest.size() < 2) {
            text(rest, false);
            pos_ = in_.size();
            return;
        }
        const char c = rest[1];
        if (is_alpha(c)) {
            if (read_tag(false)) start_tag();
            return;
        }
        if (c == '/') {
            if (rest.size() >= 3 && is_alpha(rest[2])) {
                if (read_tag(true)) end_tag();
            } else if (rest.size() >= 3 && rest[2] == '>') {
                pos_ += 3;
            } else {
                skip_to_gt(2);
            }
            return;
        }
        if (c == '!') {
            if (rest.starts_with("<!--")) return comment();
            if (foreign_depth_ > 0 && rest.starts_with("<![CDATA[")) return cdata();
            return skip_to_gt(2);
        }
        if (c == '?') return skip_to_gt(2);
        text("<", false);
        ++pos_;
    }

    void comment() {
        const std::size_t body = pos_ + 4;
        const std::string_view after = in_.substr(body);
        if (after.starts_with(">")) {
            pos_ = body + 1;
            return;
        }
        if (after.starts_with("->")) {
            pos_ = body + 2;
            return;
        }
        for (std::size_t i = body; i < in_.size(); ++i) {
            if (in_[i] != '-') continue;
            const std::string_view tail = in_.substr(i);
            if (tail.starts_with("-->")) {
                pos_ = i + 3;
                return;
            }
            if (tail.starts_with("--!>")) {
                pos_ = i + 4;
                return;
            }
        }
        pos_ = in_.size();
    }

    void cdata() {
        const std::size_t body = pos_ + 9;
        const auto end = in_.find("]]>", body);
        const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
        if (foreign_drop_ == 0) text(in_.substr(body, stop - body), true);
        pos_ = end == std::string_view::npos ? in_.size() : end + 3;
    }

    void skip_to_gt(std::size_t from) {
        const auto gt = in_.find('>', pos_ + from);
        pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
    }

    // Reads a start or end tag at pos_ into tag_. A tag cut off by the end of the input is dropped,
    // as HTML drops it.
    bool read_tag(bool end) {
        std::size_t i = pos_ + (end ? 2 : 1);
        const std::size_t name_start = i;
        while (i < in_.size() && !is_space(in_[i]) && in_[i] != '/' && in_[i] != '>') ++i;
        tag_.name = in_.substr(name_start, i - name_start);
        tag_.end = end;
        tag_.self_closing = false;
        tag_.attributes.clear();
        while (true) {
            while (i < in_.size() && (is_space(in_[i]) || in_[i] == '/')) {
                if (in_[i] == '/' && i + 1 < in_.size() && in_[i + 1] == '>') tag_.self_closing = true;
                ++i;
            }
            if (i >= in_.size()) break;
            if (in_[i] == '>') {
                pos_ = i + 1;
                return true;
            }
            const std::size_t an = i;
            ++i; // a first "=" belongs to the name
            while (i < in_.size() && !is_space(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=')
                ++i;
            Attribute a{in_.substr(an, i - an), {}};
            std::size_t j = i;
            while (j < in_.size() && is_space(in_[j])) ++j;
            if (j < in_.size() && in_[j] == '=') {
                ++j;
                while (j < in_.size() && is_space(in_[j])) ++j;
                if (j < in_.size() && (in_[j] == '"' || in_[j] == '\'')) {
                    const auto close = in_.find(in_[j], j + 1);
                    if (close == std::string_view::npos) break;
                    a.value = in_.substr(j + 1, close - j - 1);
                    i = close + 1;
                } else {
                    const std::size_t vs = j;
                    while (j < in_.size() && !is_space(in_[j]) && in_[j] != '>') ++j;
                    a.value = in_.substr(vs, j - vs);
                    i = j;
                }
            }
            tag_.attributes.push_back(a);
        }
        pos_ = in_.size();
        return false;
    }

    GumboTag tag_of(std::string_view name) const {
        const auto t = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
        return t == GUMBO_TAG_IMAGE ? GUMBO_TAG_IMG : t;
    }

    // The element written for a tag of the input, or GUMBO_TAG_LAST for none.
    GumboTag written_as(GumboTag t) const {
        if (text_only_) return t == GUMBO_TAG_BR ? t : GUMBO_TAG_LAST;
        if (t == GUMBO_TAG_UNKNOWN || t == GUMBO_TAG_LAST) return GUMBO_TAG_LAST;
        if (in(SANITIZE_ELEMENTS, t)) return t;
        if (purpose_ == Purpose::text) {
            if (in(TEXT_AS_DIV, t)) return GUMBO_TAG_DIV;
            if (in(TEXT_AS_PRE, t)) return GUMBO_TAG_PRE;
        }
        return GUMBO_TAG_LAST;
    }

    bool drops_content(GumboTag t) const {
        return in(DROP_CONTENT, t) || (purpose_ == Purpose::text && in(TEXT_DROP_CONTENT, t));
    }

    void start_tag() {
        const GumboTag t = tag_of(tag_.name);
        if (foreign_depth_ > 0) {
            if (!breaks_out_of_foreign(t)) {
                if (tag_.self_closing) return;
                if (t == GUMBO_TAG_SVG || t == GUMBO_TAG_MATH)
                    ++foreign_depth_;
                else if (in(DROP_CONTENT, t))
                    ++foreign_drop_;
                return;
            }
            foreign_depth_ = 0;
            foreign_drop_ = 0;
        }
        if (t == GUMBO_TAG_SVG || t == GUMBO_TAG_MATH) {
            if (!tag_.self_closing) foreign_depth_ = 1;
            return;
        }
        const GumboTag w = written_as(t);
        if (w != GUMBO_TAG_LAST) open(w);
        const Raw raw = raw_kind(t);
        if (raw != Raw::none) raw_content(raw, drops_content(t), raw == Raw::rcdata ? false : true);
    }

    bool breaks_out_of_foreign(GumboTag t) const {
        if (in(FOREIGN_BREAKOUT, t)) return true;
        if (t != GUMBO_TAG_FONT) return false;
        for (const auto& a : tag_.attributes) {
            if (text::iequals(a.name, "color") || text::iequals(a.name, "face") ||
                text::iequals(a.name, "size"))
                return true;
        }
        return false;
    }

    // The content of a raw-text element, up to (not including) its end tag.
    void raw_content(Raw raw, bool drop, bool literal) {
        std::size_t end = in_.size();
        if (raw == Raw::script)
            end = script_end(pos_);
        else if (raw != Raw::plaintext)
            end = end_tag_at(pos_, tag_.name);
        if (!drop) text(in_.substr(pos_, end - pos_), literal);
        pos_ = end;
    }

    // Whether in_[i..] is "</name" followed by white space, "/" or ">".
    bool is_end_tag_of(std::size_t i, std::string_view name) const {
        if (i + 2 + name.size() >= in_.size()) return false;
        if (in_[i] != '<' || in_[i + 1] != '/') return false;
        if (!text::iequals(in_.substr(i + 2, name.size()), name)) return false;
        const char c = in_[i + 2 + name.size()];
        return is_space(c) || c == '/' || c == '>';
    }

    std::size_t end_tag_at(std::size_t from, std::string_view name) const {
        for (std::size_t i = from;; ++i) {
            i = in_.find("</", i);
            if (i == std::string_view::npos) return in_.size();
            if (is_end_tag_of(i, name)) return i;
        }
    }

    // Script data with its escaped and double-escaped states: "<!--" inside a script hides a
    // "<script>" whose "</script>" does not end the outer one.
    std::size_t script_end(std::size_t from) const {
        enum { plain, escaped, double_escaped } state = plain;
        for (std::size_t i = from; i < in_.size(); ++i) {
            const std::string_view tail = in_.substr(i);
            if (state == plain) {
                if (tail.starts_with("<!--")) {
                    state = escaped;
                    i += 3;
                } else if (is_end_tag_of(i, "script")) {
                    return i;
                }
            } else if (tail.starts_with("-->")) {
                state = plain;
                i += 2;
            } else if (state == escaped) {
                if (is_end_tag_of(i, "script")) return i;
                if (tail.size() > 7 && tail[0] == '<' && text::iequals(tail.substr(1, 6), "script") &&
                    (is_space(tail[7]) || tail[7] == '/' || tail[7] == '>'))
                    state = double_escaped;
            } else if (is_end_tag_of(i, "script")) {
                state = escaped;
            }
        }
        return in_.size();
    }

    void end_tag() {
        const GumboTag t = tag_of(tag_.name);
        if (foreign_depth_ > 0) {
            if (t != GUMBO_TAG_P && t != GUMBO_TAG_BR) {
                if (t == GUMBO_TAG_SVG || t == GUMBO_TAG_MATH) {
                    if (--foreign_depth_ == 0) foreign_drop_ = 0;
                } else if (in(DROP_CONTENT, t) && foreign_drop_ > 0) {
                    --foreign_drop_;
                }
                return;
            }
            foreign_depth_ = 0;
            foreign_drop_ = 0;
        }
        if (t == GUMBO_TAG_BR) {
            if (written_as(t) != GUMBO_TAG_LAST) write_start(GUMBO_TAG_BR, false);
            return;
        }
        const GumboTag w = written_as(t);
        if (w == GUMBO_TAG_LAST) return;
        static constexpr GumboTag ANY_HEADING[] = {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3,
                                                   GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6};
        const auto at = in(HEADINGS, w) ? nearest(ANY_HEADING) : nearest(w);
        if (at) {
            pop_to(*at);
        } else if (w == GUMBO_TAG_P) {
            // A lone </p> makes an empty paragraph.
            write_start(GUMBO_TAG_P, false);
            write_end(GUMBO_TAG_P);
        }
    }

    // ---- the stack of open elements ----

    std::optional<std::size_t> nearest(GumboTag t) const {
        const auto& p = positions_[static_cast<std::size_t>(t)];
        if (p.empty()) return std::nullopt;
        return p.back();
    }

    std::optional<std::size_t> nearest(std::span<const GumboTag> tags) const {
        std::optional<std::size_t> best;
        for (const GumboTag t : tags) {
            const auto at = nearest(t);
            if (at && (!best || *at > *best)) best = at;
        }
        return best;
    }

    // Closes the nearest element of `targets` unless an element of `barriers` is open inside it.
    void close_in_scope(std::span<const GumboTag> targets, std::span<const GumboTag> barriers) {
        const auto t = nearest(targets);
        if (!t) return;
        const auto b = nearest(barriers);
        if (b && *b > *t) return;
        pop_to(*t);
    }

    // Pops every element from the top down to and including position `at`, writing their end tags.
    void pop_to(std::size_t at) {
        while (stack_.size() > at) {
            const Entry e = stack_.back();
            stack_.pop_back();
            positions_[static_cast<std::size_t>(e.tag)].pop_back();
            if (e.written) {
                write_end(e.tag);
                --written_depth_;
            }
        }
    }

    // HTML's implied closes for the common cases of unclosed markup, so that a page of unclosed
    // paragraphs, list items or table cells does not pile up on the stack.
    void implied_closes(GumboTag w) {
        static constexpr GumboTag SCOPE[] = {GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION};
        static constexpr GumboTag LIST_SCOPE[] = {GUMBO_TAG_TABLE,   GUMBO_TAG_TD, GUMBO_TAG_TH,
                                                  GUMBO_TAG_CAPTION, GUMBO_TAG_OL, GUMBO_TAG_UL};
        static constexpr GumboTag P[] = {GUMBO_TAG_P};
        static constexpr GumboTag LI[] = {GUMBO_TAG_LI};
        static constexpr GumboTag DDT[] = {GUMBO_TAG_DD, GUMBO_TAG_DT};
        static constexpr GumboTag A[] = {GUMBO_TAG_A};
        static constexpr GumboTag CELL_ANCHORS[] = {GUMBO_TAG_TD,    GUMBO_TAG_TH,    GUMBO_TAG_TR,
                                                    GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
                                                    GUMBO_TAG_TABLE};
        static constexpr GumboTag ROW_ANCHORS[] = {GUMBO_TAG_TR, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD,
                                                   GUMBO_TAG_TFOOT, GUMBO_TAG_TABLE};
        static constexpr TagSet TABLE_CONTEXT =
            tag_set({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR});

        if (in(CLOSES_P, w)) close_in_scope(P, SCOPE);
        switch (w) {
        case GUMBO_TAG_LI:
            close_in_scope(LI, LIST_SCOPE);
            break;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
            close_in_scope(DDT, SCOPE);
            break;
        case GUMBO_TAG_A:
            close_in_scope(A, SCOPE);
            break;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            if (const auto at = nearest(CELL_ANCHORS)) {
                const GumboTag anchor = stack_[*at].tag;
                pop_to(anchor == GUMBO_TAG_TD || anchor == GUMBO_TAG_TH ? *at : *at + 1);
            }
            break;
        case GUMBO_TAG_TR:
            if (const auto at = nearest(ROW_ANCHORS)) pop_to(stack_[*at].tag == GUMBO_TAG_TR ? *at : *at + 1);
            break;
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
            if (const auto at = nearest(GUMBO_TAG_TABLE)) pop_to(*at + 1);
            break;
        case GUMBO_TAG_TABLE:
            if (!stack_.empty() && in(TABLE_CONTEXT, stack_.back().tag)) {
                if (const auto at = nearest(GUMBO_TAG_TABLE)) pop_to(*at);
            }
            break;
        default:
            if (in(HEADINGS, w) && !stack_.empty() && in(HEADINGS, stack_.back().tag))
                pop_to(stack_.size() - 1);
            break;
        }
    }

    void open(GumboTag w) {
        implied_closes(w);
        if (in(VOID_ELEMENTS, w)) {
            write_start(w, true);
            return;
        }
        const bool write = written_depth_ < MAX_DEPTH;
        positions_[static_cast<std::size_t>(w)].push_back(stack_.size());
        stack_.push_back({w, write});
        if (write) {
            ++written_depth_;
            write_start(w, true);
        }
    }

    // ---- output ----

    void write_start(GumboTag t, bool with_attributes) {
        out_.push_back('<');
        out_.append(gumbo_normalized_tagname(t));
        if (with_attributes && purpose_ == Purpose::sanitize) write_attributes();
        out_.push_back('>');
    }

    void write_end(GumboTag t) {
        if (in(VOID_ELEMENTS, t)) return;
        out_.append("</");
        out_.append(gumbo_normalized_tagname(t));
        out_.push_back('>');
    }

    void write_attributes() {
        std::array<bool, SANITIZE_ATTRIBUTES.size()> seen{};
        for (const auto& a : tag_.attributes) {
            for (std::size_t k = 0; k < SANITIZE_ATTRIBUTES.size(); ++k) {
                if (seen[k] || !text::iequals(a.name, SANITIZE_ATTRIBUTES[k])) continue;
                seen[k] = true;
                out_.push_back(' ');
                out_.append(SANITIZE_ATTRIBUTES[k]);
                out_.append("=\"");
                for (char c : a.value) {
                    if (c == '"')
                        out_.append("&quot;");
                    else
                        out_.push_back(c);
                }
                out_.push_back('"');
                break;
            }
        }
    }

    // Text of the input. "<" is always escaped, so gumbo sees no markup that was not written here;
    // `literal` text (raw-text elements, CDATA) had no character references, so "&" is escaped too.
    void text(std::string_view t, bool literal) {
        if (t.empty() || (foreign_depth_ > 0 && foreign_drop_ > 0)) return;
        const char* specials = literal ? "<&" : "<";
        std::size_t i = 0;
        while (i < t.size()) {
            const auto j = t.find_first_of(specials, i);
            if (j == std::string_view::npos) {
                out_.append(t.substr(i));
                return;
            }
            out_.append(t.substr(i, j - i));
            out_.append(t[j] == '<' ? "&lt;" : "&amp;");
            i = j + 1;
        }
    }

    std::string_view in_;
    Purpose purpose_;
    bool text_only_;
    std::size_t pos_ = 0;
    Tag tag_;
    std::string out_;
    std::vector<Entry> stack_;
    std::array<std::vector<std::size_t>, TAG_COUNT> positions_;
    std::size_t written_depth_ = 0;
    std::size_t foreign_depth_ = 0; // open SVG/MathML elements, whose markup is dropped
    std::size_t foreign_drop_ = 0;  // open script/style/title inside them
};

} // namespace

std::string normalise(std::string_view html, Purpose purpose, bool text_only) {
    return Normaliser(html, purpose, text_only).run();
}

Fragment::Fragment(Fragment&&) noexcept = default;
Fragment& Fragment::operator=(Fragment&&) noexcept = default;
Fragment::~Fragment() = default;

Fragment parse_fragment(std::string_view html, Purpose purpose, Budget budget) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arena_allocate;
    options.deallocator = arena_deallocate;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;

    const std::string clean = utf8::decode_lossy(html);
    Fragment f;
    GumboOutput* out = nullptr;
    for (int attempt = 0; attempt < 3 && out == nullptr; ++attempt) {
        // 0: the structured parse; 1: its text alone; 2: nothing (cannot go over any budget).
        f.text_only_ = attempt > 0;
        f.normalised_ = attempt < 2 ? normalise(clean, purpose, attempt > 0) : std::string();
        f.arena_ = std::make_unique<Arena>(attempt < 2 ? budget_for(f.normalised_.size(), budget) : SIZE_MAX);
        options.userdata = f.arena_.get();
        out = run_gumbo(*f.arena_, options, f.normalised_);
    }
    f.root_ = out != nullptr ? out->root : nullptr;
    return f;
}

const GumboVector* children(const GumboNode* node) {
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

} // namespace mail_core::detail::html
