// The mailbox commands driven through the dispatcher with the interface's JSON, over an in-memory
// store: the queued server changes and events of the change commands, their refusals, the move
// target's forms, the opened message from a stored source, the link rule and the small reading
// commands. The server side of the same commands is mail_peers_test.
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "mail/changes.hpp"
#include "mail/draft_attachment.hpp"
#include "mail/message_view.hpp"
#include "mail/reading.hpp"
#include "mail_core/message.hpp"
#include "support.hpp"
#include "sync/ops.hpp"

namespace mail_commands_test {

namespace {

using namespace tovik_mail_desktop_lib;
using commands::Answer;
using mail_core::folders::FolderRole;
using sync::Op;
using tovik_test::Harness;
namespace json = mail_core::json;

// The fixture's tests mainly send JSON through the command dispatcher and then look at the answer,
// the server changes queued in the store and the events the sink recorded. call dispatches and
// waits for the answer, while ok and error wrap it for the kind of answer expected. A change
// command alters the store at once and queues Op values, which queued decodes for one account. A
// message with a UID is queued by that UID, one placed locally without a UID by its Message-ID,
// and several tests mix the two. This function builds the raw source from which such messages are
// made.
std::string mail(const std::string& subject, const std::string& message_id,
                 const std::string& body = "Hello there.\r\n", const std::string& type = "text/plain") {
    // The Message-ID is written as given, brackets included, so a test can pass malformed ones
    // such as "< >" or "<<b@x>>".
    return "From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: " + subject +
           "\r\nMessage-ID: " + message_id +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
           "\r\n\r\n" + body;
}

// Each test starts with one account that has only an inbox and a Trash folder; archive and sent
// folders are absent until a test or a command adds them.
class MailCommands : public testing::Test {
protected:
    void SetUp() override {
        account = add_account("me@example.org");
        inbox = add_folder(account, "INBOX", FolderRole::inbox);
        trash = add_folder(account, "Trash", FolderRole::trash);
        sent = std::string();
    }

    std::string add_account(const std::string& email) {
        mail_store::accounts::NewAccount a;
        a.email = email;
        a.display_name = "Me";
        a.color = "#123456";
        a.imap = {"imap.example.org", 993, mail_store::accounts::Security::tls};
        a.smtp = {"smtp.example.org", 465, mail_store::accounts::Security::tls};
        // value() throws when the insert failed, which ends the test here instead of letting it go
        // on with an empty id.
        return h.state->store->insert_account(a).value().id;
    }
    std::string add_folder(const std::string& account_id, const std::string& path, FolderRole role) {
        auto id = h.state->store->upsert_folder(account_id, {path, path, "/", role}).value();
        // This UIDVALIDITY comes back as the last field of the expected changes that name UIDs;
        // those that go by Message-ID carry none.
        EXPECT_TRUE(h.state->store->set_uidvalidity(id, 77));
        return id;
    }
    // A stored message with its source; without a UID it is a copy moved here locally.
    std::string add_message(const std::string& folder_id, std::optional<std::uint32_t> uid,
                            const std::string& raw, bool with_source = true) {
        const auto summary = mail_core::message::parse_summary(raw).value();
        // value_or evaluates its argument even when a UID is given, so placed goes up on each
        // call. If the second call of a test is the first without a UID, it stores the message
        // under 902 and uses the folder Moving2. The number only has to differ between calls.
        auto id = h.state->store->upsert_message(folder_id, uid.value_or(900 + ++placed), summary, false,
                                                 false, false, raw.size());
        EXPECT_TRUE(id) << id.error();
        if (with_source) {
            EXPECT_TRUE(h.state->store->set_raw(*id, raw, std::nullopt));
        }
        if (!uid) {
            const std::vector<std::string> ids{*id};
            // Storing a message takes a UID, so a copy without one is made by moving it to a new
            // folder and back: a local move drops the UID. The extra folder stays in the account,
            // which matters to a test that counts folders.
            const auto elsewhere = add_folder(h.state->store->get_folder(folder_id).value().account_id,
                                              "Moving" + std::to_string(placed), FolderRole::other);
            EXPECT_TRUE(h.state->store->move_local(ids, elsewhere));
            EXPECT_TRUE(h.state->store->move_local(ids, folder_id));
        }
        return *id;
    }

