// HTML escaping of text put between tags or inside a double-quoted attribute, shared by the
// composed-text fallback and the signature body.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::detail {

enum class Apostrophe { keep, escape };

// Appends `text` to `out` with &, <, > and " as entities, and ' as "&#39;" when asked.
void append_html_escaped(std::string& out, std::string_view text, Apostrophe apostrophe);

} // namespace mail_core::detail
