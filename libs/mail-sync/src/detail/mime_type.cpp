// The strict MIME type reader. Pure; uses fmt and mail_core's display-safe text for the description.
#include "detail/mime_type.hpp"

#include <fmt/format.h>

#include "mail_core/message.hpp"

namespace mail_sync::detail {
namespace {

// Reads a MIME type strictly from left to right and gives either its pieces or a description of
// the first thing wrong. `parse_mime_type` drives a `Reader`, a cursor whose methods move past
// what they matched. A token ends at the first blank, control, non-ASCII or separator character.
bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    bool at_end() const { return i_ == s_.size(); }
    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // An empty result means that no token starts here; the position is then unchanged, so the
    // caller can try something else.
    std::string token() {
        const auto start = i_;
        while (i_ < s_.size() && is_token_char(s_[i_])) ++i_;
        return std::string(s_.substr(start, i_ - start));
    }
    // A quoted string; false when it is not closed or holds a character outside printable ASCII.
    bool quoted(std::string& out) {
        if (!take('"')) return false;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            // The backslash is dropped and the next character loses its special meaning, so an
            // escaped quote doesn't end the string. It must still pass the range check below.
            if (c == '\\') {
                if (i_ == s_.size()) return false;
                c = s_[i_++];
            }
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u >= 0x7F) return false;
            out.push_back(c);
        }
        return false;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

} // namespace

std::expected<MimeType, std::string> parse_mime_type(std::string_view text) {
    const auto fail = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("\"{}\" is not a valid MIME type: {}", mail_core::message::display_safe(text), why));
    };
    Reader r(text);
    MimeType m;
    r.skip_blanks();
    m.type = r.token();
    if (m.type.empty()) return fail("the type is missing");
    if (!r.take('/')) return fail("the \"/\" after the type is missing");
    m.subtype = r.token();
    if (m.subtype.empty()) return fail("the subtype is missing");
    r.skip_blanks();
    // Each semicolon must be followed by a parameter, so a trailing one is refused, as are blanks
    // around the equals sign.
    while (r.take(';')) {
        r.skip_blanks();
        auto name = r.token();
        if (name.empty() || !r.take('=')) return fail("a parameter is not written as name=value");
        std::string value = r.token();
        // `quoted` appends to `value`, which is empty whenever it runs. An empty quoted string is
        // accepted as an empty value.
        if (value.empty() && !r.quoted(value))
            return fail("a parameter value is not a token or a quoted string");
        m.parameters.emplace_back(std::move(name), std::move(value));
        r.skip_blanks();
    }
    // Catches leftovers: "text/plain x" stops before the x.
    if (!r.at_end()) return fail("it holds a character that is not allowed there");
    return m;
}

} // namespace mail_sync::detail
