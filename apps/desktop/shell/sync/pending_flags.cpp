// The pending flag changes of one folder, read from the queued changes' JSON; the store is asked only
// for the UIDs of messages that changes by Message-ID name.
#include "sync/pending_flags.hpp"

#include <algorithm>

#include "state/app_state.hpp"
#include "sync/ops.hpp"

namespace tovik_mail_desktop_lib::sync {

// Changes are gathered in queue order, and over() relies on that order to let the newest change
// win.
PendingFlags PendingFlags::of(const std::vector<mail_store::ops::PendingOp>& queue, std::string_view path,
                              std::uint32_t uidvalidity) {
    PendingFlags out;
    for (const auto& row : queue) {
        const auto op = mail_core::json::read<Op>(row.payload);
        if (!op) continue;
        if (const auto* s = op->get_if<Op::SetFlags>()) {
            // With `uidvalidity` 9, a row queued under 7 is skipped, while a row queued under 9 or
            // without a value is kept.
            if (s->folder != path || (s->uidvalidity && *s->uidvalidity != uidvalidity)) continue;
            // The empty Message-ID marks a change by UID; over(), add_uid() and message_ids() test
            // for it.
            out.changes_.push_back({{s->uids.begin(), s->uids.end()}, {}, s->seen, s->flagged, s->answered});
        } else if (const auto* m = op->get_if<Op::SetFlagsByMessageId>()) {
            if (m->folder != path) continue;
            // The UID set starts empty and is filled by add_uid() once the store knows the
            // message's UID.
            out.changes_.push_back({{},
                                    std::string(mail_sync::imap::bare_message_id(m->message_id)),
                                    m->seen,
                                    m->flagged,
                                    m->answered});
        }
    }
    return out;
}

mail_sync::imap::Flags PendingFlags::over(std::uint32_t uid, const std::optional<std::string>& message_id,
                                          mail_sync::imap::Flags server) const {
    std::string_view bare;
    if (message_id) bare = mail_sync::imap::bare_message_id(*message_id);
    for (const auto& c : changes_) {
        // Both emptiness tests are needed: a change by UID and a message without a Message-ID
        // would otherwise compare equal, and the change would land on the wrong message.
        const bool by_id = !c.message_id.empty() && !bare.empty() && c.message_id == bare;
        if (!by_id && !c.uids.contains(uid)) continue;
        // There is no early exit, so a queued seen=true followed by seen=false ends as false, and
        // a flag no matching change gives keeps the server's value.
        if (c.seen) server.seen = *c.seen;
        if (c.flagged) server.flagged = *c.flagged;
        if (c.answered) server.answered = *c.answered;
    }
    return server;
}

// Ids are compared exactly, so `message_id` must be in the bare form message_ids() returns.
void PendingFlags::add_uid(const std::string& message_id, std::uint32_t uid) {
    for (auto& c : changes_)
        if (!c.message_id.empty() && c.message_id == message_id) c.uids.insert(uid);
}

std::vector<std::string> PendingFlags::message_ids() const {
    std::vector<std::string> out;
    // Each id is listed once, in queue order, so pending_flags() looks it up once however many
    // changes name it.
    for (const auto& c : changes_)
        if (!c.message_id.empty() && std::find(out.begin(), out.end(), c.message_id) == out.end())
            out.push_back(c.message_id);
    return out;
}

std::expected<PendingFlags, AppError> pending_flags(state::AppState& state,
                                                    const mail_store::folders::Folder& folder,
                                                    std::uint32_t uidvalidity,
                                                    const std::vector<mail_store::ops::PendingOp>& queue) {
    auto pending = PendingFlags::of(queue, folder.path, uidvalidity);
    for (const auto& id : pending.message_ids()) {
        auto found = state.store->find_by_message_id_header(folder.account_id, folder.id, id);
        if (!found) return std::unexpected(AppError::from(found.error()));
        // With no stored message in this folder, the change still matches by Message-ID alone.
        if (!*found) continue;
        auto message = state.store->get_message(**found);
        // Deleted in the meantime: nothing to lay the change over.
        if (!message && message.error().is<mail_store::error::NotFound>()) continue;
        if (!message) return std::unexpected(AppError::from(message.error()));
        // Once the UID is added, over() matches the message even when it is called without a
        // Message-ID.
        if (message->uid) pending.add_uid(id, *message->uid);
    }
    return pending;
}

} // namespace tovik_mail_desktop_lib::sync
