// The outbox records: one queued message with what the outbox list shows, what the sender needs
// around sending, and its delivery record (mail_core::outbox::OutboxItem, whose states belong to
// the domain library). The store's OutboxEntry has no JSON form; the interface's record is made from
// it by the outbox commands. The operations are methods of mail_store::Store (outbox.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail_core/message.hpp"
#include "mail_core/outbox.hpp"

namespace mail_store::outbox {

using mail_core::message::Mailbox;
using mail_core::outbox::OutboxItem;

// One row without the message bytes. Reading it never fails on its stored JSON: an unreadable item
// reads as OutboxItem::damaged(), an unreadable To list as empty, a negative time as 0.
struct OutboxEntry {
    std::string id;
    std::string account_id;
    std::uint64_t created_at = 0; // Unix seconds, when the message was queued
    std::vector<Mailbox> to;      // shown in the outbox list
    std::string subject;
    std::string preview;
    std::optional<std::string> message_id_header;
    std::optional<std::string> reply_to_message_id;
    std::optional<std::string> sent_folder_hint;
    OutboxItem item;
    bool operator==(const OutboxEntry&) const = default;
};

// An entry with what is needed to send it.
struct OutboxMessage {
    OutboxEntry entry;
    std::string raw;                     // the complete message
    std::vector<std::string> recipients; // envelope recipient addresses
    bool operator==(const OutboxMessage&) const = default;
};

struct NewOutbox {
    std::string account_id;
    std::uint64_t created_at = 0;
    std::vector<Mailbox> to;
    std::string subject;
    std::string preview;
    std::string raw;
    std::vector<std::string> recipients;
    std::optional<std::string> message_id_header;
    std::optional<std::string> reply_to_message_id;
    std::optional<std::string> sent_folder_hint;
    OutboxItem item;
};

} // namespace mail_store::outbox
