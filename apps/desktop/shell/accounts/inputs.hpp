// The account commands' record arguments as the interface sends them, with their strict readers
// (camelCase keys, other keys ignored, a key given twice refused, the array form accepted). They hold
// secrets, so none has a printed form.
#pragma once

#include <optional>
#include <string>

#include "mail_core/json.hpp"
#include "mail_sync/config.hpp"

namespace tovik_mail_desktop_lib::accounts {

struct AddAccountInput {
    std::string email;
    std::string display_name;
    std::string password; // used exactly as typed, never trimmed
    mail_sync::config::ServerConfig imap;
    mail_sync::config::ServerConfig smtp;
};

struct AddOAuthInput {
    std::string email;
    std::string display_name;
    std::string provider;
};

struct AccountPatch {
    std::optional<std::string> display_name;
    std::optional<std::string> password;
};

mail_core::json::Result<AddAccountInput> read_json(const mail_core::json::Value& v,
                                                   mail_core::json::Tag<AddAccountInput>);
mail_core::json::Result<AddOAuthInput> read_json(const mail_core::json::Value& v,
                                                 mail_core::json::Tag<AddOAuthInput>);
mail_core::json::Result<AccountPatch> read_json(const mail_core::json::Value& v,
                                                mail_core::json::Tag<AccountPatch>);

} // namespace tovik_mail_desktop_lib::accounts
