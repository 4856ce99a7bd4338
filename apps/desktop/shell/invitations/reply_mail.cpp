// The reply message and its outbox entry. The Sent folder is named as the hint so the sender files
// its copy there.
#include "invitations/reply_mail.hpp"

#include <fmt/format.h>

#include "events/events.hpp"
#include "mail_core/folders.hpp"
#include "mail_core/ical_invitations.hpp"
#include "mail_core/message.hpp"
#include "mail_core/text.hpp"
#include "mail_store/outbox.hpp"
#include "mail_sync/outgoing.hpp"
#include "outbox/sender.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

namespace {

namespace ical = mail_core::ical;
using mail_core::message::Mailbox;

// Passed to make_preview as the limit on how much of the reply's text goes into the outbox entry.
constexpr std::size_t PREVIEW_CHARS = 160;

} // namespace

// Gives the word that opens the subject, while reply_verb gives the wording for the body; a new
// answer needs a case in both.
std::string_view subject_word(ical::Answer answer) {
    switch (answer) {
    case ical::Answer::accepted:
        return "Accepted";
    case ical::Answer::tentative:
        return "Tentative";
    case ical::Answer::declined:
        return "Declined";
    }
    // Reached just for a value that matches none of the cases.
    return "Accepted";
}

std::string_view reply_verb(ical::Answer answer) {
    switch (answer) {
    case ical::Answer::accepted:
        return "accepted";
    case ical::Answer::tentative:
        return "tentatively accepted";
    case ical::Answer::declined:
        return "declined";
    }
    return "accepted";
}

// Trimming serves the test alone: "   " gives none, while " Ann " comes back with its spaces.
std::optional<std::string> user_name(const mail_store::accounts::Account& account) {
    if (mail_core::text::trim(account.display_name).empty()) return std::nullopt;
    return account.display_name;
}

// Each step that can fail comes before the insert or is the insert itself, so an error return
// leaves no entry, wakes no sender and sends no event.
std::expected<void, AppError> queue_reply(const AppHandle& app, const StatePtr& state,
                                          const mail_store::accounts::Account& account,
                                          std::string_view calendar, const ical::Person& organizer,
                                          const InvitationView& view, ical::Answer answer) {
    const auto name = user_name(account);
    const auto stamp = static_cast<std::int64_t>(state::now());
    const auto reply_text = ical::reply(calendar, account.email, name, answer, stamp);
    if (!reply_text) return std::unexpected(AppError::invalid(std::string(NO_EVENT)));

    // The conditional yields a temporary string whichever side is taken, and binding it to a
    // reference keeps it alive for both the subject and the body.
    const auto& title =
        view.invitation.event.title.empty() ? std::string(NO_TITLE) : view.invitation.event.title;
    const auto subject = fmt::format("{}: {}", subject_word(answer), title);
    // For Ann answering tentatively to "Planning" the subject is "Tentative: Planning" and the
    // body "Ann has tentatively accepted this invitation: Planning". Without a display name the
    // account's address takes Ann's place.
    const auto text =
        fmt::format("{} has {} this invitation: {}", name.value_or(account.email), reply_verb(answer), title);
    const Mailbox from{name, account.email};
    const Mailbox to{organizer.name, organizer.email};
    auto built = mail_sync::outgoing::build_calendar_reply(from, to, subject, text, *reply_text);
    if (!built) return std::unexpected(AppError::from(built.error()));

    // One reading serves both the entry and its queued state, so the two times agree.
    const auto now = state::now();
    auto sent = outbox::folder_path(*state, account.id, mail_core::folders::FolderRole::sent);
    if (!sent) return std::unexpected(std::move(sent.error()));
    // The values are matched by position, so their order must follow NewOutbox. The parts of the
    // built message are moved out here and must not be read from it afterwards.
    mail_store::outbox::NewOutbox entry{
        account.id,
        now,
        {to},
        subject,
        mail_core::message::make_preview(text, PREVIEW_CHARS),
        std::move(built->bytes),
        std::move(built->recipients),
        std::move(built->message_id),
        std::nullopt,
        std::move(*sent),
        mail_core::outbox::OutboxItem{0, mail_core::outbox::OutboxState::Queued{now, false}},
    };
    if (auto id = state->store->insert_outbox(entry); !id) return std::unexpected(AppError::from(id.error()));
    state->outbox_wake->give();
    events::outbox_changed(*app, *state);
    return {};
}

} // namespace tovik_mail_desktop_lib::invitations
