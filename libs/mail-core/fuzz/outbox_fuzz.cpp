// Fuzzes the outbox item reader: nothing may crash; an item that was read writes back to text that reads
// as an equal item; and every step on it either succeeds or leaves the item exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "mail_core/json.hpp"
#include "mail_core/outbox.hpp"

namespace {

using mail_core::outbox::OutboxItem;
using mail_core::outbox::SendOutcome;
using mail_core::outbox::Step;

void check_step(const OutboxItem& start, const std::function<Step(OutboxItem&)>& op) {
    OutboxItem item = start;
    if (!op(item) && !(item == start)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = mail_core::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto item = json::from_text<OutboxItem>(text);
    if (!item) return 0;
    const auto written = json::to_text(*item);
    auto again = json::from_text<OutboxItem>(written);
    if (!again || !(*again == *item) || json::to_text(*again) != written) std::abort();

    const std::uint64_t now = size * 1000003u;
    const mail_core::outbox::RetryPolicy policy{10, 900, 8};
    check_step(*item, [&](OutboxItem& i) { return i.begin_send(now); });
    check_step(*item, [&](OutboxItem& i) { return i.finish(SendOutcome::Temporary{"t"}, now, policy); });
    check_step(*item, [&](OutboxItem& i) { return i.fail_too_large(size, 10); });
    check_step(*item, [&](OutboxItem& i) { return i.cannot_confirm("c"); });
    check_step(*item, [&](OutboxItem& i) { return i.resolve_duplicate_check(size % 2 == 0, now); });
    check_step(*item, [&](OutboxItem& i) { return i.send_now(now); });
    check_step(*item, [&](OutboxItem& i) { return i.cancel(); });
    OutboxItem recovered = *item;
    if (!recovered.recover_after_restart(now) && !(recovered == *item)) std::abort();
    return 0;
}
