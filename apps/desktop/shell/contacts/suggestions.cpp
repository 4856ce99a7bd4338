// Recipient suggestions: the store's matching contacts, then its suggestions from mail, deduplicated
// by a linear scan of the short result.
#include "contacts/suggestions.hpp"

#include <algorithm>

#include "mail_core/compose.hpp"
#include "mail_core/text.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::contacts {

using mail_core::message::Mailbox;

namespace {

// An entry as the form stored it: a bare address, or a name with the address in angle brackets.
// The contact's own name wins over the entry's.
Mailbox offered(std::string_view entry, const std::string& contact_name) {
    std::optional<std::string> name;
    if (!contact_name.empty()) name = contact_name;
    auto parsed = mail_core::compose::parse_address_list(entry);
    if (!parsed || parsed->size() != 1) return {std::move(name), std::string(entry)};
    auto& box = parsed->front();
    return {name ? std::move(name) : std::move(box.name), std::move(box.address)};
}

void add_new(std::vector<Mailbox>& out, Mailbox box) {
    const bool known = std::ranges::any_of(
        out, [&](const Mailbox& m) { return mail_core::text::iequals(m.address, box.address); });
    if (!known) out.push_back(std::move(box));
}

} // namespace

std::expected<std::vector<Mailbox>, AppError> suggestions(const StatePtr& state, std::string_view query,
                                                          std::size_t limit) {
    if (mail_core::text::trim(query).empty()) {
        auto from_mail = state->store->suggest_recipients(query, limit);
        if (!from_mail) return std::unexpected(AppError::from(from_mail.error()));
        return std::move(*from_mail);
    }
    auto contacts = state->store->list_contacts(query, limit);
    if (!contacts) return std::unexpected(AppError::from(contacts.error()));
    std::vector<Mailbox> out;
    for (const auto& c : *contacts)
        for (const auto& entry : c.card.emails) add_new(out, offered(entry, c.card.name));
    auto from_mail = state->store->suggest_recipients(query, limit);
    if (!from_mail) return std::unexpected(AppError::from(from_mail.error()));
    for (auto& box : *from_mail) add_new(out, std::move(box));
    if (out.size() > limit) out.resize(limit);
    return out;
}

} // namespace tovik_mail_desktop_lib::contacts
