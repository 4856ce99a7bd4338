// The outbox entry commands through the real dispatcher and command table: the list and its records,
// cancel and send now on every stored state, a missing entry, a race with a writer that changes the
// entry between the command's read and its write, and the sender's wake.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "commands/dispatch.hpp"
#include "mail_core/json.hpp"
#include "outbox/entries.hpp"
#include "support.hpp"

namespace outbox_commands_test {

namespace {

using namespace tovik_mail_desktop_lib;
using commands::Answer;
using mail_core::outbox::FailureReason;
using mail_core::outbox::OutboxItem;
using mail_core::outbox::OutboxState;
using tovik_test::Harness;
namespace json = mail_core::json;

// Runs one command through the dispatcher and blocks until its answer arrives, so a test reads as
// straight-line code. Callers compare the returned body as exact JSON text.
Answer call(Harness& h, std::string name, const std::string& id) {
    auto latch = std::make_shared<tovik_test::Latch<Answer>>();
    // The id goes into the JSON text unescaped, so it must hold no quote or backslash. An empty id
    // means no arguments at all: "{}", as list_outbox is called.
    auto args = json::parse(id.empty() ? "{}" : R"({"id":")" + id + "\"}");
    EXPECT_TRUE(args);
    // The callback keeps its own reference to the latch, so the latch lives as long as the
    // callback does, even once this function has returned.
    EXPECT_TRUE(commands::dispatch({.command = std::move(name),
                                    .arguments = std::move(*args),
                                    .respond = [latch](Answer a) { latch->set(std::move(a)); },
                                    .app = h.app}));
    auto answers = latch->wait();
    EXPECT_EQ(answers.size(), 1u);
    // The count check above does not stop the test, so an empty list must not be indexed here.
    return answers.empty() ? Answer{} : answers[0];
}

// Builds the exact error body the commands answer with. Doubled braces are fmt's escape for one
// literal brace: kind "not_found" and message "x" give {"kind":"not_found","message":"x"}. Neither
// argument is escaped.
std::string error(std::string_view kind, std::string_view message) {
    return fmt::format(R"({{"kind":"{}","message":"{}"}})", kind, message);
}

// Googletest builds a new fixture for each test, so the harness, its store, the event count and
// the account are not shared between tests.
class OutboxCommands : public testing::Test {
protected:
    void SetUp() override {
        const mail_store::accounts::NewAccount a{"ann@example.test", "Ann",          {},           "#123456",
                                                 {"h", 993, {}},     {"h", 465, {}}, std::nullopt, 0};
        auto inserted = h.state->store->insert_account(a);
        // A fatal failure in SetUp keeps the test body from running, so no test adds entries with
        // an empty account_id.
        ASSERT_TRUE(inserted);
        account_id = inserted->id;
    }

    // Writes straight to the store rather than through a command, which lets a test start from any
    // state, including ones such as Sending that the sender would normally produce.
    std::string add(OutboxItem item, std::uint64_t created_at = 1'700'000'000) {
        const mail_store::outbox::NewOutbox m{
            .account_id = account_id,
            .created_at = created_at,
            .to = {{std::string("Bob"), "bob@example.test"}},
            .subject = "Hi",
            .preview = "Hello",
            .raw = "Subject: Hi\r\n\r\nHello\r\n",
            .recipients = {"bob@example.test"},
            .message_id_header = "<m@example.test>",
            .reply_to_message_id = std::nullopt,
            .sent_folder_hint = std::nullopt,
            .item = std::move(item),
        };
        auto id = h.state->store->insert_outbox(m);
        EXPECT_TRUE(id);
        return *id;
    }
    // Gives nullopt when the store's read yields no entry, which is how the tests see that a
    // cancel deleted it.
    std::optional<OutboxItem> item(const std::string& id) const {
        auto got = h.state->store->get_outbox(id);
        if (!got) return std::nullopt;
        return got->entry.item;
    }
    // A running total for the whole test, so callers take the count before a command and compare
    // afterwards.
    std::size_t events() const { return h.sink->events().size(); }

