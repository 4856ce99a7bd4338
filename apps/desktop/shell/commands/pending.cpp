// The stand-in handlers: each answers that its command is not built yet.
#include "commands/pending.hpp"

#include <fmt/format.h>

namespace tovik_mail_desktop_lib::commands::pending {

mail_core::json::Result<Record> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Record>) {
    if (!v.is_object()) return std::unexpected(mail_core::json::invalid_type(v, "a record"));
    return Record{v};
}

AppError not_built(std::string_view command) {
    return AppError::internal(fmt::format("The command {} is not built yet.", command));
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

Pending outbox_edit(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("outbox_edit"));
}

Pending answer_invitation(AppHandle, StatePtr, Text, mail_core::ical::Answer, bool) {
    return std::unexpected(not_built("answer_invitation"));
}

Pending remove_cancelled_event(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("remove_cancelled_event"));
}

Pending apply_invitation_reply(AppHandle, StatePtr, Text) {
    return std::unexpected(not_built("apply_invitation_reply"));
}

} // namespace tovik_mail_desktop_lib::commands::pending
