// Stand-ins for the handlers that later parts of the back end build: each has its command's exact
// parameters, so the dispatcher reads and refuses arguments as it will for the real handler, and each
// answers AppError "internal" saying that the command is not built yet — never a silent success.
// A row of the table moves from here to its module's handler when that module lands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::commands::pending {

// A record argument whose type is not built yet (an account input, a draft, a move target, ...): any
// JSON object; anything else is refused as its reader would refuse it.
struct Record {
    mail_core::json::Value value;
};
mail_core::json::Result<Record> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Record>);

using Pending = std::expected<void, AppError>;
using Text = std::string;
using OptText = std::optional<std::string>;
using Ids = std::vector<std::string>;

// The AppError of a command whose handler is not built yet.
AppError not_built(std::string_view command);

// calendar and invitations
Pending answer_invitation(AppHandle, StatePtr, Text, mail_core::ical::Answer, bool);
Pending remove_cancelled_event(AppHandle, StatePtr, Text);
Pending apply_invitation_reply(AppHandle, StatePtr, Text);

} // namespace tovik_mail_desktop_lib::commands::pending