    Harness h;
    std::string account_id;
};

// The first number is the attempt count. A queued state then holds its due time and the maybe-sent
// flag, which the list shows as next_attempt_at and maybe_sent.
const OutboxItem QUEUED{2, OutboxState::Queued{1'700'000'100, false}};
const OutboxItem MAYBE_SENT{1, OutboxState::Queued{1'700'000'100, true}};
const OutboxItem FAILED{8, OutboxState::Failed{FailureReason::gave_up, "no"}};
const OutboxItem SENDING{3, OutboxState::Sending{1'700'000'050}};
const OutboxItem SENT{3, OutboxState::Sent{1'700'000'060}};
const OutboxItem CANCELLED{1, OutboxState::Cancelled{}};

TEST_F(OutboxCommands, ListsEveryEntryOldestFirstWithProgressNull) {
    EXPECT_EQ(call(h, "list_outbox", "").body, "[]");
    // The newer entry is inserted first, so a list in insertion order would fail: only sorting by
    // creation time puts 1700000001 ahead of 1700000009.
    const auto later = add(FAILED, 1'700'000'009);
    const auto first = add(MAYBE_SENT, 1'700'000'001);
    const auto a = call(h, "list_outbox", "");
    ASSERT_EQ(a.kind, Answer::Kind::value);
    // Comparing the whole text pins the key order and spelling too, including the mix of createdAt
    // outside and next_attempt_at inside the status.
    EXPECT_EQ(
        a.body,
        "[{\"id\":\"" + first + "\",\"accountId\":\"" + account_id +
            R"(","to":[{"name":"Bob","address":"bob@example.test"}],"subject":"Hi","preview":"Hello",)"
            R"("createdAt":1700000001,"attempts":1,"status":{"state":"queued","next_attempt_at":1700000100,)"
            R"("maybe_sent":true},"progress":null},{"id":")" +
            later + "\",\"accountId\":\"" + account_id +
            R"(","to":[{"name":"Bob","address":"bob@example.test"}],"subject":"Hi","preview":"Hello",)"
            R"("createdAt":1700000009,"attempts":8,"status":{"state":"failed","reason":"gave_up",)"
            R"("message":"no"},"progress":null}])");
}

TEST_F(OutboxCommands, CancelAndSendNowOnEveryState) {
    // Read once before any command runs, so a due time set by a command can equal it or be later,
    // not earlier.
    const auto now = state::now();
    struct Case {
        const char* name;
        OutboxItem stored;
        std::optional<OutboxItem> cancelled; // none: deleted
        // An empty refusal, here and for send now, marks the case as one that must succeed and
        // selects the branch checked below.
        std::string cancel_refusal;
        std::optional<OutboxItem> sent_now; // with its due time at or after `now`
        std::string send_refusal;
    };
    // Send now keeps the attempt count and the maybe-sent flag of a queued entry (2 stays 2, true
    // stays true), but a failed one starts over: 8 attempts become 0.
    const Case cases[] = {
        {"queued", QUEUED, std::nullopt, "", OutboxItem{2, OutboxState::Queued{now, false}}, ""},
        {"queued, maybe sent", MAYBE_SENT, std::nullopt, "", OutboxItem{1, OutboxState::Queued{now, true}},
         ""},
        {"failed", FAILED, std::nullopt, "", OutboxItem{0, OutboxState::Queued{now, false}}, ""},
        {"sending", SENDING, SENDING, "cannot cancel a message that is sending", SENDING,
         "cannot retry a message that is sending"},
        {"sent", SENT, SENT, "cannot cancel a message that is sent", SENT,
         "cannot retry a message that is sent"},
        {"cancelled", CANCELLED, CANCELLED, "cannot cancel a message that is cancelled", CANCELLED,
         "cannot retry a message that is cancelled"},
    };
    for (const auto& c : cases) {
        const auto id = add(c.stored);
        auto before = events();
        const auto cancel = call(h, "outbox_cancel", id);
        if (c.cancel_refusal.empty()) {
            EXPECT_EQ(cancel.body, "null") << c.name;
            EXPECT_FALSE(item(id)) << c.name;
            EXPECT_EQ(events(), before + 1) << c.name;
        } else {
            EXPECT_EQ(cancel.body,
                      error("invalid", "That isn't possible right now: " + c.cancel_refusal + "."))
                << c.name;
            EXPECT_EQ(item(id), c.cancelled) << c.name;
            EXPECT_EQ(events(), before) << c.name;
        }

        // Send now needs an entry of its own, because a successful cancel has deleted the first
        // one.
        const auto again = add(c.stored);
        before = events();
        // A wake left over from an earlier case would make the pending checks below meaningless.
        ASSERT_FALSE(h.state->outbox_wake->pending());
        const auto send = call(h, "outbox_send_now", again);
        if (c.send_refusal.empty()) {
            EXPECT_EQ(send.body, "null") << c.name;
            auto got = item(again);
            ASSERT_TRUE(got) << c.name;
            // The due time is the command's clock: at or after the test's.
            if (auto* q = got->state.get_if<OutboxState::Queued>(); q && q->next_attempt_at >= now)
                q->next_attempt_at = now;
            // Only a due time at or after `now` was levelled to `now`; an entry left at its old
            // 1700000100 keeps that value and fails here.
            EXPECT_EQ(got, c.sent_now) << c.name;
            EXPECT_EQ(events(), before + 1) << c.name;
            EXPECT_TRUE(h.state->outbox_wake->pending()) << c.name << ": the sender is woken";
            // Consume the stored wake.
            auto consume = h.state->outbox_wake->wait();
            // Blocks until the wait has finished, so the wake is cleared before the next case
            // asserts that none is pending.
            asio::co_spawn(h.runtime.executor(), std::move(consume), asio::use_future).get();
        } else {
            EXPECT_EQ(send.body, error("invalid", "That isn't possible right now: " + c.send_refusal + "."))
                << c.name;
            EXPECT_EQ(item(again), c.sent_now) << c.name;
            EXPECT_EQ(events(), before) << c.name;
            EXPECT_FALSE(h.state->outbox_wake->pending()) << c.name;
        }
    }
}

TEST_F(OutboxCommands, AMissingEntry) {
    for (const char* command : {"outbox_cancel", "outbox_send_now"})
        EXPECT_EQ(call(h, command, "0123456789abcdef0123456789abcdef").body,
                  error("not_found", "That outbox item no longer exists."))
            << command;
    EXPECT_EQ(events(), 0u);
}

// A writer that flips the entry between two queued states as fast as it can, as the sender's
// conditional writes would: every answer is a success or the changed-meanwhile error, never anything
// else, and the lost races answer with that error.
TEST_F(OutboxCommands, ARaceWithAWriterIsLostWithChangedMeanwhile) {
    for (const char* command : {"outbox_send_now", "outbox_cancel"}) {
        const auto id = add(QUEUED);
        std::atomic<bool> stop = false;
        std::thread writer([&] {
            // Attempts alternate between 0 and 1 and the due time is n, so each write differs from
            // the one before: n=4 stores 0 attempts due at 4, n=5 stores 1 due at 5. The result is
            // ignored because the entry may already be cancelled.
            for (std::uint64_t n = 0; !stop; ++n)
                (void)h.state->store->update_outbox_item(
                    id, OutboxItem{static_cast<std::uint32_t>(n % 2), OutboxState::Queued{n, false}});
        });
        int lost = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lost == 0 && std::chrono::steady_clock::now() < deadline) {
            const auto a = call(h, command, id);
            if (a.body == "null") {
                if (std::string(command) == "outbox_cancel") break; // gone: nothing left to race
                continue;
            }
            // Not-found would be wrong here: the entry exists until a cancel succeeds, and that
            // ends the loop.
            ASSERT_EQ(a.body, error("invalid", std::string(outbox::CHANGED_MEANWHILE))) << command;
            ++lost;
        }
        stop = true;
        // The writer uses `stop` and `id` by reference, so it must end before they go out of
        // scope.
        writer.join();
        // Cancel is exempt because its first try may win, which deletes the entry with no race
        // lost.
        if (std::string(command) == "outbox_send_now") {
            EXPECT_GT(lost, 0) << "no race was lost in 20 s";
        }
    }
}

} // namespace

} // namespace outbox_commands_test
