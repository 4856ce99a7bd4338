// Address syntax. Unicode properties come from ICU (through detail/unicode); white space and control
// characters from the shared text helpers.
#include "mail_core/compose.hpp"

#include "detail/unicode.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::compose {
namespace {

bool is_forbidden_in_local_part(char32_t c) {
    switch (c) {
    case '<':
    case '>':
    case '"':
    case '(':
    case ')':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '[':
    case ']':
    case '@':
        return true;
    default:
        return text::is_white_space(c) || text::is_control(c);
    }
}

// Dots may not start or end the part or stand two in a row.
bool dots_well_placed(std::string_view part) {
    return !part.starts_with('.') && !part.ends_with('.') && part.find("..") == std::string_view::npos;
}

template <class Allowed>
bool every_scalar(std::string_view part, Allowed allowed) {
    for (std::size_t i = 0; i < part.size();) {
        const auto d = utf8::decode_at(part, i);
        if (!allowed(d.scalar)) return false;
        i += d.length;
    }
    return true;
}

bool valid_local_part(std::string_view local) {
    if (local.empty() || local.size() > MAX_LOCAL_PART_BYTES || !dots_well_placed(local)) return false;
    return every_scalar(local, [](char32_t c) { return !is_forbidden_in_local_part(c); });
}

bool valid_domain(std::string_view domain) {
    if (domain.find('.') == std::string_view::npos || !dots_well_placed(domain)) return false;
    if (domain.starts_with('-') || domain.ends_with('-')) return false;
    return every_scalar(domain,
                        [](char32_t c) { return c == '-' || c == '.' || detail::is_alphanumeric(c); });
}

} // namespace

bool is_valid_address(std::string_view address) {
    if (address.size() > MAX_ADDRESS_BYTES || !utf8::is_valid(address)) return false;
    const auto at = address.find('@');
    if (at == std::string_view::npos) return false;
    return valid_local_part(address.substr(0, at)) && valid_domain(address.substr(at + 1));
}

} // namespace mail_core::compose
