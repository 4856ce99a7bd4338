// The full-text index merged a few steps after each synchronisation pass. Calls the store only.
#include "sync/search_index.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tovik_mail_desktop_lib::sync {

std::size_t merge_search_index(state::AppState& state) {
    std::size_t steps = 0;
    while (steps < MERGE_STEPS_PER_PASS) {
        auto merged = state.store->merge_search_index();
        if (!merged) {
            fmt::print(stderr, "mail sync: merging the search index: {}\n", merged.error().message());
            break;
        }
        if (!*merged) break;
        ++steps;
    }
    return steps;
}

void merge_search_index(state::AppState& state, IndexMerge& index) {
    if (!index.left && state.store->change_count() == index.settled_at) return;
    index.left = merge_search_index(state) >= MERGE_STEPS_PER_PASS;
    index.settled_at = state.store->change_count();
}

} // namespace tovik_mail_desktop_lib::sync
