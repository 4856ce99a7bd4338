// Outbox item steps, refusals, retry delays and the stored JSON form.
#include "mail_core/outbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace outbox_test {

namespace {

namespace json = mail_core::json;
using namespace mail_core::outbox;
using Queued = OutboxState::Queued;
using Sending = OutboxState::Sending;
using Sent = OutboxState::Sent;
using Failed = OutboxState::Failed;
using Cancelled = OutboxState::Cancelled;

constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr auto U32_MAX = std::numeric_limits<std::uint32_t>::max();
// First wait 10, longest wait 900, and no further retry once 8 attempts have been made. Many
// expected numbers below are worked out from these three values.
const RetryPolicy SENDER{10, 900, 8};

OutboxItem queued(std::uint64_t due, bool maybe_sent = false, std::uint32_t attempts = 0) {
    return OutboxItem{attempts, Queued{due, maybe_sent}};
}

TransitionError not_allowed(std::string action, std::string state) {
    return TransitionError::NotAllowed{std::move(action), std::move(state)};
}

// One item of every state, for the refusal table.
const OutboxItem QUEUED = queued(100);
// Queued like the item above, but an earlier send may have gone through, so it has to be settled
// before it can be sent again.
const OutboxItem MAYBE_SENT = queued(100, true, 2);
const OutboxItem SENDING{3, Sending{50}};
const OutboxItem SENT{1, Sent{60}};
const OutboxItem FAILED{4, Failed{FailureReason::rejected, "550 no"}};
const OutboxItem CANCELLED{0, Cancelled{}};

// Runs each operation on the states that must refuse it. A refusal has to leave the item exactly
// as it was, so that a caller can ignore the error without having lost the attempts count or the
// state's own data.
TEST(OutboxSteps, EveryRefusalNamesTheActionAndStateAndChangesNothing) {
    using Op = std::function<Step(OutboxItem&)>;
    // The time 1000 is well past the due time of 100 in the sample items, so a refusal here comes
    // from the state and not from the clock.
    const Op begin = [](OutboxItem& i) { return i.begin_send(1000); };
    const Op finish = [](OutboxItem& i) { return i.finish(SendOutcome::Permanent{"dropped"}, 1000, SENDER); };
    const Op size = [](OutboxItem& i) { return i.fail_too_large(999, 500); };
    const Op give_up = [](OutboxItem& i) { return i.cannot_confirm("dropped"); };
    const Op resolve = [](OutboxItem& i) { return i.resolve_duplicate_check(true, 1000); };
    const Op retry = [](OutboxItem& i) { return i.send_now(1000); };
    const Op cancel = [](OutboxItem& i) { return i.cancel(); };
    struct Case {
        const char* action;
        Op op;
        std::vector<const OutboxItem*> refused;
    };
    // The maybe-sent item is left out of the "send" row because begin_send refuses it with a
    // different error, checked in the next test. Failed items are missing from "retry" and
    // "cancel" because both operations accept them.
    const Case cases[] = {
        {"send", begin, {&SENDING, &SENT, &FAILED, &CANCELLED}},
        {"finish", finish, {&QUEUED, &MAYBE_SENT, &SENT, &FAILED, &CANCELLED}},
        {"size-check", size, {&SENDING, &SENT, &FAILED, &CANCELLED}},
        {"give up checking", give_up, {&QUEUED, &SENDING, &SENT, &FAILED, &CANCELLED}},
        {"resolve duplicate check for", resolve, {&QUEUED, &SENDING, &SENT, &FAILED, &CANCELLED}},
        {"retry", retry, {&SENDING, &SENT, &CANCELLED}},
        {"cancel", cancel, {&SENDING, &SENT, &CANCELLED}},
    };
    for (const auto& c : cases) {
        for (const OutboxItem* start : c.refused) {
            // The operation works on a copy, which leaves the shared sample intact for the other
            // rows and for the comparison at the end of the loop.
            OutboxItem item = *start;
            const auto r = c.op(item);
            ASSERT_FALSE(r.has_value()) << c.action << " on " << start->state.name();
            EXPECT_EQ(r.error(), not_allowed(c.action, std::string(start->state.name())));
            EXPECT_EQ(r.error().message(), std::string("cannot ") + c.action + " a message that is " +
                                               std::string(start->state.name()));
            EXPECT_EQ(item, *start) << c.action << " on " << start->state.name();
        }
    }
}

TEST(OutboxSteps, BeginSendChecksMaybeSentBeforeTheDueTime) {
    struct Case {
        OutboxItem item;
        std::uint64_t now;
        std::optional<TransitionError> refusal;
    };
    // The first row is both maybe-sent and not yet due (100 is before 500) and must report
    // MaybeSent: waiting would not make that item sendable. The due time itself counts as due, so
    // 100 at 100 passes while 99 is refused.
    const Case cases[] = {
        {queued(500, true), 100, TransitionError::MaybeSent{}},
        {queued(100, true), 100, TransitionError::MaybeSent{}},
        {queued(100), 99, TransitionError::NotDue{100}},
        {queued(100), 100, std::nullopt},
        {queued(100, false, 7), 5000, std::nullopt},
        {queued(0, false, U32_MAX), 10, std::nullopt},
    };
    for (const auto& c : cases) {
        OutboxItem item = c.item;
        const auto r = item.begin_send(c.now);
        if (c.refusal) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.refusal);
            EXPECT_EQ(item, c.item);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            // The attempts count stops at its maximum instead of wrapping. A wrap to 0 would make
            // a much-tried message look new to the retry policy.
            const auto raised = c.item.attempts == U32_MAX ? U32_MAX : c.item.attempts + 1;
            EXPECT_EQ(item, (OutboxItem{raised, Sending{c.now}}));
        }
    }
    EXPECT_EQ(TransitionError(TransitionError::NotDue{100}).message(), "message is not due until 100");
    EXPECT_EQ(TransitionError(TransitionError::MaybeSent{}).message(),
              "message may already have been sent; check before resending");
}

