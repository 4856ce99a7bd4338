// The one way untrusted HTML reaches gumbo inside the library. A pass of our own re-tokenises the
// input and writes a normalised copy: only the elements the caller can use, every element closed
// explicitly, at most MAX_DEPTH open at once, no comments, scripts or foreign (SVG/MathML) markup.
// Gumbo then parses that copy with an allocator that counts and owns every block, so a pathological
// input can neither deepen gumbo's stack without bound nor make it allocate without bound, and the tree
// is freed without gumbo's recursive destructor. Used by sanitize and html_text; calls gumbo only.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace mail_core::detail::html {

// Open elements the normaliser lets through; deeper start tags are dropped (their text stays).
inline constexpr std::size_t MAX_DEPTH = 256;
// Gumbo may allocate this many bytes per input byte (plus a fixed allowance) before the parse is given
// up and only the text is kept.
inline constexpr std::size_t ALLOCATION_FACTOR = 128;
inline constexpr std::size_t ALLOCATION_ALLOWANCE = std::size_t{4} << 20;

enum class Purpose {
    sanitize, // the display allow-list's elements (and table structure) with the attributes it may keep
    text,     // elements that shape plain text (blocks, lines, cells); no attributes
};

struct Arena;

// How much gumbo may allocate for an input of n bytes: n * factor + allowance.
struct Budget {
    std::size_t factor = ALLOCATION_FACTOR;
    std::size_t allowance = ALLOCATION_ALLOWANCE;
};

// A parsed fragment. Owns the tree; `root()` is the html element whose children are the fragment.
class Fragment {
public:
    Fragment(Fragment&&) noexcept;
    Fragment& operator=(Fragment&&) noexcept;
    ~Fragment();

    const GumboNode* root() const { return root_; }
    // True when the structured parse went over its allocation budget and only the text was kept.
    bool text_only() const { return text_only_; }

private:
    friend Fragment parse_fragment(std::string_view html, Purpose purpose, Budget budget);
    Fragment() = default;

    std::unique_ptr<Arena> arena_;
    std::string normalised_; // gumbo's tree points into it
    const GumboNode* root_ = nullptr;
    bool text_only_ = false;
};

// Never fails: any bytes give a fragment (ill-formed UTF-8 is replaced first).
Fragment parse_fragment(std::string_view html, Purpose purpose, Budget budget = {});

// The normalised copy that parse_fragment hands to gumbo (exposed for tests of the normaliser).
std::string normalise(std::string_view html, Purpose purpose, bool text_only = false);

// Children of an element, document or template node (empty for the other kinds).
const GumboVector* children(const GumboNode* node);

} // namespace mail_core::detail::html
