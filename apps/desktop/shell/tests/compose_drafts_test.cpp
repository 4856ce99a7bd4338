// Drafts without a server: the attachments of a stored message copied into files a draft may carry
// (empty, twice, same names, awkward keys), a draft continued with those copies and sent, and the
// refusals of saving that come before any connection.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "attachments_support.hpp"
#include "outbox/draft_copies.hpp"
#include "outbox/draft_removal.hpp"
#include "outbox/draft_server.hpp"
#include "outbox/queue.hpp"
#include "sync/ops.hpp"

namespace compose_drafts_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::outbox;
namespace fs = std::filesystem;
using tovik_test::message_with;

// Wraps the strings as a JSON array, so that they can be compared directly with an event's
// payload.
mail_core::json::Value json_list(std::vector<std::string> items) {
    return mail_core::json::value(items);
}

class Drafts : public tovik_test::ComposeFixture {
protected:
    // Goes through the stored message's id, as opposed to copy_attachments, which takes the raw
    // message and the folder key.
    std::expected<std::vector<mail::DraftAttachment>, AppError> copies(const std::string& id) {
        return run(attachments_for_draft(h.app, state, id));
    }
    // The copies lie one level below, in a folder per key: for a stored message the key is its id.
    fs::path copies_dir() const { return dir / "data" / "attachments"; }
};

