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
