// tovik_mail_desktop_lib::signatures: an account's named signatures, kept as one JSON document per
// account in the store's settings ("signatures:{account id}"), with the older single signature
// ("signature:{account id}") taken over when no set is stored yet. Every change reads the set, changes
// it in memory and writes it back whole; the store's lock is held for each single read and write only.
// Also the two operations of the sending side: which signature a composed body carries, and its
// picture as an inline part.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/json.hpp"
#include "mail_core/signature.hpp"
#include "mail_sync/outgoing.hpp"

namespace tovik_mail_desktop_lib::signatures {

inline constexpr std::size_t MAX_SIGNATURES = 20;
inline constexpr std::size_t MAX_NAME_CHARS = 60;
// The submitted HTML, before it is cleaned.
inline constexpr std::size_t MAX_SUBMITTED_HTML = 262'144;
inline constexpr std::string_view MAIN_ID = "main";
inline constexpr std::string_view MAIN_NAME = "Signature";

inline constexpr std::string_view SIGNATURE_GONE = "That signature no longer exists.";
inline constexpr std::string_view HTML_TOO_LARGE =
    "This signature is too large. Add the logo with Add a picture instead of pasting it.";

std::string set_key(std::string_view account_id);   // "signatures:{id}"
std::string older_key(std::string_view account_id); // "signature:{id}"
// Where a stored set that could not be read is kept before the first save replaces it.
std::string backup_key(std::string_view account_id); // "signatures-unreadable:{id}"

struct NamedSignature {
    std::string id;
    std::string name;
    std::string html;
    std::string text;
    std::optional<mail_core::signature::SignatureImage> image;

    mail_core::signature::Signature signature() const { return {html, text, image}; }
    bool operator==(const NamedSignature&) const = default;
};

struct SignatureSet {
    std::vector<NamedSignature> items; // in the order they were created
    std::optional<std::string> default_new;
    std::optional<std::string> default_reply;

    // The item with exactly this id, or "not_found" SIGNATURE_GONE.
    std::expected<NamedSignature*, AppError> get_mut(std::string_view id);
    bool operator==(const SignatureSet&) const = default;
};

// {"id", "name", "html", "text", "image"} ("image" left out when there is none).
mail_core::json::Result<NamedSignature> read_json(const mail_core::json::Value& v,
                                                  mail_core::json::Tag<NamedSignature>);
mail_core::json::Value to_json_value(const NamedSignature& s);
// {"items", "defaultNew", "defaultReply"}
mail_core::json::Result<SignatureSet> read_json(const mail_core::json::Value& v,
                                                mail_core::json::Tag<SignatureSet>);
mail_core::json::Value to_json_value(const SignatureSet& s);

// The stored set; the empty set when none is stored or it cannot be read. Never writes.
std::expected<SignatureSet, AppError> load_set(const StatePtr& state, std::string_view account_id);
// Stores the whole set. A stored text that cannot be read as a set is first copied under backup_key,
// so that replacing it loses nothing.
std::expected<void, AppError> save_set(const StatePtr& state, std::string_view account_id,
                                       const SignatureSet& set);

// The text of a picture-only signature: the account's display name, or its address when the name is
// blank, without control characters.
std::expected<std::string, AppError> picture_text(const StatePtr& state, std::string_view account_id);

// Replaces the item's picture; an item without HTML takes `text` as its text while it has a picture.
void set_image(NamedSignature& item, std::optional<mail_core::signature::SignatureImage> image,
               std::string_view text);

// "s" and the hexadecimal nanoseconds since the epoch; never the same id twice in one process.
std::string new_id();

// The account's signature that `body` carries below a "-- " line, or none.
std::expected<std::optional<mail_core::signature::Signature>, AppError>
in_body(const StatePtr& state, std::string_view account_id, std::string_view body);

// The signature's picture as the inline part the signature block refers to; none without a picture
// whose data decodes.
std::optional<mail_sync::outgoing::InlineImage>
inline_image(const mail_core::signature::Signature& signature);

// Forgets the account's signatures (an empty set, the older setting as null, and the kept copy of
// an unreadable set deleted).
std::expected<void, AppError> remove(const StatePtr& state, std::string_view account_id);

} // namespace tovik_mail_desktop_lib::signatures
