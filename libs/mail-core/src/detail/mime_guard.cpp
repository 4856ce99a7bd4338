// The scan behind detail/mime_guard.hpp. A block of header lines starts at the top of the message,
// after every boundary line, and after a header block whose part may hold a message (a Content-Type
// naming "message", or no Content-Type in a part that follows a boundary, as in multipart/digest).
// Boundary lines are lines that begin with "--" and a boundary declared earlier; when declarations
// are too odd to follow (RFC 2231 or encoded words), every "--" line counts.
#include "detail/mime_guard.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_set>

#include "mail_core/message.hpp"
#include "mail_core/text.hpp"

namespace mail_core::detail::mime {
namespace {

constexpr std::array<std::string_view, 6> ADDRESS_HEADERS{"from", "sender", "reply-to", "to", "cc", "bcc"};
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Beyond this many distinct boundary lengths the scan stops matching them and counts every "--" line.
constexpr std::size_t MAX_BOUNDARY_LENGTHS = 64;

class Scanner {
public:
    explicit Scanner(std::string_view raw) : raw_(raw) {}

    Guard run() {
        std::size_t pos = 0;
        while (pos < raw_.size() && !refused_) {
            const auto nl = raw_.find('\n', pos);
            const std::size_t next = nl == std::string_view::npos ? raw_.size() : nl + 1;
            std::size_t end = nl == std::string_view::npos ? raw_.size() : nl;
            if (end > pos && raw_[end - 1] == '\r') --end;
            line(pos, end, next - pos);
            pos = next;
        }
        finish_header();
        Guard g;
        const std::uint64_t checks =
            text::sat_mul<std::uint64_t>(dash_lines_, std::max<std::uint64_t>(declared_, 1));
        g.refused = refused_ || header_bytes_ > message::MAX_HEADER_BYTES ||
                    items_ > message::MAX_STRUCTURE_ITEMS || checks > message::MAX_BOUNDARY_CHECKS;
        if (!g.refused) g.blanks = std::move(blanks_);
        return g;
    }

private:
    void line(std::size_t start, std::size_t end, std::size_t length) {
        const std::string_view content = raw_.substr(start, end - start);
        if (content.starts_with("--")) ++dash_lines_;
        if (content.starts_with("--") && is_boundary(content.substr(2))) {
            finish_header();
            count(1);
            in_block_ = true;
            after_boundary_ = true;
            has_content_type_ = false;
            content_type_message_ = false;
            return;
        }
        if (!in_block_) return;
        if (content.empty()) {
            finish_header();
            in_block_ = content_type_message_ || (after_boundary_ && !has_content_type_);
            after_boundary_ = false;
            has_content_type_ = false;
            content_type_message_ = false;
            return;
        }
        header_bytes_ = text::sat_add(header_bytes_, length);
        if (header_bytes_ > message::MAX_HEADER_BYTES) refused_ = true;
        std::size_t semicolons = 0;
        for (char c : content) semicolons += c == ';';
        count(semicolons);
        if (content.front() == ' ' || content.front() == '\t') {
            if (in_address_) blank(start + 1, end);
            if (in_content_type_) content_type_.append(content);
            return;
        }
        finish_header();
        const auto colon = content.find(':');
        if (colon == std::string_view::npos) return; // not a header; the parser skips such lines
        count(1);
        const std::string name = text::ascii_lower(text::trim_end(content.substr(0, colon)));
        for (auto a : ADDRESS_HEADERS) {
            if (name == a) {
                in_address_ = true;
                blank(start + colon + 1, end);
            }
        }
        if (name == "content-type") {
            has_content_type_ = true;
            in_content_type_ = true;
            content_type_.assign(content.substr(colon + 1));
        }
    }

    void count(std::size_t n) {
        items_ = text::sat_add(items_, n);
        if (items_ > message::MAX_STRUCTURE_ITEMS) refused_ = true;
    }

    void blank(std::size_t from, std::size_t to) {
        if (from < to) blanks_.emplace_back(from, to);
    }

    void finish_header() {
        in_address_ = false;
        if (!in_content_type_) return;
        in_content_type_ = false;
        if (text::icontains(content_type_, "message")) content_type_message_ = true;
        declare_boundaries(content_type_);
    }

    // Every "boundary=" value of a Content-Type, quoted or not.
    void declare_boundaries(std::string_view value) {
        const std::string lower = text::ascii_lower(value);
        for (auto at = lower.find("boundary"); at != std::string::npos; at = lower.find("boundary", at + 1)) {
            ++declared_;
            std::size_t i = at + 8;
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
            if (i < value.size() && value[i] == '*') {
                any_dashes_ = true;
                continue;
            }
            if (i >= value.size() || value[i] != '=') continue;
            ++i;
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
            std::string b;
            if (i < value.size() && value[i] == '"') {
                for (++i; i < value.size() && value[i] != '"'; ++i) {
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    b.push_back(value[i]);
                }
            } else {
                while (i < value.size() && value[i] != ';' && value[i] != ' ' && value[i] != '\t')
                    b.push_back(value[i++]);
            }
            if (b.find("=?") != std::string::npos) any_dashes_ = true;
            if (b.empty()) continue;
            lengths_.insert(b.size());
            if (lengths_.size() > MAX_BOUNDARY_LENGTHS) any_dashes_ = true;
            boundaries_.insert(std::move(b));
        }
    }

    bool is_boundary(std::string_view rest) const {
        if (any_dashes_) return true;
        for (const std::size_t n : lengths_) {
            if (n > rest.size()) break;
            if (boundaries_.contains(rest.substr(0, n))) return true;
        }
        return false;
    }

    std::string_view raw_;
    std::vector<std::pair<std::size_t, std::size_t>> blanks_;
    bool refused_ = false;
    std::size_t header_bytes_ = 0;
    std::size_t items_ = 0;
    std::uint64_t dash_lines_ = 0; // lines that begin with "--", boundaries or not
    std::uint64_t declared_ = 0;   // "boundary" parameters seen
    bool in_block_ = true;
    bool after_boundary_ = false;
    bool has_content_type_ = false;
    bool content_type_message_ = false;
    bool in_address_ = false;
    bool in_content_type_ = false;
    std::string content_type_;
    bool any_dashes_ = false;
    std::unordered_set<std::string, Hash, std::equal_to<>> boundaries_;
    std::set<std::size_t> lengths_;
};

} // namespace

Guard guard(std::string_view raw) {
    return Scanner(raw).run();
}

} // namespace mail_core::detail::mime
