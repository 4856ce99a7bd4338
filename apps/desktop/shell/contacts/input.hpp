// tovik_mail_desktop_lib::contacts::ContactInput: the contact form as the interface sends it, its
// strict reader, and the cleaning and checking that turn it into the card the store keeps. Pure; the
// store is not touched here, so a refused form writes nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "mail_core/json.hpp"
#include "mail_core/vcard.hpp"

namespace tovik_mail_desktop_lib::contacts {

inline constexpr std::size_t MAX_FIELD_CHARS = 2000;
inline constexpr std::size_t MAX_LIST_ENTRIES = 20;

inline constexpr std::string_view NOTHING_TO_SAVE = "Add a name, an email address or a phone number.";

struct ContactInput {
    std::optional<std::string> id;         // none: a new contact
    std::optional<std::string> account_id; // none: the local address book
    std::string name;
    std::vector<std::string> emails; // the first one preferred
    std::vector<std::string> phones;
    std::string organization;
    std::string title;
    std::string notes;
    bool operator==(const ContactInput&) const = default;
};

// Camel-case keys, other keys ignored; "id" and "accountId" may be absent or null, the rest are
// required and never null. Errors name "struct ContactInput".
mail_core::json::Result<ContactInput> read_json(const mail_core::json::Value& v,
                                                mail_core::json::Tag<ContactInput>);

// Controls out except line feeds, the first MAX_FIELD_CHARS characters, white space trimmed.
std::string tidy(std::string_view text);

// The form's fields cleaned (line feeds out of list entries, turned into blanks in one-line fields,
// kept in the notes; blank entries dropped, MAX_LIST_ENTRIES kept) and checked (each e-mail entry
// exactly one address, something to identify the contact by), as a card with an empty UID.
// "invalid" with the user's text otherwise.
std::expected<mail_core::vcard::ContactCard, AppError> cleaned_card(const ContactInput& input);

} // namespace tovik_mail_desktop_lib::contacts
