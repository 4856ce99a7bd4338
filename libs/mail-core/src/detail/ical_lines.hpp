// The logical lines the calendar writers rewrite a stored text by, and the nesting depth they track
// while walking them. Shared by event editing and the invitation writers.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace mail_core::detail {

// The lines of an unfolded text: split at LF, one CR before it removed, blank lines left out. Views
// into `unfolded`.
std::vector<std::string_view> working_lines(std::string_view unfolded);

// A finished calendar text: every line folded at 75 octets and ended with CR LF.
std::string folded(const std::vector<std::string>& lines);

// Component nesting while walking lines: BEGIN goes one deeper (saturating), END one up (not below 0).
struct Depth {
    std::size_t value = 0;
    void begin() {
        if (value < std::numeric_limits<std::size_t>::max()) ++value;
    }
    void end() {
        if (value > 0) --value;
    }
};

} // namespace mail_core::detail
