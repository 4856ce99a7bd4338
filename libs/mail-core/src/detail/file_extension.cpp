// File-name extensions shared by the attachment policy and the preview choice. Byte-level only: the
// separators, dots and blanks it looks at are ASCII, so UTF-8 text passes through untouched.
#include "detail/file_extension.hpp"

#include "mail_core/text.hpp"

namespace mail_core::detail {

std::optional<std::string> file_extension(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    // Windows drops trailing dots and blanks when it opens a file, so "report.exe. " runs as report.exe.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return text::ascii_lower(name.substr(dot + 1));
}

} // namespace mail_core::detail
