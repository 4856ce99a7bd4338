// tovik_mail_desktop_lib::sync::Op: one local change that the account's IMAP server has still to
// receive, its JSON form, and the two helpers the mailbox commands build changes with: `enqueue`
// (store the change durably and wake the account's task) and `group_by_folder` (message ids by the
// folder they lie in). The queue is replayed oldest first by the account's session. Everything here
// runs on the caller's thread; each store call takes the store's lock for that call only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/app_error.hpp"
#include "mail_core/json.hpp"
#include "mail_store/ops.hpp"

namespace tovik_mail_desktop_lib::state {
class AppState;
}

namespace tovik_mail_desktop_lib::sync {

inline constexpr std::string_view BLANK_MESSAGE_ID =
    "This message has no Message-ID, so the change can't be made on the mail server.";

// Folders are named by their server path, UIDs are of that folder. The changes that name UIDs also
// carry the folder's UIDVALIDITY as stored when they were queued (none when it was unknown, and in
// rows written before it was recorded): a replay that finds another value on the server drops the
// change rather than touch whatever messages now hold those UIDs.
struct Op {
    // Sets (true) or clears (false) each given flag; an absent one is left alone.
    struct SetFlags {
        std::string folder;
        std::vector<std::uint32_t> uids;
        std::optional<bool> seen;
        std::optional<bool> flagged;
        std::optional<bool> answered;
        std::optional<std::uint32_t> uidvalidity;
        bool operator==(const SetFlags&) const = default;
    };
    // With `create_target`, the target is created first (its failure is ignored).
    struct Move {
        std::string from;
        std::vector<std::uint32_t> uids;
        std::string to;
        bool create_target = false;
        std::optional<std::uint32_t> uidvalidity;
        bool operator==(const Move&) const = default;
    };
    // A message whose UID the store does not have, found on the server by its Message-ID.
    struct MoveByMessageId {
        std::string from;
        std::string message_id;
        std::string to;
        bool create_target = false;
        bool operator==(const MoveByMessageId&) const = default;
    };
    struct DeleteByMessageId {
        std::string folder;
        std::string message_id;
        bool operator==(const DeleteByMessageId&) const = default;
    };
    // For ever: no copy in Trash.
    struct Delete {
        std::string folder;
        std::vector<std::uint32_t> uids;
        std::optional<std::uint32_t> uidvalidity;
        bool operator==(const Delete&) const = default;
    };
    // As SetFlags, for a message whose UID the store does not have yet (its move has not been placed):
    // found in `folder` by its Message-ID when replayed, so that placing the copy does not undo it.
    struct SetFlagsByMessageId {
        std::string folder;
        std::string message_id;
        std::optional<bool> seen;
        std::optional<bool> flagged;
        std::optional<bool> answered;
        bool operator==(const SetFlagsByMessageId&) const = default;
    };

    using Value =
        std::variant<SetFlags, Move, MoveByMessageId, DeleteByMessageId, Delete, SetFlagsByMessageId>;
    Value value;

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    // The "op" value: "set_flags", "move", "move_by_message_id", "delete_by_message_id", "delete",
    // "set_flags_by_message_id".
    std::string_view name() const;
    // The stored row's kind: both flag changes are "set_flags", both moves "move", both deletions
    // "delete".
    mail_store::ops::OpKind kind() const;
    // The Message-ID the change finds its message by, for the variants that have one.
    const std::string* message_id() const;
    // Whether any folder the change names is `path` or lies inside it (below `path` and `delimiter`).
    bool names_folder(std::string_view path, std::optional<std::string_view> delimiter) const;

    bool operator==(const Op&) const = default;
};

// One object: "op" first, then the variant's fields in declaration order; an absent flag is null, an
// absent "uidvalidity" is left out.
mail_core::json::Value to_json_value(const Op& op);
// "op" is required and must name a variant; keys the variant lacks are ignored; "seen", "flagged",
// "answered" and "uidvalidity" may be missing or null; every other field is required and typed. A
// blank "message_id" (nothing but white space and angle brackets) is unreadable too: searched for, it
// would find every message of the folder.
mail_core::json::Result<Op> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Op>);

// The form written to the store: the same value with every object's keys in ascending byte order.
mail_core::json::Value stored_payload(const Op& op);

// A queued row's change. An unreadable payload gives none after one line on standard error naming the
// row's id and kind; its content, which may hold folder names and Message-IDs, is never written.
std::optional<Op> read_queued(const mail_store::ops::PendingOp& row);

// Stores the change under the account (created now, in whole Unix seconds) and wakes the account's
// task. A store failure is its converted error; nothing is woken then. A change by a blank Message-ID
// is refused ("invalid", BLANK_MESSAGE_ID) and nothing is stored.
std::expected<void, AppError> enqueue(state::AppState& state, std::string_view account_id, const Op& op);
// The same without the wake, for a caller that writes its local side of the change first and wakes the
// task after: a pass woken in between would find the UIDs gone from the server while the local rows
// still hold them, and drop those rows until its next full pass.
std::expected<void, AppError> enqueue_quietly(state::AppState& state, std::string_view account_id,
                                              const Op& op);

// (account id, folder id) -> the given messages of that folder as (message id, UID if it has one), in
// the order given; an id given twice is listed twice.
using FolderKey = std::pair<std::string, std::string>;
using FolderMessages = std::vector<std::pair<std::string, std::optional<std::uint32_t>>>;
using Groups = std::map<FolderKey, FolderMessages>;

// The first id the store cannot read ends it with that error ("not_found" for a missing message);
// nothing is returned for the others.
std::expected<Groups, AppError> group_by_folder(state::AppState& state, const std::vector<std::string>& ids);

} // namespace tovik_mail_desktop_lib::sync
