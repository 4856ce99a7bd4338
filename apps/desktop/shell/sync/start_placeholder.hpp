// Placeholder for the synchronisation session's starter, until the session lands: `start` starts
// nothing and only records the account id, so the account commands can call it now and tests can see
// that they did.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"

namespace tovik_mail_desktop_lib::sync {

// Placeholder: records the call; starts no task.
void start(const AppHandle& app, const StatePtr& state, std::string_view account_id);

// The account ids `start` was called with, oldest first (for tests).
std::vector<std::string> started_placeholder_calls();

} // namespace tovik_mail_desktop_lib::sync
