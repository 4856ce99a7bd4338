// Folder roles (what a server folder is for) and their JSON names; the check of a folder name the
// user types; and IMAP's modified UTF-7 folder names both ways. Pure functions of their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_core::folders {

enum class FolderRole { inbox, sent, drafts, archive, junk, trash, all, flagged, other };

inline constexpr std::array<json::Variant<FolderRole>, 9> FOLDER_ROLES{{
    {"inbox", FolderRole::inbox},
    {"sent", FolderRole::sent},
    {"drafts", FolderRole::drafts},
    {"archive", FolderRole::archive},
    {"junk", FolderRole::junk},
    {"trash", FolderRole::trash},
    {"all", FolderRole::all},
    {"flagged", FolderRole::flagged},
    {"other", FolderRole::other},
}};

std::string_view role_name(FolderRole role);
json::Result<FolderRole> read_json(const json::Value& v, json::Tag<FolderRole>);
json::Value to_json_value(FolderRole role);

// A name (attribute or leaf) that gives a folder its role; compared ignoring ASCII letter case.
struct RoleName {
    std::string_view name;
    FolderRole role;
};

// The special-use attributes that name a role, in the order they are looked for in a folder's list.
inline constexpr std::array<RoleName, 7> ROLE_ATTRIBUTES{{
    {"\\Sent", FolderRole::sent},
    {"\\Drafts", FolderRole::drafts},
    {"\\Archive", FolderRole::archive},
    {"\\Junk", FolderRole::junk},
    {"\\Trash", FolderRole::trash},
    {"\\All", FolderRole::all},
    {"\\Flagged", FolderRole::flagged},
}};

// Leaf names that servers without special-use attributes commonly give their folders.
inline constexpr std::array<RoleName, 21> ROLE_LEAF_NAMES{{
    {"sent", FolderRole::sent},           {"sent mail", FolderRole::sent},
    {"sent items", FolderRole::sent},     {"sent messages", FolderRole::sent},
    {"draft", FolderRole::drafts},        {"drafts", FolderRole::drafts},
    {"archive", FolderRole::archive},     {"archives", FolderRole::archive},
    {"junk", FolderRole::junk},           {"spam", FolderRole::junk},
    {"bulk mail", FolderRole::junk},      {"junk email", FolderRole::junk},
    {"junk e-mail", FolderRole::junk},    {"trash", FolderRole::trash},
    {"bin", FolderRole::trash},           {"deleted", FolderRole::trash},
    {"deleted items", FolderRole::trash}, {"deleted messages", FolderRole::trash},
    {"all mail", FolderRole::all},        {"starred", FolderRole::flagged},
    {"flagged", FolderRole::flagged},
}};

// The role of a listed folder: the path INBOX (any letter case), else the first special-use attribute
// (`attributes` as the server sends them, backslash included), else the leaf name after the last
// `delimiter`, else other. `path` is the listed, still encoded path.
FolderRole detect_role(std::string_view path, std::span<const std::string> attributes,
                       std::optional<std::string_view> delimiter);

inline constexpr std::size_t MAX_FOLDER_NAME_CHARS = 100;

// Why a typed folder name was refused; the text is shown to the user unchanged.
struct NameRefusal {
    std::string text;
    std::string message() const { return text; }
    bool operator==(const NameRefusal&) const = default;
};

// White space runs become single blanks and the ends are trimmed; then the name is refused when empty,
// longer than MAX_FOLDER_NAME_CHARS, "inbox", holding the delimiter, or holding a control character or
// one of * % " \. The accepted name is what the caller encodes and sends.
std::expected<std::string, NameRefusal> clean_folder_name(std::string_view name,
                                                          std::optional<std::string_view> delimiter);

// Modified UTF-7 to UTF-8. Malformed input (an unterminated run, a character outside the alphabet, a run
// too short for one code unit, invalid UTF-16) comes back whole and unchanged.
std::string decode_folder_name(std::string_view name);
// UTF-8 to modified UTF-7. An ill-formed UTF-8 sequence is encoded as U+FFFD.
std::string encode_folder_name(std::string_view name);

} // namespace mail_core::folders
