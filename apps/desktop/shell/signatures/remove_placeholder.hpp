// Placeholder for forgetting an account's signatures, until the signature settings land: `remove`
// succeeds without doing anything and records the account id for tests.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::signatures {

// Placeholder: records the call; there are no signature settings to empty yet.
std::expected<void, AppError> remove(const StatePtr& state, std::string_view account_id);

std::vector<std::string> removed_placeholder_calls();

} // namespace tovik_mail_desktop_lib::signatures
