// Preview choice and content sniffing. Shares the file-extension rule with the attachment policy and
// uses its executable test, so a script is never previewed as text.
#include "mail_core/preview.hpp"

#include <algorithm>
#include <span>

#include "detail/file_extension.hpp"
#include "mail_core/attachment_policy.hpp"
#include "mail_core/text.hpp"

namespace mail_core::preview {
namespace {

// Formats that can carry script or active content: never shown in the application.
constexpr std::array<std::string_view, 8> NEVER_EXTENSIONS{"svg",   "svgz", "htm",   "html",
                                                           "xhtml", "mht",  "mhtml", "xml"};

// The spans point at the constexpr arrays below, which have static storage, so a row owns nothing
// and its lists may differ in length.
struct Row {
    PreviewKind kind;
    std::span<const std::string_view> mime_types;
    std::span<const std::string_view> extensions;
};

// Compared with the output of bare_mime_type, so entries must be lower case and carry no
// parameters.
constexpr std::array<std::string_view, 6> IMAGE_TYPES{"image/png",   "image/jpeg", "image/jpg",
                                                      "image/pjpeg", "image/gif",  "image/webp"};
constexpr std::array<std::string_view, 6> IMAGE_EXTENSIONS{"png", "jpg", "jpeg", "jfif", "gif", "webp"};
constexpr std::array<std::string_view, 1> PDF_TYPES{"application/pdf"};
constexpr std::array<std::string_view, 1> PDF_EXTENSIONS{"pdf"};
constexpr std::array<std::string_view, 2> TEXT_TYPES{"text/plain", "text/csv"};
constexpr std::array<std::string_view, 5> TEXT_EXTENSIONS{"txt", "text", "csv", "log", "md"};

// In order: the first row that matches by type or by extension wins.
constexpr std::array<Row, 3> ROWS{{
    {PreviewKind::image, IMAGE_TYPES, IMAGE_EXTENSIONS},
    {PreviewKind::pdf, PDF_TYPES, PDF_EXTENSIONS},
    {PreviewKind::text, TEXT_TYPES, TEXT_EXTENSIONS},
}};

bool contains(std::span<const std::string_view> list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Cuts off parameters, then blanks and case: " Text/Plain ; charset=utf-8" becomes "text/plain".
// Without a semicolon, find gives npos and substr takes the whole text.
std::string bare_mime_type(std::string_view mime_type) {
    return text::ascii_lower(text::trim(mime_type.substr(0, mime_type.find(';'))));
}

// Compares the leading signatures of PNG, JPEG, GIF and WebP. WebP has a four-byte length between
// "RIFF" and "WEBP", hence offset 8. The size test must come first, because substr(8, 4) throws on
// content shorter than 8 bytes.
bool is_image(std::string_view b) {
    return b.starts_with("\x89PNG\r\n\x1A\n") || b.starts_with("\xFF\xD8\xFF") || b.starts_with("GIF87a") ||
           b.starts_with("GIF89a") || (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP");
}

// The marker may follow other bytes but has to lie wholly inside the window.
bool is_pdf(std::string_view b) {
    return b.substr(0, PDF_MARKER_WINDOW).find("%PDF-") != std::string_view::npos;
}

// The zero byte is sought in the window alone, while the executable test gets the full content.
bool is_text(std::string_view b) {
    return b.substr(0, TEXT_ZERO_WINDOW).find('\0') == std::string_view::npos &&
           !attachment_policy::is_executable_content(b);
}

} // namespace

json::Result<PreviewKind> read_json(const json::Value& v, json::Tag<PreviewKind>) {
    return json::read_enum(v, "PreviewKind", PREVIEW_KINDS);
}

json::Value to_json_value(PreviewKind kind) {
    return json::Value(std::string(json::enum_name(kind, PREVIEW_KINDS)));
}

// Decides from name, declared type and size; content_is then tests the bytes against the chosen
// kind. The refused extensions come first, so "page.html" declared as text/plain gets no preview.
// A "scan.pdf" declared as image/png counts as an image, because the image row is tried before the
// pdf row.
std::optional<PreviewKind> preview_kind(std::string_view file_name, std::string_view mime_type,
                                        std::uint64_t size) {
    if (size == 0 || size > MAX_PREVIEW_SIZE) return std::nullopt;
    const std::string type = bare_mime_type(mime_type);
    // No extension reads as "", which no list holds.
    const std::string ext = detail::file_extension(file_name).value_or("");
    if (contains(NEVER_EXTENSIONS, ext)) return std::nullopt;
    for (const auto& row : ROWS)
        if (contains(row.mime_types, type) || contains(row.extensions, ext)) return row.kind;
    return std::nullopt;
}

// Applies the size limits of preview_kind again, this time to the length of the actual content.
bool content_is(PreviewKind kind, std::string_view content) {
    if (content.empty() || content.size() > MAX_PREVIEW_SIZE) return false;
    switch (kind) {
    case PreviewKind::image:
        return is_image(content);
    case PreviewKind::pdf:
        return is_pdf(content);
    case PreviewKind::text:
        return is_text(content);
    }
    // Reached when kind holds a value outside the enumerators above; such a kind matches nothing.
    return false;
}

} // namespace mail_core::preview
