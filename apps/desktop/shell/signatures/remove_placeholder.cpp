// The recording placeholder of forgetting an account's signatures.
#include "signatures/remove_placeholder.hpp"

#include <mutex>

namespace tovik_mail_desktop_lib::signatures {

namespace {
std::mutex mutex;
std::vector<std::string> calls;
} // namespace

std::expected<void, AppError> remove(const StatePtr&, std::string_view account_id) {
    std::lock_guard lock(mutex);
    calls.emplace_back(account_id);
    return {};
}

std::vector<std::string> removed_placeholder_calls() {
    std::lock_guard lock(mutex);
    return calls;
}

} // namespace tovik_mail_desktop_lib::signatures
