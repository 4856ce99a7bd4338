/*
 * Answers a request path with the bytes and media type of a file compiled into the program. load
 * is the way through: resolve picks a table entry, decompress unpacks its slice of the blob, and
 * media_type names the type from the entry's path. Nothing is cached here, so each load
 * decompresses again, and no state is changed.
 */
#include "shell/assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace tovik_mail_desktop_lib::assets {

const Entry* find(std::string_view path) {
    for (const auto& e : entries())
        if (e.path == path) return &e;
    return nullptr;
}

// For "/calendar/" the tries are "/calendar/", "/calendar/.html", "/calendar/index.html" and then
// "/index.html". An unknown path therefore gets the start page and not an error.
const Entry* resolve(std::string_view path) {
    if (const auto* e = find(path)) return e;
    if (const auto* e = find(fmt::format("{}.html", path))) return e;
    std::string_view base = path;
    // Keeps the next lookup from asking for a double slash.
    if (base.ends_with('/')) base.remove_suffix(1);
    if (const auto* e = find(fmt::format("{}/index.html", base))) return e;
    return find("/index.html");
}

std::expected<std::string, std::string> decompress(const Entry& entry) {
    std::string out(entry.plain_size, '\0');
    std::size_t size = out.size();
    // `size` goes in as the room in the buffer and comes out as the bytes written, so a stream
    // that unpacks to fewer bytes than declared is caught below as well.
    const auto result = BrotliDecoderDecompress(entry.size, blob() + entry.offset, &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size)
        return std::unexpected(fmt::format("the embedded file {} is damaged", entry.path));
    return out;
}

std::string_view media_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".map", "application/json"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& [ext, type] : TYPES)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::expected<File, std::string> load(std::string_view path) {
    const Entry* e = resolve(path);
    if (e == nullptr) return std::unexpected(std::string("the interface is not embedded"));
    auto bytes = decompress(*e);
    if (!bytes) return std::unexpected(bytes.error());
    // Uses the path of the entry, not of the request: "/calendar" answered by "/calendar.html"
    // must go out as text/html, while its own name has no extension and would give
    // application/octet-stream.
    return File{std::move(*bytes), media_type(e->path)};
}

} // namespace tovik_mail_desktop_lib::assets
