// The recording placeholder of the synchronisation starter.
#include "sync/start_placeholder.hpp"

#include <mutex>

namespace tovik_mail_desktop_lib::sync {

namespace {
std::mutex mutex;
std::vector<std::string> calls;
} // namespace

void start(const AppHandle&, const StatePtr&, std::string_view account_id) {
    std::lock_guard lock(mutex);
    calls.emplace_back(account_id);
}

std::vector<std::string> started_placeholder_calls() {
    std::lock_guard lock(mutex);
    return calls;
}

} // namespace tovik_mail_desktop_lib::sync
