// A pass over a raw message before GMime sees it. GMime builds an object for every header line,
// parameter and part it finds, several hundred bytes each, and its address-list parser is quadratic
// on some inputs, and it compares every line that begins with "--" with every open boundary; a
// message of a few megabytes could make it take gigabytes or minutes. The guard scans every block of
// lines that GMime might read as headers (a superset of the real ones), refuses the message past the
// work caps, and blanks the values of the address headers (From, Sender,
// Reply-To, To, Cc, Bcc) in the copy GMime parses. The reader takes those values, and all part
// contents, from the original bytes. Pure; calls nothing but the text helpers.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_core::detail::mime {

struct Guard {
    bool refused = false;
    std::vector<std::pair<std::size_t, std::size_t>> blanks; // [from, to) to write as spaces in GMime's copy
};

Guard guard(std::string_view raw);

} // namespace mail_core::detail::mime
