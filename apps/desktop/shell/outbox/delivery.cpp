// One delivery attempt and what follows a delivery: the size check, the stored "sending" state, the
// submission, the stored outcome, the Sent copy, the answered mark, the synchronisation wake and the
// deletion. Calls the store, the credentials, the SMTP and IMAP clients, the queued server changes and
// the stored-change functions of outbox/entries.
#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "mail_sync/smtp.hpp"
#include "outbox/entries.hpp"
#include "outbox/sender.hpp"
#include "state/app_state.hpp"
#include "sync/ops.hpp"

namespace tovik_mail_desktop_lib::outbox {

namespace {

using mail_core::outbox::OutboxItem;
using mail_core::outbox::SendOutcome;
using mail_sync::error::SyncError;
using mail_sync::imap::ImapConnection;

// Tells the hook in `tuning` how far an attempt has come, when one is set. A step is reported only
// once the change it names has been made, or, for the `before_` steps, just ahead of it.
void at(const Tuning& tuning, Step step) {
    if (tuning.at) tuning.at(step);
}

void no_copy(const std::string& why) {
    fmt::print(stderr, "couldn't save a copy to Sent: {}\n", why);
}

// Best effort: the result is void, so a copy that couldn't be filed never holds back the answered
// mark or the deletion of the entry. A failed connection or append prints a line; a missing folder
// or login ends quietly.
asio::awaitable<void> file_sent_copy(StatePtr state, const Tuning& tuning,
                                     mail_store::accounts::Account account,
                                     const mail_store::outbox::OutboxEntry& entry, std::string raw) {
    // The folder stored with the entry wins. The account's folder with the Sent role is looked up
    // only when there is no hint, and with neither no connection is opened.
    std::optional<std::string> folder = entry.sent_folder_hint;
    if (!folder) {
        auto sent = folder_path(*state, account.id, mail_core::folders::FolderRole::sent);
        if (sent) folder = *sent;
    }
    if (!folder) co_return;
    auto login = co_await credentials::for_account(state, account);
    if (!login) co_return;
    auto connected =
        co_await ImapConnection::connect(convert::to_sync(account.imap), std::move(*login), tuning.imap);
    if (!connected) {
        no_copy(connected.error().message());
        co_return;
    }
    auto appended = co_await connected->append(*folder, std::move(raw), std::string(SENT_COPY_FLAGS));
    if (appended)
        at(tuning, Step::appended);
    else
        no_copy(appended.error().message());
    // Reached after a failed append as well, so an opened connection is always logged out.
    co_await ImapConnection::logout(std::move(*connected));
}

// Set in the store, and on the server through a queued change when the message has a UID there.
void mark_answered(state::AppState& state, std::string_view account_id, const std::string& message_id) {
    // The message replied to may have left the store by now; then there is nothing to mark, here
    // or on the server.
    auto message = state.store->get_message(message_id);
    if (!message) return;
    (void)state.store->set_flags(std::vector<std::string>{message_id}, std::nullopt, std::nullopt, true);
    auto folder = state.store->get_folder(message->item.folder_id);
    // The server change needs both the folder's path and the message's UID. Without either, the
    // flag set in the store above is all that happens.
    if (!folder || !message->uid) return;
    // Only `answered` carries a value, so the change says nothing about seen or flagged. The
    // UIDVALIDITY goes along because an IMAP UID identifies a message only together with it.
    const sync::Op op{sync::Op::SetFlags{.folder = folder->path,
                                         .uids = {*message->uid},
                                         .seen = std::nullopt,
                                         .flagged = std::nullopt,
                                         .answered = true,
                                         .uidvalidity = folder->uidvalidity}};
    (void)sync::enqueue(state, account_id, op);
}

// The outcome of a failed submission, and whether the message may have reached the server anyway.
SendOutcome outcome_of(const mail_sync::smtp::SendFailure& failure) {
    // Only an SMTP error marked permanent ends the entry at once. Every other error, including an
    // SMTP one not so marked, becomes temporary and leaves the decision about another attempt to
    // the policy.
    if (const auto* smtp = failure.error.get_if<SyncError::Smtp>(); smtp && smtp->permanent)
        return SendOutcome::Permanent{smtp->message};
    return SendOutcome::Temporary{failure.error.message()};
}

// A submission whose end of data went out unanswered may have been delivered: the entry goes back to
// queued and maybe sent, so the Sent look-up comes before any resend. The attempt still counts, so a
// server that always drops the connection there is not tried without end; at the last attempt the
// failure is final as any other.
std::expected<OutboxItem, AppError> after_unanswered_dot(OutboxItem sending, SendOutcome outcome,
                                                         std::uint64_t now, const Tuning& tuning) {
    auto item = sending;
    // With a limit of 5, an entry at attempt 5 goes through `finish` like any other failure, while
    // one at attempt 4 goes back to the queue below.
    if (sending.attempts >= tuning.policy.max_attempts) {
        if (auto ok = transition(item.finish(std::move(outcome), now, tuning.policy)); !ok)
            return std::unexpected(std::move(ok.error()));
        return item;
    }
    item.recover_after_restart(now);
    // Comes after the recovery step, so the count holds whatever that step does to it. A lowered
    // count would keep the limit above from ever being reached.
    item.attempts = sending.attempts;
    return item;
}

} // namespace

// An item comes back only when the end of data went unanswered and the entry is queued again as
// maybe sent. Delivered, failed, too large, changed and vanished entries all give an empty result.
// An error means the store or the state machine refused; a failed submission is not an error here
// but an outcome written to the entry.
asio::awaitable<std::expected<std::optional<OutboxItem>, AppError>>
send_one(AppHandle app, StatePtr state, const Tuning& tuning, mail_store::outbox::OutboxEntry entry) {
    using Attempt = std::expected<std::optional<OutboxItem>, AppError>;
    auto account = state->store->get_account(entry.account_id);
    if (!account) co_return std::unexpected(AppError::from(account.error()));
    auto message = state->store->get_outbox(entry.id);
    if (!message) {
        // The entry was deleted after it was listed, so there is nothing left to send.
        if (message.error().get<mail_store::error::NotFound>()) co_return Attempt{};
        co_return std::unexpected(AppError::from(message.error()));
    }
    const std::uint64_t limit = account->size_limit_bytes.value_or(DEFAULT_SIZE_LIMIT);
    const std::uint64_t size = message->raw.size();
    auto item = entry.item;
    // A message of exactly the limit still goes out: with a limit of 1000 bytes, 1000 passes and
    // 1001 fails. The check precedes `begin_send`, so an oversized message never enters the
    // sending state.
    if (size > limit) {
        if (auto ok = transition(item.fail_too_large(size, limit)); !ok)
            co_return std::unexpected(std::move(ok.error()));
        auto written = replace(*app, *state, entry.id, entry.item, item);
        if (!written) co_return std::unexpected(std::move(written.error()));
        co_return Attempt{};
    }
    at(tuning, Step::before_sending);
    if (auto ok = transition(item.begin_send(tuning.clock())); !ok)
        co_return std::unexpected(std::move(ok.error()));
    // Stored before the first network step, so a stop in mid-submission leaves an entry that shows
    // it was being sent. The write happens only if the entry still equals the listed one.
    auto written = replace(*app, *state, entry.id, entry.item, item);
    if (!written) co_return std::unexpected(std::move(written.error()));
    // Cancelled, edited or re-timed since the listing: not this time.
    if (!*written) co_return Attempt{};
    at(tuning, Step::sending);
    const auto sending = item;

    // Starts as delivered; each failing path below replaces it.
    SendOutcome outcome{SendOutcome::Delivered{}};
    bool unanswered = false;
    auto login = co_await credentials::for_account(state, *account);
    // A missing login must not return early: the entry is already stored as sending and has to be
    // taken out of that state through `finish`.
    if (!login) {
        outcome = SendOutcome::Temporary{login.error().message()};
    } else {
        mail_sync::smtp::BeforeFinalDot before_dot = [&tuning] { at(tuning, Step::final_dot); };
        // `raw` is handed over without a move because the Sent copy needs it after the delivery.
        auto submitting = mail_sync::smtp::send(convert::to_sync(account->smtp), std::move(*login),
                                                account->email, message->recipients, message->raw,
                                                tuning.smtp_timeout, std::move(before_dot));
        auto sent = co_await std::move(submitting);
        if (sent) {
            at(tuning, Step::delivered);
        } else {
            outcome = outcome_of(sent.error());
            unanswered = sent.error().final_dot_unanswered;
        }
    }
    // Read before `outcome` is moved into the next state.
    const bool delivered = std::holds_alternative<SendOutcome::Delivered>(outcome.value);
    const auto now = tuning.clock();
    if (unanswered) {
        auto next = after_unanswered_dot(sending, std::move(outcome), now, tuning);
        if (!next) co_return std::unexpected(std::move(next.error()));
        item = std::move(*next);
    } else if (auto ok = transition(item.finish(std::move(outcome), now, tuning.policy)); !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    // Unconditional: no command may change an entry while it is sending.
    if (auto stored = update(*app, *state, entry.id, item); !stored)
        co_return std::unexpected(std::move(stored.error()));
    if (!delivered) {
        // Null when the last attempt was used up and the entry is no longer queued; the caller
        // then gets an empty result.
        const auto* queued = item.state.get_if<mail_core::outbox::OutboxState::Queued>();
        if (unanswered && queued != nullptr && queued->maybe_sent) co_return Attempt{item};
        co_return Attempt{};
    }
    at(tuning, Step::sent_stored);
    // The delivered outcome is already stored and the entry is deleted last, so a stop while the
    // copy is being filed still leaves a record of the delivery.
    auto after = after_delivery(state, tuning, *account, message->entry, std::move(message->raw));
    co_await std::move(after);
    at(tuning, Step::before_delete);
    if (auto gone = forget(*app, *state, entry.id); !gone) co_return std::unexpected(std::move(gone.error()));
    co_return Attempt{};
}

// Completes an entry whose message went out, without submitting it again. True means the entry is
// gone, whether deleted here or before; false means the look-up in Sent couldn't be done now and
// the entry stays for a later call.
asio::awaitable<std::expected<bool, AppError>> finish_sent(AppHandle app, StatePtr state,
                                                           const Tuning& tuning,
                                                           mail_store::outbox::OutboxEntry entry,
                                                           Memory& memory) {
    auto account = state->store->get_account(entry.account_id);
    if (!account) co_return std::unexpected(AppError::from(account.error()));
    auto message = state->store->get_outbox(entry.id);
    if (!message) {
        if (message.error().get<mail_store::error::NotFound>()) co_return true;
        co_return std::unexpected(AppError::from(message.error()));
    }
    // Stays true for accounts without a password too, but `after_delivery` files nothing for them.
    bool file_copy = true;
    // Set when an earlier call already made the answered mark and woke the synchronisation while
    // the copy had to wait.
    const bool marked = memory.copy_pending.contains(entry.id);
    if (account->auth == mail_store::accounts::AuthKind::password) {
        auto checking = check_sent(state, tuning, entry);
        auto check = co_await std::move(checking);
        if (!check) co_return std::unexpected(std::move(check.error()));
        if (std::holds_alternative<SentCheck::NotNow>(check->value)) {
            // The mark and the wake don't wait for the look-up. For example, a first call that
            // can't search marks, prints the line and returns false; a second only returns false;
            // a third that searches and finds nothing files the copy, skips the mark and deletes
            // the entry.
            if (!marked) {
                auto marking =
                    after_delivery(state, tuning, *account, message->entry, std::string(), false, true);
                co_await std::move(marking);
                fmt::print(stderr, "{}\n", COPY_PENDING_LINE);
                memory.copy_pending.insert(entry.id);
            }
            co_return false;
        }
        // A look-up that can never answer files the copy: a second copy beats none.
        if (const auto* searched = std::get_if<SentCheck::Searched>(&check->value))
            file_copy = !searched->found;
    }
    auto after =
        after_delivery(state, tuning, *account, message->entry, std::move(message->raw), file_copy, !marked);
    co_await std::move(after);
    at(tuning, Step::before_delete);
    if (auto gone = forget(*app, *state, entry.id); !gone) co_return std::unexpected(std::move(gone.error()));
    co_return true;
}

// The two switches are independent: `file_copy` alone files the copy, `mark` alone sets the
// answered flag and wakes the synchronisation.
asio::awaitable<void> after_delivery(StatePtr state, const Tuning& tuning,
                                     mail_store::accounts::Account account,
                                     mail_store::outbox::OutboxEntry entry, std::string raw, bool file_copy,
                                     bool mark) {
    // Google and Microsoft file the copy themselves.
    if (file_copy && account.auth == mail_store::accounts::AuthKind::password) {
        auto filing = file_sent_copy(state, tuning, account, entry, std::move(raw));
        co_await std::move(filing);
    }
    // Leaves out the wake as well as the mark.
    if (!mark) co_return;
    if (entry.reply_to_message_id) mark_answered(*state, account.id, *entry.reply_to_message_id);
    // Last, so the synchronisation it starts comes after both the filing and the queued flag
    // change.
    state->wake_sync(account.id);
}

} // namespace tovik_mail_desktop_lib::outbox
