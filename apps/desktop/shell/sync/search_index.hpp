// After a synchronisation pass: a few bounded merge steps of the store's full-text index, so that
// searches read few segments instead of one per stored batch or body. Each step holds the store's
// lock only briefly; what is left waits for the next pass. Calls the store only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::sync {

// Merge steps after one pass at most (each writes at most mail_store::search::MERGE_STEP_PAGES pages).
inline constexpr std::size_t MERGE_STEPS_PER_PASS = 64;

// Whether the steps should stop early: asked before each step.
using StopMerging = std::function<bool()>;

// Steps until the index has nothing left to merge, MERGE_STEPS_PER_PASS were taken or `stop` says so;
// the number of steps that did work. A store failure ends the steps with one line on standard error:
// the index only stays as it is.
std::size_t merge_search_index(state::AppState& state, const StopMerging& stop = {});

// What a session knows of the index between its passes: the store's change count when the index was
// last left with nothing to merge (or when the session started), and whether the last merge stopped
// at its cap with work left.
struct IndexMerge {
    std::uint64_t settled_at = 0;
    bool left = false;
};

// merge_search_index, only when the store changed since `index` was settled or work was left: a
// pass that changed nothing writes nothing, not even a merge step that finds nothing to do. What an
// earlier process left unmerged waits for the next pass that writes. Steps that `stop` cut short
// count as work left.
void merge_search_index(state::AppState& state, IndexMerge& index, const StopMerging& stop = {});

} // namespace tovik_mail_desktop_lib::sync
