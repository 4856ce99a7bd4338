// The folder path rules over mail_core's name check and modified UTF-7 encoder.
#include "folders/paths.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "mail_core/folders.hpp"
#include "mail_core/text.hpp"

namespace tovik_mail_desktop_lib::folders {
namespace {

using mail_core::folders::FolderRole;

// With the prefix "INBOX.", "inbox.Work" matches, while "INBOX" is too short and doesn't.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && mail_core::text::iequals(text.substr(0, prefix.size()), prefix);
}

// Servers that keep every folder below the Inbox (a namespace prefix "INBOX.") want new ones there too.
bool all_below_inbox(const std::vector<Folder>& folders, std::string_view prefix) {
    // Stays false when the account has nothing but an Inbox: that says nothing about where the
    // server wants folders, so new ones go to the top level.
    bool any = false;
    for (const auto& f : folders) {
        // The Inbox's own path is just "INBOX", without the delimiter, and would fail the prefix
        // test.
        if (f.role == FolderRole::inbox) continue;
        if (!starts_with_ignoring_case(f.path, prefix)) return false;
        any = true;
    }
    return any;
}

} // namespace

std::expected<void, AppError> own_folder(const Folder& folder) {
    // Decided by the stored role, not the name.
    if (folder.role == FolderRole::other) return {};
    return std::unexpected(AppError::invalid(
        fmt::format("{} is a built-in folder, so it can't be renamed or deleted.", folder.name)));
}

std::optional<std::string> delimiter_of(const std::vector<Folder>& folders) {
    const auto first =
        std::find_if(folders.begin(), folders.end(), [](const Folder& f) { return f.delimiter; });
    if (first == folders.end() || first->delimiter->empty()) return std::nullopt;
    return *first->delimiter;
}

// With "INBOX", "INBOX.Sent" and "INBOX.Work", the name "Old" becomes "INBOX.Old". One more folder
// "Archive" at the top level makes it plain "Old".
std::expected<std::string, AppError> new_path(const std::vector<Folder>& folders, std::string_view name,
                                              const Folder* parent) {
    const auto delimiter = delimiter_of(folders);
    std::optional<std::string_view> check;
    if (delimiter) check = *delimiter;
    auto cleaned = mail_core::folders::clean_folder_name(name, check);
    if (!cleaned) return std::unexpected(AppError::invalid(cleaned.error().text));
    const auto encoded = mail_core::folders::encode_folder_name(*cleaned);

    if (parent != nullptr) {
        std::optional<std::string> separator = delimiter;
        // The parent's own delimiter wins over the account's, since the new path has to be split
        // where the server splits the parent's.
        if (parent->delimiter && !parent->delimiter->empty()) separator = *parent->delimiter;
        if (!separator) return std::unexpected(AppError::invalid(std::string(NO_SUBFOLDERS)));
        return parent->path + *separator + encoded;
    }
    if (delimiter) {
        // Upper case whatever the server lists, because IMAP treats the name INBOX without regard
        // to case.
        const auto prefix = "INBOX" + *delimiter;
        if (all_below_inbox(folders, prefix)) return prefix + encoded;
    }
    return encoded;
}

} // namespace tovik_mail_desktop_lib::folders
