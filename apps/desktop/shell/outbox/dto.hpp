// The outbox entry as the interface sees it ("OutboxEntry" in the interface's contract), built from a
// stored entry. Its "status" is the delivery state exactly as the store keeps it (snake_case keys);
// "progress" is always present and null, since nothing reports upload progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail_core/json.hpp"
#include "mail_core/message.hpp"
#include "mail_core/outbox.hpp"
#include "mail_store/outbox.hpp"

namespace tovik_mail_desktop_lib::outbox {

struct OutboxDto {
    std::string id;
    std::string account_id;
    std::vector<mail_core::message::Mailbox> to;
    std::string subject;
    std::string preview;
    std::uint64_t created_at = 0;
    std::uint32_t attempts = 0;
    mail_core::outbox::OutboxState status = mail_core::outbox::OutboxState::Cancelled{};
    std::optional<double> progress;
    bool operator==(const OutboxDto&) const = default;
};

OutboxDto dto(const mail_store::outbox::OutboxEntry& entry);

// {"id", "accountId", "to", "subject", "preview", "createdAt", "attempts", "status", "progress"};
// "progress" is null unless it is a finite number.
mail_core::json::Value to_json_value(const OutboxDto& d);

} // namespace tovik_mail_desktop_lib::outbox