TEST(OutboxSteps, FinishDeliversRetriesOrFails) {
    struct Case {
        std::uint32_t attempts;
        SendOutcome outcome;
        std::uint64_t now;
        RetryPolicy policy;
        OutboxItem after;
    };
    // A temporary failure is queued again at now plus the delay for the attempts made: 70 + 10 =
    // 80 after one, 70 + 640 = 710 after seven. From the eighth on it fails as gave_up and keeps
    // the server's text. A limit of 0 gives up after the first attempt, and a permanent failure is
    // not retried at all.
    const Case cases[] = {
        {1, SendOutcome::Delivered{}, 70, SENDER, {1, Sent{70}}},
        {1, SendOutcome::Temporary{"421 busy"}, 70, SENDER, {1, Queued{80, false}}},
        {7, SendOutcome::Temporary{"421 busy"}, 70, SENDER, {7, Queued{710, false}}},
        {8, SendOutcome::Temporary{"421 busy"}, 70, SENDER, {8, Failed{FailureReason::gave_up, "421 busy"}}},
        {9, SendOutcome::Temporary{"421 busy"}, 70, SENDER, {9, Failed{FailureReason::gave_up, "421 busy"}}},
        {1, SendOutcome::Temporary{"t"}, 70, {10, 900, 0}, {1, Failed{FailureReason::gave_up, "t"}}},
        {1, SendOutcome::Permanent{"550 no"}, 70, SENDER, {1, Failed{FailureReason::rejected, "550 no"}}},
        // The next attempt time saturates near the top of the range.
        {1, SendOutcome::Temporary{"t"}, U64_MAX - 5, SENDER, {1, Queued{U64_MAX, false}}},
        {1, SendOutcome::Temporary{"t"}, U64_MAX - 10, SENDER, {1, Queued{U64_MAX, false}}},
        {1, SendOutcome::Temporary{"t"}, U64_MAX - 11, SENDER, {1, Queued{U64_MAX - 1, false}}},
    };
    for (const auto& c : cases) {
        // The send started at 60 but is finished at 70 in the first rows, which shows that both
        // the sent time and the next wait count from the finish, not from the start. The attempts
        // count is left alone here, as begin_send has already raised it.
        OutboxItem item{c.attempts, Sending{60}};
        ASSERT_TRUE(item.finish(c.outcome, c.now, c.policy).has_value());
        EXPECT_EQ(item, c.after) << c.attempts;
    }
}

