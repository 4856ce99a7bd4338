// The contact records: the local address book and each account's copy of its CardDAV address book,
// one mail_core::vcard::ContactCard per contact with the server data last exchanged and a sync state
// saying what still has to reach the server; and the derived sort name, search text and LIKE pattern.
// The operations are methods of mail_store::Store (contacts.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mail_core/json.hpp"
#include "mail_core/vcard.hpp"

namespace mail_store::contacts {

namespace json = mail_core::json;
using mail_core::vcard::ContactCard;

// Synced: nothing to send (a local-address-book contact always is). Changed: created or edited here,
// not yet uploaded. Deleted: deleted here, the server must still be told; hidden from every read but
// the synchronisation's.
enum class ContactState { Synced, Changed, Deleted };

inline constexpr std::array<json::Variant<ContactState>, 3> CONTACT_STATE_NAMES{{
    {"synced", ContactState::Synced},
    {"changed", ContactState::Changed},
    {"deleted", ContactState::Deleted},
}};

std::string_view state_name(ContactState s);
json::Result<ContactState> read_json(const json::Value& v, json::Tag<ContactState>);
json::Value to_json_value(ContactState s);

struct Contact {
    std::string id;
    std::optional<std::string> account_id; // absent for the local address book
    ContactCard card;
    ContactState state = ContactState::Synced;
    bool operator==(const Contact&) const = default;
};

// A contact with what the address-book synchronisation needs of its server copy.
struct ContactSync {
    std::string id;
    std::optional<std::string> account_id;
    ContactCard card;
    ContactState state = ContactState::Synced;
    std::optional<std::string> href;  // absent until first uploaded or fetched
    std::optional<std::string> etag;  // of the server version last exchanged
    std::optional<std::string> vcard; // the text last exchanged, whose unmanaged lines are kept on write
    // Texts sent since then whose answer never came (the server may hold one of them).
    std::vector<std::string> unanswered;
    bool operator==(const ContactSync&) const = default;

    Contact contact() const& { return Contact{id, account_id, card, state}; }
    Contact contact() && { return Contact{std::move(id), std::move(account_id), std::move(card), state}; }
};

// href -> (entity tag, state) of an account's contacts that have an href.
using ContactTags = std::unordered_map<std::string, std::pair<std::optional<std::string>, ContactState>>;

// {"id", "accountId" (null for the local address book), the card's keys in the card's order, "state"}.
json::Value to_json_value(const Contact& c);

// The trimmed name; else the first e-mail address as written; else the empty text.
std::string sort_name(const ContactCard& card);
// Lower-cased (full Unicode): the name, then " " and each address, " " and each phone number, and
// " " organization and " " title (both blanks always there).
std::string search_text(const ContactCard& card);
// "%", "_" and "\" each preceded by "\", for LIKE ... ESCAPE '\'.
std::string like_escape(std::string_view text);

// Store::list_contacts clamps its limit to this range.
inline constexpr std::size_t MIN_CONTACT_LIMIT = 1;
inline constexpr std::size_t MAX_CONTACT_LIMIT = 2000;

} // namespace mail_store::contacts
