// tovik_mail_desktop_lib::mail::get_message: one message opened for the reader, its records
// MessageDetail and AttachmentMeta, and the rule that turns a parsed attachment list into the
// reader's. The source comes through sync::body_now (the stored copy, or a download that is stored);
// it is parsed and its HTML sanitized anew on every call. Opening changes no flag and sends no event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/json.hpp"
#include "mail_core/message.hpp"
#include "mail_core/preview.hpp"
#include "mail_store/messages.hpp"

namespace tovik_mail_desktop_lib::mail {

// One attachment as the reader lists it; "index" is its place in the parsed list, which the
// attachment commands take.
struct AttachmentMeta {
    std::uint64_t index = 0;
    std::string file_name;
    std::string mime_type;
    std::uint64_t size = 0;
    std::optional<mail_core::preview::PreviewKind> preview;
    bool operator==(const AttachmentMeta&) const = default;
};

// {"index", "fileName", "mimeType", "size", "preview"}
mail_core::json::Value to_json_value(const AttachmentMeta& a);

struct MessageDetail {
    mail_store::messages::MessageListItem item;
    std::vector<mail_core::message::Mailbox> cc;
    std::vector<mail_core::message::Mailbox> reply_to;
    std::optional<std::string> html;
    std::optional<std::string> text;
    std::uint64_t blocked_remote_images = 0;
    std::vector<AttachmentMeta> attachments;
    std::optional<std::string> message_id_header;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    // The invitation view, passed through unread; none when the message carries no invitation.
    std::optional<mail_core::json::Value> invitation;
    bool operator==(const MessageDetail&) const = default;
};

// The list row's keys ("threadIds" only when not empty), then "cc", "replyTo", "html", "text",
// "blockedRemoteImages", "attachments", "messageIdHeader", "inReplyTo", "references", "invitation".
mail_core::json::Value to_json_value(const MessageDetail& d);

// Numbered in the parsed order; with an invitation the calendar files it came in are left out, the
// others keeping their numbers.
std::vector<AttachmentMeta> attachment_metas(const std::vector<mail_core::message::AttachmentInfo>& parsed,
                                             bool has_invitation);

// With `allow_remote` false, remote pictures load only when the setting "remoteImages" is "allow".
asio::awaitable<std::expected<MessageDetail, AppError>> get_message(StatePtr state, std::string id,
                                                                    bool allow_remote);

} // namespace tovik_mail_desktop_lib::mail
