// One pass of the outbox sender without any server: the wait it returns, and the entries it finishes,
// deletes or leaves alone without opening a connection.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "outbox/sender.hpp"
#include "support.hpp"

namespace outbox_pass_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_core::outbox::FailureReason;
using mail_core::outbox::OutboxItem;
using mail_core::outbox::OutboxState;

// The clock reading for these tests, in seconds. Due times are written as offsets from it, so an
// entry due at T0 + 5 must give a wait of exactly 5.
constexpr std::uint64_t T0 = 1'800'000'000;

// GoogleTest builds a new fixture object for each test, so `memory` starts empty and `account_id`
// belongs to the account that SetUp has just inserted.
class OutboxPass : public testing::Test {
protected:
    void SetUp() override {
        // Signed in with Google: a finished entry needs no look-up in Sent. No server listens on port 1.
        const mail_store::accounts::NewAccount a{"ann@example.test",
                                                 "Ann",
                                                 mail_store::accounts::AuthKind::google,
                                                 "#123456",
                                                 {"127.0.0.1", 1, {}},
                                                 {"127.0.0.1", 1, {}},
                                                 std::nullopt,
                                                 0};
        auto inserted = h.state->store->insert_account(a);
        ASSERT_TRUE(inserted);
        account_id = inserted->id;
        // The clock stands still, so repeated passes in one test compare due times with the same
        // instant, and a change in the wait can come only from the entries.
        tuning.clock = [] { return T0; };
    }

    // Stores an entry whose `item` is the one thing a test chooses, and returns its id. The
    // Message-ID header is filled in here, which is why the test of a missing one builds its entry
    // by hand.
    std::string add(OutboxItem item) {
        const mail_store::outbox::NewOutbox m{.account_id = account_id,
                                              .created_at = T0,
                                              .to = {},
                                              .subject = "Hi",
                                              .preview = "",
                                              .raw = "Subject: Hi\r\n\r\nHello\r\n",
                                              .recipients = {"bob@example.test"},
                                              .message_id_header = "<m@example.test>",
                                              .reply_to_message_id = std::nullopt,
                                              .sent_folder_hint = std::nullopt,
                                              .item = std::move(item)};
        auto id = h.state->store->insert_outbox(m);
        EXPECT_TRUE(id);
        return *id;
    }

    // Runs one pass on a strand of the runtime and blocks until it ends, so the store and the sink
    // can be read straight afterwards. A failed pass is reported and returns 0, a wait that no
    // test here expects.
    std::uint64_t pass() {
        auto r = asio::co_spawn(asio::make_strand(h.runtime.executor()),
                                outbox::process(h.app, h.state, tuning, memory), asio::use_future)
                     .get();
        EXPECT_TRUE(r);
        return r ? *r : 0;
    }

    tovik_test::Harness h;
    std::string account_id;
    outbox::Tuning tuning;
    outbox::Memory memory;
};

// The wait is the smaller of 30 and the time to the nearest due entry: min(30, 100) = 30, then 5
// once an entry is due in 5 s, then 1.
TEST_F(OutboxPass, TheWait) {
    EXPECT_EQ(pass(), 30u) << "an empty outbox";
    const auto later = add({0, OutboxState::Queued{T0 + 100, false}});
    EXPECT_EQ(pass(), 30u) << "due in 100 s alone";
    add({0, OutboxState::Queued{T0 + 5, false}});
    EXPECT_EQ(pass(), 5u);
    add({0, OutboxState::Queued{T0 + 1, false}});
    EXPECT_EQ(pass(), 1u);
    ASSERT_TRUE(h.state->store->delete_outbox(later));
    EXPECT_TRUE(h.sink->events().empty()) << "nothing changed";
}

TEST_F(OutboxPass, FinishedEntriesGoOthersWait) {
    const auto sent = add({1, OutboxState::Sent{T0}});
    const auto cancelled = add({0, OutboxState::Cancelled{}});
    // Kept as named values so that the whole item, with its attempts, time and text, can be
    // compared after the pass.
    const OutboxItem sending{1, OutboxState::Sending{T0}};
    const OutboxItem failed{8, OutboxState::Failed{FailureReason::gave_up, "no"}};
    const auto s = add(sending);
    const auto f = add(failed);
    // Two entries are deleted and two stay, but none of them has a due time, so the wait remains
    // at 30.
    EXPECT_EQ(pass(), 30u);
    EXPECT_FALSE(h.state->store->get_outbox(sent));
    EXPECT_FALSE(h.state->store->get_outbox(cancelled));
    EXPECT_EQ(h.state->store->get_outbox(s)->entry.item, sending);
    EXPECT_EQ(h.state->store->get_outbox(f)->entry.item, failed);
    const auto events = h.sink->events();
    ASSERT_EQ(events.size(), 2u) << "one for each deletion";
    for (const auto& e : events) EXPECT_EQ(e.name, "mail://outbox-changed");
}

// The entry is due in 500 s yet is dealt with now, because a maybe-sent entry is checked
// regardless of its due time. Without a Message-ID there is nothing to search for, so it fails
// although it has a folder hint, and its attempt count stays at 1.
TEST_F(OutboxPass, AMaybeSentEntryWithoutMessageIdFailsWithoutAConnection) {
    const mail_store::outbox::NewOutbox m{.account_id = account_id,
                                          .created_at = T0,
                                          .to = {},
                                          .subject = "Hi",
                                          .preview = "",
                                          .raw = "Subject: Hi\r\n\r\nHello\r\n",
                                          .recipients = {"bob@example.test"},
                                          .message_id_header = std::nullopt,
                                          .reply_to_message_id = std::nullopt,
                                          .sent_folder_hint = "Sent",
                                          .item = {1, OutboxState::Queued{T0 + 500, true}}};
    auto id = h.state->store->insert_outbox(m);
    ASSERT_TRUE(id);
    EXPECT_EQ(pass(), 30u) << "a look-up does not lower the wait";
    EXPECT_EQ(
        h.state->store->get_outbox(*id)->entry.item,
        (OutboxItem{1, OutboxState::Failed{FailureReason::unconfirmed, std::string(outbox::NO_MESSAGE_ID)}}));
}

} // namespace

} // namespace outbox_pass_test
