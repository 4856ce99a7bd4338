// The mailto: reader: split before decoding (so %26, %3D and %3F stay data), percent-decode to valid
// UTF-8, clean each field by its kind, then cap. Calls only the shared text and UTF-8 helpers.
#include "mail_core/mailto.hpp"

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::mailto {
namespace {

constexpr std::string_view SCHEME{"mailto:"};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Malformed escapes stay as written and a "+" stays a "+"; the octets are then read as UTF-8 with one
// U+FFFD per maximal ill-formed subpart, so the result is always valid UTF-8.
std::string percent_decode(std::string_view s) {
    std::string octets;
    octets.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && s.size() - i >= 3) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                octets.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        octets.push_back(s[i]);
    }
    return utf8::decode_lossy(octets);
}

std::string cap(std::string_view s, std::size_t n) {
    return std::string(text::take_chars(s, n));
}

void append_recipients(std::string& field, std::string_view value) {
    const std::string clean = text::remove_controls(value);
    const auto trimmed = text::trim(clean);
    if (trimmed.empty()) return;
    if (!field.empty()) field += ", ";
    field += trimmed;
}

// Every CR LF pair and every lone CR becomes one LF.
std::string unix_line_breaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out.push_back(s[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return out;
}

void apply_field(Mailto& m, std::string_view key, std::string_view raw_value) {
    const std::string value = percent_decode(raw_value);
    if (key == "to")
        append_recipients(m.to, value);
    else if (key == "cc")
        append_recipients(m.cc, value);
    else if (key == "bcc")
        append_recipients(m.bcc, value);
    else if (key == "subject")
        m.subject = text::remove_controls(value);
    else if (key == "body")
        m.body = unix_line_breaks(value);
}

} // namespace

json::Value to_json_value(const Mailto& m) {
    json::Value v = json::Value::object();
    v["to"] = m.to;
    v["cc"] = m.cc;
    v["bcc"] = m.bcc;
    v["subject"] = m.subject;
    v["body"] = m.body;
    return v;
}

std::optional<Mailto> parse(std::string_view link) {
    auto rest = text::trim(link);
    if (!text::istarts_with(rest, SCHEME)) return std::nullopt;
    rest.remove_prefix(SCHEME.size());

    Mailto m;
    const auto question = rest.find('?');
    const auto address = rest.substr(0, question);
    append_recipients(m.to, percent_decode(address));

    auto query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = piece.find('=');
        const auto key = piece.substr(0, eq);
        if (key.empty()) continue;
        apply_field(m, text::ascii_lower(key),
                    eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    }

    m.to = cap(m.to, MAX_RECIPIENTS);
    m.cc = cap(m.cc, MAX_RECIPIENTS);
    m.bcc = cap(m.bcc, MAX_RECIPIENTS);
    m.subject = cap(m.subject, MAX_SUBJECT);
    m.body = cap(m.body, MAX_BODY);
    return m;
}

} // namespace mail_core::mailto
