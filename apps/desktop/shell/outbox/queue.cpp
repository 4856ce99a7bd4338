// Checking and queuing a composed message. Every check runs again in `send_message`, since the
// interface's earlier `check_draft` proves nothing about the files by the time the user sends. Once
// the outbox row exists the message is queued for good: later failures are written to standard error
// and the command still answers the queued entry, so the user never sends the same message twice.
#include "outbox/queue.hpp"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "attachments/files.hpp"
#include "events/events.hpp"
#include "mail_core/attachment_policy.hpp"
#include "mail_core/compose.hpp"
#include "mail_core/formatting.hpp"
#include "mail_core/limits.hpp"
#include "mail_core/signature.hpp"
#include "mail_core/text.hpp"
#include "outbox/draft_removal.hpp"
#include "outbox/entries.hpp"
#include "outbox/sender.hpp"
#include "settings/settings.hpp"
#include "signatures/signatures.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"

namespace tovik_mail_desktop_lib::outbox {

namespace fs = std::filesystem;
using mail_core::message::Mailbox;

namespace {

// Takes a compose form through parsing, measuring and building to a stored outbox row. Measuring
// uses file lengths only and comes before any attachment is read, so an oversized message is
// refused without loading its files. Both commands go through `measure`: `check_draft` directly,
// `send_message` by way of `prepare`. Until the row is inserted, an error ends the command at the
// step where it arises. After that come the old draft's removal, the sender's wake-up and the
// event, in that order.
constexpr std::uint64_t MIB = 1'048'576;

// Rounds up by testing the remainder instead of adding MIB - 1 first, which could overflow near
// the top of the range. 1'048'576 gives 1, 1'048'577 gives 2 and 0 gives 0.
std::uint64_t whole_mib(std::uint64_t bytes) {
    return bytes / MIB + (bytes % MIB != 0 ? 1 : 0);
}

AppError too_large_to_attach(std::string_view file_name) {
    return {error::Kind::too_large, fmt::format("{} is too large to attach.", file_name)};
}

using Length = std::expected<std::uint64_t, std::error_code>;
using Read = std::expected<std::string, std::error_code>;

// The HTML alternative: the signature's document when the body carries one, else the formatted
// body when it has formatting marks, else none (plain text only).
std::optional<std::string> html_for(const Draft& draft,
                                    const std::optional<mail_core::signature::Signature>& sig) {
    // A signature that yields no HTML is no failure: the body is then still tested for formatting
    // marks.
    if (sig)
        if (auto html = mail_core::signature::html_with_signature(draft.body_text, *sig)) return html;
    if (mail_core::formatting::has_formatting(draft.body_text))
        return mail_core::formatting::html_document(draft.body_text);
    return std::nullopt;
}

// The three address fields in the order the user reads them.
std::expected<void, AppError> fill_recipients(const Draft& draft, mail_sync::outgoing::OutgoingMessage& m) {
    // All three fields are parsed before `m` is touched, so a fault in one leaves the message's
    // recipients as they were.
    auto to = field("To", draft.to);
    if (!to) return std::unexpected(std::move(to.error()));
    auto cc = field("Cc", draft.cc);
    if (!cc) return std::unexpected(std::move(cc.error()));
    auto bcc = field("Bcc", draft.bcc);
    if (!bcc) return std::unexpected(std::move(bcc.error()));
    m.to = std::move(*to);
    m.cc = std::move(*cc);
    m.bcc = std::move(*bcc);
    return {};
}

// Runs `check_picked` again although `measure` has already done so: other work was awaited in
// between, and the file may have changed or gone by now.
Task<mail_sync::outgoing::OutgoingAttachment> read_attachment(state::Runtime& runtime, StatePtr state,
                                                              mail::DraftAttachment attachment) {
    auto picked = co_await check_picked(runtime, state, attachment);
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    // The cleaned name is the one checked by the policy, used for the MIME type and sent, so the
    // three can't disagree. The size message keeps the name as the draft gave it.
    auto name = mail_core::message::safe_file_name(attachment.file_name);
    // The job holds its own copy of the path, since it runs on the blocking pool and not in this
    // coroutine.
    auto job = [path = picked->path] { return attachments::read_file(path, MAX_ATTACHMENT_BYTES); };
    Read bytes;
    // Callers look only at the returned result, so an exception from the pool is turned into an
    // error here.
    try {
        bytes = co_await state::blocking(runtime, job);
    } catch (const std::exception& e) {
        co_return std::unexpected(AppError::internal(fmt::format("A file operation failed: {}", e.what())));
    }
    if (!bytes) co_return std::unexpected(AppError::from(bytes.error()));
    // The file grew past the limit after it was measured.
    if (bytes->size() > MAX_ATTACHMENT_BYTES)
        co_return std::unexpected(too_large_to_attach(attachment.file_name));
    if (auto ok = mail_core::attachment_policy::check_outgoing(name, *bytes); !ok)
        co_return std::unexpected(AppError::invalid(ok.error().message()));
    auto mime_type = mail_sync::outgoing::mime_for_file_name(name);
    co_return mail_sync::outgoing::OutgoingAttachment{std::move(name), std::move(mime_type),
                                                      std::move(*bytes)};
}

void log(std::string_view what, const AppError& e) {
    fmt::print(stderr, "outbox: {}: {}\n", what, e.message());
}

} // namespace

std::expected<std::vector<Mailbox>, AppError> field(std::string_view label, std::string_view text) {
    auto list = mail_core::compose::parse_address_list(text);
    if (!list)
        return std::unexpected(AppError::invalid(fmt::format("{}: {}", label, list.error().message())));
    return std::move(*list);
}

Task<PickedFile> check_picked(state::Runtime& runtime, StatePtr state, mail::DraftAttachment attachment) {
    fs::path path(attachment.path);
    // The lock lives in a temporary that ends with this statement, so it is released before the
    // co_await below.
    const bool picked = state->picked.lock()->contains(path);
    if (!picked) co_return std::unexpected(AppError::invalid(std::string(NOT_PICKED)));
    auto job = [path]() -> Length {
        std::error_code ec;
        const auto n = fs::file_size(path, ec);
        // `ec` must be tested before `n` is used: on failure `file_size` returns the largest
        // possible value, which would otherwise pass for a huge length.
        if (ec) return std::unexpected(ec);
        return static_cast<std::uint64_t>(n);
    };
    Length length;
    try {
        length = co_await state::blocking(runtime, job);
    } catch (...) {
        // An exception ends in the same message as an unreadable file; the error code only marks
        // the failure and is not shown.
        length = std::unexpected(std::make_error_code(std::errc::io_error));
    }
    if (!length)
        co_return std::unexpected(
            AppError::invalid(fmt::format("{} can't be read any more.", attachment.file_name)));
    if (*length > MAX_ATTACHMENT_BYTES) co_return std::unexpected(too_large_to_attach(attachment.file_name));
    co_return PickedFile{std::move(path), *length};
}

Task<Measured> measure(state::Runtime& runtime, StatePtr state, Draft draft) {
    auto account = state->store->get_account(draft.account_id);
    if (!account) co_return std::unexpected(AppError::from(account.error()));
    std::vector<std::uint64_t> sizes;
    for (const auto& attachment : draft.attachments) {
        auto picked = co_await check_picked(runtime, state, attachment);
        if (!picked) co_return std::unexpected(std::move(picked.error()));
        sizes.push_back(picked->length);
    }
    auto sig = signatures::in_body(state, account->id, draft.body_text);
    if (!sig) co_return std::unexpected(std::move(sig.error()));
    // The signature's picture travels inside the message too, so its bytes count like an
    // attachment's.
    if (*sig && (*sig)->image) sizes.push_back((*sig)->image->data.size());
    const auto estimate = mail_core::limits::estimate_message_size(draft.body_text.size(), sizes);
    const auto limit = account->size_limit_bytes.value_or(DEFAULT_LIMIT_BYTES);
    // An estimate equal to the limit passes. With the default limit, 26'214'400 is accepted and
    // 26'214'401 is refused as "about 26 MB" against "up to 25 MB"; rounding down would have shown
    // 25 for both.
    if (estimate > limit) co_return std::unexpected(size_error(estimate, limit));
    co_return Measured{std::move(*account), estimate, limit};
}

Task<Prepared> prepare(state::Runtime& runtime, StatePtr state, Draft draft) {
    auto measured = co_await measure(runtime, state, draft);
    if (!measured) co_return std::unexpected(std::move(measured.error()));
    // The account is moved out of `measured` here, so the steps below must use `out.account`.
    Prepared out{std::move(measured->account), {}};
    auto& m = out.message;
    for (const auto& attachment : draft.attachments) {
        auto read = co_await read_attachment(runtime, state, attachment);
        if (!read) co_return std::unexpected(std::move(read.error()));
        m.attachments.push_back(std::move(*read));
    }
    // Looked up a second time because `measure` hands back only the account and the two sizes, not
    // the signature.
    auto sig = signatures::in_body(state, out.account.id, draft.body_text);
    if (!sig) co_return std::unexpected(std::move(sig.error()));
    m.html = html_for(draft, *sig);
    // The picture is added only beside an HTML part, since plain text has no place to show it.
    if (*sig && m.html)
        if (auto image = signatures::inline_image(**sig)) m.inline_images.push_back(std::move(*image));

    // An empty display name becomes no name at all, so the sender is given as a bare address and
    // not with an empty name.
    m.from =
        Mailbox{out.account.display_name.empty() ? std::nullopt : std::optional(out.account.display_name),
                out.account.email};
    if (auto filled = fill_recipients(draft, m); !filled)
        co_return std::unexpected(std::move(filled.error()));
    m.subject = draft.subject;
    m.text = draft.body_text;
    m.references = draft.references;
    m.in_reply_to = draft.in_reply_to;
    co_return std::move(out);
}

AppError size_error(std::uint64_t estimated, std::uint64_t limit) {
    return {error::Kind::too_large,
            fmt::format("This message is about {} MB once sent; this account accepts up to {} MB.",
                        whole_mib(estimated), whole_mib(limit))};
}

// Parses the addresses first, so an address fault is reported before a size fault, the reverse of
// `prepare`. The parsed recipients are then dropped; only whether they parse matters. File
// contents are not read, so the attachment policy is not applied here.
Task<DraftCheck> check_draft(AppHandle app, StatePtr state, Draft draft) {
    mail_sync::outgoing::OutgoingMessage parsed;
    if (auto filled = fill_recipients(draft, parsed); !filled)
        co_return std::unexpected(std::move(filled.error()));
    auto measured = co_await measure(app->runtime(), state, draft);
    if (!measured) co_return std::unexpected(std::move(measured.error()));
    co_return DraftCheck{measured->estimate, measured->limit};
}

Task<OutboxDto> send_message(AppHandle app, StatePtr state, Draft draft) {
    auto prepared = co_await prepare(app->runtime(), state, draft);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto built = mail_sync::outgoing::build(prepared->message);
    if (!built) co_return std::unexpected(AppError::from(built.error()));

    // One clock reading serves as both the creation time and the start of the undo delay, so the
    // two can't drift apart.
    const auto created_at = state::now();
    auto preview = mail_core::message::make_preview(draft.body_text, mail_core::message::PREVIEW_CHARS);
    auto sent = folder_path(*state, prepared->account.id, mail_core::folders::FolderRole::sent);
    // Only a failed lookup stops the send. An account without a Sent folder still sends, with an
    // empty folder hint in the row.
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto settings = settings::load(*state);
    if (!settings) co_return std::unexpected(std::move(settings.error()));

    const auto& m = prepared->message;
    // Blind copies reach only the envelope.
    auto shown = m.to;
    shown.insert(shown.end(), m.cc.begin(), m.cc.end());
    // With `created_at` 1'000 and an undo delay of 10 seconds, the message is due at 1'010.
    const auto due = mail_core::text::sat_add(created_at, std::uint64_t{settings->undo_send_secs});
    // The row stays whole and unchanged after the insert, because the fallback at the end builds
    // its answer from it. `built` is emptied here and must not be used afterwards.
    const mail_store::outbox::NewOutbox row{
        .account_id = prepared->account.id,
        .created_at = created_at,
        .to = std::move(shown),
        .subject = draft.subject,
        .preview = std::move(preview),
        .raw = std::move(built->bytes),
        .recipients = std::move(built->recipients),
        .message_id_header = std::move(built->message_id),
        .reply_to_message_id = draft.reply_to_message_id,
        .sent_folder_hint = std::move(*sent),
        .item = {.attempts = 0, .state = mail_core::outbox::OutboxState::Queued{due, false}},
    };
    // This is the last step that can fail the command. The superseded draft is removed only after
    // it, so a failed insert leaves that draft in place.
    auto id = state->store->insert_outbox(row);
    if (!id) co_return std::unexpected(AppError::from(id.error()));

    // Queued: from here on nothing is answered as a failure.
    if (draft.draft_message_id)
        if (auto removed = remove_saved_draft(*app, *state, row.account_id, *draft.draft_message_id);
            !removed)
            log("couldn't remove the saved draft", removed.error());
    // Given only once the row is stored, so that a sender woken by it can find the entry.
    state->outbox_wake->give();
    events::outbox_changed(*app, *state);

    // Read back so that the answer shows the entry as the store holds it now, including any change
    // made since the insert.
    auto stored = state->store->get_outbox(*id);
    if (stored) co_return dto(stored->entry);
    log("couldn't read the queued message back", AppError::from(stored.error()));
    // Stands in for the entry that couldn't be read: the inserted row's values under the new id.
    // Its state is the one first stored, which may already lag behind the store.
    mail_store::outbox::OutboxEntry entry{.id = std::move(*id),
                                          .account_id = row.account_id,
                                          .created_at = row.created_at,
                                          .to = row.to,
                                          .subject = row.subject,
                                          .preview = row.preview,
                                          .message_id_header = row.message_id_header,
                                          .reply_to_message_id = row.reply_to_message_id,
                                          .sent_folder_hint = row.sent_folder_hint,
                                          .item = row.item};
    co_return dto(entry);
}

} // namespace tovik_mail_desktop_lib::outbox
