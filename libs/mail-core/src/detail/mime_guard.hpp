// A pass over a raw message before GMime sees it. GMime builds an object for every header line,
// parameter and part it finds, several hundred bytes each, and its address-list parser is quadratic
// on some inputs; a message of a few megabytes could make it take gigabytes or minutes. The guard
// scans every block of lines that GMime might read as headers (a superset of the real ones), refuses
// the message past the work caps, and blanks the values of the address headers (From, Sender,
// Reply-To, To, Cc, Bcc) in the copy GMime parses. The reader takes those values, and all part
// contents, from the original bytes. Pure; calls nothing but the text helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mail_core::detail::mime {

struct Guard {
    bool refused = false;
    std::optional<std::string> copy; // what to give GMime; absent: the original as it is
};

Guard guard(std::string_view raw);

} // namespace mail_core::detail::mime
