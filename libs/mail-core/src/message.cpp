// Message records and the display-safe text rules. Pure functions over text; the JSON forms go
// through the shared json layer.
#include "mail_core/message.hpp"

#include <array>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::message {
namespace {

constexpr std::array<std::string_view, 2> MAILBOX_FIELDS{"name", "address"};
constexpr std::array<std::string_view, 3> ATTACHMENT_FIELDS{"file_name", "mime_type", "size"};

bool is_bidi_mark(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

json::Result<Mailbox> read_json(const json::Value& v, json::Tag<Mailbox>) {
    auto f = json::record(v, "Mailbox", MAILBOX_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto name = f->optional<std::string>(0);
    if (!name) return std::unexpected(name.error());
    auto address = f->required<std::string>(1);
    if (!address) return std::unexpected(address.error());
    return Mailbox{std::move(*name), std::move(*address)};
}

json::Value to_json_value(const Mailbox& m) {
    json::Value v = json::Value::object();
    v["name"] = json::value(m.name);
    v["address"] = m.address;
    return v;
}

json::Result<AttachmentInfo> read_json(const json::Value& v, json::Tag<AttachmentInfo>) {
    auto f = json::record(v, "AttachmentInfo", ATTACHMENT_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto file_name = f->required<std::string>(0);
    if (!file_name) return std::unexpected(file_name.error());
    auto mime_type = f->required<std::string>(1);
    if (!mime_type) return std::unexpected(mime_type.error());
    auto size = f->required<std::uint64_t>(2);
    if (!size) return std::unexpected(size.error());
    return AttachmentInfo{std::move(*file_name), std::move(*mime_type), *size};
}

json::Value to_json_value(const AttachmentInfo& a) {
    json::Value v = json::Value::object();
    v["file_name"] = a.file_name;
    v["mime_type"] = a.mime_type;
    v["size"] = a.size;
    return v;
}

std::string display_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode_at(text, i);
        // Ill-formed bytes become U+FFFD: kept raw, two of them could meet once a control between them is
        // gone and form a character (even a bidi mark) that this rule exists to remove.
        if (!d.valid)
            utf8::append(out, utf8::REPLACEMENT);
        else if (!text::is_control(d.scalar) && !is_bidi_mark(d.scalar))
            out.append(text.substr(i, d.length));
        i += d.length;
    }
    return std::string(text::trim(out));
}

std::string clean_id(std::string_view id) {
    auto s = text::trim(id);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    return display_safe(s);
}

std::string safe_file_name(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string safe = display_safe(name);
    std::string_view rest = safe;
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    rest = text::trim(rest);
    if (rest.empty()) return "attachment";
    return std::string(rest);
}

std::string make_preview(std::string_view text, std::size_t limit) {
    if (limit == 0) return {};
    // Step 1: white space becomes a plain space, so display_safe keeps the word breaks that tabs and
    // line ends made (it would otherwise remove them as control characters).
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode_at(text, i);
        if (d.valid && text::is_white_space(d.scalar))
            spaced.push_back(' ');
        else
            spaced.append(text.substr(i, d.length));
        i += d.length;
    }
    const std::string clean = display_safe(spaced);

    std::string joined;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < clean.size() && chars < limit) {
        // Skip white space (only spaces and the Unicode spaces display_safe kept).
        while (i < clean.size()) {
            const auto d = utf8::decode_at(clean, i);
            if (!d.valid || !text::is_white_space(d.scalar)) break;
            i += d.length;
        }
        if (i >= clean.size()) break;
        if (!joined.empty()) {
            joined.push_back(' ');
            ++chars;
        }
        while (i < clean.size()) {
            const auto d = utf8::decode_at(clean, i);
            if (d.valid && text::is_white_space(d.scalar)) break;
            joined.append(clean, i, d.length);
            ++chars;
            i += d.length;
        }
    }
    return std::string(text::take_chars(joined, limit));
}

} // namespace mail_core::message
