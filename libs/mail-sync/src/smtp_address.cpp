// The SMTP client's address parser: the strict form of an address that can go into MAIL FROM, RCPT TO
// and an address header. Pure; uses only mail_core's UTF-8 and text helpers and the system's
// address-literal parser.
#include "mail_sync/smtp.hpp"

#include <arpa/inet.h>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_sync::smtp {
namespace {

bool is_atext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// A non-ASCII character that may stand in an internationalised address: valid UTF-8 that is neither
// a control character nor white space. Sets `length` to the bytes it takes.
bool is_utf8_letter(std::string_view s, std::size_t at, std::size_t& length) {
    const auto d = mail_core::utf8::decode_at(s, at);
    length = d.length;
    return d.valid && d.scalar >= 0x80 && !mail_core::text::is_control(d.scalar) &&
           !mail_core::text::is_white_space(d.scalar);
}

// Runs of `allowed` characters (or non-ASCII letters) separated by single full stops, with none at
// either end.
template <class Allowed>
bool is_dotted(std::string_view s, Allowed allowed) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        if (s[i] == '.') {
            if (s[i + 1] == '.') return false;
        } else if (static_cast<unsigned char>(s[i]) >= 0x80) {
            if (!is_utf8_letter(s, i, n)) return false;
        } else if (!allowed(s[i])) {
            return false;
        }
        i += n;
    }
    return true;
}

bool is_local_part(std::string_view local) {
    return local.size() <= MAX_LOCAL_PART && is_dotted(local, is_atext);
}

bool is_address_literal(std::string_view literal) {
    if (literal.size() < 3 || literal.front() != '[' || literal.back() != ']') return false;
    std::string inner(literal.substr(1, literal.size() - 2));
    unsigned char buffer[16];
    if (mail_core::text::istarts_with(inner, "IPv6:"))
        return inet_pton(AF_INET6, inner.c_str() + 5, buffer) == 1;
    return inet_pton(AF_INET, inner.c_str(), buffer) == 1;
}

bool is_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > MAX_DOMAIN) return false;
    if (domain.front() == '[') return is_address_literal(domain);
    const auto label_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    if (!is_dotted(domain, label_char)) return false;
    for (std::size_t start = 0; start <= domain.size();) {
        const auto dot = std::min(domain.find('.', start), domain.size());
        const auto label = domain.substr(start, dot - start);
        if (label.size() > MAX_LABEL || label.front() == '-' || label.back() == '-') return false;
        start = dot + 1;
    }
    return true;
}

} // namespace

std::optional<Address> Address::parse(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || text.size() > MAX_ADDRESS) return std::nullopt;
    if (!is_local_part(text.substr(0, at)) || !is_domain(text.substr(at + 1))) return std::nullopt;
    Address a;
    a.text_ = std::string(text);
    a.at_ = at;
    return a;
}

bool Address::is_ascii() const {
    return mail_core::text::is_ascii(text_);
}

} // namespace mail_sync::smtp
