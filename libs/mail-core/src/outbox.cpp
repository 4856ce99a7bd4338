// Outbox item steps, the retry delay and the item's JSON form. Calls only the shared text and JSON
// helpers and the too-large text of the size limits. Every step checks its state first and changes the item
// only once it has decided to succeed, so a refusal never leaves a half-changed item behind.
#include "mail_core/outbox.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "mail_core/limits.hpp"
#include "mail_core/text.hpp"

namespace mail_core::outbox {
namespace {

using Queued = OutboxState::Queued;
using Sending = OutboxState::Sending;
using Sent = OutboxState::Sent;
using Failed = OutboxState::Failed;
using Cancelled = OutboxState::Cancelled;

// In the order of the state variant's alternatives.
constexpr std::array<std::string_view, 5> STATE_NAMES{"queued", "sending", "sent", "failed", "cancelled"};

// Readers ask for a field by its position in these lists, so reordering one changes which key
// `required<T>(n)` reads: here 0 is attempts and 1 is state. The names must also match the keys
// that to_json_value writes.
constexpr std::array<std::string_view, 2> ITEM_FIELDS{"attempts", "state"};
constexpr std::array<std::string_view, 1> TAG_FIELD{"state"};
constexpr std::array<std::string_view, 2> QUEUED_FIELDS{"next_attempt_at", "maybe_sent"};
constexpr std::array<std::string_view, 1> SENDING_FIELDS{"started_at"};
constexpr std::array<std::string_view, 1> SENT_FIELDS{"at"};
constexpr std::array<std::string_view, 2> FAILED_FIELDS{"reason", "message"};

// Both texts are copied into the error, so it stays readable after the item has moved to another
// state. For "send" on a sent item, message() gives "cannot send a message that is sent".
std::unexpected<TransitionError> refuse(std::string_view action, const OutboxState& state) {
    return std::unexpected(
        TransitionError(TransitionError::NotAllowed{std::string(action), std::string(state.name())}));
}

// Gets the whole state object, tag included, as the other variant readers do. A missing maybe_sent
// is an error rather than false, because false would let the item go out without a duplicate
// check.
json::Result<OutboxState> read_queued(const json::Value& v) {
    auto f = json::record(v, "variant OutboxState::Queued", QUEUED_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto next = f->required<std::uint64_t>(0);
    if (!next) return std::unexpected(next.error());
    auto maybe_sent = f->required<bool>(1);
    if (!maybe_sent) return std::unexpected(maybe_sent.error());
    return Queued{*next, *maybe_sent};
}

json::Result<OutboxState> read_sending(const json::Value& v) {
    auto f = json::record(v, "variant OutboxState::Sending", SENDING_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto started = f->required<std::uint64_t>(0);
    if (!started) return std::unexpected(started.error());
    return Sending{*started};
}

json::Result<OutboxState> read_sent(const json::Value& v) {
    auto f = json::record(v, "variant OutboxState::Sent", SENT_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto at = f->required<std::uint64_t>(0);
    if (!at) return std::unexpected(at.error());
    return Sent{*at};
}

json::Result<OutboxState> read_failed(const json::Value& v) {
    auto f = json::record(v, "variant OutboxState::Failed", FAILED_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto reason = f->required<FailureReason>(0);
    if (!reason) return std::unexpected(reason.error());
    auto message = f->required<std::string>(1);
    if (!message) return std::unexpected(message.error());
    return Failed{*reason, std::move(*message)};
}

} // namespace

// The variant's index is the position in STATE_NAMES, so a new or moved alternative needs the same
// change there. The name is also the JSON tag: a renamed entry makes stored items unreadable
// unless read_json still accepts the old one.
std::string_view OutboxState::name() const {
    return STATE_NAMES[value.index()];
}

// Doubles base for each attempt after the first and caps the result at max. With base 30 and max
// 600, attempts 1, 2 and 3 give 30, 60 and 120, and attempt 6 gives 960, cut to 600. Zero attempts
// count as one.
std::uint64_t RetryPolicy::delay_after(std::uint32_t attempts) const {
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    // Zero is handled apart because attempts - 1 would wrap around. The cap of 63 keeps the shift
    // below the 64-bit width, from which on it is undefined.
    const std::uint32_t k = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 63);
    // Tests for overflow before shifting: base << k fits exactly when base is no larger than top
    // >> k. Otherwise the largest value is taken, and max cuts it down.
    const std::uint64_t d = base > (top >> k) ? top : base << k;
    return std::min(d, max);
}

// Whatever is neither NotAllowed nor NotDue gets the last text, so a new alternative needs its own
// branch before it.
std::string TransitionError::message() const {
    if (const auto* e = std::get_if<NotAllowed>(&value))
        return fmt::format("cannot {} a message that is {}", e->action, e->state);
    if (const auto* e = std::get_if<NotDue>(&value)) return fmt::format("message is not due until {}", e->at);
    return "message may already have been sent; check before resending";
}

// Moves a due Queued item to Sending. An item whose next_attempt_at equals now is already due. The
// attempt is closed by finish, or by recover_after_restart if the program stopped in between.
Step OutboxItem::begin_send(std::uint64_t now) {
    const auto* q = state.get_if<Queued>();
    if (q == nullptr) return refuse("send", state);
    // Before the due check: an item that may have gone out must be looked for, however early it is.
    if (q->maybe_sent) return std::unexpected(TransitionError(TransitionError::MaybeSent{}));
    if (q->next_attempt_at > now)
        return std::unexpected(TransitionError(TransitionError::NotDue{q->next_attempt_at}));
    // Counted at the start, since finish compares a count that includes the running attempt with
    // max_attempts.
    attempts = text::sat_add<std::uint32_t>(attempts, 1);
    // q points into the state replaced here, so it must not be read after this line.
    state = Sending{now};
    return {};
}

// Delivered leads to Sent, Permanent to Failed at once, and Temporary back to Queued while
// attempts remain. With max_attempts 5, a temporary failure on attempt 4 is queued again and one
// on attempt 5 becomes gave_up. The requeued item has maybe_sent false because its outcome is
// known.
Step OutboxItem::finish(SendOutcome outcome, std::uint64_t now, const RetryPolicy& policy) {
    if (state.get_if<Sending>() == nullptr) return refuse("finish", state);
    if (std::holds_alternative<SendOutcome::Delivered>(outcome.value)) {
        state = Sent{now};
    } else if (auto* t = std::get_if<SendOutcome::Temporary>(&outcome.value)) {
        // `attempts` already counts the attempt that just failed.
        if (attempts < policy.max_attempts)
            state = Queued{text::sat_add(now, policy.delay_after(attempts)), false};
        else
            state = Failed{FailureReason::gave_up, std::move(t->text)};
    } else {
        auto& p = std::get<SendOutcome::Permanent>(outcome.value);
        state = Failed{FailureReason::rejected, std::move(p.text)};
    }
    return {};
}

// Does not compare the two sizes: the caller has decided already, and they serve for the message
// text. Sending is refused, so the size check has to come before begin_send.
Step OutboxItem::fail_too_large(std::uint64_t estimated_size, std::uint64_t limit) {
    if (state.get_if<Queued>() == nullptr) return refuse("size-check", state);
    state = Failed{FailureReason::too_large, limits::TooLarge{estimated_size, limit}.message()};
    return {};
}

// Ends a duplicate check that found no answer. A Queued item without the maybe_sent mark is
// refused, as there is nothing to confirm.
Step OutboxItem::cannot_confirm(std::string message) {
    const auto* q = state.get_if<Queued>();
    if (q == nullptr || !q->maybe_sent) return refuse("give up checking", state);
    state = Failed{FailureReason::unconfirmed, std::move(message)};
    return {};
}

// Settles the doubt that recover_after_restart records. Found means Sent, dated with the time of
// the check. Not found clears the mark and makes the item due at once, so begin_send accepts it
// with the same now.
Step OutboxItem::resolve_duplicate_check(bool found_in_sent, std::uint64_t now) {
    const auto* q = state.get_if<Queued>();
    if (q == nullptr || !q->maybe_sent) return refuse("resolve duplicate check for", state);
    if (found_in_sent)
        state = Sent{now};
    else
        state = Queued{now, false};
    return {};
}

// A Queued item keeps its attempt count, while a Failed one starts again from zero and so gets the
// policy's full number of tries and its shortest delay.
Step OutboxItem::send_now(std::uint64_t now) {
    if (auto* q = state.get_if<Queued>()) {
        // A maybe-sent item stays blocked: bringing it forward must not skip the duplicate check.
        q->next_attempt_at = now;
        return {};
    }
    if (state.get_if<Failed>() != nullptr) {
        attempts = 0;
        state = Queued{now, false};
        return {};
    }
    return refuse("retry", state);
}

// Sending is refused because the message may be on its way out, and finish needs that state to
// record the result. A second cancel is refused too.
Step OutboxItem::cancel() {
    if (state.get_if<Queued>() == nullptr && state.get_if<Failed>() == nullptr)
        return refuse("cancel", state);
    state = Cancelled{};
    return {};
}

// Meant for an item still in Sending when no attempt is running any more. How far that attempt got
// is unknown, so the item is queued with maybe_sent set, and begin_send refuses it until
// resolve_duplicate_check clears the mark. Returns true only if the item changed.
bool OutboxItem::recover_after_restart(std::uint64_t now) {
    if (state.get_if<Sending>() == nullptr) return false;
    // Takes back what begin_send counted: an item cut off in attempt 3 returns to 2, so the
    // interruption does not use up one of the policy's tries.
    attempts = text::sat_sub<std::uint32_t>(attempts, 1);
    state = Queued{now, true};
    return true;
}

// Failed rather than Queued, so begin_send refuses the item until send_now is called on it.
OutboxItem OutboxItem::damaged() {
    return OutboxItem{0, Failed{FailureReason::unconfirmed, std::string(DAMAGED_MESSAGE)}};
}

// ---- JSON ------------------------------------------------------------------------------------------

json::Result<FailureReason> read_json(const json::Value& v, json::Tag<FailureReason>) {
    return json::read_enum(v, "FailureReason", FAILURE_REASONS);
}

json::Value to_json_value(FailureReason reason) {
    return json::Value(std::string(json::enum_name(reason, FAILURE_REASONS)));
}

// Reads the object twice: first for the tag alone, then with the reader that the tag selects.
json::Result<OutboxState> read_json(const json::Value& v, json::Tag<OutboxState>) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum OutboxState"));
    // The tag may stand anywhere among the state's own keys; `record` finds it and refuses a second one.
    auto tag = json::record(v, "OutboxState", TAG_FIELD);
    if (!tag) return std::unexpected(tag.error());
    const json::Value* name = tag->get(0);
    if (name == nullptr) return std::unexpected(tag->missing(0));
    if (!name->is_string()) return std::unexpected(json::invalid_type(*name, "variant identifier"));
    const auto& got = name->get_ref<const std::string&>();
    if (got == "queued") return read_queued(v);
    if (got == "sending") return read_sending(v);
    if (got == "sent") return read_sent(v);
    if (got == "failed") return read_failed(v);
    // Cancelled has no fields, so keys beside the tag are not looked at.
    if (got == "cancelled") return Cancelled{};
    return std::unexpected(json::unknown_variant(got, STATE_NAMES));
}

// Writes the tag and the state's fields flat into one object, the form read_json expects.
// Queued{500, false} gives state "queued", next_attempt_at 500 and maybe_sent false; Cancelled
// gives the tag alone.
json::Value to_json_value(const OutboxState& state) {
    json::Value v = json::Value::object();
    v["state"] = std::string(state.name());
    if (const auto* q = state.get_if<Queued>()) {
        v["next_attempt_at"] = q->next_attempt_at;
        v["maybe_sent"] = q->maybe_sent;
    } else if (const auto* s = state.get_if<Sending>()) {
        v["started_at"] = s->started_at;
    } else if (const auto* t = state.get_if<Sent>()) {
        v["at"] = t->at;
    } else if (const auto* f = state.get_if<Failed>()) {
        v["reason"] = to_json_value(f->reason);
        v["message"] = f->message;
    }
    return v;
}

// The item is built after both reads have succeeded, so a bad state yields an error and not an
// item with attempts alone.
json::Result<OutboxItem> read_json(const json::Value& v, json::Tag<OutboxItem>) {
    auto f = json::record(v, "OutboxItem", ITEM_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto attempts = f->required<std::uint32_t>(0);
    if (!attempts) return std::unexpected(attempts.error());
    auto state = f->required<OutboxState>(1);
    if (!state) return std::unexpected(state.error());
    return OutboxItem{*attempts, std::move(*state)};
}

json::Value to_json_value(const OutboxItem& item) {
    json::Value v = json::Value::object();
    v["attempts"] = item.attempts;
    v["state"] = to_json_value(item.state);
    return v;
}

} // namespace mail_core::outbox
