// Fuzzes the calendar writers on stored and received texts: the invitation reader, the REPLY, the
// calendar copy, applying a reply, editing and skipping an instance. Nothing may crash, and every
// written text must be folded: lines of at most 75 octets, each ended by CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mail_core/ical_edit.hpp"
#include "mail_core/ical_invitations.hpp"

namespace {

namespace ical = mail_core::ical;

void check_folded(const std::optional<std::string>& text) {
    if (!text) return;
    if (!text->ends_with("\r\n")) std::abort();
    for (std::size_t start = 0; start < text->size();) {
        const std::size_t end = text->find("\r\n", start);
        if (end == std::string::npos || end - start > 75) std::abort();
        start = end + 2;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t now = 1'740'830'400;
    constexpr std::string_view me = "b@example.com";
    (void)ical::invitation(text, me);
    const auto answer = ical::reply(text, me, "B, the second", ical::Answer::accepted, now);
    check_folded(answer);
    check_folded(ical::calendar_copy(text, me, std::nullopt, ical::Answer::declined));
    if (answer) check_folded(ical::apply_reply(text, *answer));
    check_folded(ical::apply_reply(text, text));

    ical::EventInput input;
    input.title = "Review, weekly; with notes\nand more";
    input.start = now + 86'400;
    input.end = now + 90'000;
    input.time_zone = size % 2 == 0 ? "Europe/Berlin" : "UTC";
    input.repeat = static_cast<ical::Repeat>(size % 7);
    if (size % 3 == 0) input.reminders = std::vector<std::uint32_t>{15, 60};
    check_folded(ical::edit_event(text, input, now));
    check_folded(ical::skip_occurrence(text, now + static_cast<std::int64_t>(size) * 3'600));
    return 0;
}
