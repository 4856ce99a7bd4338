// Reading back a UID set. Calls nothing but the standard library.
#include "uid_runs.hpp"

#include <algorithm>
#include <charconv>

namespace mail_sync::imap::detail {

// Turns a UID set into inclusive runs that `in_runs` searches one by one: "7,12:9" gives (7,7) and
// (9,12). Runs keep the written order and are neither sorted nor merged. One unreadable part makes
// the whole result empty, just as an empty set does.
std::vector<std::pair<std::uint32_t, std::uint32_t>> uid_runs(std::string_view set) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    const auto number = [](std::string_view text, std::uint32_t& out) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        // `from_chars` stops at the first non-digit, so the end check is what refuses "12x".
        return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
    };
    while (!set.empty()) {
        const auto comma = set.find(',');
        const auto part = set.substr(0, comma);
        // After a trailing comma nothing is left and the loop ends, so "5," reads like "5".
        set = comma == std::string_view::npos ? std::string_view{} : set.substr(comma + 1);
        const auto colon = part.find(':');
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        if (!number(part.substr(0, colon), first)) return {};
        if (colon == std::string_view::npos)
            last = first;
        else if (!number(part.substr(colon + 1), last))
            return {};
        runs.emplace_back(std::min(first, last), std::max(first, last));
    }
    return runs;
}

bool in_runs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs, std::uint32_t uid) {
    return std::any_of(runs.begin(), runs.end(),
                       [uid](const auto& run) { return run.first <= uid && uid <= run.second; });
}

} // namespace mail_sync::imap::detail
