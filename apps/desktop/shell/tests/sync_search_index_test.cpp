// The merge of the full-text index after a pass: it gives way to a wake between its steps, and what a
// wake left waits for the next pass.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mail_core/message.hpp"
#include "password_account.hpp"
#include "support.hpp"
#include "sync/search_index.hpp"

namespace sync_search_index_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_store::folders::FolderRole;

TEST(SyncSearchIndex, AWakeStopsTheMergeBeforeItsNextStepAndLeavesTheRestForLater) {
    tovik_test::Harness h;
    auto& store = *h.state->store;
    const auto account = tovik_test::store_password_account(*h.state, "carol@example.test", "pw").value();
    const auto inbox = store.upsert_folder(account.id, {"INBOX", "Inbox", "/", FolderRole::inbox}).value();
    // One message at a time: a segment of the index each.
    for (std::uint32_t uid = 1; uid <= 40; ++uid) {
        const auto summary = mail_core::message::parse_summary(
                                 fmt::format("From: a@example.test\r\nSubject: word{} common\r\n\r\n", uid))
                                 .value();
        ASSERT_TRUE(store.upsert_message(inbox, uid, summary, false, false, false, 100));
    }

    sync::IndexMerge index{store.change_count(), true};
    int asked = 0;
    const auto before = store.change_count();
    sync::merge_search_index(*h.state, index, [&] { return ++asked > 0; });
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(index.left);
    EXPECT_EQ(store.change_count(), before) << "a step was taken after the wake";

    asked = 0;
    sync::merge_search_index(*h.state, index, [&] { return ++asked > 1; });
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(index.left);
    EXPECT_GT(store.change_count(), before);

    sync::merge_search_index(*h.state, index);
    EXPECT_FALSE(index.left);
    // Settled, with nothing changed since: not even asked.
    asked = 0;
    sync::merge_search_index(*h.state, index, [&] { return ++asked > 0; });
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(index.left);
}

} // namespace

} // namespace sync_search_index_test
