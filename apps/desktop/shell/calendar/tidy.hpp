// tovik_mail_desktop_lib::calendar::tidy: the one cleaning of a typed text field that the event editor
// and the contact form share: control characters out (line feeds only where the field may hold
// several lines), the text cut to a number of characters, white space trimmed at both ends. Pure text
// work; calls only the domain library's text helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik_mail_desktop_lib::calendar {

// Drops U+0000..U+001F and U+007F..U+009F (a line feed stays when `keep_line_feeds`), keeps the first
// `maximum` characters that remain, then trims Unicode White_Space at both ends. The cut comes before
// the trim, so leading white space counts against `maximum`.
std::string tidy(std::string_view text, std::size_t maximum, bool keep_line_feeds);

} // namespace tovik_mail_desktop_lib::calendar
