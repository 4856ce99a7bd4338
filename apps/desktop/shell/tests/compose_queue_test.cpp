// Checking and queuing composed messages: the draft record's JSON, the size estimate and both sides of
// each limit, the picked-file rule, the attachment policy on sending, the order of the checks, the
// queued entry, the superseded Drafts copy, and the built bytes read back with Python's email parser.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "attachments_support.hpp"
#include "mail_core/signature.hpp"
#include "outbox/draft.hpp"
#include "outbox/queue.hpp"
#include "signatures/commands.hpp"
#include "signatures/signatures.hpp"
#include "sync/ops.hpp"

namespace compose_queue_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::outbox;
namespace json = mail_core::json;
namespace fs = std::filesystem;

// The smallest object that is accepted: the three optional ids are left out, and the other keys
// are there even when empty.
const std::string MINIMAL =
    R"({"accountId":"a","to":"","cc":"","bcc":"","subject":"","bodyText":"","references":[],"attachments":[]})";

json::Result<Draft> read_draft(std::string_view text) {
    return json::from_text<Draft>(text);
}

// Reading is lenient about additions and strict about the rest: unknown keys are skipped and
// optional ones may be missing or null, but a required key that is missing, doubled or of the
// wrong type fails the whole record.
TEST(DraftRecord, ReadsTheFormsTheInterfaceSends) {
    const auto minimal = read_draft(MINIMAL);
    ASSERT_TRUE(minimal) << minimal.error().text;
    EXPECT_EQ(minimal->account_id, "a");
    EXPECT_FALSE(minimal->in_reply_to || minimal->reply_to_message_id || minimal->draft_message_id);

    const auto with_null = read_draft(
        R"({"accountId":"a","to":"","cc":"","bcc":"","subject":"","bodyText":"","references":[],"attachments":[],"inReplyTo":null,"title":"ignored"})");
    ASSERT_TRUE(with_null);
    // The null inReplyTo and the unknown title must leave no trace, so the result equals the
    // minimal draft.
    EXPECT_EQ(*with_null, *minimal);

    const auto full = read_draft(
        R"({"accountId":"a","to":"b@example.test","cc":"c@example.test","bcc":"d@example.test","subject":"Hi","bodyText":"Text","inReplyTo":"x@y","references":["r@y","x@y"],"attachments":[{"path":"/tmp/f","fileName":"f.txt","size":3,"extra":1}],"replyToMessageId":"m1","draftMessageId":"d@y"})");
    ASSERT_TRUE(full) << full.error().text;
    // Attachments are read by the same rules, so the unknown "extra" key is skipped there too.
    EXPECT_EQ(full->attachments, (std::vector<mail::DraftAttachment>{{"/tmp/f", "f.txt", 3}}));
    EXPECT_EQ(full->draft_message_id, "d@y");

    // The array form, with and without the last field.
    const auto ten = read_draft(R"(["a","","","","","",null,[],[],null])");
    // Here position alone decides: six strings from accountId to bodyText, then inReplyTo,
    // references, attachments and replyToMessageId. These ten suffice; an eleventh value is
    // draftMessageId.
    ASSERT_TRUE(ten) << ten.error().text;
    EXPECT_EQ(*ten, *minimal);
    const auto eleven = read_draft(R"(["a","","","","","",null,[],[],null,"d@y"])");
    ASSERT_TRUE(eleven);
    EXPECT_EQ(eleven->draft_message_id, "d@y");

    // In turn: a list where a string belongs, no references, accountId twice, an attachment
    // without its size, and an array that stops after four values.
    for (
        const char* bad : {
            R"({"accountId":"a","to":["b@example.test"],"cc":"","bcc":"","subject":"","bodyText":"","references":[],"attachments":[]})",
            R"({"accountId":"a","to":"","cc":"","bcc":"","subject":"","bodyText":"","attachments":[]})",
            R"({"accountId":"a","accountId":"b","to":"","cc":"","bcc":"","subject":"","bodyText":"","references":[],"attachments":[]})",
            R"({"accountId":"a","to":"","cc":"","bcc":"","subject":"","bodyText":"","references":[],"attachments":[{"path":"/f","fileName":"f"}]})",
            R"(["a","","",""])",
        })
        EXPECT_FALSE(read_draft(bad)) << bad;
}

