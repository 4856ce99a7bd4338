// The program's per-user folders and its database files, kept to their owner: the configuration and
// local-data folders are made (and, for a profile from before, tightened to) 0700, and the database
// file with its write-ahead log and shared-memory index to 0600. SQLite gives the log and the index
// the mode of the database file, so a database created here as 0600 keeps all three private.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tovik_mail_desktop_lib::state {

// Creates `dir` and every missing parent with mode 0700 and sets `dir` itself to 0700 when it
// existed with more. The error is one line naming the folder.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// Before the store opens `db`: creates it empty with mode 0600 when it does not exist, and takes the
// group's and others' bits off it and off its "-wal", "-shm" and "-journal" files when they do.
std::expected<void, std::string> make_private_database(const std::filesystem::path& db);

} // namespace tovik_mail_desktop_lib::state
