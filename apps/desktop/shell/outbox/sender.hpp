// tovik_mail_desktop_lib::outbox: the background sender. `run` is the one task that delivers queued
// mail: passes over the outbox (`process`), each handling the entries one after another, oldest first,
// then a wait that the outbox wake signal ends early. A pass deletes finished entries, looks a message
// up in the Sent folder when it may have gone out already (`resolve_duplicate`, `check_sent`), submits
// due messages (`send_one`) and, after a delivery, files the Sent copy, marks the replied-to message
// answered and wakes the account's synchronisation (`after_delivery`). Every state change goes through
// the state machine on a copy of the item as listed and is stored through outbox/entries; every write
// that a command can race is conditional. Each duplicate check and Sent copy opens an IMAP connection
// of its own, each submission its own SMTP connection. Runs as one task on the shared runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/folders.hpp"
#include "mail_core/outbox.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/outbox.hpp"
#include "mail_sync/imap.hpp"
#include "mail_sync/net.hpp"

namespace tovik_mail_desktop_lib::outbox {

inline constexpr mail_core::outbox::RetryPolicy RETRY_POLICY{10, 900, 8};
// For an account whose server named no size limit (25 MiB).
inline constexpr std::uint64_t DEFAULT_SIZE_LIMIT = 26'214'400;
// The longest wait between passes, and the wait after a failed pass, in seconds.
inline constexpr std::uint64_t PASS_WAIT = 30;
inline constexpr std::string_view SENT_COPY_FLAGS = "(\\Seen)";

// Why a message that may have gone out cannot be looked up in Sent: after a stop while it was being
// sent...
inline constexpr std::string_view NO_MESSAGE_ID =
    "Tovik Mail closed while sending this message and can't look it up in Sent.";
inline constexpr std::string_view NO_SENT_FOLDER =
    "Tovik Mail closed while sending this message and there is no Sent folder to check whether it went out.";
inline constexpr std::string_view SENT_REFUSED =
    "Tovik Mail closed while sending this message and the server wouldn't open the Sent folder to check "
    "whether it went out.";
// ... and after the server left the end of the message unanswered, with nothing closed.
inline constexpr std::string_view UNANSWERED_NO_MESSAGE_ID =
    "The server didn't confirm this message and it can't be looked up in Sent.";
inline constexpr std::string_view UNANSWERED_NO_SENT_FOLDER =
    "The server didn't confirm this message and there is no Sent folder to check whether it went out.";
inline constexpr std::string_view UNANSWERED_SENT_REFUSED =
    "The server didn't confirm this message and wouldn't open the Sent folder to check whether it went out.";

// Why an entry may have gone out already: the program stopped while it was being sent (the start-up
// recovery marked it), or the server never answered the end of its data.
enum class MaybeSent { stopped, unanswered };

// The outcome of one look-up of a message in the Sent folder.
struct SentCheck {
    // A folder answered the search; `found` when it gave at least one UID.
    struct Searched {
        // No default member initializer: with one, SentCheck would not be default-constructible.
        bool found;
        bool operator==(const Searched&) const = default;
    };
    // Not this time (no login, no connection, a time-out, a passing refusal): nothing changes.
    struct NotNow {
        bool operator==(const NotNow&) const = default;
    };
    // It can never succeed: the entry fails as "unconfirmed" with `message`.
    struct CannotConfirm {
        std::string message;
        bool operator==(const CannotConfirm&) const = default;
    };
    using Value = std::variant<Searched, NotNow, CannotConfirm>;
    Value value;
    bool operator==(const SentCheck&) const = default;
};

// The moments of a delivery at which tests observe the sender or stop the process.
enum class Step {
    before_sending, // due, about to be marked sending
    sending,        // marked sending
    final_dot,      // the message's lines are out, the end-of-data line is not
    delivered,      // the server accepted it; the outcome is not stored yet
    sent_stored,    // "sent" is stored
    appended,       // the Sent copy is filed
    before_delete,  // about to delete the entry
};

// What the sender runs with. The product's are `product_tuning()`; tests shorten the time limits and
// the length of a second, read a clock of their own and watch the steps.
struct Tuning {
    mail_core::outbox::RetryPolicy policy = RETRY_POLICY;
    // Whole Unix seconds.
    std::function<std::uint64_t()> clock;
    // How long one second of a pass's wait lasts.
    std::chrono::milliseconds second{1000};
    mail_sync::net::Duration smtp_timeout = mail_sync::net::TimeLimits{}.smtp;
    mail_sync::imap::Limits imap{};
    std::function<void(Step)> at;
};
Tuning product_tuning();

// What the task keeps between passes: look-ups that answered `NotNow`, per entry, so that an
// unreachable server is asked again only after the retry policy's delay (10 s doubling to 900 s), or
// at the first pass after a wake of the outbox. A record holds while the entry's item stays as it was
// when the look-up failed.
// Also the entries whose end of data went unanswered in this run, with the item then stored, so that a
// look-up that cannot confirm says so rather than speak of a stop.
struct Memory {
    struct Deferred {
        mail_core::outbox::OutboxItem item;
        std::uint32_t failures = 0;
        std::uint64_t next_at = 0;
    };
    std::map<std::string, Deferred, std::less<>> deferred;
    std::map<std::string, mail_core::outbox::OutboxItem, std::less<>> unanswered;
    // "Sent" entries whose Sent copy waits for a look-up that could not be made, and whose answered
    // mark and synchronisation wake are done already.
    std::set<std::string, std::less<>> copy_pending;
};

// The error of a pass that threw: written as "outbox: {}", then the wait of a failed pass. Entries the
// pass left "sending" are first made queued and maybe sent, as at start-up.
inline constexpr std::string_view CRASHED_PASS = "a pass stopped unexpectedly";

// Never returns: pass, wait (PASS_WAIT after a failed or crashed pass), again.
asio::awaitable<void> run(AppHandle app, StatePtr state);
asio::awaitable<void> run_with(AppHandle app, StatePtr state, Tuning tuning);

// One pass; the wait before the next one in seconds (at least 1, at most PASS_WAIT). Only a failure to
// list the outbox fails the pass; an entry's error is written to standard error and the pass goes on.
asio::awaitable<std::expected<std::uint64_t, AppError>> process(AppHandle app, StatePtr state,
                                                                const Tuning& tuning, Memory& memory);

// Looks the entry (queued, maybe sent) up in Sent and stores what that decides; the check's outcome.
asio::awaitable<std::expected<SentCheck, AppError>> resolve_duplicate(AppHandle app, StatePtr state,
                                                                      const Tuning& tuning,
                                                                      mail_store::outbox::OutboxEntry entry,
                                                                      MaybeSent why = MaybeSent::stopped);

// Searches the entry's Sent folder hint, then the account's Sent folder, for its Message-ID. The texts
// of `CannotConfirm` follow `why`.
asio::awaitable<std::expected<SentCheck, AppError>> check_sent(StatePtr state, const Tuning& tuning,
                                                               mail_store::outbox::OutboxEntry entry,
                                                               MaybeSent why = MaybeSent::stopped);

// One delivery attempt of a due entry, as listed. The item it stored when the server left the end of
// data unanswered (queued and maybe sent); none after any other outcome.
asio::awaitable<std::expected<std::optional<mail_core::outbox::OutboxItem>, AppError>>
send_one(AppHandle app, StatePtr state, const Tuning& tuning, mail_store::outbox::OutboxEntry entry);

// A "sent" entry that a pass finds (a stop fell between the stored outcome and the deletion): the
// steps after a delivery, then the deletion. The Sent copy is filed only when a look-up by Message-ID
// finds none, so a stop neither costs the copy nor files it twice. False when that look-up answered
// `NotNow` (no login, no connection): the message is sent all the same, so the answered mark and the
// wake are done at once, one line says the copy waits, and the entry stays for the copy alone
// (`Memory::copy_pending`).
asio::awaitable<std::expected<bool, AppError>> finish_sent(AppHandle app, StatePtr state,
                                                           const Tuning& tuning,
                                                           mail_store::outbox::OutboxEntry entry,
                                                           Memory& memory);

// What follows a delivery: the Sent copy (password accounts, when `file_copy`), then, when `mark`, the
// answered mark and the synchronisation wake. Its failures go to standard error or are ignored.
asio::awaitable<void> after_delivery(StatePtr state, const Tuning& tuning,
                                     mail_store::accounts::Account account,
                                     mail_store::outbox::OutboxEntry entry, std::string raw,
                                     bool file_copy = true, bool mark = true);

// The line of a Sent copy that waits for the account's server or login.
inline constexpr std::string_view COPY_PENDING_LINE =
    "couldn't save a copy to Sent yet: the server or the login isn't available; it is filed later";

// The server path of the account's first folder with `role` (in the store's folder order).
std::expected<std::optional<std::string>, AppError>
folder_path(state::AppState& state, std::string_view account_id, mail_core::folders::FolderRole role);

} // namespace tovik_mail_desktop_lib::outbox