// Writing is stricter than reading: ids that aren't set are written as null, never left out, and
// the order of the keys is fixed.
TEST(DraftRecord, WritesEveryKeyInOrder) {
    Draft d;
    d.account_id = "a";
    d.attachments = {{"/tmp/f", "f.txt", 3}};
    EXPECT_EQ(
        json::to_text(d),
        R"({"accountId":"a","to":"","cc":"","bcc":"","subject":"","bodyText":"","inReplyTo":null,"references":[],"attachments":[{"path":"/tmp/f","fileName":"f.txt","size":3}],"replyToMessageId":null,"draftMessageId":null})");
    EXPECT_EQ(json::to_text(DraftCheck{16'384, 26'214'400}),
              R"({"estimatedBytes":16384,"limitBytes":26214400})");
    EXPECT_EQ(json::to_text(DraftSaved{"x@y"}), R"({"draftMessageId":"x@y"})");
}

TEST(Field, NamesTheFieldBeforeTheParsersText) {
    EXPECT_EQ(field("To", "").value(), std::vector<mail_core::message::Mailbox>{});
    // A semicolon separates recipients just as a comma does, and an empty field is an empty list,
    // not an error.
    EXPECT_EQ(field("To", "Bob <bob@example.test>; c@example.test").value().size(), 2u);
    const auto bad = field("Cc", "ok@example.test, nope");
    ASSERT_FALSE(bad);
    // Only the entry that fails is quoted, not the whole field with its valid first address.
    EXPECT_EQ(bad.error(), AppError::invalid("Cc: \"nope\" is not a valid email address"));
}

class Queue : public tovik_test::ComposeFixture {
protected:
    Draft draft(std::string to = "bob@example.test") {
        Draft d;
        d.account_id = account;
        d.to = std::move(to);
        d.subject = "Hello";
        d.body_text = "Plain words.";
        return d;
    }
    // Only adds the attachment to the draft: picking the path stays a step of its own, so that
    // tests can leave it out. The size is always 0, so whatever a limit check finds comes from the
    // file itself. Without a name, the last part of the path is used.
    mail::DraftAttachment attach(Draft& d, const fs::path& path, std::string name = "") {
        mail::DraftAttachment a{path.string(), name.empty() ? path.filename().string() : name, 0};
        d.attachments.push_back(a);
        return a;
    }
    // Takes the draft by value, so one draft can be checked, changed and then sent within a test.
    std::expected<DraftCheck, AppError> check(Draft d) {
        return run(check_draft(h.app, state, std::move(d)));
    }
    std::expected<OutboxDto, AppError> send(Draft d) { return run(send_message(h.app, state, std::move(d))); }
    // Reads the built message back from the store, where the queued entry keeps it.
    std::string raw_of(const OutboxDto& entry) { return state->store->get_outbox(entry.id).value().raw; }

    static AppError too_large(std::string text) { return {error::Kind::too_large, std::move(text)}; }
};

TEST_F(Queue, EstimatesAgainstTheLimitOnBothSides) {
    // The fixed part is 16,384 bytes. The text counts at its base64 size, 4 bytes for every 3
    // begun: 12 bytes become 16.
    EXPECT_EQ(check(draft()).value(), (DraftCheck{16'384 + 16, 26'214'400})); // "Plain words." is 12 bytes

    auto empty = draft();
    empty.body_text.clear();
    EXPECT_EQ(check(empty).value(), (DraftCheck{16'384, 26'214'400}));

    auto at = empty;
    // Chosen to fall 2 bytes short of the limit. 19,144,704 bytes are 25,526,272 in base64, or
    // 335,872 lines of 76. The breaks between them add 2 x 335,871 = 671,742, and with the fixed
    // 16,384 the sum is 26,214,398.
    pick(sized("at.bin", 19'144'704));
    attach(at, dir / "files" / "at.bin");
    EXPECT_EQ(check(at).value(), (DraftCheck{26'214'398, 26'214'400}));

    auto over = empty;
    // One byte more begins another group of 4 and, with it, another line: 6 bytes in all, so
    // 26,214,404, which is 4 over the limit.
    pick(sized("over.bin", 19'144'705));
    attach(over, dir / "files" / "over.bin");
    const auto refused =
        too_large("This message is about 26 MB once sent; this account accepts up to 25 MB.");
    // A megabyte here is 1,048,576 bytes. The limit is exactly 25 of them, and the estimate, just
    // above that, is shown as 26. Checking and sending must refuse in the same words.
    EXPECT_EQ(check(over).error(), refused);
    EXPECT_EQ(send(over).error(), refused);

    // A stored limit of the account's own.
    auto stored = state->store->get_account(account).value();
    mail_store::accounts::NewAccount limited;
    limited.email = "limited@example.test";
    limited.display_name = "";
    limited.imap = stored.imap;
    limited.smtp = stored.smtp;
    // Replaces the default limit for this account alone. It is about 9.5 megabytes in the unit of
    // the message, shown as 10.
    limited.size_limit_bytes = 10'000'000;
    const auto small = state->store->insert_account(limited).value().id;
    empty.account_id = small;
    EXPECT_EQ(check(empty).value(), (DraftCheck{16'384, 10'000'000}));
    // The draft still carries its attachment, and the file needn't be picked again for the other
    // account.
    over.account_id = small;
    EXPECT_EQ(check(over).error(),
              too_large("This message is about 26 MB once sent; this account accepts up to 10 MB."));
}

TEST_F(Queue, OnlyPickedReadableFilesWithinTheLimitAttach) {
    auto typed = draft();
    const auto exists = file("typed.txt", "hello");
    attach(typed, exists, "typed.txt");
    // The file exists and can be read, so the missing pick is the only reason to refuse it.
    const auto not_picked = AppError::invalid("Attach files with the Attach button.");
    EXPECT_EQ(check(typed).error(), not_picked);
    EXPECT_EQ(send(typed).error(), not_picked);

    // A path that names the same file another way is not the picked path.
    pick(exists);
    // The picked set is compared by the text of the path. This one leads to the same file, yet it
    // isn't resolved before the comparison and is refused.
    auto other_spelling = draft();
    attach(other_spelling, dir / "files" / ".." / "files" / "typed.txt", "typed.txt");
    EXPECT_EQ(check(other_spelling).error(), not_picked);
    // The very draft that was refused above now passes: picking changes the state, not the draft.
    EXPECT_TRUE(check(typed));

    auto gone = draft();
    const auto later = file("gone.txt", "soon gone");
    pick(later);
    attach(gone, later, "Gone report.txt");
    // Removed after picking, so the path passes the picked check and fails only when the file is
    // looked at. The error uses the attachment's shown name, not gone.txt from the path.
    fs::remove(later);
    const auto unreadable = AppError::invalid("Gone report.txt can't be read any more.");
    EXPECT_EQ(check(gone).error(), unreadable);
    EXPECT_EQ(send(gone).error(), unreadable);

    // The limit for a single file is inclusive, so one file sits exactly on it and the other a
    // byte above. check_picked is called directly, which keeps the limit on the whole message out
    // of it.
    pick(sized("limit.bin", MAX_ATTACHMENT_BYTES));
    pick(sized("above.bin", MAX_ATTACHMENT_BYTES + 1));
    auto within =
        run(check_picked(h.runtime, state, {(dir / "files" / "limit.bin").string(), "limit.bin", 0}));
    ASSERT_TRUE(within);
    // The length is measured on the file; the attachment itself claims 0.
    EXPECT_EQ(within->length, MAX_ATTACHMENT_BYTES);
    EXPECT_EQ(
        run(check_picked(h.runtime, state, {(dir / "files" / "above.bin").string(), "above.bin", 0})).error(),
        too_large("above.bin is too large to attach."));
}

TEST_F(Queue, SendingAppliesTheAttachmentPolicy) {
    // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
    // of the escape.
    const std::string elf = std::string("\x7f"
                                        "ELF\x02\x01\x01",
                                        7) +
                            std::string(64, '\0');
    // Python builds a real archive whose only member is docs/setup.exe. The path goes in as an
    // argument of the script, so it needs no quoting inside the Python code.
    const auto zip_path = dir / "files" / "bundle.zip";
    const auto made =
        std::system(("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                     "z.writestr('docs/setup.exe', b'MZ'); z.close()\" " +
                     zip_path.string())
                        .c_str());
    ASSERT_EQ(made, 0);
    struct Case {
        fs::path path;
        std::string message;
    };
    // One case for each way of being refused: by the extension, though the contents are plain
    // text; by the contents, though the name ends in .txt; and by the name of a file inside an
    // archive, which the message quotes.
    const Case cases[] = {
        {file("report.exe", "harmless?"), "Tovik Mail doesn't send .exe files, because they can run programs "
                                          "and most mail services block them."},
        {file("notes.txt", elf),
         "Tovik Mail doesn't send programs or scripts, because most mail services block them."},
        {zip_path,
         "Tovik Mail doesn't send archives containing programs or scripts (\"docs/setup.exe\"), because "
         "most mail services block them."},
    };
    for (const auto& c : cases) {
        auto d = draft();
        pick(c.path);
        attach(d, c.path);
        EXPECT_TRUE(check(d)) << c.path; // checking reads no contents
        // Picked, readable and small, each file has already passed the check, so it is the policy
        // alone that refuses it on sending.
        EXPECT_EQ(send(d).error(), AppError::invalid(c.message)) << c.path;
    }
    // A refused message must leave no entry behind, or it would still go out later.
    EXPECT_TRUE(state->store->list_outbox().value().empty());
}

// The draft breaks two rules at once, so the error that comes back shows which check ran first.
// Checking looks at the addresses before the sizes, while sending reports the size first.
TEST_F(Queue, ChecksRunInTheirOrder) {
    auto d = draft("not an address");
    pick(sized("big.bin", 30'000'000));
    attach(d, dir / "files" / "big.bin");
    EXPECT_EQ(check(d).error(), AppError::invalid("To: \"not an address\" is not a valid email address"));
    EXPECT_EQ(send(d).error().kind(), error::Kind::too_large);

    auto nobody = draft("");
    // A draft may lack recipients while it is being written; only sending insists on one.
    EXPECT_TRUE(check(nobody));
    EXPECT_EQ(send(nobody).error(), AppError::invalid("Add at least one recipient."));

    // Both the address and the text are valid, so the unknown account is all that is left to
    // report.
    auto missing = draft();
    missing.account_id = "no-such-account";
    EXPECT_EQ(check(missing).error(), AppError(error::Kind::not_found, "That account no longer exists."));
    EXPECT_TRUE(state->store->list_outbox().value().empty());
}

TEST_F(Queue, QueuesTheEntryDueAfterTheUndoDelay) {
    auto d = draft("Bob <bob@example.test>");
    d.cc = "carol@example.test";
    d.bcc = "dave@example.test";
    d.reply_to_message_id = "m-1";
    const auto entry = send(d);
    ASSERT_TRUE(entry) << entry.error();
    const auto* queued = entry->status.get_if<mail_core::outbox::OutboxState::Queued>();
    ASSERT_NE(queued, nullptr);
    // Without a stored setting the message waits 5 seconds, counted from the moment the entry was
    // created.
    EXPECT_EQ(queued->next_attempt_at, entry->created_at + 5);
    EXPECT_FALSE(queued->maybe_sent);
    EXPECT_EQ(entry->attempts, 0u);
    // The entry that is shown joins To and Cc in one list and leaves out the Bcc address.
    EXPECT_EQ(entry->to, (std::vector<mail_core::message::Mailbox>{{"Bob", "bob@example.test"},
                                                                   {std::nullopt, "carol@example.test"}}));
    EXPECT_EQ(entry->preview, "Plain words.");
    // Queuing also sets the wake signal, so the new entry is noticed without waiting for something
    // else to happen.
    EXPECT_TRUE(state->outbox_wake->pending());
    const auto events = h.sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "mail://outbox-changed");
    EXPECT_EQ(events[0].payload["entries"].size(), 1u);

    const auto stored = state->store->get_outbox(entry->id).value();
    // The Bcc address is kept in this list of bare addresses, which is what lets the message reach
    // it.
    EXPECT_EQ(stored.recipients,
              (std::vector<std::string>{"bob@example.test", "carol@example.test", "dave@example.test"}));
    EXPECT_EQ(stored.entry.sent_folder_hint, "Sent");
    EXPECT_EQ(stored.entry.reply_to_message_id, "m-1");
    EXPECT_TRUE(stored.entry.message_id_header.has_value());
    // Every recipient gets the same bytes, so a Bcc address in them would be seen by the others.
    EXPECT_EQ(stored.raw.find("dave@example.test"), std::string::npos);

    // Settings are stored as JSON text and read again at sending, so the change counts for the
    // next message. With a delay of 0 it is due at the very second it was created.
    ASSERT_TRUE(state->store->set_setting("settings", R"({"undoSendSecs":0})"));
    const auto at_once = send(draft("dave@example.test"));
    ASSERT_TRUE(at_once);
    EXPECT_EQ(at_once->status.get_if<mail_core::outbox::OutboxState::Queued>()->next_attempt_at,
              at_once->created_at);
}

TEST_F(Queue, TheSupersededDraftIsRemovedOnceQueued) {
    const auto saved = stored("From: ann@example.test\r\nTo: bob@example.test\r\nSubject: "
                              "Draft\r\nMessage-ID: <draft-1@example.test>\r\n\r\n"
                              "Unfinished\r\n",
                              drafts, 7);
    auto d = draft();
    // Given without brackets although the header has them; the stored copy is found all the same.
    d.draft_message_id = "draft-1@example.test";
    ASSERT_TRUE(send(d));
    EXPECT_FALSE(state->store->get_message(saved).has_value());
    const auto ops = state->store->list_ops(account).value();
    // The local copy is gone at once, while the one on the server is left to this queued
    // operation.
    ASSERT_EQ(ops.size(), 1u);
    const auto op = sync::read_queued(ops[0]);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->value, (sync::Op::Value{sync::Op::DeleteByMessageId{"Drafts", "draft-1@example.test"}}));
    const auto events = h.sink->events();
    // The Drafts folder's change is announced before the outbox's, and nothing else is sent.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "mail://changed");
    EXPECT_EQ(events[1].name, "mail://outbox-changed");
}

// The message is queued first and the old draft removed afterwards, so a failure in the second
// step must not turn the send into an error: the user would send again and the message would go
// out twice.
TEST_F(Queue, AQueuedMessageStaysQueuedWhenTheOldDraftCannotBeRemoved) {
    // The trigger is stored in the database file, so it also binds the store's own connection. It
    // blocks inserts into pending_ops only, which leaves the outbox itself writable.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "mail.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TRIGGER no_ops BEFORE INSERT ON pending_ops BEGIN SELECT RAISE(ABORT, 'disk "
                     "full'); END;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    auto d = draft();
    // No message with this id is stored here, so queuing its removal from the server is the step
    // that fails.
    d.draft_message_id = "draft-9@example.test";
    const auto entry = send(d);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(state->store->list_outbox().value().size(), 1u);
    EXPECT_TRUE(state->outbox_wake->pending());
    ASSERT_EQ(h.sink->events().size(), 1u);
    EXPECT_EQ(h.sink->events()[0].name, "mail://outbox-changed");
}

// ---- the built bytes, read back by Python's email parser ------------------------------------------

// What the parser finds: the root's type, every leaf part as "type|file name|content id|disposition",
// the text body, whether an HTML body exists, and the Bcc header.
const char* READ_BACK = R"PY(
import email, email.policy, json, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
parts = []
for p in m.walk():
    if p.is_multipart(): continue
    parts.append('|'.join([p.get_content_type(), p.get_filename() or '', (p['Content-ID'] or '').strip('<>'),
                           p.get_content_disposition() or '']))
plain = m.get_body(('plain',))
html = m.get_body(('html',))
print(json.dumps({'type': m.get_content_type(), 'parts': parts, 'text': plain.get_content().rstrip('\n') if plain else None,
                  'html': html.get_content() if html else None, 'bcc': m['Bcc'], 'to': str(m['To']),
                  'subject': str(m['Subject']), 'bytes': [len(p.get_payload(decode=True)) for p in m.walk() if not p.is_multipart()]}))
)PY";

// Writes the message and the script into the test's folder, runs the script on the message and
// parses the JSON it prints. Both files are overwritten on each call, so one test can read back
// several messages in turn.
json::Value read_back(const fs::path& dir, const std::string& raw) {
    const auto message = dir / "message.eml";
    const auto script = dir / "read_back.py";
    // Written in binary, so the parser gets the bytes just as they were stored. The temporary
    // stream is closed at the end of the statement, which puts the file on disk before Python
    // opens it.
    std::ofstream(message, std::ios::binary) << raw;
    std::ofstream(script) << READ_BACK;
    const std::string command = "/usr/bin/python3 " + script.string() + " " + message.string();
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (auto n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        // A Python exception ends the script with a nonzero status and is reported here, ahead of
        // the JSON that then fails to parse.
        EXPECT_EQ(::pclose(p), 0);
    }
    auto v = json::parse(out);
    EXPECT_TRUE(v) << out;
    // Unreadable output gives a null value, so the caller's comparisons fail one by one and the
    // test still runs to its end.
    return v ? *v : json::Value();
}

TEST_F(Queue, BuiltMessagesReadBackAsComposed) {
    // Plain text only.
    auto plain = draft();
    plain.bcc = "hidden@example.test";
    // The bytes come from the store, so the test sees what is kept for sending and not an
    // intermediate form.
    auto got = read_back(dir, raw_of(send(plain).value()));
    EXPECT_EQ(got["type"], "text/plain");
    // The script strips line ends from the close of the text, so a final newline added while
    // building makes no difference.
    EXPECT_EQ(got["text"], "Plain words.");
    EXPECT_TRUE(got["html"].is_null());
    // Null here means that the header is missing altogether, not that it is empty.
    EXPECT_TRUE(got["bcc"].is_null());

    // Formatting marks give an HTML alternative.
    auto formatted = draft();
    formatted.body_text = "This is **important**.";
    got = read_back(dir, raw_of(send(formatted).value()));
    EXPECT_EQ(got["type"], "multipart/alternative");
    EXPECT_NE(got["html"].get<std::string>().find("<strong>important</strong>"), std::string::npos);
    // The plain part keeps the marks as typed, so a reader without HTML still sees what was meant
    // to stand out.
    EXPECT_EQ(got["text"], "This is **important**.");

    // A signature with its picture, and attachments with non-ASCII names.
    const auto png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x08\x08\x06\0\0\0", 29) +
                     std::string(40, '\0');
    auto set = signatures::save_signature(state, account, std::nullopt, "Work", "<p>Ann Example</p>").value();
    auto image = mail_core::signature::signature_image(png);
    ASSERT_TRUE(image);
    // A reference into the set, so the picture is added in place and save_set below stores it. The
    // estimate further down reads the picture's size through it as well.
    auto& item = set.items[0];
    signatures::set_image(item, std::move(*image), "Ann Example");
    ASSERT_TRUE(signatures::save_set(state, account, set));
    auto signed_draft = draft("Zoë <zoe@example.test>");
    signed_draft.subject = "Überweisung";
    // The body has to hold the signature block made from the same text as the stored signature,
    // just as a composed message would.
    signed_draft.body_text = "Hello Zoë,\n\n" + mail_core::signature::signature_block(item.text);
    const auto first = file("Bericht März.pdf", "%PDF-1.4\n" + std::string(2000, 'x'));
    const auto second = file("日本語.txt", "テキスト");
    pick(first);
    pick(second);
    attach(signed_draft, first);
    attach(signed_draft, second);
    // The variable hides the method of the same name from its own initializer onwards, hence the
    // this->.
    const auto check = this->check(signed_draft).value();
    // The signature's picture counts towards the size like an attachment, though it isn't in the
    // draft's list.
    EXPECT_EQ(check.estimated_bytes,
              mail_core::limits::estimate_message_size(signed_draft.body_text.size(),
                                                       std::vector<std::uint64_t>{fs::file_size(first),
                                                                                  fs::file_size(second),
                                                                                  item.image->data.size()}));
    got = read_back(dir, raw_of(send(signed_draft).value()));
    EXPECT_EQ(got["type"], "multipart/mixed");
    EXPECT_EQ(got["subject"], "Überweisung");
    EXPECT_EQ(got["to"], "Zoë <zoe@example.test>");
    std::vector<std::string> parts;
    for (const auto& p : got["parts"]) parts.push_back(p.get<std::string>());
    // The script skips the multipart containers, so these are the leaves: the two forms of the
    // text, the signature's picture and the two files, in that order.
    ASSERT_EQ(parts.size(), 5u) << got.dump();
    EXPECT_EQ(parts[0], "text/plain|||");
    EXPECT_EQ(parts[1], "text/html|||");
    // Only the type is compared, since the picture's file name is left open; its content id is
    // looked for separately.
    EXPECT_EQ(parts[2].substr(0, 10), "image/png|");
    const std::string cid(mail_core::signature::IMAGE_CONTENT_ID);
    EXPECT_NE(parts[2].find("|" + cid + "|"), std::string::npos) << parts[2];
    // The HTML has to point at the picture by the same id, or the signature would show a broken
    // image.
    EXPECT_NE(got["html"].get<std::string>().find("cid:" + cid), std::string::npos);
    // The parser has already decoded the names, so the umlaut and the Japanese characters must
    // come through the header encoding unharmed. The empty field is the content id, which
    // attachments don't have.
    EXPECT_EQ(parts[3], "application/pdf|Bericht März.pdf||attachment");
    EXPECT_EQ(parts[4], "text/plain|日本語.txt||attachment");
    // These are decoded lengths in the same order as the parts, so index 2 is the picture and 3
    // the PDF. Equal sizes show that the transfer encoding lost and added nothing.
    EXPECT_EQ(got["bytes"][2], png.size());
    EXPECT_EQ(got["bytes"][3], fs::file_size(first));
}

} // namespace

} // namespace compose_queue_test