TEST(OutboxSteps, SenderPolicyWaitsDoubleEachTimeThenGivesUp) {
    OutboxItem item = queued(0);
    std::uint64_t now = 1000;
    std::vector<std::uint64_t> waits;
    // The loop ends by itself: once finish gives up, the item is Failed and begin_send refuses it.
    while (item.begin_send(now).has_value()) {
        ASSERT_TRUE(item.finish(SendOutcome::Temporary{"busy"}, now, SENDER).has_value());
        // Null after the last attempt, when the item is Failed and has no next time to record.
        if (const auto* q = item.state.get_if<Queued>()) {
            waits.push_back(q->next_attempt_at - now);
            // Jumps exactly to the due time, the earliest moment at which begin_send accepts the
            // item again.
            now = q->next_attempt_at;
        }
    }
    // Eight attempts have only seven waits between them, because the eighth failure ends the run.
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{10, 20, 40, 80, 160, 320, 640}));
    EXPECT_EQ(item, (OutboxItem{8, Failed{FailureReason::gave_up, "busy"}}));
    // Doubling would give 10 * 128 = 1280 here, so the cap of 900 applies. The run above does not
    // get this far, as it gives up at attempt 8.
    EXPECT_EQ(SENDER.delay_after(8), 900u);
}

TEST(RetryPolicy, DelayDoublesCapsAndNeverWraps) {
    struct Case {
        RetryPolicy policy;
        std::uint32_t attempts;
        std::uint64_t delay;
    };
    // The delay is the base doubled once for each attempt after the first, then capped; 0 attempts
    // counts like 1, and a cap below the base wins. With base 2, 64 attempts would need 2^64 and
    // so yield the cap, while base 1 reaches 2^63, which still fits. Even the largest attempts
    // count adds no more than 63 doublings, and a base of 0 stays 0.
    const Case cases[] = {
        {{10, 900, 8}, 0, 10},
        {{10, 900, 8}, 1, 10},
        {{10, 5, 8}, 0, 5},
        {{10, 5, 8}, 1, 5},
        {{10, 900, 8}, 2, 20},
        {{10, 900, 8}, 7, 640},
        {{1, 900, 8}, 200, 900},
        {{2, U64_MAX, 8}, 64, U64_MAX},
        {{1, U64_MAX, 8}, 64, 1ull << 63},
        {{1, U64_MAX, 8}, U32_MAX, 1ull << 63},
        {{3, U64_MAX, 8}, 63, 3ull << 62},
        {{0, 900, 8}, 50, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.policy.delay_after(c.attempts), c.delay) << c.policy.base << " " << c.attempts;
}

TEST(OutboxSteps, SizeCheckFailsAnyQueuedItem) {
    // The second item is maybe-sent and due only at 5000, yet it fails the same way: the size
    // check looks at neither the mark nor the due time. The attempts count is carried over.
    for (const auto& start : {queued(100), queued(5000, true, 3)}) {
        OutboxItem item = start;
        ASSERT_TRUE(item.fail_too_large(999, 500).has_value());
        EXPECT_EQ(item,
                  (OutboxItem{start.attempts,
                              Failed{FailureReason::too_large,
                                     "message is about 999 bytes once encoded; the server accepts 500"}}));
    }
}

TEST(OutboxSteps, DuplicateCheckSettlesOnlyMaybeSentItems) {
    // A copy found on the server settles the item as sent, dated with the time of the check and
    // not with the time of the original send.
    OutboxItem found = MAYBE_SENT;
    ASSERT_TRUE(found.resolve_duplicate_check(true, 900).has_value());
    EXPECT_EQ(found, (OutboxItem{2, Sent{900}}));

    // When no copy is found, the mark is cleared and the item is due at once, so begin_send will
    // accept it at 900. The two earlier attempts still count towards the limit.
    OutboxItem missing = MAYBE_SENT;
    ASSERT_TRUE(missing.resolve_duplicate_check(false, 900).has_value());
    EXPECT_EQ(missing, queued(900, false, 2));

    // The due time does not matter to either settlement.
    OutboxItem early = queued(5000, true, 2);
    ASSERT_TRUE(early.cannot_confirm("no IMAP").has_value());
    EXPECT_EQ(early, (OutboxItem{2, Failed{FailureReason::unconfirmed, "no IMAP"}}));
}

TEST(OutboxSteps, SendNowAndCancel) {
    // Asking to send now moves the due time but keeps the maybe-sent mark, so begin_send still
    // refuses. Clearing the mark here would let a user's retry deliver the message twice.
    OutboxItem blocked = queued(5000, true, 2);
    ASSERT_TRUE(blocked.send_now(100).has_value());
    EXPECT_EQ(blocked, queued(100, true, 2));
    EXPECT_EQ(blocked.begin_send(100).error(), TransitionError(TransitionError::MaybeSent{}));

    OutboxItem waiting = queued(5000, false, 1);
    ASSERT_TRUE(waiting.send_now(100).has_value());
    EXPECT_EQ(waiting, queued(100, false, 1));

    // A failed item starts over with its count at 0 instead of 4, which gives it the full number
    // of attempts again. The waiting item above keeps its count, since its run of retries has not
    // ended.
    OutboxItem failed = FAILED;
    ASSERT_TRUE(failed.send_now(100).has_value());
    EXPECT_EQ(failed, queued(100, false, 0));

    // The loop covers the three kinds of item that can be cancelled. The state's data is dropped,
    // but the attempts count survives.
    for (const auto& start : {QUEUED, MAYBE_SENT, FAILED}) {
        OutboxItem item = start;
        ASSERT_TRUE(item.cancel().has_value());
        EXPECT_EQ(item, (OutboxItem{start.attempts, Cancelled{}}));
    }
}

// An item found in Sending after a restart was interrupted, and whether it was delivered is
// unknown. It goes back to Queued with the maybe-sent mark, which makes begin_send refuse it until
// the doubt is settled.
TEST(OutboxSteps, RecoverAfterRestartOnlyTouchesSendingItems) {
    for (std::uint32_t attempts : {0u, 1u, 5u}) {
        OutboxItem item{attempts, Sending{10}};
        EXPECT_TRUE(item.recover_after_restart(300));
        // The interrupted attempt is taken back off the count, so 5 becomes 4. A count of 0 stays
        // 0, because subtracting would wrap it to the largest value.
        EXPECT_EQ(item, queued(300, true, attempts == 0 ? 0 : attempts - 1));
    }
    // The false result tells the caller that nothing changed; calling this on items in other
    // states is harmless.
    for (const auto& start : {QUEUED, MAYBE_SENT, SENT, FAILED, CANCELLED}) {
        OutboxItem item = start;
        EXPECT_FALSE(item.recover_after_restart(300));
        EXPECT_EQ(item, start);
    }
}

TEST(OutboxItem, DamagedIsAnUnconfirmedFailure) {
    // Unconfirmed, not rejected: with the saved state unreadable, the message can be claimed
    // neither as sent nor as unsent. Being Failed, it will not go out unless someone asks for a
    // retry.
    EXPECT_EQ(
        OutboxItem::damaged(),
        (OutboxItem{0, Failed{FailureReason::unconfirmed, "This message's saved delivery state was "
                                                          "damaged, so it may or may not have been sent."}}));
}

TEST(OutboxItem, EqualityComparesEveryField) {
    EXPECT_NE(queued(1), queued(2));
    EXPECT_NE(queued(1), queued(1, true));
    EXPECT_NE(queued(1), queued(1, false, 1));
    // Same attempts and same time, so only the kind of state tells these two apart.
    EXPECT_NE((OutboxItem{0, Sending{1}}), (OutboxItem{0, Sent{1}}));
    EXPECT_NE((OutboxItem{0, Failed{FailureReason::rejected, "a"}}),
              (OutboxItem{0, Failed{FailureReason::rejected, "a "}}));
    EXPECT_NE((OutboxItem{0, Failed{FailureReason::rejected, "a"}}),
              (OutboxItem{0, Failed{FailureReason::gave_up, "a"}}));
}

TEST(OutboxJson, WritesTheNestedStoredForm) {
    struct Case {
        OutboxItem item;
        const char* text;
    };
    // These texts are the saved format, so key names, key order and variant spellings are compared
    // exactly. The largest 64-bit time must be written as a full integer, since a floating-point
    // form would lose its last digits.
    const Case cases[] = {
        {queued(1700000000, true, 2),
         R"({"attempts":2,"state":{"state":"queued","next_attempt_at":1700000000,"maybe_sent":true}})"},
        {{1, Sending{U64_MAX}},
         R"({"attempts":1,"state":{"state":"sending","started_at":18446744073709551615}})"},
        {{U32_MAX, Sent{5}}, R"({"attempts":4294967295,"state":{"state":"sent","at":5}})"},
        {{3, Failed{FailureReason::gave_up, "421 \"busy\"\n"}},
         R"({"attempts":3,"state":{"state":"failed","reason":"gave_up","message":"421 \"busy\"\n"}})"},
        {{0, Failed{FailureReason::too_large, ""}},
         R"({"attempts":0,"state":{"state":"failed","reason":"too_large","message":""}})"},
        {OutboxItem::damaged(),
         R"({"attempts":0,"state":{"state":"failed","reason":"unconfirmed","message":"This message's saved )"
         R"(delivery state was damaged, so it may or may not have been sent."}})"},
        {{0, Failed{FailureReason::rejected, "Grüße"}},
         R"({"attempts":0,"state":{"state":"failed","reason":"rejected","message":"Grüße"}})"},
        {{0, Cancelled{}}, R"({"attempts":0,"state":{"state":"cancelled"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_text(c.item), c.text);
        EXPECT_EQ(json::from_text<OutboxItem>(c.text), c.item) << c.text;
    }
    // A state written alone is a flat object with its tag beside its fields; the nesting seen
    // above comes from the item around it.
    EXPECT_EQ(json::to_text(OutboxState(Sent{5})), R"({"state":"sent","at":5})");
}

