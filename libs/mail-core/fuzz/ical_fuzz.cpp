// Fuzzes the calendar reader and what runs on its output: the tree, parameters, zone look-ups,
// events and blocks. Nothing may crash, the caps must hold, blocks must lie inside the lines, and
// folding a logical line must unfold back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mail_core/ical.hpp"
#include "mail_core/ical_tz.hpp"
#include "mail_core/vcard.hpp"

namespace {

namespace ical = mail_core::ical;
namespace vcard = mail_core::vcard;

void walk(const ical::Component& c, std::size_t depth) {
    if (depth > ical::MAX_NESTING) std::abort();
    (void)c.cancelled();
    (void)c.text("SUMMARY");
    for (const auto& p : c.props) {
        (void)ical::param_list(p.params);
        (void)ical::is_date(p);
        if (p.name == "DTSTART" || p.name == "TZID") {
            const auto zone = p.name == "TZID" ? ical::zone_for(p.value) : ical::tz_of(p.params);
            if (zone) (void)ical::vtimezone(*zone, 2025);
        }
    }
    for (const auto& child : c.children) walk(child, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& top : ical::parse(text)) walk(top, 1);
    (void)ical::vevents(text);

    const std::string unfolded = vcard::unfold(text);
    const auto lines = vcard::lines(unfolded);
    for (const auto& b : ical::blocks(lines))
        if (b.begin >= b.end || b.end >= lines.size()) std::abort();

    for (const auto line : lines) {
        if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
        std::string folded;
        vcard::fold(line, folded);
        if (vcard::unfold(folded) != std::string(line) + "\n") std::abort();
    }

    if (size >= sizeof(std::int64_t)) {
        std::int64_t seconds = 0;
        std::memcpy(&seconds, data + size - sizeof seconds, sizeof seconds);
        (void)ical::local_to(ical::find_zone("Europe/Berlin"), ical::LocalTime{seconds});
        (void)ical::utc_stamp(seconds);
    }
    return 0;
}
