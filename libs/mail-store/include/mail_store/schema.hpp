// The database schema: the nine batches that build it, batch k taking a file from version k - 1 to
// k (SQLite's user_version), and the migration that Store runs each time it opens a database.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "mail_store/error.hpp"

namespace mail_store::detail {
class Connection;
}

namespace mail_store::schema {

inline constexpr std::int64_t SCHEMA_VERSION = 12;

// BATCHES[k - 1] is batch k: one multi-statement script.
extern const std::array<const char*, SCHEMA_VERSION> BATCHES;

// Inside one transaction: reads user_version, refuses a newer (SchemaTooNew) or negative (Corrupt
// "user_version") one, runs the missing batches and sets user_version to SCHEMA_VERSION. On any failure
// the file keeps its old version and schema.
Result<void> migrate(detail::Connection& conn);

} // namespace mail_store::schema