    // Gives nothing when dispatch returns false or when the wait ends without an answer; ok and
    // error both count that as a failure.
    std::optional<Answer> call(const std::string& name, const std::string& args) {
        // The callback holds its own reference to the latch, so an answer that arrives after this
        // function has returned still has somewhere to go.
        auto latch = std::make_shared<tovik_test::Latch<Answer>>();
        auto parsed = json::parse(args);
        EXPECT_TRUE(parsed) << args;
        if (!commands::dispatch({.command = name,
                                 .arguments = std::move(*parsed),
                                 .respond = [latch](Answer a) { latch->set(std::move(a)); },
                                 .app = h.app}))
            return std::nullopt;
        auto answers = latch->wait();
        return answers.empty() ? std::nullopt : std::optional<Answer>(answers[0]);
    }
    // The answer's body when it is a value; a failure otherwise.
    json::Value ok(const std::string& name, const std::string& args) {
        const auto a = call(name, args);
        EXPECT_TRUE(a && a->kind == Answer::Kind::value)
            << name << " " << args << " -> " << (a ? a->body : "");
        // The failed check above doesn't stop the test, so a missing or unreadable body becomes an
        // empty value the caller can go on with.
        return a ? json::parse(a->body).value_or(json::Value()) : json::Value();
    }
    // Gives the body as raw text, so callers compare the whole error, both its kind and its exact
    // message.
    std::string error(const std::string& name, const std::string& args) {
        const auto a = call(name, args);
        EXPECT_TRUE(a && a->kind == Answer::Kind::error)
            << name << " " << args << " -> " << (a ? a->body : "");
        return a ? a->body : "";
    }

    // The order of the stored list is kept, and tests take back() as the change queued last.
    std::vector<Op> queued(const std::string& account_id) {
        std::vector<Op> out;
        const auto rows = h.state->store->list_ops(account_id).value();
        for (const auto& row : rows) out.push_back(*sync::read_queued(row));
        return out;
    }
    // "mail://changed" payloads, in order.
    std::vector<std::string> changed() {
        std::vector<std::string> out;
        for (const auto& e : h.sink->events())
            if (e.name == "mail://changed") out.push_back(e.payload.dump());
        return out;
    }
    // The expected payload is written by the same serializer as the recorded ones. The folder list
    // is compared in order, so a test has to allow for each order that may occur.
    std::string event(const std::string& account_id, std::vector<std::string> folders) {
        return json::Value{{"accountId", account_id}, {"folderIds", folders}}.dump();
    }
    // Gives a JSON array that can be spliced between the raw string pieces of a command's
    // arguments.
    static std::string ids(const std::vector<std::string>& list) { return json::value(list).dump(); }

