// The look-up of a message that may have gone out: which folders are searched, how each answer of
// the server counts, and the stored outcome. Calls the store, the credentials, the IMAP client and
// the stored-change functions of outbox/entries.
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "outbox/entries.hpp"
#include "outbox/sender.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::outbox {

namespace {

using mail_sync::error::SyncError;
using mail_sync::imap::ImapConnection;

// The look-ups that end for good. Together with a MaybeSent, each value selects one of the six
// texts declared in sender.hpp.
enum class Unconfirmed { no_message_id, no_sent_folder, refused };

// The `why` picks the wording only: whether the program stopped or the server left the message
// unanswered, the outcome is the same CannotConfirm, which resolve_duplicate hands to the state
// machine.
SentCheck cannot_confirm(MaybeSent why, Unconfirmed reason) {
    const bool stopped = why == MaybeSent::stopped;
    std::string_view text;
    switch (reason) {
    case Unconfirmed::no_message_id:
        text = stopped ? NO_MESSAGE_ID : UNANSWERED_NO_MESSAGE_ID;
        break;
    case Unconfirmed::no_sent_folder:
        text = stopped ? NO_SENT_FOLDER : UNANSWERED_NO_SENT_FOLDER;
        break;
    case Unconfirmed::refused:
        text = stopped ? SENT_REFUSED : UNANSWERED_SENT_REFUSED;
        break;
    }
    return SentCheck{SentCheck::CannotConfirm{std::string(text)}};
}

// The first folder that answers decides; a refused folder passes the search on to the next one.
asio::awaitable<SentCheck> search(ImapConnection& connection, std::vector<std::string> folders,
                                  std::string message_id, MaybeSent why) {
    for (auto& folder : folders) {
        auto uids = co_await connection.uids_with_message_id(std::move(folder), message_id);
        // An empty UID list is an answer too: it gives `found` false and the remaining folders are
        // not asked.
        if (uids) co_return SentCheck{SentCheck::Searched{!uids->empty()}};
        if (uids.error().is<SyncError::Refused>()) continue;
        // Another folder would get the same Message-ID, so this ends the search with the text used
        // for an entry that has none.
        if (uids.error().is<SyncError::Invalid>()) co_return cannot_confirm(why, Unconfirmed::no_message_id);
        co_return SentCheck{SentCheck::NotNow{}};
    }
    // Reached only when every folder was refused, since check_sent never passes an empty list;
    // otherwise this text would blame a server that was not asked.
    co_return cannot_confirm(why, Unconfirmed::refused);
}

} // namespace

std::expected<std::optional<std::string>, AppError>
folder_path(state::AppState& state, std::string_view account_id, mail_core::folders::FolderRole role) {
    auto folders = state.store->list_folders(account_id);
    if (!folders) return std::unexpected(AppError::from(folders.error()));
    for (const auto& f : *folders)
        if (f.role == role) return f.path;
    return std::nullopt;
}

asio::awaitable<std::expected<SentCheck, AppError>>
check_sent(StatePtr state, const Tuning& tuning, mail_store::outbox::OutboxEntry entry, MaybeSent why) {
    // Without a Message-ID there is nothing to search for, so this is settled before the store or
    // the network is used.
    if (!entry.message_id_header) co_return cannot_confirm(why, Unconfirmed::no_message_id);
    auto account = state->store->get_account(entry.account_id);
    if (!account) co_return std::unexpected(AppError::from(account.error()));
    std::vector<std::string> folders;
    // The hint goes first because search stops at the first folder that answers.
    if (entry.sent_folder_hint) folders.push_back(*entry.sent_folder_hint);
    auto sent = folder_path(*state, account->id, mail_core::folders::FolderRole::sent);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    // The account's own Sent folder is added only when its path differs from the hint. With hint
    // "Sent" and stored path "Sent" the list holds one entry; with "Archive" and "Sent" it holds
    // both, in that order.
    if (*sent && (!entry.sent_folder_hint || **sent != *entry.sent_folder_hint)) folders.push_back(**sent);
    if (folders.empty()) co_return cannot_confirm(why, Unconfirmed::no_sent_folder);

    auto login = co_await credentials::for_account(state, *account);
    // A failed login or connection is an outcome, not an error: process backs off the entry's
    // look-up on NotNow, whereas an error is only written out and starts no back-off.
    if (!login) co_return SentCheck{SentCheck::NotNow{}};
    auto connected =
        co_await ImapConnection::connect(convert::to_sync(account->imap), std::move(*login), tuning.imap);
    if (!connected) co_return SentCheck{SentCheck::NotNow{}};
    // The search borrows the connection by reference, so `connected` has to stay alive until the
    // search has been awaited.
    auto searching = search(*connected, std::move(folders), *entry.message_id_header, why);
    auto result = co_await std::move(searching);
    // Server errors come back from search as a SentCheck, so the logout also follows a refused or
    // interrupted search. Its own result does not affect the check.
    co_await ImapConnection::logout(std::move(*connected));
    co_return result;
}

asio::awaitable<std::expected<SentCheck, AppError>> resolve_duplicate(AppHandle app, StatePtr state,
                                                                      const Tuning& tuning,
                                                                      mail_store::outbox::OutboxEntry entry,
                                                                      MaybeSent why) {
    auto checking = check_sent(state, tuning, entry, why);
    auto check = co_await std::move(checking);
    if (!check) co_return check;
    // The step changes a copy. `entry.item` must stay as listed, because replace below compares
    // the stored item with it.
    auto item = entry.item;
    mail_core::outbox::Step step;
    // Searched and CannotConfirm each lead to a step of the state machine. NotNow returns before
    // anything is written, so the entry stays as it was and can be looked up again.
    if (const auto* searched = std::get_if<SentCheck::Searched>(&check->value))
        step = item.resolve_duplicate_check(searched->found, tuning.clock());
    else if (const auto* cannot = std::get_if<SentCheck::CannotConfirm>(&check->value))
        step = item.cannot_confirm(cannot->message);
    else
        co_return check;
    // A step that the state machine refuses ends here as an error, before the changed copy can
    // reach the store.
    if (auto ok = transition(step); !ok) co_return std::unexpected(std::move(ok.error()));
    // A user's change since the listing wins; the sender says nothing of it.
    auto written = replace(*app, *state, entry.id, entry.item, item);
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return check;
}

} // namespace tovik_mail_desktop_lib::outbox