TEST(OutboxJson, ReaderAcceptsAnyKeyOrderAndIgnoresUnknownKeys) {
    struct Case {
        const char* text;
        OutboxItem item;
    };
    // In the first row the "state" tag comes after the fields it governs, so the reader cannot
    // count on seeing the tag first. Unknown keys are skipped even where another state uses them,
    // like "at" on a cancelled item. A reason may also be an object with the variant as key and
    // null as value.
    const Case cases[] = {
        {R"({"state":{"maybe_sent":false,"next_attempt_at":9,"state":"queued"},"attempts":1})",
         queued(9, false, 1)},
        {R"({"extra":[1,{"a":null}],"attempts":0,"state":{"note":"x","state":"cancelled","at":3}})",
         {0, Cancelled{}}},
        {R"({"attempts":0,"state":{"state":"failed","message":"m","reason":{"rejected":null}}})",
         {0, Failed{FailureReason::rejected, "m"}}},
        {" {\"attempts\" : 0 , \"state\" : {\"state\":\"sent\",\"at\":0} } ", {0, Sent{0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(json::from_text<OutboxItem>(c.text), c.item) << c.text;
}

TEST(OutboxJson, ReaderRefusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The two oversized numbers fail differently. 4294967296 is still a valid 64-bit integer and
    // is refused as out of range for u32, whereas 2^64 does not fit an integer, is read as
    // floating point and is refused by type. For the same reason 1.0 is no valid count, though its
    // value is whole.
    const Case cases[] = {
        {R"([0,{"state":"cancelled"}])", "invalid type: sequence, expected struct OutboxItem"},
        {R"({"state":{"state":"cancelled"}})", "missing field `attempts`"},
        {R"({"attempts":0})", "missing field `state`"},
        {R"({"attempts":0,"attempts":0,"state":{"state":"cancelled"}})", "duplicate field `attempts`"},
        {R"({"attempts":-1,"state":{"state":"cancelled"}})", "invalid value: integer `-1`, expected u32"},
        {R"({"attempts":4294967296,"state":{"state":"cancelled"}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"attempts":1.0,"state":{"state":"cancelled"}})",
         "invalid type: floating point `1`, expected u32"},
        {R"({"attempts":0,"state":"cancelled"})",
         "invalid type: string \"cancelled\", expected internally tagged enum OutboxState"},
        {R"({"attempts":0,"state":{"at":1}})", "missing field `state`"},
        {R"({"attempts":0,"state":{"state":"sent","state":"sent","at":1}})", "duplicate field `state`"},
        {R"({"attempts":0,"state":{"state":"Queued","next_attempt_at":1,"maybe_sent":false}})",
         "unknown variant `Queued`, expected one of `queued`, `sending`, `sent`, `failed`, `cancelled`"},
        {R"({"attempts":0,"state":{"state":1}})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"attempts":0,"state":{"state":"queued","next_attempt_at":1}})", "missing field `maybe_sent`"},
        {R"({"attempts":0,"state":{"state":"queued","next_attempt_at":1,"maybe_sent":0}})",
         "invalid type: integer `0`, expected a boolean"},
        {R"({"attempts":0,"state":{"state":"queued","next_attempt_at":18446744073709551616,"maybe_sent":true}})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"attempts":0,"state":{"state":"sending","started_at":-5}})",
         "invalid value: integer `-5`, expected u64"},
        {R"({"attempts":0,"state":{"state":"sent","at":1,"at":2}})", "duplicate field `at`"},
        {R"({"attempts":0,"state":{"state":"failed","message":"m"}})", "missing field `reason`"},
        {R"({"attempts":0,"state":{"state":"failed","reason":"timeout","message":"m"}})",
         "unknown variant `timeout`, expected one of `rejected`, `gave_up`, `too_large`, `unconfirmed`"},
        {R"({"attempts":0,"state":{"state":"failed","reason":2,"message":"m"}})",
         "invalid type: integer `2`, expected enum FailureReason"},
        {R"({"attempts":0,"state":{"state":"failed","reason":"rejected"}})", "missing field `message`"},
        {R"({"attempts":0,"state":{"state":"failed","reason":"rejected","message":null}})",
         "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<OutboxItem>(c.text);
        // Must stop the test here, because the next line reads the error, which exists only when
        // the read failed.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().text, c.error) << c.text;
    }
}

TEST(OutboxJson, EveryCutOfAStoredItemIsRefused) {
    for (const OutboxItem& item : {MAYBE_SENT, SENDING, SENT, FAILED, CANCELLED}) {
        const auto text = json::to_text(item);
        // Lengths run from the empty string to one byte short of the whole. Each stored item ends
        // with its closing brace, so a partly written one can't pass for a complete one, whichever
        // byte it stops at.
        for (std::size_t n = 0; n < text.size(); ++n)
            EXPECT_FALSE(json::from_text<OutboxItem>(std::string_view(text).substr(0, n)).has_value()) << n;
        EXPECT_EQ(json::from_text<OutboxItem>(text), item);
    }
}

} // namespace

} // namespace outbox_test
