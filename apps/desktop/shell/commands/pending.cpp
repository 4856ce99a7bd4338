// The stand-in handlers: each answers that its command is not built yet.
#include "commands/pending.hpp"

#include <fmt/format.h>

namespace tovik_mail_desktop_lib::commands::pending {

// Each handler here ignores its arguments and fails with the AppError that `not_built` makes from
// the command's name. The signatures still matter when a handler is bound with `command`: the
// leading AppHandle and StatePtr are supplied by the dispatcher, and the remaining parameters are
// read from the request by type before the handler runs. So a missing state or an unreadable
// argument is refused first, and the text below is not reached. `read_json` takes part in that
// reading: it accepts any JSON object as a Record without looking at its members.
mail_core::json::Result<Record> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Record>) {
    if (!v.is_object()) return std::unexpected(mail_core::json::invalid_type(v, "a record"));
    return Record{v};
}

// The name comes from the literal each caller passes, so renaming or copying a handler means
// changing its literal too. Being an AppError, it reaches the interface as an error answer with a
// kind and a message, not as a refusal.
AppError not_built(std::string_view command) {
    return AppError::internal(fmt::format("The command {} is not built yet.", command));
}

Pending list_folders(StatePtr, Text) {
    return std::unexpected(not_built("list_folders"));
}

// Five parameters less the handle and the state leave three keyed ones, so a table row for this
// handler must give three keys in this order.
Pending create_folder(AppHandle, StatePtr, Text, Text, OptText) {
    return std::unexpected(not_built("create_folder"));
}

Pending rename_folder(AppHandle, StatePtr, Text, Text) {
    return std::unexpected(not_built("rename_folder"));
}

Pending delete_folder(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("delete_folder"));
}

// A missing or null last argument arrives as nullopt, while the query before it must be present.
Pending list_messages(StatePtr, mail_store::messages::ListQuery, std::optional<bool>) {
    return std::unexpected(not_built("list_messages"));
}

Pending get_thread(StatePtr, Text) {
    return std::unexpected(not_built("get_thread"));
}

Pending set_focus_rule(StatePtr, Text, std::optional<mail_core::focus::Focus>, bool) {
    return std::unexpected(not_built("set_focus_rule"));
}

// Takes neither handle nor state, so its key belongs to the first parameter and it can run before
// a shared state is registered.
Pending preview_body(Text) {
    return std::unexpected(not_built("preview_body"));
}

Pending get_message(StatePtr, Text, bool) {
    return std::unexpected(not_built("get_message"));
}

// For both flags, false and absent stay distinct: false arrives as a value, a missing key or null
// as nullopt.
Pending set_flags(AppHandle, StatePtr, Ids, std::optional<bool>, std::optional<bool>) {
    return std::unexpected(not_built("set_flags"));
}

Pending move_messages(AppHandle, StatePtr, Ids, Record) {
    return std::unexpected(not_built("move_messages"));
}

Pending suggest_recipients(StatePtr, Text) {
    return std::unexpected(not_built("suggest_recipients"));
}

Pending delete_forever(AppHandle, StatePtr, Ids) {
    return std::unexpected(not_built("delete_forever"));
}

Pending sync_now(StatePtr, OptText) {
    return std::unexpected(not_built("sync_now"));
}

Pending open_external(AppHandle, Text) {
    return std::unexpected(not_built("open_external"));
}

Pending save_attachment(AppHandle, StatePtr, Text, std::uint64_t) {
    return std::unexpected(not_built("save_attachment"));
}

Pending pick_attachments(AppHandle, StatePtr) {
    return std::unexpected(not_built("pick_attachments"));
}

Pending preview_attachment(StatePtr, Text, std::uint64_t) {
    return std::unexpected(not_built("preview_attachment"));
}

Pending open_attachment(AppHandle, StatePtr, Text, std::uint64_t) {
    return std::unexpected(not_built("open_attachment"));
}

Pending save_message(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("save_message"));
}

Pending message_source(StatePtr, Text) {
    return std::unexpected(not_built("message_source"));
}

// Both parameters have the same type, so keys swapped in a table row would still compile.
Pending print_html(Text, Text) {
    return std::unexpected(not_built("print_html"));
}

Pending check_draft(StatePtr, Record) {
    return std::unexpected(not_built("check_draft"));
}

Pending send_message(AppHandle, StatePtr, Record) {
    return std::unexpected(not_built("send_message"));
}

Pending save_draft(AppHandle, StatePtr, Record) {
    return std::unexpected(not_built("save_draft"));
}

Pending attachments_for_draft(StatePtr, Text) {
    return std::unexpected(not_built("attachments_for_draft"));
}

// Nothing is read from the arguments here; only a missing state can stop the call before the
// handler.
Pending list_outbox(StatePtr) {
    return std::unexpected(not_built("list_outbox"));
}

Pending outbox_send_now(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("outbox_send_now"));
}

Pending outbox_cancel(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("outbox_cancel"));
}

Pending outbox_edit(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("outbox_edit"));
}

Pending list_contacts(StatePtr, Text) {
    return std::unexpected(not_built("list_contacts"));
}

Pending get_contact(StatePtr, Text) {
    return std::unexpected(not_built("get_contact"));
}

Pending save_contact(AppHandle, StatePtr, Record) {
    return std::unexpected(not_built("save_contact"));
}

Pending delete_contact(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("delete_contact"));
}

Pending sync_contacts(AppHandle, StatePtr) {
    return std::unexpected(not_built("sync_contacts"));
}

Pending list_calendars(StatePtr) {
    return std::unexpected(not_built("list_calendars"));
}

Pending list_events(StatePtr, std::int64_t, std::int64_t) {
    return std::unexpected(not_built("list_events"));
}

Pending get_event(StatePtr, Text) {
    return std::unexpected(not_built("get_event"));
}

Pending save_event(AppHandle, StatePtr, Record) {
    return std::unexpected(not_built("save_event"));
}

// The optional number keeps 0 apart from absent, since only a missing key or null gives nullopt.
Pending delete_event(AppHandle, StatePtr, Text, std::optional<std::int64_t>) {
    return std::unexpected(not_built("delete_event"));
}

Pending sync_calendars(AppHandle, StatePtr) {
    return std::unexpected(not_built("sync_calendars"));
}

} // namespace tovik_mail_desktop_lib::commands::pending
