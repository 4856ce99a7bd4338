// Readers of the account commands' record arguments.
#include "accounts/inputs.hpp"

#include <array>
#include <string_view>

namespace tovik_mail_desktop_lib::accounts {

namespace json = mail_core::json;

namespace {
// Turns JSON records into the input structs of the account commands. A name's position in these
// arrays is the index its reader passes to required or optional, so a name added or moved here
// means changing those indexes too. The readers check only that the fields can be read; the
// commands judge the contents, such as an empty password or an unknown provider.
constexpr std::array<std::string_view, 5> ADD_FIELDS{"email", "displayName", "password", "imap", "smtp"};
constexpr std::array<std::string_view, 3> OAUTH_FIELDS{"email", "displayName", "provider"};
constexpr std::array<std::string_view, 2> PATCH_FIELDS{"displayName", "password"};
} // namespace

// Fields are read in index order and the first one that fails ends the reading, so a record with
// several bad fields reports just one. The unnamed tag argument only selects the overload, since
// C++ cannot overload on the return type.
json::Result<AddAccountInput> read_json(const json::Value& v, json::Tag<AddAccountInput>) {
    auto f = json::record(v, "NewAccountInput", ADD_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto email = f->required<std::string>(0);
    if (!email) return std::unexpected(email.error());
    auto name = f->required<std::string>(1);
    if (!name) return std::unexpected(name.error());
    auto password = f->required<std::string>(2);
    if (!password) return std::unexpected(password.error());
    auto imap = f->required<mail_sync::config::ServerConfig>(3);
    if (!imap) return std::unexpected(imap.error());
    auto smtp = f->required<mail_sync::config::ServerConfig>(4);
    if (!smtp) return std::unexpected(smtp.error());
    // The values fill the struct by position. The first three are all strings, so a swap here or
    // in the struct would still compile and put the password in another field.
    return AddAccountInput{std::move(*email), std::move(*name), std::move(*password), std::move(*imap),
                           std::move(*smtp)};
}

json::Result<AddOAuthInput> read_json(const json::Value& v, json::Tag<AddOAuthInput>) {
    auto f = json::record(v, "AddOAuthInput", OAUTH_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto email = f->required<std::string>(0);
    if (!email) return std::unexpected(email.error());
    auto name = f->required<std::string>(1);
    if (!name) return std::unexpected(name.error());
    auto provider = f->required<std::string>(2);
    // Any string passes here; add_oauth_account_with compares it with the provider names it knows.
    if (!provider) return std::unexpected(provider.error());
    return AddOAuthInput{std::move(*email), std::move(*name), std::move(*provider)};
}

json::Result<AccountPatch> read_json(const json::Value& v, json::Tag<AccountPatch>) {
    auto f = json::record(v, "AccountPatch", PATCH_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    // Two layers: the outer result fails when the field cannot be read, the inner optional is
    // empty when no value was given. update_account_with leaves the name alone in the second case,
    // and treats an empty password like a missing one.
    auto name = f->optional<std::string>(0);
    if (!name) return std::unexpected(name.error());
    auto password = f->optional<std::string>(1);
    if (!password) return std::unexpected(password.error());
    return AccountPatch{std::move(*name), std::move(*password)};
}

} // namespace tovik_mail_desktop_lib::accounts
