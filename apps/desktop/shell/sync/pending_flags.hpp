// The flags the user changed locally whose change has not reached the server yet, for one folder. A
// folder's synchronisation lays them over the flags it reads from the server, so that reading them
// before the change is replayed (a queue held back by an earlier change, a change queued during the
// pass) does not undo the user's change on screen, and placing a moved copy keeps what the user set on
// it while it was on its way. Built from the queue as it stands; reads the store, never writes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "error/app_error.hpp"
#include "mail_store/folders.hpp"
#include "mail_store/ops.hpp"
#include "mail_sync/imap.hpp"

namespace tovik_mail_desktop_lib::state {
class AppState;
}

namespace tovik_mail_desktop_lib::sync {

class PendingFlags {
public:
    // The flag changes of `queue` (the account's, oldest first) for the folder at `path`: those by UID
    // queued under `uidvalidity` or before it was recorded (the replay drops the others), and those by
    // Message-ID. Rows that can't be read are left out without a word (the replay reports them).
    static PendingFlags of(const std::vector<mail_store::ops::PendingOp>& queue, std::string_view path,
                           std::uint32_t uidvalidity);

    bool empty() const { return changes_.empty(); }
    // `server` with every pending change of the message laid over it, oldest first; the message is
    // matched by UID, and by its Message-ID (as its summary has it) when given.
    mail_sync::imap::Flags over(std::uint32_t uid, const std::optional<std::string>& message_id,
                                mail_sync::imap::Flags server) const;
    // The changes by Message-ID also match `uid` from now on.
    void add_uid(const std::string& message_id, std::uint32_t uid);
    // The Message-IDs (bare) the changes by Message-ID look for.
    std::vector<std::string> message_ids() const;

private:
    struct Change {
        std::unordered_set<std::uint32_t> uids;
        std::string message_id; // bare; empty for a change by UID
        std::optional<bool> seen;
        std::optional<bool> flagged;
        std::optional<bool> answered;
    };
    std::vector<Change> changes_;
};

// PendingFlags::of for `folder`, its changes by Message-ID also matching the UIDs the store holds for
// those messages in the folder (a copy placed in an earlier pass whose change still waits). A store
// failure is its converted error.
std::expected<PendingFlags, AppError> pending_flags(state::AppState& state,
                                                    const mail_store::folders::Folder& folder,
                                                    std::uint32_t uidvalidity,
                                                    const std::vector<mail_store::ops::PendingOp>& queue);

} // namespace tovik_mail_desktop_lib::sync
