// The mailbox commands that change stored mail: flags, moves, deletion for ever, and the focus rule
// of a sender. The store changes at once; the server's side is queued as one durable change per
// folder touched (and one per message known only by its Message-ID) for the account's task,
// and "mail://changed" names the folders. Each runs inside the dispatcher and holds no lock of its
// own; other commands and the tasks may interleave between its store calls.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/focus.hpp"
#include "mail_core/folders.hpp"
#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::mail {

inline constexpr std::size_t MAX_IDS = 1000;

// Where a move goes: the account's folder of a role (found for each account the messages come from),
// or one folder.
struct MoveTarget {
    struct Role {
        mail_core::folders::FolderRole role;
        bool operator==(const Role&) const = default;
    };
    struct Folder {
        std::string folder_id;
        bool operator==(const Folder&) const = default;
    };
    std::variant<Role, Folder> value;
    bool operator==(const MoveTarget&) const = default;
};

// A valid "role" wins over "folderId"; other keys are ignored; anything else is unreadable.
mail_core::json::Result<MoveTarget> read_json(const mail_core::json::Value& v,
                                              mail_core::json::Tag<MoveTarget>);

// (account id, folder id) pairs in the order they were added; repeats kept.
using ChangeList = std::vector<std::pair<std::string, std::string>>;

// One "mail://changed" per account with that account's folder ids in list order; nothing for an
// empty list. Never fails.
void notify_changed(const App& app, const ChangeList& changes);

// An absent flag is left as it is; "answered" is never touched. A message still being moved (no UID
// yet) has its change queued by Message-ID, so that the server's copy gets it once placed.
std::expected<void, AppError> set_flags(AppHandle app, StatePtr state, std::vector<std::string> ids,
                                        std::optional<bool> seen, std::optional<bool> flagged);
// The role folders archive, junk and trash are created (in the store, and on the server when the
// move is replayed) for an account that has none, where a folder the user creates would go (below
// "INBOX" on servers that keep every folder there). A message still being moved goes by its
// Message-ID; one without a usable Message-ID is moved here only.
std::expected<void, AppError> move_messages(AppHandle app, StatePtr state, std::vector<std::string> ids,
                                            MoveTarget target);
// Only from Trash or Spam. A message whose move has not reached the server yet is deleted there by its
// Message-ID; one without a Message-ID is refused until the server has placed it.
std::expected<void, AppError> delete_forever(AppHandle app, StatePtr state, std::vector<std::string> ids);
// With `focus` none, the sender's rule is removed. No event.
std::expected<void, AppError> set_focus_rule(StatePtr state, std::string sender,
                                             std::optional<mail_core::focus::Focus> focus, bool whole_domain);

} // namespace tovik_mail_desktop_lib::mail
