// Serving the embedded interface: a request's path is looked up in the generated table (falling back
// to the path with ".html", the path's "/index.html", and last the start page), decompressed, and
// answered with a media type chosen by the file's extension. Nothing is read from disk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/assets_table.hpp"

namespace tovik_mail_desktop_lib::assets {

struct File {
    std::string bytes;
    std::string_view media_type;
};

// The entry for exactly `path`, or none.
const Entry* find(std::string_view path);
// The entry that answers `path`, after the fallbacks; none only if the table has no start page.
const Entry* resolve(std::string_view path);
// The entry's decompressed bytes; an error when the stream does not decompress to its declared size.
std::expected<std::string, std::string> decompress(const Entry& entry);
// What a request for `path` is answered with.
std::expected<File, std::string> load(std::string_view path);
std::string_view media_type(std::string_view path);

} // namespace tovik_mail_desktop_lib::assets
