// The full-text index merged a few steps after each synchronisation pass. Calls the store only.
#include "sync/search_index.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace tovik_mail_desktop_lib::sync {

namespace {

// The steps and whether the index may have work left: the cap was reached or `stop` ended them.
std::pair<std::size_t, bool> merge_steps(state::AppState& state, const StopMerging& stop) {
    std::size_t steps = 0;
    while (steps < MERGE_STEPS_PER_PASS) {
        if (stop && stop()) return {steps, true};
        auto merged = state.store->merge_search_index();
        if (!merged) {
            fmt::print(stderr, "mail sync: merging the search index: {}\n", merged.error().message());
            break;
        }
        if (!*merged) break;
        ++steps;
    }
    return {steps, steps >= MERGE_STEPS_PER_PASS};
}

} // namespace

std::size_t merge_search_index(state::AppState& state, const StopMerging& stop) {
    return merge_steps(state, stop).first;
}

void merge_search_index(state::AppState& state, IndexMerge& index, const StopMerging& stop) {
    if (!index.left && state.store->change_count() == index.settled_at) return;
    index.left = merge_steps(state, stop).second;
    index.settled_at = state.store->change_count();
}

} // namespace tovik_mail_desktop_lib::sync
