// The change commands. Every server change is queued without a wake and the account's task is woken
// only after the local side is written (and, on a failure, for what was queued until then): a pass
// that ran in between would see the UIDs gone from the server while the local rows still held them.
#include "mail/changes.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "events/events.hpp"
#include "folders/paths.hpp"
#include "mail_store/folders.hpp"
#include "mail_store/messages.hpp"
#include "mail_sync/imap.hpp"
#include "state/app_state.hpp"
#include "sync/body_now.hpp"
#include "sync/ops.hpp"

namespace tovik_mail_desktop_lib::mail {
namespace {

namespace json = mail_core::json;
namespace folder_paths = tovik_mail_desktop_lib::folders;
using mail_core::folders::FolderRole;
using mail_store::folders::Folder;
using sync::Op;
using Done = std::expected<void, AppError>;

// The position is the index read_json asks for: 0 is the role, 1 the folder id. Reordering the
// names means changing those calls too.
constexpr std::array<std::string_view, 2> TARGET_FIELDS{"role", "folderId"};
constexpr std::string_view UNREADABLE_TARGET = "expected an object with a folder \"role\" or a \"folderId\"";

// A template, so that each error type AppError::from accepts can be returned from functions with
// different result types.
template <class T>
std::unexpected<AppError> fail(const T& e) {
    return std::unexpected(AppError::from(e));
}

// Run before the ids are grouped or anything is written, so an empty or oversized selection has no
// effect at all.
Done check_bound(const std::vector<std::string>& ids) {
    if (ids.empty() || ids.size() > MAX_IDS)
        return std::unexpected(AppError::invalid(fmt::format("Select between 1 and {} messages.", MAX_IDS)));
    return {};
}

// The accounts whose task gets a wake when the command ends, whether or not it succeeded.
class Wakes {
public:
    explicit Wakes(state::AppState& state) : state_(state) {}
    // A copy would hold the same accounts and wake each of them a second time when destroyed.
    Wakes(const Wakes&) = delete;
    Wakes& operator=(const Wakes&) = delete;
    // Runs on each way out of a command, early error returns included. Work queued before a
    // failure therefore still gets its wake, and on success the wake comes after the local writes.
    ~Wakes() {
        for (const auto& id : accounts_) state_.wake_sync(id);
    }
    // The account is noted after its op is queued, so a failed enqueue adds no wake. The set drops
    // repeats: five ops for one account still end in one wake.
    Done queue(std::string_view account_id, Op op) {
        if (auto queued = sync::enqueue_quietly(state_, account_id, op); !queued) return queued;
        accounts_.emplace(account_id);
        return {};
    }

private:
    state::AppState& state_;
    std::set<std::string, std::less<>> accounts_;
};

// Messages without a UID are left out, so the result can be shorter than the input: UIDs 7, none
// and 9 give {7, 9}. Callers handle the rest by Message-ID.
std::vector<std::uint32_t> uids_of(const sync::FolderMessages& messages) {
    std::vector<std::uint32_t> out;
    for (const auto& [id, uid] : messages)
        if (uid) out.push_back(*uid);
    return out;
}

// Unlike uids_of this keeps messages without a UID, because the local move applies to them as
// well.
std::vector<std::string> ids_of(const sync::FolderMessages& messages) {
    std::vector<std::string> out;
    out.reserve(messages.size());
    for (const auto& m : messages) out.push_back(m.first);
    return out;
}

// The stored Message-ID without angle brackets and white space around it; empty when the message has
// none, or a blank one that no search could tell from any other message's.
std::string bare_id(const mail_store::messages::StoredMessage& message) {
    if (!message.message_id_header) return {};
    return std::string(mail_sync::imap::bare_message_id(*message.message_id_header));
}

// The roles whose folder may be created when an account lacks it. For any other role there is no
// name, and destination refuses the move.
std::optional<std::string_view> role_folder_name(FolderRole role) {
    switch (role) {
    case FolderRole::archive:
        return "Archive";
    case FolderRole::junk:
        return "Junk";
    case FolderRole::trash:
        return "Trash";
    default:
        return std::nullopt;
    }
}

// The target folder's stored row, with create_target true when destination has just added that
// row. The flag is passed on in the queued move ops.
struct Destination {
    Folder folder;
    bool create_target = false;
};

// Resolves the target for one account. A role is looked up among that account's own folders, so
// one command can lead to a different folder in each account; an id names one folder and must
// belong to the account.
std::expected<Destination, AppError> destination(state::AppState& state, std::string_view account_id,
                                                 const MoveTarget& target) {
    if (const auto* by_role = std::get_if<MoveTarget::Role>(&target.value)) {
        auto folders = state.store->list_folders(account_id);
        if (!folders) return fail(folders.error());
        const auto found = std::find_if(folders->begin(), folders->end(),
                                        [&](const Folder& f) { return f.role == by_role->role; });
        if (found != folders->end()) return Destination{*found, false};
        const auto name = role_folder_name(by_role->role);
        if (!name) return std::unexpected(AppError::invalid("That folder doesn't exist in this account."));
        // Where a folder the user creates would go: servers that keep every folder below the Inbox
        // ("INBOX." on Cyrus and Courier) refuse one at the top level, and the move with it.
        auto path = folder_paths::new_path(*folders, *name, nullptr);
        if (!path) return std::unexpected(std::move(path.error()));
        // The row is written before any move is queued, since move_group needs its id for the
        // local move. A later group of the same account then finds it by its role in the search
        // above.
        auto id =
            state.store->upsert_folder(account_id, {std::move(*path), std::string(*name),
                                                    folder_paths::delimiter_of(*folders), by_role->role});
        if (!id) return fail(id.error());
        // Read back so that the caller gets the complete stored row, with its id and path, as in
        // the other branches.
        auto created = state.store->get_folder(*id);
        if (!created) return fail(created.error());
        return Destination{std::move(*created), true};
    }
    const auto& by_id = std::get<MoveTarget::Folder>(target.value);
    auto folder = state.store->get_folder(by_id.folder_id);
    if (!folder) return fail(folder.error());
    // The id comes from the command's caller, and a move op is queued for a single account, so a
    // folder of another account cannot be its target.
    if (folder->account_id != account_id)
        return std::unexpected(AppError::invalid("Messages can only be moved within the same account."));
    return Destination{std::move(*folder), false};
}

// Moves the messages of one source folder: the server ops are queued first, then the rows are
// moved in the store, then both folders are noted as changed. If queueing fails, this group's rows
// stay where they were.
Done move_group(state::AppState& state, Wakes& wakes, const sync::FolderKey& key,
                const sync::FolderMessages& messages, const MoveTarget& target, ChangeList& changes) {
    const auto& [account_id, folder_id] = key;
    auto to = destination(state, account_id, target);
    if (!to) return std::unexpected(std::move(to.error()));
    // Messages already in the target need no op, no local write and no change entry, so moving
    // them again succeeds quietly.
    if (to->folder.id == folder_id) return {};
    auto from = state.store->get_folder(folder_id);
    if (!from) return fail(from.error());

    // All known UIDs go out in one op together with the folder's UIDVALIDITY, because an IMAP UID
    // identifies a message just under the value it was read with.
    if (auto uids = uids_of(messages); !uids.empty()) {
        Op::Move move{from->path, std::move(uids), to->folder.path, to->create_target, from->uidvalidity};
        if (auto queued = wakes.queue(account_id, Op{std::move(move)}); !queued) return queued;
    }
    // What is left has no UID yet, so each message gets its own op that names it by Message-ID.
    // One without a usable Message-ID gets no op.
    for (const auto& [id, uid] : messages) {
        if (uid) continue;
        auto message = state.store->get_message(id);
        if (!message) return fail(message.error());
        auto bare = bare_id(*message);
        if (bare.empty()) continue;
        Op::MoveByMessageId move{from->path, std::move(bare), to->folder.path, to->create_target};
        if (auto queued = wakes.queue(account_id, Op{std::move(move)}); !queued) return queued;
    }
    const auto ids = ids_of(messages);
    if (auto moved = state.store->move_local(ids, to->folder.id); !moved) return fail(moved.error());
    // The source has lost messages and the target has gained them, so both need to be announced.
    changes.emplace_back(account_id, folder_id);
    changes.emplace_back(account_id, to->folder.id);
    return {};
}

} // namespace

// The role is tried first. When it is absent or can't be read, a string "folderId" is still
// accepted, so an unreadable role beside a valid id gives the folder. All failures share one
// message.
json::Result<MoveTarget> read_json(const json::Value& v, json::Tag<MoveTarget>) {
    const auto unreadable = [] { return std::unexpected(json::Error{std::string(UNREADABLE_TARGET)}); };
    if (!v.is_object()) return unreadable();
    auto f = json::record(v, "MoveTarget", TARGET_FIELDS);
    if (!f) return unreadable();
    if (const auto* role = f->get(0)) {
        if (auto r = json::read<FolderRole>(*role)) return MoveTarget{MoveTarget::Role{*r}};
    }
    if (const auto* id = f->get(1); id != nullptr && id->is_string())
        return MoveTarget{MoveTarget::Folder{id->get<std::string>()}};
    return unreadable();
}

// Turns the list of account and folder pairs into one event per account, in order of first
// appearance. The pairs (a, 1), (a, 3), (b, 4), (a, 2) give a with 1, 3, 2 and then b with 4.
// Repeated folders are passed on as they are, and an empty list sends nothing.
void notify_changed(const App& app, const ChangeList& changes) {
    std::vector<std::string> accounts;
    for (const auto& [account, folder] : changes)
        if (std::find(accounts.begin(), accounts.end(), account) == accounts.end())
            accounts.push_back(account);
    for (const auto& account : accounts) {
        std::vector<std::string> folders;
        for (const auto& [a, folder] : changes)
            if (a == account) folders.push_back(folder);
        events::changed(app, account, folders);
    }
}

// Writes the flags to the store first and queues the server ops afterwards, the reverse of the
// move and delete commands: the rows stay in their folders, so the groups taken beforehand still
// hold. An empty seen or flagged is handed on as empty to both the store and the ops.
Done set_flags(AppHandle app, StatePtr state, std::vector<std::string> ids, std::optional<bool> seen,
               std::optional<bool> flagged) {
    if (auto bound = check_bound(ids); !bound) return bound;
    auto groups = sync::group_by_folder(*state, ids);
    if (!groups) return std::unexpected(std::move(groups.error()));
    // One call covers the whole selection. If it fails nothing has been queued, so the server is
    // not asked for a change the store doesn't have.
    if (auto set = state->store->set_flags(ids, seen, flagged, std::nullopt); !set) return fail(set.error());
    Wakes wakes(*state);
    ChangeList changes;
    for (const auto& [key, messages] : *groups) {
        changes.push_back(key);
        auto uids = uids_of(messages);
        // True when some message lacks a UID and there is a flag to set: two UIDs for three
        // messages with seen given is true, while with neither flag given it is false.
        const bool unplaced = uids.size() < messages.size() && (seen || flagged);
        // With no UIDs and nothing to send by Message-ID, the folder need not be read.
        if (uids.empty() && !unplaced) continue;
        auto folder = state->store->get_folder(key.second);
        if (!folder) return fail(folder.error());
        if (!uids.empty()) {
            Op::SetFlags op{folder->path, std::move(uids), seen, flagged, std::nullopt, folder->uidvalidity};
            if (auto queued = wakes.queue(key.first, Op{std::move(op)}); !queued) return queued;
        }
        if (!unplaced) continue;
        // A copy still being moved has no UID: the server's copy is found by its Message-ID once the
        // move is made, or placing it would bring back the server's flags.
        for (const auto& [id, uid] : messages) {
            if (uid) continue;
            auto message = state->store->get_message(id);
            if (!message) return fail(message.error());
            auto bare = bare_id(*message);
            // There is nothing to search the server by, so this message gets no op; its flags in
            // the store are already set.
            if (bare.empty()) continue;
            Op::SetFlagsByMessageId op{folder->path, std::move(bare), seen, flagged, std::nullopt};
            if (auto queued = wakes.queue(key.first, Op{std::move(op)}); !queued) return queued;
        }
    }
    notify_changed(*app, changes);
    return {};
}

// Each group is moved in turn, and the first failure ends the command. Groups before it stay moved
// and their accounts are still woken, since there is no rollback across groups.
Done move_messages(AppHandle app, StatePtr state, std::vector<std::string> ids, MoveTarget target) {
    if (auto bound = check_bound(ids); !bound) return bound;
    auto groups = sync::group_by_folder(*state, ids);
    if (!groups) return std::unexpected(std::move(groups.error()));
    Wakes wakes(*state);
    ChangeList changes;
    for (const auto& [key, messages] : *groups)
        if (auto moved = move_group(*state, wakes, key, messages, target, changes); !moved) return moved;
    notify_changed(*app, changes);
    return {};
}

// Works in two passes over the same groups. The first reads and refuses, the second queues the
// server's deletions, and the rows go last, in one call. One unsuitable message therefore stops
// the whole command before any op is queued.
Done delete_forever(AppHandle app, StatePtr state, std::vector<std::string> ids) {
    if (auto bound = check_bound(ids); !bound) return bound;
    auto groups = sync::group_by_folder(*state, ids);
    if (!groups) return std::unexpected(std::move(groups.error()));

    // Checked whole before anything changes. A copy still being moved is found on the server by its
    // Message-ID; without one it could not be found, and deleting it only here would let the server's
    // copy come back with the next synchronisation.
    std::map<std::string, std::string> message_ids;
    for (const auto& [key, messages] : *groups) {
        auto folder = state->store->get_folder(key.second);
        if (!folder) return fail(folder.error());
        // The folder's role decides, not its name, and one message outside these two folders
        // refuses the entire selection.
        if (folder->role != FolderRole::junk && folder->role != FolderRole::trash)
            return std::unexpected(AppError::invalid(
                "Only messages in Trash or Spam can be deleted forever. Move them to Trash first."));
        for (const auto& [id, uid] : messages) {
            if (uid) continue;
            auto message = state->store->get_message(id);
            if (!message) return fail(message.error());
            auto bare = bare_id(*message);
            if (bare.empty()) return std::unexpected(AppError::invalid(std::string(sync::STILL_MOVING)));
            // Kept for the second pass, which needs the same value after the checks are over.
            message_ids[id] = std::move(bare);
        }
    }

    Wakes wakes(*state);
    ChangeList changes;
    for (const auto& [key, messages] : *groups) {
        auto folder = state->store->get_folder(key.second);
        if (!folder) return fail(folder.error());
        // Messages with a UID are deleted by one op per folder, which carries the UIDVALIDITY that
        // their UIDs belong to.
        if (auto uids = uids_of(messages); !uids.empty()) {
            Op::Delete op{folder->path, std::move(uids), folder->uidvalidity};
            if (auto queued = wakes.queue(key.first, Op{std::move(op)}); !queued) return queued;
        }
        for (const auto& [id, uid] : messages) {
            if (uid) continue;
            // The lookup can't miss: the first pass stored an entry for each message without a UID
            // or returned.
            Op::DeleteByMessageId op{folder->path, message_ids.at(id)};
            if (auto queued = wakes.queue(key.first, Op{std::move(op)}); !queued) return queued;
        }
        changes.push_back(key);
    }
    // Comes after the queueing because the ops are built from the folders and Message-IDs read
    // from the store. If queueing fails part way, no row has been removed here.
    if (auto deleted = state->store->delete_messages(ids); !deleted) return fail(deleted.error());
    notify_changed(*app, changes);
    return {};
}

// Changes the store alone: no op is queued, no account is woken and no change event is sent.
Done set_focus_rule(StatePtr state, std::string sender, std::optional<mail_core::focus::Focus> focus,
                    bool whole_domain) {
    // The key is derived from the sender, for the address or its whole domain as asked. Without
    // one nothing is stored.
    const auto key = mail_core::focus::rule_key(sender, whole_domain);
    if (!key) return std::unexpected(AppError::invalid("That isn't an email address."));
    if (auto set = state->store->set_focus_rule(*key, focus); !set) return fail(set.error());
    return {};
}

} // namespace tovik_mail_desktop_lib::mail
