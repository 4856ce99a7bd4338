// HTML rendered as plain text: the message reader's text of an HTML-only message (and its preview),
// and the plain-text form of a signature.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::html_text {

// Text as a reader would see it: markup and character references resolved, white space collapsed
// outside <pre>, a line break for <br> and at block edges, an empty line around paragraphs,
// headings, lists, quotes and tables, cells of a row separated by a tab. Script, style, title and
// comments give nothing. At most two line feeds in a row; none at either end.
std::string to_text(std::string_view html);

} // namespace mail_core::html_text
