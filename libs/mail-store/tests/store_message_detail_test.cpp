// One stored message in full and the conversation view: unplaced and uncached rows, unreadable
// stored values, trash and junk, copies in several folders, the cap and the order.
#include <gtest/gtest.h>

#include "store_message_support.hpp"

namespace store_message_detail_test {

namespace {

using namespace store_testing;
using mail_store::StoreError;
namespace error = mail_store::error;

// Reads single messages through get_message and whole conversations through get_thread, after
// setting up rows with put and, for damaged or missing values, with SQL on the raw connection. The
// thread helper reduces a conversation to its ids, so the tests compare membership and order at
// once. The expected lists depend on the order of the put calls, since members of equal date come
// as they were stored, and on the dates, which run oldest first with undated members at the end.
class MessageDetail : public MessageStore {
protected:
    std::vector<std::string> thread(const std::string& id) { return ids(must(store_.get_thread(id))); }
};

TEST_F(MessageDetail, AnUnplacedUncachedMessageHasNoUidAndNoRaw) {
    const auto id = put(inbox_, mail("<a@x>", "a"));
    must(store_.move_local(std::vector<std::string>{id}, archive_));
    const auto m = must(store_.get_message(id));
    EXPECT_EQ(m.uid, std::nullopt);
    EXPECT_FALSE(m.has_raw);
    EXPECT_EQ(m.item.thread_count, 1U);
    EXPECT_TRUE(m.item.thread_ids.empty());
    // An empty raw text still counts as cached: has_raw tells whether one was stored, not whether
    // it has content.
    must(store_.set_raw(id, "", std::nullopt));
    EXPECT_TRUE(must(store_.get_message(id)).has_raw);
    EXPECT_EQ(error_of(store_.get_message("missing")), StoreError(error::NotFound{"message"}));
    EXPECT_EQ(error_of(store_.get_thread("missing")), StoreError(error::NotFound{"message"}));
}

TEST_F(MessageDetail, UnreadableStoredValuesFailTheRead) {
    struct Case {
        std::string update;
        std::optional<StoreError> corrupt; // none: a Json failure
    } cases[] = {
        {"uid = 4294967296", error::Corrupt{"uid"}},
        {"uid = -1", error::Corrupt{"uid"}},
        {"size = -1", error::Corrupt{"message size"}},
        {"cc_json = '{}'", std::nullopt},
        {"reply_to_json = 'x'", std::nullopt},
        {"references_json = '[1]'", std::nullopt},
        {"attachments_json = '[{\"file_name\":\"a\"}]'", std::nullopt},
        {"to_json = '[1]'", std::nullopt},
    };
    // The damaged rows of earlier cases stay in the table, so each case stores its own message and
    // reads it by id. 4294967296 is 2^32, one more than a 32-bit uid can hold.
    for (const auto& c : cases) {
        const auto id = put(inbox_, mail("<a@x>", "a"));
        db_.must_run("UPDATE messages SET " + c.update + " WHERE id = ?1", {id});
        const auto e = error_of(store_.get_message(id));
        ASSERT_TRUE(e.has_value()) << c.update;
        if (c.corrupt)
            EXPECT_EQ(*e, *c.corrupt) << c.update;
        else
            EXPECT_TRUE(e->is<error::Json>()) << c.update << ": " << *e;
    }
}

TEST_F(MessageDetail, TrashAndJunkShowOnlyWhenOpenedFromThere) {
    const auto junk = folder("Junk", FolderRole::junk);
    const auto root = put(inbox_, mail("<t@x>", "t", person("a@x.org"), 100));
    const auto mine = put(sent_, reply(mail("<u@x>", "Re: t", person("ann@example.com"), 200), {"<t@x>"}));
    const auto trashed = put(trash_, reply(mail("<v@x>", "Re: t", person("b@x.org"), 300), {"<t@x>"}));
    const auto spam = put(junk, reply(mail("<w@x>", "Re: t", person("c@x.org"), 400), {"<t@x>"}));
    // This reply names the same root but belongs to the other account, so neither expected list
    // holds it, though its date of 150 lies between the first two members.
    put(other_inbox_, reply(mail("<z@x>", "Re: t", person("d@x.org"), 150), {"<t@x>"}));
    const std::vector<std::string> without{root, mine};
    const std::vector<std::string> with{root, mine, trashed, spam};
    EXPECT_EQ(thread(root), without);
    EXPECT_EQ(thread(mine), without);
    EXPECT_EQ(thread(trashed), with);
    EXPECT_EQ(thread(spam), with);
}

TEST_F(MessageDetail, CopiesOfOneMessageAreListedOnceAsTheFirstStored) {
    const auto first = put(inbox_, mail("<c@x>", "copy", person("a@x.org", "A"), 100));
    put(archive_, mail("<c@x>", "copy", person("a@x.org", "A"), 100));
    // Different messages that look alike are taken for copies too.
    put(inbox_, reply(mail("<d@x>", "copy", person("a@x.org", "A"), 100), {"<c@x>"}));
    // A copy is recognised by subject, sender and date together. Each message from here on differs
    // from those before it in at least one of these, be it only the letter case of the subject or
    // a missing sender name, and so stays in the list.
    const auto other_name = put(inbox_, reply(mail("<e@x>", "copy", person("a@x.org", "B"), 100), {"<c@x>"}));
    const auto no_name = put(inbox_, reply(mail("<f@x>", "copy", person("a@x.org"), 100), {"<c@x>"}));
    const auto other_case = put(inbox_, reply(mail("<g@x>", "Copy", person("a@x.org"), 100), {"<c@x>"}));
    const auto undated =
        put(inbox_, reply(mail("<h@x>", "copy", person("a@x.org", "A"), std::nullopt), {"<c@x>"}));
    // Stored after the undated message yet expected before it, because dated members go ahead of
    // undated ones.
    const auto no_sender = put(inbox_, reply(mail("<i@x>", "copy", std::nullopt, 100), {"<c@x>"}));
    EXPECT_EQ(thread(first),
              (std::vector<std::string>{first, other_name, no_name, other_case, no_sender, undated}));
}

TEST_F(MessageDetail, ARowWithoutThreadKeyIsKeyedByItsId) {
    const auto keyless = put(inbox_, mail("<k@x>", "k", person("a@x.org"), 100));
    const auto follower = put(archive_, mail("<f@x>", "f", person("b@x.org"), 200));
    const auto stranger = put(inbox_, mail("<s@x>", "s", person("c@x.org"), 300));
    db_.must_run("UPDATE messages SET thread_key = NULL WHERE id = ?1", {keyless});
    // Setting follower's key to the id of keyless joins the two, while stranger, whose key becomes
    // NULL as well, stays alone: a missing key stands for the row's own id, not for one common
    // group.
    db_.must_run("UPDATE messages SET thread_key = ?1 WHERE id = ?2", {keyless, follower});
    db_.must_run("UPDATE messages SET thread_key = NULL WHERE id = ?1", {stranger});
    EXPECT_EQ(thread(keyless), (std::vector<std::string>{keyless, follower}));
    EXPECT_EQ(thread(follower), (std::vector<std::string>{keyless, follower}));
    EXPECT_EQ(thread(stranger), std::vector<std::string>{stranger});
    const auto row = must(store_.list_threads(query())).items;
    ASSERT_EQ(row.size(), 2U);
    // The list names members newest first, so the pair appears here in the reverse of the order
    // get_thread gives. Stranger is newer than both and takes row 0.
    EXPECT_EQ(row[1].thread_ids, (std::vector<std::string>{follower, keyless}));
}

TEST_F(MessageDetail, ALongConversationGivesItsTwoHundredOldestDatedFirst) {
    const auto undated = put(inbox_, mail("<root@x>", "r", person("a@x.org"), std::nullopt));
    std::vector<std::string> dated;
    // Dates fall as i rises, from 5000 down to 4751, and the undated root makes 251 members. The
    // 200 oldest dated ones are i = 249 down to 50, so the root is left out of its own
    // conversation.
    for (int i = 0; i < 250; ++i)
        dated.push_back(put(inbox_, reply(mail("<m" + std::to_string(i) + "@x>", "r" + std::to_string(i),
                                               person("a@x.org"), 5000 - i),
                                          {"<root@x>"})));
    const auto shown = thread(undated);
    ASSERT_EQ(shown.size(), 200U);
    EXPECT_EQ(shown.front(), dated.back());
    EXPECT_EQ(shown.back(), dated[50]);

    // With fewer members the undated one comes last.
    const auto small_root = put(inbox_, mail("<s@x>", "s", person("a@x.org"), std::nullopt));
    const auto small_reply = put(inbox_, reply(mail("<s1@x>", "s1", person("a@x.org"), 1), {"<s@x>"}));
    EXPECT_EQ(thread(small_root), (std::vector<std::string>{small_reply, small_root}));
}

} // namespace

} // namespace store_message_detail_test
