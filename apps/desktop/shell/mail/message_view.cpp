// Opening a message: the source, the stored row, the parse, the remote-content decision, the
// invitation, the sanitized HTML and the attachment list, in that order; the first failure ends it.
#include "mail/message_view.hpp"

#include <utility>

#include "invitations/view.hpp"
#include "mail_core/sanitize.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "sync/body_now.hpp"

namespace tovik_mail_desktop_lib::mail {
namespace {

namespace json = mail_core::json;

// Both comparisons are exact and case-sensitive, so a type spelled in capitals would not count as
// a calendar file.
bool is_calendar_file(const mail_core::message::AttachmentInfo& a) {
    return a.mime_type == "text/calendar" || a.mime_type == "application/ics";
}

} // namespace

json::Value to_json_value(const AttachmentMeta& a) {
    json::Value v = json::Value::object();
    v["index"] = a.index;
    v["fileName"] = a.file_name;
    v["mimeType"] = a.mime_type;
    v["size"] = a.size;
    v["preview"] = json::value(a.preview);
    return v;
}

// Starts from the list row's own object and adds the reader's keys beside the row's, not nested
// under it. A key that the row already uses would be overwritten here.
json::Value to_json_value(const MessageDetail& d) {
    json::Value v = mail_store::messages::to_json_value(d.item);
    v["cc"] = json::value(d.cc);
    v["replyTo"] = json::value(d.reply_to);
    v["html"] = json::value(d.html);
    v["text"] = json::value(d.text);
    v["blockedRemoteImages"] = d.blocked_remote_images;
    v["attachments"] = json::value(d.attachments);
    v["messageIdHeader"] = json::value(d.message_id_header);
    v["inReplyTo"] = json::value(d.in_reply_to);
    v["references"] = json::value(d.references);
    // Written as null when there is none, so the key is present either way.
    v["invitation"] = d.invitation ? *d.invitation : json::Value(nullptr);
    return v;
}

std::vector<AttachmentMeta> attachment_metas(const std::vector<mail_core::message::AttachmentInfo>& parsed,
                                             bool has_invitation) {
    std::vector<AttachmentMeta> out;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const auto& a = parsed[i];
        // Skipping must not renumber: with an invitation, a parsed list of PDF, text/calendar, PNG
        // gives entries with index 0 and 2, and 2 still finds the PNG in the parsed list.
        if (has_invitation && is_calendar_file(a)) continue;
        out.push_back({i, a.file_name, a.mime_type, a.size,
                       mail_core::preview::preview_kind(a.file_name, a.mime_type, a.size)});
    }
    return out;
}

asio::awaitable<std::expected<MessageDetail, AppError>> get_message(StatePtr state, std::string id,
                                                                    bool allow_remote) {
    // Comes first because it may download and store the source; the row below is read only after
    // that has succeeded.
    auto raw = co_await sync::body_now(state, id);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    auto stored = state->store->get_message(id);
    if (!stored) co_return std::unexpected(AppError::from(stored.error()));
    auto body = mail_core::message::parse_body(*raw);
    if (!body) co_return std::unexpected(AppError::from(body.error()));

    // A caller that already allows remote content skips the settings, so a failure to load them
    // cannot stop the message from opening then.
    bool remote = allow_remote;
    if (!remote) {
        auto settings = settings::load(*state);
        if (!settings) co_return std::unexpected(std::move(settings.error()));
        remote = settings->remote_images == "allow";
    }

    std::optional<json::Value> invitation;
    if (body->calendar) {
        auto account = state->store->get_account(stored->item.account_id);
        if (!account) co_return std::unexpected(AppError::from(account.error()));
        // The sender handed to the invitation view is the stored row's From address, or none when
        // the row has no From.
        std::optional<std::string> sender;
        if (stored->item.from) sender = stored->item.from->address;
        auto view = invitations::view(state, *account, *body->calendar, sender);
        if (!view) co_return std::unexpected(std::move(view.error()));
        // The view can succeed and still yield nothing. The invitation then stays empty, and
        // attachment_metas keeps the calendar files in the list, so the reader can still reach
        // them.
        if (*view) invitation = to_json_value(**view);
    }

    MessageDetail d;
    if (body->html) {
        auto safe = mail_core::sanitize::sanitize_html(*body->html, remote);
        // Inline pictures go in after sanitizing, so the remote-content decision is made on the
        // message's own HTML and the embedded data is not part of it.
        d.html = mail_core::sanitize::embed_inline_images(safe.html, body->inline_images);
        // Only what "Show images" would bring in counts: the mail frame loads remote pictures over
        // https alone, so one over http stays hidden either way.
        d.blocked_remote_images = safe.blocked - safe.blocked_insecure;
    }
    d.attachments = attachment_metas(body->attachments, invitation.has_value());
    // From here the stored row and the body are moved out piece by piece; neither may be read for
    // these fields afterwards. The account id and the sender were needed above, before this point.
    d.item = std::move(stored->item);
    d.cc = std::move(stored->cc);
    d.reply_to = std::move(stored->reply_to);
    d.text = std::move(body->text);
    d.message_id_header = std::move(stored->message_id_header);
    d.in_reply_to = std::move(stored->in_reply_to);
    d.references = std::move(stored->references);
    d.invitation = std::move(invitation);
    co_return d;
}

} // namespace tovik_mail_desktop_lib::mail
