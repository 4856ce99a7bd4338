// Reading a queued message back into the compose form. Nothing in the outbox changes until the last
// step, the compare-and-delete that decides any race with the sender.
#include "outbox/draft_edit.hpp"

#include <fmt/format.h>

#include "events/events.hpp"
#include "outbox/draft_copies.hpp"
#include "outbox/entries.hpp"
#include "outbox/sender.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::outbox {

std::string join(const std::vector<mail_core::message::Mailbox>& mailboxes) {
    std::string out;
    for (const auto& m : mailboxes) {
        if (!out.empty()) out += ", ";
        if (!m.name) {
            out += m.address;
            continue;
        }
        std::string name;
        for (char c : *m.name)
            if (c != '"') name += c;
        out += fmt::format("\"{}\" <{}>", name, m.address);
    }
    return out;
}

namespace {

// The wire's CRLF line ends back to the typed text's line feeds, so the signature block and the
// formatting marks are found again when the draft is sent once more.
std::string typed_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

} // namespace

asio::awaitable<std::expected<Draft, AppError>> outbox_edit(AppHandle app, StatePtr state, std::string id) {
    auto stored = state->store->get_outbox(id);
    if (!stored) co_return std::unexpected(AppError::from(stored.error()));
    const auto read = stored->entry.item;
    auto withdrawn = read;
    if (auto allowed = transition(withdrawn.cancel()); !allowed)
        co_return std::unexpected(std::move(allowed.error()));
    auto summary = mail_core::message::parse_summary(stored->raw);
    if (!summary) co_return std::unexpected(AppError::from(summary.error()));
    auto body = mail_core::message::parse_body(stored->raw);
    if (!body) co_return std::unexpected(AppError::from(body.error()));
    auto key = fmt::format("outbox-{}", id);
    auto copies = co_await copy_attachments(app->runtime(), state, stored->raw, std::move(key));
    if (!copies) co_return std::unexpected(std::move(copies.error()));

    auto deleted = state->store->delete_outbox_if(id, read);
    if (!deleted) co_return std::unexpected(AppError::from(deleted.error()));
    if (!*deleted) co_return std::unexpected(changed_meanwhile());
    events::outbox_changed(*app, *state);

    Draft d;
    d.account_id = stored->entry.account_id;
    d.to = join(summary->to);
    d.cc = join(summary->cc);
    d.subject = std::move(summary->subject);
    d.body_text = typed_lines(body->text.value_or(""));
    d.in_reply_to = std::move(summary->in_reply_to);
    d.references = std::move(summary->references);
    d.attachments = std::move(*copies);
    d.reply_to_message_id = stored->entry.reply_to_message_id;
    co_return d;
}

} // namespace tovik_mail_desktop_lib::outbox
