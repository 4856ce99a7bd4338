// The thirteen list columns of a message and their conversion into a MessageListItem, shared by the
// message list, the message detail and the conversation view. Private to the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "detail/sqlite.hpp"
#include "mail_store/messages.hpp"

namespace mail_store::messages {

// The list columns of `messages m`, in the order ItemRow reads them from column 0 on.
#define TOVIK_ITEM_COLUMNS                                                                                   \
    "m.id, m.account_id, m.folder_id, m.from_name, m.from_address, m.to_json, m.subject, m.preview, "        \
    "m.date, m.seen, m.flagged, m.answered, m.has_attachments"

inline constexpr int ITEM_COLUMN_COUNT = 13;

struct ItemRow {
    std::string id;
    std::string account_id;
    std::string folder_id;
    std::optional<std::string> from_name;
    std::optional<std::string> from_address;
    std::string to_json;
    std::string subject;
    std::string preview;
    std::optional<std::int64_t> date;
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool has_attachments = false;

    static Result<ItemRow> read(const detail::Row& row);
    // A single message: thread_count 1, no thread ids. Json when to_json does not read back.
    Result<MessageListItem> into_item() &&;
};

// ItemRow::read, then into_item.
Result<MessageListItem> read_item(const detail::Row& row);

// A JSON column holding a list of T; Json when it does not read back.
template <class T>
Result<std::vector<T>> json_list(const std::string& text) {
    auto list = mail_core::json::from_text<std::vector<T>>(text);
    if (!list) return std::unexpected(error::Json{list.error()});
    return std::move(*list);
}

} // namespace mail_store::messages
