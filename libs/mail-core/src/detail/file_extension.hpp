// The extension of a file name, as both the attachment policy and the preview choice read it: the last
// path component, trailing dots and blanks removed, ASCII letters lower-cased, the text after the last dot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mail_core::detail {

// Absent when the last component has no dot; a leading dot counts (".sh" has the extension "sh").
std::optional<std::string> file_extension(std::string_view name);

} // namespace mail_core::detail
