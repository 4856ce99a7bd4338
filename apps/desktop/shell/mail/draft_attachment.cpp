// The draft attachment record's JSON, both ways.
#include "mail/draft_attachment.hpp"

#include <array>
#include <string_view>

namespace tovik_mail_desktop_lib::mail {

namespace json = mail_core::json;

namespace {
// The positions are the contract: read_json asks for fields 0, 1 and 2 by index, and the array
// form carries its values in this order. Reordering the names alone would put a value in the wrong
// member.
constexpr std::array<std::string_view, 3> FIELDS{"path", "fileName", "size"};
}

json::Value to_json_value(const DraftAttachment& a) {
    json::Value v = json::Value::object();
    v["path"] = a.path;
    v["fileName"] = a.file_name;
    v["size"] = a.size;
    return v;
}

// Reads path, name and size in turn and returns the first error met, so the caller never gets a
// half-filled record.
json::Result<DraftAttachment> read_json(const json::Value& v, json::Tag<DraftAttachment>) {
    auto f = json::record(v, "struct DraftAttachment", FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto path = f->required<std::string>(0);
    if (!path) return std::unexpected(path.error());
    auto file_name = f->required<std::string>(1);
    if (!file_name) return std::unexpected(file_name.error());
    auto size = f->required<std::uint64_t>(2);
    if (!size) return std::unexpected(size.error());
    return DraftAttachment{std::move(*path), std::move(*file_name), *size};
}

} // namespace tovik_mail_desktop_lib::mail
