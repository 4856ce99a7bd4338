// Expands a month window over 2,000 stored events, as the calendar view does: each event is its own
// stored text (with its VTIMEZONE) and goes through occurrences on its own. The mix: single events,
// weekly and weekday series, monthly series with exceptions and overrides, all-day events and yearly
// ones, in several zones, begun up to five years before the window. Prints the median time of the
// whole month and per event.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <random>
#include <string>
#include <vector>

#include "mail_core/ical_occurrences.hpp"
#include "support/event_mix.hpp"

namespace {

namespace ical = mail_core::ical;
using namespace tovik_bench::event_mix;

constexpr int RUNS = 15;

} // namespace

int main() {
    ical::set_local_zone_for_tests(ical::find_zone("Europe/Berlin"));
    EventMaker maker;
    std::vector<std::string> stored;
    std::size_t bytes = 0;
    for (int i = 0; i < EVENTS; ++i) {
        stored.push_back(maker.event(i));
        bytes += stored.back().size();
    }

    std::vector<double> runs;
    std::size_t shown = 0;
    for (int run = 0; run < RUNS; ++run) {
        const auto started = std::chrono::steady_clock::now();
        std::size_t count = 0;
        for (const auto& text : stored) count += ical::occurrences(text, WINDOW_START, WINDOW_END).size();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        shown = count;
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("occurrences: %d stored events (%zu KiB of text), 30-day window, %zu instances shown\n",
                EVENTS, bytes / 1'024, shown);
    std::printf("  whole month: median %.2f ms (fastest %.2f, slowest %.2f) over %d runs\n", median,
                runs.front(), runs.back(), RUNS);
    std::printf("  per event:   median %.2f us\n", median * 1'000.0 / EVENTS);
    return 0;
}
