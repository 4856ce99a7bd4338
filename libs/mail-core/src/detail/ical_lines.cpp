// Working lines and folded output of the calendar writers, over the content-line functions of the
// vcard module.
#include "detail/ical_lines.hpp"

#include "mail_core/text.hpp"
#include "mail_core/vcard.hpp"

namespace mail_core::detail {

std::vector<std::string_view> working_lines(std::string_view unfolded) {
    std::vector<std::string_view> out;
    for (const auto line : vcard::lines(unfolded))
        if (!text::trim(line).empty()) out.push_back(line);
    return out;
}

std::string folded(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) vcard::fold(line, out);
    return out;
}

} // namespace mail_core::detail
