// The contact form's reader and its cleaning. The limits apply before anything is parsed, so an
// oversized form costs no more than a full one.
#include "contacts/input.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "calendar/tidy.hpp"
#include "mail_core/compose.hpp"

namespace tovik_mail_desktop_lib::contacts {

namespace json = mail_core::json;

namespace {

// Reads the contact form from JSON and turns it into a card. read_json only checks the shape and
// keeps the text as sent; cleaned_card then tidies every field and refuses a form with a bad
// address or nothing to know the contact by. read_json picks fields by their position here, 0 to
// 7, so swapping "name" and "title" would still compile but fill each with the other's text.
constexpr std::array<std::string_view, 8> FIELDS{"id",     "accountId",    "name",  "emails",
                                                 "phones", "organization", "title", "notes"};

std::string without_line_feeds(std::string text) {
    std::erase(text, '\n');
    return text;
}

// A line feed becomes a blank here, so "Ann\nLee" gives "Ann Lee"; without_line_feeds would join
// it to "AnnLee".
std::string one_line(std::string_view text) {
    auto out = tidy(text);
    std::ranges::replace(out, '\n', ' ');
    return out;
}

// Each entry tidied with its line feeds removed; blank ones dropped; the first MAX_LIST_ENTRIES kept.
std::vector<std::string> cleaned_list(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        // Counts the entries kept, not those seen: three blank entries followed by twenty good
        // ones keep all twenty. Later entries are dropped without an error.
        if (out.size() == MAX_LIST_ENTRIES) break;
        auto cleaned = without_line_feeds(tidy(entry));
        if (!cleaned.empty()) out.push_back(std::move(cleaned));
    }
    return out;
}

// An entry holding two addresses parses well but has size 2, so it is refused too.
bool one_address(std::string_view entry) {
    const auto parsed = mail_core::compose::parse_address_list(entry);
    return parsed && parsed->size() == 1;
}

} // namespace

json::Result<ContactInput> read_json(const json::Value& v, json::Tag<ContactInput>) {
    auto f = json::record(v, "ContactInput", FIELDS);
    if (!f) return std::unexpected(f.error());
    auto id = f->optional<std::string>(0);
    if (!id) return std::unexpected(id.error());
    auto account_id = f->optional<std::string>(1);
    if (!account_id) return std::unexpected(account_id.error());
    auto name = f->required<std::string>(2);
    if (!name) return std::unexpected(name.error());
    auto emails = f->required<std::vector<std::string>>(3);
    if (!emails) return std::unexpected(emails.error());
    auto phones = f->required<std::vector<std::string>>(4);
    if (!phones) return std::unexpected(phones.error());
    auto organization = f->required<std::string>(5);
    if (!organization) return std::unexpected(organization.error());
    auto title = f->required<std::string>(6);
    if (!title) return std::unexpected(title.error());
    auto notes = f->required<std::string>(7);
    if (!notes) return std::unexpected(notes.error());
    return ContactInput{std::move(*id),     std::move(*account_id),   std::move(*name),  std::move(*emails),
                        std::move(*phones), std::move(*organization), std::move(*title), std::move(*notes)};
}

std::string tidy(std::string_view text) {
    return calendar::tidy(text, MAX_FIELD_CHARS, true);
}

std::expected<mail_core::vcard::ContactCard, AppError> cleaned_card(const ContactInput& input) {
    mail_core::vcard::ContactCard card;
    card.emails = cleaned_list(input.emails);
    // The check sees the cleaned entries only, so a blank row in the form or one past the limit
    // can't cause a refusal.
    for (const auto& entry : card.emails)
        if (!one_address(entry))
            return std::unexpected(AppError::invalid(fmt::format("{} isn't an email address.", entry)));
    card.name = one_line(input.name);
    card.phones = cleaned_list(input.phones);
    card.organization = one_line(input.organization);
    card.title = one_line(input.title);
    card.notes = tidy(input.notes);
    // Tested after cleaning, so a name of blanks counts as empty. An organization, title or notes
    // alone are not enough.
    if (card.name.empty() && card.emails.empty() && card.phones.empty())
        return std::unexpected(AppError::invalid(std::string(NOTHING_TO_SAVE)));
    return card;
}

} // namespace tovik_mail_desktop_lib::contacts
