// The message records of the store: the list request (`ListQuery`) with its filter, one row of the
// message list (`MessageListItem`, a single message or a whole conversation), a page of them, and one
// stored message in full (`StoredMessage`), with the JSON forms the interface exchanges. The
// operations are methods of mail_store::Store (messages.cpp, sync_support.cpp, suggestions.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/focus.hpp"
#include "mail_core/folders.hpp"
#include "mail_core/json.hpp"
#include "mail_core/message.hpp"

namespace mail_store::messages {

namespace json = mail_core::json;
using mail_core::focus::Focus;
using mail_core::folders::FolderRole;
using mail_core::message::AttachmentInfo;
using mail_core::message::Mailbox;

// A page never carries more rows than this, whatever the request's limit.
inline constexpr std::uint32_t MAX_PAGE = 200;
// A conversation view lists at most this many of its oldest messages.
inline constexpr std::uint32_t MAX_THREAD = 200;
// Recipient suggestions leave the store in at most this number.
inline constexpr std::size_t MAX_SUGGESTIONS = 8;

enum class ListFilter { all, unread, flagged };

inline constexpr std::array<json::Variant<ListFilter>, 3> LIST_FILTER_NAMES{{
    {"all", ListFilter::all},
    {"unread", ListFilter::unread},
    {"flagged", ListFilter::flagged},
}};

// Which messages a list shows and which page of them. Every condition given holds together; a role
// without account or folder spans that role's folders of every account. `focus` splits only the
// Inbox: messages of other folders pass either value.
struct ListQuery {
    std::optional<std::string> account_id;
    std::optional<std::string> folder_id;
    std::optional<FolderRole> role;
    ListFilter filter = ListFilter::all;
    std::optional<std::string> search;
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;
    std::optional<Focus> focus;
    bool operator==(const ListQuery&) const = default;
};

// One row of the message list. In a conversation row the list fields are those of the newest
// matching member, `unread` says whether any member is unseen, and `thread_ids` holds this row's id
// first, then the other members'.
struct MessageListItem {
    std::string id;
    std::string account_id;
    std::string folder_id;
    std::optional<Mailbox> from;
    std::vector<Mailbox> to;
    std::string subject;
    std::string preview;
    std::optional<std::int64_t> date; // Unix seconds
    bool unread = false;
    bool flagged = false;
    bool answered = false;
    bool has_attachments = false;
    std::uint32_t thread_count = 1;
    std::vector<std::string> thread_ids; // empty for a single message
    bool operator==(const MessageListItem&) const = default;
};

struct MessagePage {
    std::vector<MessageListItem> items;
    std::uint64_t total = 0; // all matching messages (or conversations), whatever the page
    bool operator==(const MessagePage&) const = default;
};

// One message with all the store keeps of it but the raw source itself. Back end only: no JSON.
struct StoredMessage {
    MessageListItem item;
    std::optional<std::uint32_t> uid; // absent while the server has not placed this copy
    std::optional<std::string> message_id_header;
    std::vector<Mailbox> cc;
    std::vector<Mailbox> reply_to;
    std::vector<std::string> references;
    std::optional<std::string> in_reply_to;
    std::uint64_t size = 0;
    std::vector<AttachmentInfo> attachments;
    bool has_raw = false;
    bool operator==(const StoredMessage&) const = default;
};

// One fetched message for Store::upsert_messages: its UID, headers, server flags and size.
struct SyncedMessage {
    std::uint32_t uid = 0;
    mail_core::message::MessageSummary summary;
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    std::uint64_t size = 0;
};

// The server's flags of one message for Store::set_flags_by_uids.
struct UidFlags {
    std::uint32_t uid = 0;
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool operator==(const UidFlags&) const = default;
};

// A placed message whose source is not cached yet, with the size the server gave for it.
struct MissingSource {
    std::string id;
    std::uint32_t uid = 0;
    std::uint64_t size = 0;
    bool operator==(const MissingSource&) const = default;
};

// A downloaded source with its body text and preview, for Store::set_bodies.
struct SourceText {
    std::string_view message_id;
    std::string_view raw;
    std::optional<std::string_view> body_text;
    std::string_view preview;
};

json::Result<ListFilter> read_json(const json::Value& v, json::Tag<ListFilter>);
json::Value to_json_value(ListFilter f);
// The object form only; "filter", "offset" and "limit" are required, the others may be null or
// missing, unknown keys are ignored and a key given twice is refused.
json::Result<ListQuery> read_json(const json::Value& v, json::Tag<ListQuery>);
// {"id", "accountId", "folderId", "from", "to", "subject", "preview", "date", "unread", "flagged",
//  "answered", "hasAttachments", "threadCount", "threadIds"}; "threadIds" only when not empty.
json::Value to_json_value(const MessageListItem& item);
// {"items", "total"}
json::Value to_json_value(const MessagePage& page);

// The Message-ID trimmed of white space and of one pair of angle brackets around it.
std::string bare_message_id(std::string_view id);

} // namespace mail_store::messages
