// Readers of the basic iCalendar date and date-time forms and of SEQUENCE numbers, on top of the civil
// arithmetic in ical_time.hpp.
#include "detail/ical_time.hpp"

#include <limits>

namespace mail_core::detail {
namespace {

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<Civil> read_date(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const auto y = digits(text, 0, 4);
    const auto m = digits(text, 4, 2);
    const auto d = digits(text, 6, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
    return Civil{*y, *m, *d, 0, 0, 0};
}

std::optional<std::int64_t> read_date_time(std::string_view text) {
    if (text.size() != 15 || text[8] != 'T') return std::nullopt;
    auto date = read_date(text.substr(0, 8));
    const auto h = digits(text, 9, 2);
    const auto mi = digits(text, 11, 2);
    const auto s = digits(text, 13, 2);
    if (!date || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    date->hour = *h;
    date->minute = *mi;
    date->second = *s;
    return seconds_of(*date);
}

std::optional<std::uint32_t> read_sequence(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace mail_core::detail
