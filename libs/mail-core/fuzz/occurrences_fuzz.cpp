// Fuzzes the occurrence expansion: occurrences over fixed windows and one taken from the input, the
// master, UID and span. Nothing may crash or spin; every instance must overlap its window, the list
// must be sorted, ends must not come before starts, and no series may give more than INSTANCE_LIMIT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "mail_core/ical_occurrences.hpp"

namespace {

namespace ical = mail_core::ical;

void check(std::string_view text, std::int64_t from, std::int64_t to, std::size_t events) {
    const auto list = ical::occurrences(text, from, to);
    if (list.size() > events * ical::INSTANCE_LIMIT) std::abort();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& o = list[i];
        if (o.end < o.start) std::abort();
        if (!(o.start < to && (o.end > from || (o.end == o.start && o.start >= from)))) std::abort();
        if (i > 0 && std::pair{list[i - 1].start, list[i - 1].end} > std::pair{o.start, o.end}) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t events = ical::vevents(text).size();
    constexpr std::int64_t month = 1'735'689'600; // 2025-01-01 00:00 UTC
    check(text, month, month + 31 * 86'400, events);
    check(text, month, month, events);
    if (size >= 9) {
        std::int64_t from = 0;
        std::memcpy(&from, data + size - 9, sizeof from);
        const std::int64_t length = static_cast<std::int64_t>(data[size - 1]) * 86'400;
        check(text, from, from > INT64_MAX - length ? INT64_MAX : from + length, events);
    }
    (void)ical::master(text);
    (void)ical::uid_of(text);
    if (const auto s = ical::span(text); s && s->end && *s->end < s->start) std::abort();
    return 0;
}