    Harness h;
    std::string account, inbox, trash, sent;
    // Counts the add_message calls of one test, to number stand-by UIDs and the folders used for
    // local moves.
    int placed = 0;
};

TEST_F(MailCommands, TheBoundIsOneToAThousandIds) {
    const auto one = add_message(inbox, 1, mail("a", "<a@x>"));
    // The bound counts list entries, not distinct messages: a thousand copies of one id pass and
    // one more is refused.
    std::vector<std::string> many(1000, one);
    ok("set_flags", R"({"ids":)" + ids(many) + R"(,"seen":true})");
    many.push_back(one);
    const auto refused = R"({"kind":"invalid","message":"Select between 1 and 1000 messages."})";
    // One argument text serves all three commands, since a key that a command doesn't use, such as
    // the target for set_flags, doesn't get in the way of the refusal.
    for (const auto* name : {"set_flags", "move_messages", "delete_forever"}) {
        EXPECT_EQ(error(name, R"({"ids":[],"target":{"role":"trash"}})"), refused) << name;
        EXPECT_EQ(error(name, R"({"ids":)" + ids(many) + R"(,"target":{"role":"trash"}})"), refused) << name;
    }
    // The single change is from the accepted call: a thousand copies of the same id fold into one,
    // and the refused calls queued nothing.
    EXPECT_EQ(queued(account).size(), 1u);
}

TEST_F(MailCommands, FlagsChangeAtOnceAndQueueOneChangePerFolder) {
    const auto other = add_account("other@example.org");
    const auto other_inbox = add_folder(other, "INBOX", FolderRole::inbox);
    const auto a = add_message(inbox, 4, mail("a", "<a@x>"));
    const auto b = add_message(trash, 9, mail("b", "<b@x>"));
    // This copy shares its Message-ID with the one in the other account, which has a UID and is
    // therefore queued by it.
    const auto moving = add_message(trash, std::nullopt, mail("c", "<c@x>"));
    const auto c = add_message(other_inbox, 2, mail("c", "<c@x>"));
    ok("set_flags", R"({"ids":)" + ids({a, b, moving, c}) + R"(,"seen":true})");
    // The store is checked before anything about a server: the flag is changed here for each
    // message, however its change is queued.
    for (const auto& id : {a, b, moving, c}) EXPECT_FALSE(h.state->store->get_message(id)->item.unread);
    const auto mine = queued(account);
    ASSERT_EQ(mine.size(), 3u);
    // The copy still being moved is found by its Message-ID once the server has placed it.
    const std::vector<Op> expected{
        Op{Op::SetFlags{"INBOX", {4}, true, std::nullopt, std::nullopt, 77}},
        Op{Op::SetFlags{"Trash", {9}, true, std::nullopt, std::nullopt, 77}},
        Op{Op::SetFlagsByMessageId{"Trash", "c@x", true, std::nullopt, std::nullopt}}};
    // The order in which the folders are handled isn't fixed, so the changes are compared as a
    // set.
    EXPECT_TRUE(std::ranges::is_permutation(mine, expected));
    EXPECT_EQ(queued(other),
              (std::vector<Op>{Op{Op::SetFlags{"INBOX", {2}, true, std::nullopt, std::nullopt, 77}}}));
    const auto events = changed();
    ASSERT_EQ(events.size(), 2u);
    // There is one event for each account, in no fixed order, so this account's is found by
    // looking for its id in the payload.
    const auto mine_event = events[0].find(account) != std::string::npos ? events[0] : events[1];
    EXPECT_TRUE(mine_event == event(account, {inbox, trash}) || mine_event == event(account, {trash, inbox}));

    // Only a copy without a UID: its change goes by Message-ID, the folder still named.
    ok("set_flags", R"({"ids":)" + ids({moving}) + R"(,"flagged":true})");
    // The flag's position tells which one changes: the third field is seen, empty here, and the
    // fourth is flagged.
    EXPECT_EQ(queued(account).back(),
              (Op{Op::SetFlagsByMessageId{"Trash", "c@x", std::nullopt, true, std::nullopt}}));
    EXPECT_EQ(changed().back(), event(account, {trash}));
    // One without a usable Message-ID can't be found on the server: nothing is queued for it.
    const auto blank = add_message(trash, std::nullopt, mail("d", "< >"));
    const auto nameless = add_message(trash, std::nullopt, "Subject: no id\r\n\r\nbody\r\n");
    ok("set_flags", R"({"ids":)" + ids({blank, nameless}) + R"(,"seen":true})");
    EXPECT_FALSE(h.state->store->get_message(blank)->item.unread);
    // Three changes from the first call and one from the second; the two copies without a usable
    // id added nothing, though they were marked as read here.
    EXPECT_EQ(queued(account).size(), 4u);
    // Neither flag: the store stays, a change with both absent is still queued.
    ok("set_flags", R"({"ids":)" + ids({a, moving}) + "}");
    EXPECT_EQ(queued(account).back(),
              (Op{Op::SetFlags{"INBOX", {4}, std::nullopt, std::nullopt, std::nullopt, 77}}));
    // Two messages were named but the count goes from 4 to 5: with both flags absent, the copy
    // without a UID is given no change by Message-ID.
    EXPECT_EQ(queued(account).size(), 5u);
    EXPECT_EQ(error("set_flags", R"({"ids":["nope"],"seen":true})"),
              R"({"kind":"not_found","message":"That message no longer exists."})");
}

TEST_F(MailCommands, MovesQueueByUidAndByMessageIdThenMoveLocally) {
    const auto a = add_message(inbox, 7, mail("a", "<a@x>"));
    // The doubled brackets are both stripped, so the queued change searches for b@x.
    const auto b = add_message(inbox, std::nullopt, mail("b", "<<b@x>>"));
    ok("move_messages", R"({"ids":)" + ids({a, b}) + R"(,"target":{"role":"trash"}})");
    // The false in both changes says that the destination needn't be created, as Trash exists
    // already.
    EXPECT_EQ(queued(account), (std::vector<Op>{Op{Op::Move{"INBOX", {7}, "Trash", false, 77}},
                                                Op{Op::MoveByMessageId{"INBOX", "b@x", "Trash", false}}}));
    for (const auto& id : {a, b}) {
        const auto m = h.state->store->get_message(id).value();
        EXPECT_EQ(m.item.folder_id, trash);
        // The old UID belonged to the inbox and says nothing about the new folder, so even the
        // message that had one loses it.
        EXPECT_EQ(m.uid, std::nullopt);
    }
    // One event covers both messages, with the source folder named before the destination.
    EXPECT_EQ(changed(), (std::vector<std::string>{event(account, {inbox, trash})}));

    // Already there: nothing at all.
    ok("move_messages", R"({"ids":)" + ids({a}) + R"(,"target":{"folderId":")" + trash + R"("}})");
    EXPECT_EQ(queued(account).size(), 2u);
    EXPECT_EQ(changed().size(), 1u);

    // A blank Message-ID would be searched for as "", which every message's field contains: the
    // copy is moved here only, as one without a Message-ID is.
    const auto blank = add_message(trash, std::nullopt, mail("blank", "<>"));
    ok("move_messages", R"({"ids":)" + ids({blank}) + R"(,"target":{"folderId":")" + inbox + R"("}})");
    EXPECT_EQ(queued(account).size(), 2u);
    EXPECT_EQ(h.state->store->get_message(blank)->item.folder_id, inbox);

    // Two folders into one: the destination named twice.
    const auto work = add_folder(account, "Work", FolderRole::other);
    const auto c = add_message(inbox, 8, mail("c", "<c@x>"));
    const auto d = add_message(work, 3, mail("d", "<d@x>"));
    ok("move_messages", R"({"ids":)" + ids({c, d}) + R"(,"target":{"role":"trash"}})");
    const auto last = changed().back();
    // Each source is followed by the destination, as in inbox, trash, work, trash. Repeats are not
    // removed, and only the order of the two pairs is open.
    EXPECT_TRUE(last == event(account, {inbox, trash, work, trash}) ||
                last == event(account, {work, trash, inbox, trash}))
        << last;
}

TEST_F(MailCommands, RoleFoldersAreCreatedForArchiveJunkAndTrashOnly) {
    const auto a = add_message(inbox, 1, mail("a", "<a@x>"));
    const auto b = add_message(inbox, 2, mail("b", "<b@x>"));
    ok("move_messages", R"({"ids":)" + ids({a}) + R"(,"target":{"role":"archive"}})");
    ok("move_messages", R"({"ids":)" + ids({b}) + R"(,"target":{"role":"archive"}})");
    // The first move asks for the folder to be created. It also adds the folder to the store, so
    // the second move finds it there and carries false.
    EXPECT_EQ(queued(account), (std::vector<Op>{Op{Op::Move{"INBOX", {1}, "Archive", true, 77}},
                                                Op{Op::Move{"INBOX", {2}, "Archive", false, 77}}}));
    const auto folders = h.state->store->list_folders(account).value();
    EXPECT_EQ(std::ranges::count(folders, FolderRole::archive, &mail_store::folders::Folder::role), 1);

    const auto c = add_message(inbox, 3, mail("c", "<c@x>"));
    // Sent is missing as Archive was, but it isn't among the roles a move may create, so the move
    // is refused.
    EXPECT_EQ(error("move_messages", R"({"ids":)" + ids({c}) + R"(,"target":{"role":"sent"}})"),
              R"({"kind":"invalid","message":"That folder doesn't exist in this account."})");
    const auto other = add_account("other@example.org");
    const auto theirs = add_folder(other, "INBOX", FolderRole::inbox);
    EXPECT_EQ(
        error("move_messages", R"({"ids":)" + ids({c}) + R"(,"target":{"folderId":")" + theirs + R"("}})"),
        R"({"kind":"invalid","message":"Messages can only be moved within the same account."})");
    EXPECT_EQ(error("move_messages", R"({"ids":)" + ids({c}) + R"(,"target":{"folderId":"nope"}})"),
              R"({"kind":"not_found","message":"That folder no longer exists."})");
    // All three refused moves left the message where it was; the target is settled before anything
    // is changed.
    EXPECT_EQ(h.state->store->get_message(c)->item.folder_id, inbox);
}

// On a server whose folders all live below "INBOX." (Cyrus, Courier), a role folder made by a move
// goes there too: one at the top level would be refused, and the moved messages with it.
TEST_F(MailCommands, RoleFoldersAreCreatedBelowAnInboxPrefix) {
    const auto prefixed = add_account("prefix@example.org");
    // Stored directly because add_folder always uses "/" as the delimiter, while the prefix rule
    // needs "." here.
    const auto box =
        h.state->store->upsert_folder(prefixed, {"INBOX", "Inbox", ".", FolderRole::inbox}).value();
    ASSERT_TRUE(h.state->store->set_uidvalidity(box, 77));
    for (const auto* path : {"INBOX.Sent", "INBOX.Trash"}) {
        // The path is a C string, so it is compared with a std::string to test its characters and
        // not its address.
        const auto role = path == std::string("INBOX.Sent") ? FolderRole::sent : FolderRole::trash;
        // The first six characters are "INBOX.", so INBOX.Sent gets the name Sent.
        ASSERT_TRUE(h.state->store->upsert_folder(prefixed, {path, std::string(path).substr(6), ".", role}));
    }
    const auto a = add_message(box, 1, mail("a", "<a@x>"));
    const auto b = add_message(box, 2, mail("b", "<b@x>"));
    ok("move_messages", R"({"ids":)" + ids({a}) + R"(,"target":{"role":"archive"}})");
    ok("move_messages", R"({"ids":)" + ids({b}) + R"(,"target":{"role":"trash"}})");
    // The archive folder is new and is placed under the prefix with the create mark set; Trash is
    // found by its role and used as it stands.
    EXPECT_EQ(queued(prefixed), (std::vector<Op>{Op{Op::Move{"INBOX", {1}, "INBOX.Archive", true, 77}},
                                                 Op{Op::Move{"INBOX", {2}, "INBOX.Trash", false, 77}}}));
    const auto folders = h.state->store->list_folders(prefixed).value();
    const auto archive = std::ranges::find(folders, FolderRole::archive, &mail_store::folders::Folder::role);
    ASSERT_NE(archive, folders.end());
    EXPECT_EQ(archive->path, "INBOX.Archive");
    EXPECT_EQ(archive->name, "Archive");
    // The new folder takes the delimiter of the folders around it, and its name leaves the prefix
    // out.
    EXPECT_EQ(archive->delimiter, std::optional<std::string>("."));
    EXPECT_EQ(h.state->store->get_message(a)->item.folder_id, archive->id);
}

TEST_F(MailCommands, MoveTargetForms) {
    struct Case {
        const char* json;
        std::optional<mail::MoveTarget> target;
    };
    using T = mail::MoveTarget;
    // A known role wins even when a folderId is present. An unknown one such as "bin" is passed
    // over in favour of the folderId and is an error only without one. Keys that aren't known are
    // ignored, but a folderId that isn't a string is refused.
    const Case cases[] = {
        {R"({"role":"trash","folderId":"f"})", T{T::Role{FolderRole::trash}}},
        {R"({"role":"bin","folderId":"f"})", T{T::Folder{"f"}}},
        {R"({"folderId":"f","extra":1})", T{T::Folder{"f"}}},
        {R"({"role":"other"})", T{T::Role{FolderRole::other}}},
        {R"({"folder":"f"})", std::nullopt},
        {R"({"role":"bin"})", std::nullopt},
        {R"({"folderId":7})", std::nullopt},
        {R"(["trash"])", std::nullopt},
        {R"("trash")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<T>(c.json);
        if (c.target) {
            EXPECT_EQ(read, *c.target) << c.json;
        } else {
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(read.error().text, "expected an object with a folder \"role\" or a \"folderId\"");
        }
    }
    const auto a = call("move_messages", R"({"ids":["m"],"target":{"folder":"f"}})");
    ASSERT_TRUE(a);
    // Arguments that can't be read are answered with a refusal, a different kind from the error of
    // a command that ran, so the error helper doesn't fit here.
    EXPECT_EQ(a->kind, Answer::Kind::refusal);
}

TEST_F(MailCommands, DeleteForeverOnlyFromTrashOrSpamAndByMessageIdWhileMoving) {
    const auto in_trash = add_message(trash, 5, mail("a", "<a@x>"));
    const auto in_inbox = add_message(inbox, 6, mail("b", "<b@x>"));
    // One message outside Trash refuses the whole list, so the message that could have been
    // deleted has to be still there afterwards.
    EXPECT_EQ(
        error("delete_forever", R"({"ids":)" + ids({in_trash, in_inbox}) + "}"),
        R"({"kind":"invalid","message":"Only messages in Trash or Spam can be deleted forever. Move them to Trash first."})");
    EXPECT_TRUE(h.state->store->get_message(in_trash));
    EXPECT_TRUE(queued(account).empty());

    const auto moving = add_message(trash, std::nullopt, mail("c", "<c@x>"));
    // Without a UID and without a Message-ID there is nothing to find it by on the server, so the
    // list that contains it is refused as a whole.
    const auto nameless = add_message(trash, std::nullopt, "Subject: no id\r\n\r\nbody\r\n");
    EXPECT_EQ(
        error("delete_forever", R"({"ids":)" + ids({in_trash, nameless}) + "}"),
        R"({"kind":"invalid","message":"This message is still being moved on the server. Try again in a moment."})");
    EXPECT_TRUE(queued(account).empty());

    ok("delete_forever", R"({"ids":)" + ids({in_trash, moving}) + "}");
    EXPECT_EQ(queued(account),
              (std::vector<Op>{Op{Op::Delete{"Trash", {5}, 77}}, Op{Op::DeleteByMessageId{"Trash", "c@x"}}}));
    EXPECT_FALSE(h.state->store->get_message(in_trash));
    EXPECT_FALSE(h.state->store->get_message(moving));
    // The two refused calls sent no event, and the folder is named once although two messages left
    // it.
    EXPECT_EQ(changed(), (std::vector<std::string>{event(account, {trash})}));
}

TEST_F(MailCommands, FocusRules) {
    ok("set_focus_rule", R"({"sender":" Ann@Example.ORG ","focus":"other","wholeDomain":false})");
    ok("set_focus_rule", R"({"sender":"b@news.example","focus":"focused","wholeDomain":true})");
    using R = mail_store::settings::FocusRule;
    EXPECT_EQ(h.state->store->focus_rules().value(),
              (std::vector<R>{{"@news.example", mail_core::focus::Focus::focused},
                              {"ann@example.org", mail_core::focus::Focus::other}}));
    // A null focus removes the rule instead of storing an empty one.
    ok("set_focus_rule", R"({"sender":"ann@example.org","focus":null,"wholeDomain":false})");
    EXPECT_EQ(h.state->store->focus_rules()->size(), 1u);
    EXPECT_EQ(error("set_focus_rule", R"({"sender":"ann","focus":"other","wholeDomain":true})"),
              R"({"kind":"invalid","message":"That isn't an email address."})");
    // Focus rules alter no folder, so the accepted calls send no change event either.
    EXPECT_TRUE(changed().empty());
}

TEST_F(MailCommands, TheOpenedMessage) {
    // The http picture is blocked too, but not counted: "Show images" would never show it.
    const std::string html = "<p>Hi <img src=\"https://tracker.example/p.png\"> <img src=\"cid:logo\"> "
                             "<img src=\"http://plain.example/q.png\"></p>";
    // Four parts: the HTML, an inline picture that the HTML refers to by its Content-ID, and two
    // attachments of which only the PDF has a preview.
    const std::string raw =
        mail("Report", "<r@x>",
             "--b\r\nContent-Type: text/html\r\n\r\n" + html +
                 "\r\n--b\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Disposition: inline\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
                 "--b\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; "
                 "filename=a.pdf\r\n\r\n%PDF-1.4\r\n"
                 "--b\r\nContent-Type: image/svg+xml; name=b.svg\r\nContent-Disposition: attachment; "
                 "filename=b.svg\r\n\r\n<svg/>\r\n--b--\r\n",
             "multipart/mixed; boundary=b");
    const auto id = add_message(inbox, 3, raw);
    const auto args = [&](bool allow) {
        return R"({"id":")" + id + R"(","allowRemote":)" + (allow ? "true" : "false") + "}";
    };
    auto d = ok("get_message", args(false));
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    // The list is compared whole, so a key the interface reads can't be renamed, moved or left out
    // unnoticed.
    EXPECT_EQ(keys, (std::vector<std::string>{"id",          "accountId",
                                              "folderId",    "from",
                                              "to",          "subject",
                                              "preview",     "date",
                                              "unread",      "flagged",
                                              "answered",    "hasAttachments",
                                              "threadCount", "cc",
                                              "replyTo",     "html",
                                              "text",        "blockedRemoteImages",
                                              "attachments", "messageIdHeader",
                                              "inReplyTo",   "references",
                                              "invitation"}));
    EXPECT_EQ(d["unread"], true);
    EXPECT_EQ(d["threadCount"], 1);
    EXPECT_EQ(d["blockedRemoteImages"], 1);
    EXPECT_EQ(d["html"].get<std::string>().find("tracker.example"), std::string::npos);
    EXPECT_EQ(d["html"].get<std::string>().find("plain.example"), std::string::npos);
    // The cid: picture comes from the message itself, so it is shown even with remote pictures
    // blocked, written into the HTML as a data URL.
    EXPECT_NE(d["html"].get<std::string>().find("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(d["text"], nullptr);
    EXPECT_EQ(d["invitation"], nullptr);
    // The inline picture isn't listed and takes no number, so the PDF is 0. Sizes are those of the
    // content without the line break before the next boundary: 8 for "%PDF-1.4" and 6 for
    // "<svg/>".
    EXPECT_EQ(d["attachments"].dump(),
              R"([{"index":0,"fileName":"a.pdf","mimeType":"application/pdf","size":8,"preview":"pdf"},)"
              R"({"index":1,"fileName":"b.svg","mimeType":"image/svg+xml","size":6,"preview":null}])");
    // Allowed by the argument, or by the setting.
    EXPECT_NE(ok("get_message", args(true))["html"].get<std::string>().find("tracker.example"),
              std::string::npos);
    ok("set_settings", R"({"settings":{"remoteImages":"allow"}})");
    d = ok("get_message", args(false));
    EXPECT_EQ(d["blockedRemoteImages"], 0);
    // Opening a message, here for the third time, doesn't mark it as read; that takes a set_flags
    // call.
    EXPECT_TRUE(h.state->store->get_message(id)->item.unread);

    const auto plain = add_message(inbox, 4, mail("Plain", "<p@x>"));
    d = ok("get_message", R"({"id":")" + plain + R"(","allowRemote":false})");
    // A message has either form: plain text leaves html null, just as the HTML message above left
    // text null.
    EXPECT_EQ(d["html"], nullptr);
    EXPECT_EQ(d["text"], "Hello there.\r\n");
    EXPECT_EQ(d["blockedRemoteImages"], 0);

    const auto moving = add_message(inbox, std::nullopt, mail("m", "<m@x>"));
    // An empty source still counts as stored, so it is parsed and fails there instead of being
    // fetched.
    ASSERT_TRUE(h.state->store->set_raw(moving, "", std::nullopt));
    EXPECT_EQ(error("get_message", R"({"id":")" + moving + R"(","allowRemote":true})"),
              R"({"kind":"invalid","message":"This message couldn't be read: message is empty."})");
    // Not stored and not yet placed on the server: refused before any connection (the host is unreachable).
    const auto unplaced = add_message(inbox, std::nullopt, mail("u", "<u@x>"), false);
    EXPECT_EQ(
        error("get_message", R"({"id":")" + unplaced + R"(","allowRemote":true})"),
        R"({"kind":"connect","message":"This message is still being moved on the server. Try again in a moment."})");
    EXPECT_EQ(error("get_message", R"({"id":"nope","allowRemote":true})"),
              R"({"kind":"not_found","message":"That message no longer exists."})");
}

TEST(MailRecords, AttachmentNumbersKeepTheirGapsUnderAnInvitation) {
    const std::vector<mail_core::message::AttachmentInfo> parsed{{"invite.ics", "text/calendar", 300},
                                                                 {"plan.pdf", "application/pdf", 900},
                                                                 {"x.ics", "application/ics", 5}};
    // The calendar parts at 0 and 2 are left out because the invitation stands for them, and
    // application/ics counts as one too. The PDF keeps number 1, its place in the full list, so
    // that the number still points to the same part.
    const auto with = mail::attachment_metas(parsed, true);
    ASSERT_EQ(with.size(), 1u);
    EXPECT_EQ(with[0], (mail::AttachmentMeta{1, "plan.pdf", "application/pdf", 900,
                                             mail_core::preview::PreviewKind::pdf}));
    const auto without = mail::attachment_metas(parsed, false);
    ASSERT_EQ(without.size(), 3u);
    EXPECT_EQ(without[2].index, 2u);
}

TEST(MailRecords, DraftAttachments) {
    using A = mail::DraftAttachment;
    // An unknown key is ignored in the object form; the array form below takes the same three
    // values by position.
    EXPECT_EQ(json::from_text<A>(R"({"path":"/tmp/a.pdf","fileName":"a.pdf","size":12,"more":true})"),
              (A{"/tmp/a.pdf", "a.pdf", 12}));
    EXPECT_EQ(json::from_text<A>(R"(["/tmp/a.pdf","a.pdf",12])"), (A{"/tmp/a.pdf", "a.pdf", 12}));
    // In turn: a missing size, a size given as text, an array one value short, an array one too
    // long, and a bare string.
    for (const auto* bad :
         {R"({"path":"/tmp/a.pdf","fileName":"a.pdf"})", R"({"path":"p","fileName":"a","size":"1"})",
          R"(["p","a"])", R"(["p","a",1,2])", R"("p")"})
        EXPECT_FALSE(json::from_text<A>(bad)) << bad;
    EXPECT_EQ(json::to_text(A{"/p", "a", 3}), R"({"path":"/p","fileName":"a","size":3})");
}

TEST_F(MailCommands, ReadingCommands) {
    EXPECT_NE(ok("preview_body", R"({"body":"**hi**"})").get<std::string>().find("<strong>hi</strong>"),
              std::string::npos);
    // The bound itself without the JSON round trip, which costs seconds at this size in a sanitizer build.
    const std::string big(mail::PREVIEW_LIMIT, 'x');
    // The limit is inclusive: a body of exactly that length passes and one more character is
    // refused.
    EXPECT_TRUE(mail::preview_body(big));
    EXPECT_EQ(mail::preview_body(big + "x"),
              std::unexpected(AppError::invalid("This message is too long to preview.")));

    // Twelve senders with a message each, under UIDs 20 to 31. All twelve match the query, but
    // suggestions stop at eight, while the list's total counts the twelve.
    for (int i = 0; i < 12; ++i)
        add_message(inbox, static_cast<std::uint32_t>(20 + i),
                    "From: Bob" + std::to_string(i) + " <bob" + std::to_string(i) +
                        "@example.org>\r\nSubject: s\r\n"
                        "Message-ID: <s" +
                        std::to_string(i) + "@x>\r\n\r\nb\r\n");
    EXPECT_EQ(ok("suggest_recipients", R"({"query":"bob"})").size(), 8u);
    // Only the two folders from SetUp, since each message added here has a UID and needed no extra
    // folder.
    EXPECT_EQ(ok("list_folders", R"({"accountId":")" + account + R"("})").size(), 2u);
    // The text is left open after "threads": so that the call can add the value and the closing
    // brace.
    const auto query =
        R"({"query":{"accountId":")" + account + R"(","filter":"all","offset":0,"limit":50},"threads":)";
    EXPECT_EQ(ok("list_messages", query + "false}")["total"], 12);

    auto wake = std::make_shared<state::WakeSignal>(h.runtime.executor());
    // The engine's entry is put in by hand with a signal the test keeps, so whether sync_now woke
    // it can be read without an engine running.
    h.state->engines.lock()->emplace(
        account, state::EngineHandle{wake, state::TaskHandle(asio::make_strand(h.runtime.executor()),
                                                             std::make_shared<asio::cancellation_signal>())});
    // An unknown account is no error. It leaves this engine asleep, yet the outbox is woken all
    // the same.
    ok("sync_now", R"({"accountId":"nobody"})");
    EXPECT_FALSE(wake->pending());
    EXPECT_TRUE(h.state->outbox_wake->pending());
    // A null account reaches this engine without naming it.
    ok("sync_now", R"({"accountId":null})");
    EXPECT_TRUE(wake->pending());
}

TEST_F(MailCommands, OnlyWebAndMailLinksReachTheOpener) {
    std::vector<std::string> opened;
    // The replacement records the links it is given and fails for those containing "fail", so no
    // real browser is started.
    mail::use_link_opener([&](const std::string& url) -> std::expected<void, std::string> {
        if (url.find("fail") != std::string::npos) return std::unexpected(std::string("no browser"));
        opened.push_back(url);
        return {};
    });
    struct Case {
        std::string url;
        const char* opened; // none: refused
    };
    // White space around the link is trimmed, including the wide and the no-break space of the
    // fourth case, and the rest is passed on with its letter case kept. A control character
    // refuses the link even at its end, so a trailing line break isn't trimmed away. "https:/"
    // with a single slash doesn't count as a web link.
    const Case cases[] = {
        {"  HTTPS://Example.org/A  ", "HTTPS://Example.org/A"},
        {"http://example.org", "http://example.org"},
        {"MailTo:ann@example.org", "MailTo:ann@example.org"},
        {"\xE2\x80\x83https://example.org\xC2\xA0", "https://example.org"},
        {"ftp://example.org", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https:/example.org", nullptr},
        {"", nullptr},
        {"https://exa\nmple.org", nullptr},
        {"https://example.org\n", nullptr},
        {"https://example.org/\xC2\x85", nullptr},
        {"https://example.org/\x7F", nullptr},
    };
    for (const auto& c : cases) {
        opened.clear();
        // The serializer escapes the line breaks and other control characters, so they reach the
        // command's own check instead of failing as broken JSON.
        const auto args = json::Value{{"url", c.url}}.dump();
        if (c.opened) {
            ok("open_external", args);
            EXPECT_EQ(opened, (std::vector<std::string>{c.opened})) << c.url;
        } else {
            EXPECT_EQ(error("open_external", args),
                      R"({"kind":"invalid","message":"Only web and email links can be opened."})")
                << c.url;
            EXPECT_TRUE(opened.empty());
        }
    }
    // The link passes the rule here, and the opener's own text becomes the message of an internal
    // error.
    EXPECT_EQ(error("open_external", R"({"url":"https://fail.example"})"),
              R"({"kind":"internal","message":"no browser"})");
    // The opener refers to a vector local to this test, so it has to be taken out before the
    // function ends; a later open would otherwise write to memory that is gone.
    mail::use_link_opener(nullptr);
}

} // namespace

} // namespace mail_commands_test
