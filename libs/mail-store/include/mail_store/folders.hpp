// The folder records: each account's mail folders with their unread and total counts (computed on
// every read) and the IMAP bookkeeping the synchronisation needs, with the JSON the interface
// receives. The operations are methods of mail_store::Store (folders.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mail_core/folders.hpp"
#include "mail_core/json.hpp"

namespace mail_store::folders {

namespace json = mail_core::json;
using mail_core::folders::FolderRole;

struct Folder {
    std::string id;
    std::string account_id;
    std::string path; // the server's full name, unique within the account
    std::string name; // shown to the user
    FolderRole role = FolderRole::other;
    std::optional<std::string> delimiter;     // written to JSON as text or null
    std::optional<std::uint32_t> uidvalidity; // never written to JSON
    std::optional<std::uint32_t> highest_uid; // never written to JSON
    std::uint32_t unread = 0;
    std::uint32_t total = 0;
    bool operator==(const Folder&) const = default;
};

// A folder as the server lists it: the input of Store::upsert_folder.
struct NewFolder {
    std::string path;
    std::string name;
    std::optional<std::string> delimiter;
    FolderRole role = FolderRole::other;
};

// Exactly {"id", "accountId", "path", "name", "role", "unread", "total", "delimiter"}.
json::Value to_json_value(const Folder& f);

} // namespace mail_store::folders
