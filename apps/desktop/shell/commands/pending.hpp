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
#include "mail_core/focus.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_core/json.hpp"
#include "mail_store/messages.hpp"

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

// mail and folders
Pending list_folders(StatePtr, Text);
Pending create_folder(AppHandle, StatePtr, Text, Text, OptText);
Pending rename_folder(AppHandle, StatePtr, Text, Text);
Pending delete_folder(AppHandle, StatePtr, Text);
Pending list_messages(StatePtr, mail_store::messages::ListQuery, std::optional<bool>);
Pending get_thread(StatePtr, Text);
Pending set_focus_rule(StatePtr, Text, std::optional<mail_core::focus::Focus>, bool);
Pending preview_body(Text);
Pending get_message(StatePtr, Text, bool);
Pending set_flags(AppHandle, StatePtr, Ids, std::optional<bool>, std::optional<bool>);
Pending move_messages(AppHandle, StatePtr, Ids, Record);
Pending suggest_recipients(StatePtr, Text);
Pending delete_forever(AppHandle, StatePtr, Ids);
Pending sync_now(StatePtr, OptText);
Pending open_external(AppHandle, Text);
// attachments and message tools
Pending save_attachment(AppHandle, StatePtr, Text, std::uint64_t);
Pending pick_attachments(AppHandle, StatePtr);
Pending preview_attachment(StatePtr, Text, std::uint64_t);
Pending open_attachment(AppHandle, StatePtr, Text, std::uint64_t);
Pending save_message(AppHandle, StatePtr, Text);
Pending message_source(StatePtr, Text);
Pending print_html(Text, Text);
// composing and the outbox
Pending check_draft(StatePtr, Record);
Pending send_message(AppHandle, StatePtr, Record);
Pending save_draft(AppHandle, StatePtr, Record);
Pending attachments_for_draft(StatePtr, Text);
Pending list_outbox(StatePtr);
Pending outbox_send_now(AppHandle, StatePtr, Text);
Pending outbox_cancel(AppHandle, StatePtr, Text);
Pending outbox_edit(AppHandle, StatePtr, Text);
// contacts
Pending list_contacts(StatePtr, Text);
Pending get_contact(StatePtr, Text);
Pending save_contact(AppHandle, StatePtr, Record);
Pending delete_contact(AppHandle, StatePtr, Text);
Pending sync_contacts(AppHandle, StatePtr);
// calendar and invitations
Pending list_calendars(StatePtr);
Pending list_events(StatePtr, std::int64_t, std::int64_t);
Pending get_event(StatePtr, Text);
Pending save_event(AppHandle, StatePtr, Record);
Pending delete_event(AppHandle, StatePtr, Text, std::optional<std::int64_t>);
Pending sync_calendars(AppHandle, StatePtr);

} // namespace tovik_mail_desktop_lib::commands::pending
