// The sender and version checks of the invitation commands, on the message's invitation and the
// stored event's own text (its ORGANIZER and SEQUENCE as the invitation reader gives them).
#include "invitations/checks.hpp"

#include "mail_core/ical_invitations.hpp"

namespace tovik_mail_desktop_lib::invitations {

namespace {

namespace ical = mail_core::ical;
using mail_store::calendar::StoredEvent;

// A missing sender or an empty address counts as no match, so a message whose origin is unknown
// fails the checks built on this.
bool sent_by(const std::optional<std::string>& sender, std::string_view address) {
    return sender && !address.empty() && ical::same_address(*sender, address);
}

// The stored event's organizer must have sent the message and be the organizer it names.
bool from_organizer(const ical::Invitation& message, const std::optional<ical::Person>& organizer,
                    const std::optional<std::string>& sender) {
    // Three addresses have to agree: the stored organizer, the organizer the message names, and
    // the sender. If any one is absent the result is false, so a true result also tells the
    // callers that `organizer` held a value.
    const auto& theirs = message.event.organizer;
    return organizer && theirs && ical::same_address(organizer->email, theirs->email) &&
           sent_by(sender, organizer->email);
}

std::optional<std::string_view> request_refusal(const ical::Invitation& message,
                                                const std::optional<ical::Invitation>& stored,
                                                const std::optional<std::string>& sender,
                                                std::string_view my_address) {
    // An event without an organizer is one the user made here.
    const auto organizer = stored ? stored->event.organizer : std::nullopt;
    // This test needs a stored event that could be read. When its text gave no invitation,
    // `organizer` is empty and the next check refuses the message instead.
    if (stored && (!organizer || ical::same_address(organizer->email, my_address))) return YOUR_OWN_EVENT;
    if (!from_organizer(message, organizer, sender)) return INVITATION_NOT_FROM_ORGANIZER;
    // `stored` holds a value here, since `organizer` can only come from it and the check above
    // passed. Equal numbers go ahead: with 2 stored, a request numbered 2 passes and one numbered
    // 1 is refused.
    if (message.sequence < stored->sequence) return OUTDATED;
    return std::nullopt;
}

std::optional<std::string_view> cancel_refusal(const ical::Invitation& message,
                                               const std::optional<ical::Invitation>& stored,
                                               const std::optional<std::string>& sender) {
    // A stored event without an organizer, or one that could not be read, leaves this empty, and
    // the cancellation is refused on the next line.
    const auto organizer = stored ? stored->event.organizer : std::nullopt;
    if (!from_organizer(message, organizer, sender)) return NOT_FROM_ORGANIZER;
    if (message.sequence < stored->sequence) return OLDER_CANCELLATION;
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> refusal(const ical::Invitation& message,
                                        const std::optional<StoredEvent>& stored,
                                        const std::optional<std::string>& sender,
                                        std::string_view my_address) {
    if (!stored) return std::nullopt;
    // Empty when the stored text yields no invitation; requests and cancellations are then
    // refused, while the reply branch doesn't use it.
    const auto kept = ical::invitation(stored->ics, my_address);
    if (message.method == "REQUEST") return request_refusal(message, kept, sender, my_address);
    if (message.method == "CANCEL") return cancel_refusal(message, kept, sender);
    if (message.method == "REPLY") {
        const auto& replier = message.replier;
        if (!replier || !sent_by(sender, replier->email)) return NOT_FROM_ATTENDEE;
    }
    return std::nullopt;
}

bool newer_than_stored(const ical::Invitation& message, const std::optional<StoredEvent>& stored,
                       std::string_view my_address) {
    if (message.method != "REQUEST" || !stored) return false;
    const auto kept = ical::invitation(stored->ics, my_address);
    // Strictly higher, unlike the test in `request_refusal`: with 2 stored, 3 is newer but 2 is
    // not.
    return kept && message.sequence > kept->sequence;
}

} // namespace tovik_mail_desktop_lib::invitations
