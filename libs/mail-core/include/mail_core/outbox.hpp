// The delivery record of one outbox message: its states, the steps between them, the retry schedule
// and the JSON form the store keeps. Pure value code: every time is passed in as Unix seconds, and a
// refused step leaves the item exactly as it was.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "mail_core/json.hpp"

namespace mail_core::outbox {

enum class FailureReason { rejected, gave_up, too_large, unconfirmed };

inline constexpr std::array<json::Variant<FailureReason>, 4> FAILURE_REASONS{{
    {"rejected", FailureReason::rejected},
    {"gave_up", FailureReason::gave_up},
    {"too_large", FailureReason::too_large},
    {"unconfirmed", FailureReason::unconfirmed},
}};

struct OutboxState {
    struct Queued {
        std::uint64_t next_attempt_at = 0;
        // An earlier attempt may have reached the server; no attempt may begin while it is set.
        bool maybe_sent = false;
        bool operator==(const Queued&) const = default;
    };
    struct Sending {
        std::uint64_t started_at = 0;
        bool operator==(const Sending&) const = default;
    };
    struct Sent {
        std::uint64_t at = 0;
        bool operator==(const Sent&) const = default;
    };
    struct Failed {
        FailureReason reason = FailureReason::rejected;
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };

    using Value = std::variant<Queued, Sending, Sent, Failed, Cancelled>;

    template <class S>
    requires std::is_constructible_v<Value, S&&> OutboxState(S&& s) : value(std::forward<S>(s)) {}

    // "queued", "sending", "sent", "failed" or "cancelled".
    std::string_view name() const;

    template <class S>
    S* get_if() {
        return std::get_if<S>(&value);
    }
    template <class S>
    const S* get_if() const {
        return std::get_if<S>(&value);
    }

    bool operator==(const OutboxState&) const = default;

    Value value;
};

// Never stored: the sender passes its own with every `finish`.
struct RetryPolicy {
    std::uint64_t base = 0;         // delay after the first attempt, seconds
    std::uint64_t max = 0;          // cap of any delay, seconds
    std::uint32_t max_attempts = 0; // attempts after which a temporary failure is final

    // base × 2^(attempts − 1), an attempts value of 0 counting as 1, capped at `max`; never wraps.
    std::uint64_t delay_after(std::uint32_t attempts) const;
    bool operator==(const RetryPolicy&) const = default;
};

struct SendOutcome {
    struct Delivered {
        bool operator==(const Delivered&) const = default;
    };
    struct Temporary {
        std::string text;
        bool operator==(const Temporary&) const = default;
    };
    struct Permanent {
        std::string text;
        bool operator==(const Permanent&) const = default;
    };

    using Value = std::variant<Delivered, Temporary, Permanent>;

    template <class S>
    requires std::is_constructible_v<Value, S&&> SendOutcome(S&& s) : value(std::forward<S>(s)) {}

    bool operator==(const SendOutcome&) const = default;

    Value value;
};

struct TransitionError {
    struct NotAllowed {
        std::string action; // "send", "finish", "size-check", "give up checking", ...
        std::string state;  // the name of the state the item was in
        bool operator==(const NotAllowed&) const = default;
    };
    struct NotDue {
        std::uint64_t at = 0; // when the item becomes due
        bool operator==(const NotDue&) const = default;
    };
    struct MaybeSent {
        bool operator==(const MaybeSent&) const = default;
    };

    using Value = std::variant<NotAllowed, NotDue, MaybeSent>;

    template <class S>
    requires std::is_constructible_v<Value, S&&> TransitionError(S&& s) : value(std::forward<S>(s)) {}

    // "cannot {action} a message that is {state}", "message is not due until {at}",
    // "message may already have been sent; check before resending".
    std::string message() const;
    bool operator==(const TransitionError&) const = default;

    Value value;
};

using Step = std::expected<void, TransitionError>;

// A new item is built by its caller: attempts 0, queued, not maybe sent, due when it may first go out.
// Equality is whole-value (attempts, state and every field of the state, texts byte for byte): the
// store writes a changed item only while the stored one still equals the item the caller started from.
struct OutboxItem {
    std::uint32_t attempts = 0; // attempts begun; saturates at both ends
    OutboxState state;

    Step begin_send(std::uint64_t now);
    Step finish(SendOutcome outcome, std::uint64_t now, const RetryPolicy& policy);
    Step fail_too_large(std::uint64_t estimated_size, std::uint64_t limit);
    Step cannot_confirm(std::string message);
    Step resolve_duplicate_check(bool found_in_sent, std::uint64_t now);
    Step send_now(std::uint64_t now);
    Step cancel();
    // An item left sending by a stop becomes queued, due now, maybe sent, with the interrupted attempt
    // uncounted. True when the item was sending (and is now changed).
    bool recover_after_restart(std::uint64_t now);

    // Stands in for a stored item that cannot be read: failed as "unconfirmed".
    static OutboxItem damaged();

    bool operator==(const OutboxItem&) const = default;
};

inline constexpr std::string_view DAMAGED_MESSAGE =
    "This message's saved delivery state was damaged, so it may or may not have been sent.";

json::Result<FailureReason> read_json(const json::Value& v, json::Tag<FailureReason>);
json::Value to_json_value(FailureReason reason);
// The state object: {"state": name, then the state's own keys}; the interface receives it as is.
json::Result<OutboxState> read_json(const json::Value& v, json::Tag<OutboxState>);
json::Value to_json_value(const OutboxState& state);
// {"attempts": n, "state": {state object}}.
json::Result<OutboxItem> read_json(const json::Value& v, json::Tag<OutboxItem>);
json::Value to_json_value(const OutboxItem& item);

} // namespace mail_core::outbox
