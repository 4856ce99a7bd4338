// One file that goes with a message being written: where it is on disk, the name the recipient sees,
// and its size as the file system reported it when it was chosen (informational only: sending
// measures the file again). Read from and written as {"path", "fileName", "size"}, or an array of
// exactly those three values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::mail {

struct DraftAttachment {
    std::string path;
    std::string file_name;
    std::uint64_t size = 0;
    bool operator==(const DraftAttachment&) const = default;
};

inline mail_core::json::Result<DraftAttachment> read_json(const mail_core::json::Value& v,
                                                          mail_core::json::Tag<DraftAttachment>) {
    namespace json = mail_core::json;
    static constexpr std::array<std::string_view, 3> FIELDS{"path", "fileName", "size"};
    auto f = json::record(v, "DraftAttachment", FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto path = f->required<std::string>(0);
    if (!path) return std::unexpected(path.error());
    auto name = f->required<std::string>(1);
    if (!name) return std::unexpected(name.error());
    auto size = f->required<std::uint64_t>(2);
    if (!size) return std::unexpected(size.error());
    return DraftAttachment{std::move(*path), std::move(*name), *size};
}

inline mail_core::json::Value to_json_value(const DraftAttachment& a) {
    mail_core::json::Value v = mail_core::json::Value::object();
    v["path"] = a.path;
    v["fileName"] = a.file_name;
    v["size"] = a.size;
    return v;
}

} // namespace tovik_mail_desktop_lib::mail