TEST_F(Drafts, CopiesEveryAttachmentApartAndPicksIt) {
    const auto id = stored(message_with({{"a.txt", "text/plain", "first"},
                                         {"a.txt", "text/plain", "second"},
                                         {"report.pdf", "application/pdf", "%PDF-1.4"}}));
    const auto first = copies(id);
    ASSERT_TRUE(first) << first.error();
    const auto folder = copies_dir() / id;
    // The position in the message goes in front of each name, which keeps the two a.txt files
    // apart. The sizes are those of the decoded contents: "first" is 5 bytes, "second" 6 and
    // "%PDF-1.4" 8.
    EXPECT_EQ(*first,
              (std::vector<mail::DraftAttachment>{{(folder / "0-a.txt").string(), "a.txt", 5},
                                                  {(folder / "1-a.txt").string(), "a.txt", 6},
                                                  {(folder / "2-report.pdf").string(), "report.pdf", 8}}));
    // Matching names and sizes could still hide swapped contents, so the second a.txt is read back
    // as well.
    std::ifstream in(folder / "1-a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    // Sending accepts only picked paths, so without this the copies could not go out with the
    // draft.
    for (const auto& a : *first) EXPECT_TRUE(state->picked.lock()->contains(a.path));
    // Owner-only, the folders as well as the files.
    for (const auto& path : {copies_dir(), folder, folder / "0-a.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type and keeps the permission bits together with setuid, setgid
        // and sticky, so none of those may be set either.
        EXPECT_EQ(st.st_mode & 07777, fs::is_directory(path) ? 0700u : 0600u) << path;
    }

    // Again: the same paths, the files overwritten.
    std::ofstream(folder / "0-a.txt") << "changed meanwhile";
    EXPECT_EQ(copies(id).value(), *first);
    std::ifstream again(folder / "0-a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "first");

    // The copies go out with a continued draft.
    Draft d;
    d.account_id = account;
    d.to = "bob@example.test";
    d.attachments = *first;
    // Passes only because copying has put the new paths in the picked set; nothing in this test
    // picks them by hand.
    const auto queued = run(send_message(h.app, state, d));
    ASSERT_TRUE(queued) << queued.error();
}

TEST_F(Drafts, AMessageWithoutAttachmentsLeavesAnEmptyFolder) {
    const auto id = stored("From: bob@example.test\r\nSubject: Plain\r\n\r\nNo files.\r\n");
    // No attachments is a success with an empty list, while an unknown id, checked last, is a
    // not_found error.
    EXPECT_EQ(copies(id).value(), std::vector<mail::DraftAttachment>{});
    EXPECT_TRUE(fs::is_directory(copies_dir() / id));
    EXPECT_TRUE(fs::is_empty(copies_dir() / id));
    EXPECT_EQ(copies("no-such-message").error().kind(), error::Kind::not_found);
}

// The keys hold steps upwards, nested levels and leading dots. Used as it stands, "a/b/c" would
// put the file three folders deep, and "../../escape" would leave the attachments folder.
TEST_F(Drafts, AKeyWithSeparatorsMakesOneFolderLevel) {
    const auto raw = message_with({{"x.txt", "text/plain", "x"}});
    for (const char* key : {"../../escape", "a/b/c", "..hidden"}) {
        const auto got = run(copy_attachments(h.runtime, state, raw, key));
        ASSERT_TRUE(got) << key;
        ASSERT_EQ(got->size(), 1u);
        const fs::path path = got->at(0).path;
        // From the file, one step up is the key's folder and two steps up must be the attachments
        // folder. Paths compare as text, so a leftover ".." would not match even if it led back to
        // the same place.
        EXPECT_EQ(path.parent_path().parent_path(), copies_dir()) << key;
    }
    // An empty message is an error of its own and not a message without attachments.
    EXPECT_EQ(run(copy_attachments(h.runtime, state, "", "k")).error().kind(), error::Kind::invalid);
}

TEST_F(Drafts, SavingRefusesBeforeAnyConnection) {
    Draft bad;
    bad.account_id = account;
    // The account here is the fixture's own, so the address is what gets refused, and the error
    // names the field and quotes the text.
    bad.to = "bob@";
    EXPECT_EQ(run(save_draft(h.app, state, bad)).error(),
              AppError::invalid("To: \"bob@\" is not a valid email address"));

    auto stored_account = state->store->get_account(account).value();
    mail_store::accounts::NewAccount other;
    other.email = "other@example.test";
    other.imap = stored_account.imap;
    other.smtp = stored_account.smtp;
    // Left without recipients on purpose: empty fields pass the address check, so the refusal
    // comes from the account having no Drafts folder.
    Draft none;
    none.account_id = state->store->insert_account(other).value().id;
    EXPECT_EQ(run(save_draft(h.app, state, none)).error(), AppError::invalid(std::string(NO_DRAFTS_FOLDER)));
}

TEST_F(Drafts, RemovingASavedCopyDeletesItHereAndQueuesTheServerSide) {
    // One header carries its Message-ID in brackets and the other doesn't. The loop below asks for
    // each in the opposite form, so the local lookup has to treat both forms as the same id.
    const auto with_brackets =
        stored("From: ann@example.test\r\nSubject: Draft\r\nMessage-ID: <kept-1@example.test>\r\n\r\nx\r\n",
               drafts, 3);
    const auto without =
        stored("From: ann@example.test\r\nSubject: Draft\r\nMessage-ID: kept-2@example.test\r\n\r\nx\r\n",
               drafts, 4);
    // Given without brackets for a header stored with them, and the reverse.
    for (const auto& [given, id] : {std::pair<std::string, std::string>{"kept-1@example.test", with_brackets},
                                    {"<kept-2@example.test>", without}}) {
        // Counted afresh on each round, so that every removal is held to exactly one event of its
        // own.
        const auto events = h.sink->events().size();
        ASSERT_TRUE(remove_saved_draft(*h.app, *state, account, given));
        EXPECT_FALSE(state->store->get_message(id).has_value()) << given;
        ASSERT_EQ(h.sink->events().size(), events + 1);
        EXPECT_EQ(h.sink->events().back().payload["folderIds"], json_list({drafts}));
    }
    // Not here (yet): the server side is still queued, with the text as given.
    ASSERT_TRUE(remove_saved_draft(*h.app, *state, account, " <elsewhere@example.test> "));
    // Three calls give three operations, even though the last found no local message: the copy may
    // be on the server without having been synced here.
    const auto ops = state->store->list_ops(account).value();
    ASSERT_EQ(ops.size(), 3u);
    std::vector<std::string> queued;
    for (const auto& op : ops)
        queued.push_back(std::get<sync::Op::DeleteByMessageId>(sync::read_queued(op)->value).message_id);
    // Only the local lookup looks past brackets. The queued text keeps its brackets and even its
    // outer spaces, in the order of the calls.
    EXPECT_EQ(queued, (std::vector<std::string>{"kept-1@example.test", "<kept-2@example.test>",
                                                " <elsewhere@example.test> "}));

    // An account without a Drafts folder: nothing at all.
    auto stored_account = state->store->get_account(account).value();
    mail_store::accounts::NewAccount other;
    other.email = "other@example.test";
    other.imap = stored_account.imap;
    other.smtp = stored_account.smtp;
    // The account is inserted without any folder, so there is no place a saved copy could be in.
    const auto bare = state->store->insert_account(other).value().id;
    const auto events = h.sink->events().size();
    // Counts as success, so a caller needn't check for a Drafts folder first.
    ASSERT_TRUE(remove_saved_draft(*h.app, *state, bare, "x@example.test"));
    EXPECT_TRUE(state->store->list_ops(bare).value().empty());
    EXPECT_EQ(h.sink->events().size(), events);
}

} // namespace

} // namespace compose_drafts_test
