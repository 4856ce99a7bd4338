// Unicode text rules the store applies itself (SQLite is built without ICU, so its lower() folds
// ASCII only). Private to the store.
#pragma once

#include <string>
#include <string_view>

namespace mail_store::detail {

// The full Unicode lower-case mapping of the whole text (context-dependent final sigma included).
// Ill-formed UTF-8 is kept as it is.
std::string unicode_lower(std::string_view text);

} // namespace mail_store::detail
