// Turning the compose form into mail: `check_draft` validates a draft and reports its estimated size
// against the account's limit without changing anything; `send_message` builds the whole message and
// stores it in the durable outbox, due after the undo delay, for the sender to deliver. The routines
// they share (`field`, `check_picked`, `measure`, `prepare`, `size_error`) also serve saving to Drafts.
// File metadata and contents are read on the runtime's blocking pool; no lock spans an await.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail/draft_attachment.hpp"
#include "mail_core/message.hpp"
#include "mail_store/accounts.hpp"
#include "mail_sync/outgoing.hpp"
#include "outbox/draft.hpp"
#include "outbox/dto.hpp"

namespace tovik_mail_desktop_lib::state {
class Runtime;
}

namespace tovik_mail_desktop_lib::outbox {

// One attachment's file, both ends included.
inline constexpr std::uint64_t MAX_ATTACHMENT_BYTES = 104'857'600;
// The whole message's size when the account has no limit of its own.
inline constexpr std::uint64_t DEFAULT_LIMIT_BYTES = 26'214'400;
inline constexpr std::string_view NOT_PICKED = "Attach files with the Attach button.";

struct PickedFile {
    std::filesystem::path path;
    std::uint64_t length = 0;
};

struct Measured {
    mail_store::accounts::Account account;
    std::uint64_t estimate = 0;
    std::uint64_t limit = 0;
};

struct Prepared {
    mail_store::accounts::Account account;
    mail_sync::outgoing::OutgoingMessage message;
};

template <class T>
using Task = asio::awaitable<std::expected<T, AppError>>;

// The recipients of one address field; a parse failure is "invalid" "{label}: {parser text}".
std::expected<std::vector<mail_core::message::Mailbox>, AppError> field(std::string_view label,
                                                                        std::string_view text);

// The attachment's file and length: only a path in the picked set, still readable, at most
// MAX_ATTACHMENT_BYTES long.
Task<PickedFile> check_picked(state::Runtime& runtime, StatePtr state, mail::DraftAttachment attachment);

// The account, the estimated encoded size and the account's limit; refused when above the limit.
Task<Measured> measure(state::Runtime& runtime, StatePtr state, Draft draft);

// The account and the message as it will be built: attachments read and checked against the
// attachment policy, the signature's HTML and picture or the formatted HTML, and the three address
// fields parsed (in that order, so a size or attachment fault is reported before an address).
Task<Prepared> prepare(state::Runtime& runtime, StatePtr state, Draft draft);

// "too_large": "This message is about {E} MB once sent; this account accepts up to {L} MB." (whole
// mebibytes, rounded up).
AppError size_error(std::uint64_t estimated, std::uint64_t limit);

// The commands "check_draft" and "send_message".
Task<DraftCheck> check_draft(AppHandle app, StatePtr state, Draft draft);
Task<OutboxDto> send_message(AppHandle app, StatePtr state, Draft draft);

} // namespace tovik_mail_desktop_lib::outbox
