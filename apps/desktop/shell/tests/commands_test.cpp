// The dispatcher and the command table: every row driven with arguments exactly as the interface's
// bridge (apps/desktop/src/api/shellMailApi.ts) sends them, every argument kind refused where it
// should be, and the refusals of the shell itself (unknown names, no state, raw bytes).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commands/dispatch.hpp"
#include "support.hpp"
#include "tray/flags.hpp"

namespace commands_test {

namespace {

using namespace tovik_mail_desktop_lib;
using commands::Answer;
using commands::Command;
using commands::Runs;
using tovik_test::Harness;
namespace json = mail_core::json;

// Dispatches and waits for the answer (inline or from a task); none when the name is no command.
std::optional<Answer> call(Harness& h, std::span<const Command> table, std::string name,
                           commands::Arguments args) {
    // Shared rather than a local, because the respond callback holds its own reference: an answer
    // that arrives from a task after this function has stopped waiting still finds a live latch to
    // write to.
    auto latch = std::make_shared<tovik_test::Latch<Answer>>();
    const bool known = commands::dispatch(table, {.command = std::move(name),
                                                  .arguments = std::move(args),
                                                  .respond = [latch](Answer a) { latch->set(std::move(a)); },
                                                  .app = h.app});
    // An unknown name must return before the wait, since no answer is coming for it. This is how
    // the tests tell "no such command" from a command that refuses its arguments.
    if (!known) return std::nullopt;
    auto answers = latch->wait();
    // The count catches a command that answered more than once by then, or not at all. With no
    // answer the function also returns nullopt, like an unknown name, but this expectation has by
    // then marked the test as failed.
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::nullopt : std::optional<Answer>(answers[0]);
}

// Takes the arguments as JSON text and runs the real command table. The text has to parse, so bad
// argument cases are valid JSON of the wrong shape. A repeated key such as {"id":"m","id":"n"}
// must get through the parser too, as its refusal is expected from the dispatcher.
std::optional<Answer> call(Harness& h, std::string name, std::string_view args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    return call(h, commands::table(), std::move(name), std::move(*args));
}

// Tells the dispatcher's own refusal from a handler's failure. A refusal has its own kind and a
// bare JSON string as body, while a handler's error is an object with "kind" and "message". No
// answer at all counts as not refused.
bool refused(const std::optional<Answer>& a) {
    return a && a->kind == Answer::Kind::refusal && json::parse(a->body)->is_string();
}

std::string not_built(std::string_view name) {
    // Doubled braces are fmt's escape for literal ones, and the single pair takes the name: for
    // sync_now the text reads {"kind":"internal","message":"The command sync_now is not built
    // yet."}. It has to match the answer body byte for byte to be of use in the comparison below.
    return fmt::format(R"({{"kind":"internal","message":"The command {} is not built yet."}})", name);
}

// ---- the table ---------------------------------------------------------------------------------------

struct Row {
    const char* name;
    // The keys stand in the order the command declares them, because the comparison goes element
    // by element: the same keys in another order fail.
    std::vector<std::string_view> keys;
    // Which of the app handle and the shared state the handler takes. These come from the
    // dispatcher and not from the arguments, so they have no entry in keys.
    const char* gets; // "-", "handle", "state", "both"
    Runs runs;
};

const Runs I = Runs::in_line;
const Runs S = Runs::spawned;

const std::vector<Row>& expected_rows() {
    // Rows are matched with commands::table() by position, so a command added, removed or moved
    // there needs the same change at the same place here. Optional arguments are listed like
    // required ones, for example parentId of create_folder or occurrence of delete_event.
    static const std::vector<Row> rows = {
        {"list_accounts", {}, "state", I},
        {"add_account", {"input"}, "both", S},
        {"add_oauth_account", {"input"}, "both", S},
        {"update_account", {"id", "patch"}, "both", S},
        {"remove_account", {"id"}, "both", I},
        {"suggest_servers", {"email"}, "-", S},
        {"list_folders", {"accountId"}, "state", I},
        {"create_folder", {"accountId", "name", "parentId"}, "both", S},
        {"rename_folder", {"folderId", "name"}, "both", S},
        {"delete_folder", {"folderId"}, "both", S},
        {"list_messages", {"query", "threads"}, "state", I},
        {"get_thread", {"id"}, "state", I},
        {"set_focus_rule", {"sender", "focus", "wholeDomain"}, "state", I},
        {"preview_body", {"body"}, "-", I},
        {"get_message", {"id", "allowRemote"}, "state", S},
        {"set_flags", {"ids", "seen", "flagged"}, "both", I},
        {"move_messages", {"ids", "target"}, "both", I},
        {"suggest_recipients", {"query"}, "state", I},
        {"delete_forever", {"ids"}, "both", I},
        {"sync_now", {"accountId"}, "state", I},
        {"open_external", {"url"}, "handle", I},
        {"take_mailto", {}, "-", I},
        {"parse_mailto", {"url"}, "-", I},
        {"save_attachment", {"messageId", "index"}, "both", S},
        {"pick_attachments", {}, "both", S},
        {"preview_attachment", {"messageId", "index"}, "state", S},
        {"open_attachment", {"messageId", "index"}, "both", S},
        {"save_message", {"messageId"}, "both", S},
        {"message_source", {"messageId"}, "state", S},
        {"print_html", {"html", "title"}, "-", S},
        {"check_draft", {"draft"}, "both", S},
        {"send_message", {"draft"}, "both", S},
        {"save_draft", {"draft"}, "both", S},
        {"attachments_for_draft", {"messageId"}, "both", S},
        {"list_outbox", {}, "state", I},
        {"outbox_send_now", {"id"}, "both", I},
        {"outbox_cancel", {"id"}, "both", I},
        {"outbox_edit", {"id"}, "both", S},
        {"get_settings", {}, "both", I},
        {"set_settings", {"settings"}, "both", I},
        {"list_contacts", {"query"}, "state", I},
        {"get_contact", {"id"}, "state", I},
        {"save_contact", {"contact"}, "both", I},
        {"delete_contact", {"id"}, "both", I},
        {"sync_contacts", {}, "both", S},
        {"list_calendars", {}, "state", I},
        {"list_events", {"from", "to"}, "state", I},
        {"get_event", {"id"}, "state", I},
        {"save_event", {"event"}, "both", S},
        {"delete_event", {"id", "occurrence"}, "both", S},
        {"sync_calendars", {}, "both", S},
        {"answer_invitation", {"id", "answer", "notify"}, "both", S},
        {"remove_cancelled_event", {"id"}, "both", S},
        {"apply_invitation_reply", {"id"}, "both", S},
        {"get_out_of_office", {"accountId"}, "state", S},
        {"set_out_of_office", {"accountId", "settings"}, "state", S},
        {"get_signature", {"accountId", "reply"}, "state", I},
        {"list_signatures", {"accountId"}, "state", I},
        {"save_signature", {"accountId", "id", "name", "html"}, "state", I},
        {"delete_signature", {"accountId", "id"}, "state", I},
        {"set_signature_defaults", {"accountId", "defaultNew", "defaultReply"}, "state", I},
        {"set_signature_image", {"accountId", "id"}, "both", S},
        {"set_signature_image_width", {"accountId", "id", "width"}, "state", I},
        {"remove_signature_image", {"accountId", "id"}, "state", I},
        {"check_for_update", {}, "handle", S},
        {"install_update", {}, "handle", S},
    };
    return rows;
}

std::string gets_of(const Command& c) {
    // The case of both has to come first, or a command taking the handle and the state would be
    // reported as "handle" by the next line.
    if (c.gets_handle && c.gets_state) return "both";
    if (c.gets_handle) return "handle";
    if (c.gets_state) return "state";
    return "-";
}

TEST(CommandTable, SixtySixRowsWithTheirKeysGetsAndRuns) {
    const auto table = commands::table();
    // Both sizes are asserted, not merely expected: the loop uses one index for both tables, and a
    // shorter expected list would be read past its end.
    ASSERT_EQ(table.size(), 66u);
    ASSERT_EQ(expected_rows().size(), 66u);
    std::size_t in_line = 0;
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = expected_rows()[i];
        const auto& c = table[i];
        EXPECT_EQ(c.name, row.name);
        EXPECT_TRUE(std::ranges::equal(c.argument_keys(), row.keys)) << row.name;
        EXPECT_EQ(gets_of(c), row.gets) << row.name;
        EXPECT_EQ(c.runs, row.runs) << row.name;
        // Collected in a set so that a repeated name shows up as a smaller size after the loop.
        // Two rows with the same name could otherwise agree with two equal expected rows and go
        // unnoticed.
        names.insert(c.name);
        if (c.runs == Runs::in_line) ++in_line;
    }
    EXPECT_EQ(names.size(), 66u);
    // A second check on how commands run: 34 of the 66 answer in line, which leaves 32 spawned.
    // Changing the mode of one command means changing its expected row and this number together.
    EXPECT_EQ(in_line, 34u);
}

// Each row with arguments as the bridge sends them (JSON.stringify drops undefined members).
TEST(CommandTable, EveryRowAnswersWithTheInterfacesArguments) {
    // One draft serves check_draft, send_message and save_draft, spliced into each as the value of
    // "draft". Its accountId "a" belongs to no stored account, so these three are expected to fail
    // in their handlers and not while the arguments are read.
    const std::string draft =
        R"({"accountId":"a","to":"b@example.org","cc":"","bcc":"","subject":"s","bodyText":"t","references":[],"attachments":[]})";
    const std::string query =
        R"({"accountId":"a","folderId":null,"role":"inbox","filter":"all","search":null,"offset":0,"limit":50})";
    // Several entries leave out an optional key on purpose, as the bridge would: create_folder has
    // no parentId, set_flags no seen, save_signature no id and delete_event no occurrence. Others
    // send an explicit null, such as accountId of sync_now, so both spellings of "nothing given"
    // are covered.
    const std::map<std::string, std::string> args = {
        {"list_accounts", "{}"},
        {"add_account",
         R"({"input":{"email":"a@example.org","displayName":"","password":"p","imap":{"host":"bad host","port":993,"security":"tls"},"smtp":{"host":"h","port":465,"security":"tls"}}})"},
        {"add_oauth_account", R"({"input":{"email":"","displayName":"","provider":"Google"}})"},
        {"update_account", R"({"id":"a","patch":{"displayName":"Ann"}})"},
        {"remove_account", R"({"id":"a"})"},
        {"suggest_servers", R"({"email":"a@gmail.com"})"},
        {"list_folders", R"({"accountId":"a"})"},
        {"create_folder", R"({"accountId":"a","name":"Trips"})"},
        {"rename_folder", R"({"folderId":"f","name":"Travel"})"},
        {"delete_folder", R"({"folderId":"f"})"},
        {"list_messages", R"({"query":)" + query + R"(,"threads":false})"},
        {"get_thread", R"({"id":"m"})"},
        {"set_focus_rule", R"({"sender":"b@example.org","focus":null,"wholeDomain":false})"},
        {"preview_body", R"({"body":"**hi**"})"},
        {"get_message", R"({"id":"m","allowRemote":false})"},
        {"set_flags", R"({"ids":["m1","m2"],"flagged":true})"},
        {"move_messages", R"({"ids":["m"],"target":{"role":"archive"}})"},
        {"suggest_recipients", R"({"query":"bo"})"},
        {"delete_forever", R"({"ids":["m"]})"},
        {"sync_now", R"({"accountId":null})"},
        {"open_external", R"({"url":"https://example.org"})"},
        {"take_mailto", "{}"},
        {"parse_mailto", R"({"url":"mailto:b@example.org?subject=Hi"})"},
        {"save_attachment", R"({"messageId":"m","index":0})"},
        {"pick_attachments", "{}"},
        {"preview_attachment", R"({"messageId":"m","index":2})"},
        {"open_attachment", R"({"messageId":"m","index":1})"},
        {"save_message", R"({"messageId":"m"})"},
        {"message_source", R"({"messageId":"m"})"},
        {"print_html", R"({"html":"<p>x</p>","title":"x"})"},
        {"check_draft", R"({"draft":)" + draft + "}"},
        {"send_message", R"({"draft":)" + draft + "}"},
        {"save_draft", R"({"draft":)" + draft + "}"},
        {"attachments_for_draft", R"({"messageId":"m"})"},
        {"list_outbox", "{}"},
        {"outbox_send_now", R"({"id":"o"})"},
        {"outbox_cancel", R"({"id":"o"})"},
        {"outbox_edit", R"({"id":"o"})"},
        {"get_settings", "{}"},
        {"set_settings", R"({"settings":{"theme":"dark","checkEveryMins":3}})"},
        {"list_contacts", R"({"query":""})"},
        {"get_contact", R"({"id":"c"})"},
        {"save_contact",
         R"({"contact":{"name":"Bob","emails":[],"phones":[],"organization":"","title":"","notes":""}})"},
        {"delete_contact", R"({"id":"c"})"},
        {"sync_contacts", "{}"},
        {"list_calendars", "{}"},
        {"list_events", R"({"from":1700000000,"to":1702592000})"},
        {"get_event", R"({"id":"e"})"},
        {"save_event",
         R"({"event":{"calendarId":"k","title":"x","location":"","notes":"","allDay":false,"start":100,"end":200,"repeat":"none","timeZone":"Europe/Oslo","reminders":null}})"},
        {"delete_event", R"({"id":"e"})"},
        {"sync_calendars", "{}"},
        {"answer_invitation", R"({"id":"m","answer":"accepted","notify":true})"},
        {"remove_cancelled_event", R"({"id":"m"})"},
        {"apply_invitation_reply", R"({"id":"m"})"},
        {"get_out_of_office", R"({"accountId":"a"})"},
        {"set_out_of_office",
         R"({"accountId":"a","settings":{"enabled":true,"subject":"Away","message":"Back soon","start":null,"end":null,"days":1}})"},
        {"get_signature", R"({"accountId":"a","reply":false})"},
        {"list_signatures", R"({"accountId":"a"})"},
        {"save_signature", R"({"accountId":"a","name":"Work","html":"<p>Ann</p>"})"},
        {"delete_signature", R"({"accountId":"a","id":"s"})"},
        {"set_signature_defaults", R"({"accountId":"a","defaultNew":"s","defaultReply":null})"},
        {"set_signature_image", R"({"accountId":"a","id":"s"})"},
        {"set_signature_image_width", R"({"accountId":"a","id":"s","width":240})"},
        {"remove_signature_image", R"({"accountId":"a","id":"s"})"},
        {"check_for_update", "{}"},
        {"install_update", "{}"},
    };
    // A map drops repeated keys silently, so a size of 66 shows that each entry has a name of its
    // own. A command without an entry would make args.at() throw in the loop.
    ASSERT_EQ(args.size(), 66u);
    // These answer with a value even though the store holds no account: lists come back empty, and
    // calls such as delete_signature or sync_now find nothing to do and still succeed. A command
    // belongs here only if the arguments above lead to success.
    const std::set<std::string> built = {
        "take_mailto",     "parse_mailto",       "get_settings", "set_settings",   "list_accounts",
        "suggest_servers", "delete_signature",   "list_folders", "list_messages",  "set_focus_rule",
        "preview_body",    "suggest_recipients", "sync_now",     "sync_calendars", "list_calendars",
        "list_events",     "list_contacts",      "save_contact", "sync_contacts",  "list_outbox"};
    // Built, and refusing these arguments with an error of their own (no such account, a bad host).
    // The update commands answer that the build's update server cannot be reached.
    // The mailbox commands find no such message, folder or account; open_external has no opener here.
    const std::set<std::string> refusing = {"get_thread",
                                            "create_folder",
                                            "rename_folder",
                                            "delete_folder",
                                            "get_message",
                                            "set_flags",
                                            "move_messages",
                                            "delete_forever",
                                            "open_external",
                                            "add_account",
                                            "add_oauth_account",
                                            "update_account",
                                            "remove_account",
                                            "get_out_of_office",
                                            "set_out_of_office",
                                            "get_signature",
                                            "list_signatures",
                                            "save_signature",
                                            "set_signature_defaults",
                                            "set_signature_image",
                                            "set_signature_image_width",
                                            "remove_signature_image",
                                            "get_event",
                                            "save_event",
                                            "delete_event",
                                            "get_contact",
                                            "delete_contact",
                                            "answer_invitation",
                                            "apply_invitation_reply",
                                            "remove_cancelled_event",
                                            "check_for_update",
                                            "install_update",
                                            "outbox_send_now",
                                            "outbox_cancel",

                                            "save_attachment",
                                            "pick_attachments",
                                            "preview_attachment",
                                            "open_attachment",
                                            "save_message",
                                            "message_source",
                                            "print_html",
                                            "check_draft",
                                            "send_message",
                                            "save_draft",
                                            "attachments_for_draft",
                                            "outbox_edit"};
    // One harness serves the whole loop, so effects carry over from row to row in table order. The
    // settings written by set_settings are still there when get_settings is asked again after the
    // loop.
    Harness h;
    for (const auto& c : commands::table()) {
        // The call waits for each answer before the next command is sent, so spawned commands do
        // not overlap here and a failure names the command that caused it.
        const auto a = call(h, std::string(c.name), args.at(std::string(c.name)));
        ASSERT_TRUE(a) << c.name;
        // Either branch also catches a refusal by the dispatcher: its kind is neither value nor
        // error, so arguments that the table cannot read fail the test whichever list the command
        // is in.
        if (built.contains(std::string(c.name))) {
            EXPECT_EQ(a->kind, Answer::Kind::value) << c.name << ": " << a->body;
        } else if (refusing.contains(std::string(c.name))) {
            EXPECT_EQ(a->kind, Answer::Kind::error) << c.name << ": " << a->body;
            // An error alone is not enough, because a command without an implementation would
            // answer with one too. The body must differ from that fixed text.
            EXPECT_NE(a->body, not_built(c.name));
        } else {
            // Reached when a command is added to the table and the argument map but not sorted
            // into one of the two sets. Without this branch it would pass untested.
            ADD_FAILURE() << c.name << " is in neither list: every command is built";
        }
    }
    // With no mailto link waiting the answer is the JSON text null, a value and not an error. The
    // next line expects the same from parse_mailto for a URL of another scheme.
    EXPECT_EQ(call(h, "take_mailto", "{}")->body, "null");
    EXPECT_EQ(call(h, "parse_mailto", R"({"url":"https://example.org"})")->body, "null");
    EXPECT_EQ(call(h, "parse_mailto", R"({"url":"mailto:b@example.org?subject=Hi"})")->body,
              R"({"to":"b@example.org","cc":"","bcc":"","subject":"Hi","body":""})");
    // The device's tray follows whether a tray host shows the icon.
    tray::READY = true;
    // Reads back what the loop stored. The theme is returned as sent, but checkEveryMins went in
    // as 3 and comes out as 2, so an interval is not kept as given and a test must not expect its
    // own number back.
    const auto shown = json::parse(call(h, "get_settings", "{}")->body);
    EXPECT_EQ((*shown)["theme"], "dark");
    EXPECT_EQ((*shown)["checkEveryMins"], 2);
    EXPECT_EQ((*shown)["device"]["tray"], true);
    // Cleared again because the flag is global to the process and would carry over into later
    // tests. The read that follows also shows that get_settings looks at the flag on each call and
    // does not keep the earlier answer.
    tray::READY = false;
    EXPECT_EQ((*json::parse(call(h, "get_settings", "{}")->body))["device"]["tray"], false);
}

// ---- the Part's argument cases on the real table -------------------------------------------------------

TEST(Dispatcher, ArgumentCasesOfTheRealTable) {
    struct Case {
        const char* name;
        const char* args;
        // True only for a refusal by the dispatcher. False means that the arguments could be read;
        // the command may still fail afterwards, as get_thread does for the unknown message "m".
        bool refused;
    };
    // The integer cases sit on the edges of their types. For i64, 9223372036854775807 is read and
    // one more is refused; for a u32 width, 4294967295 is read and 4294967296 refused; for a u64
    // index, 18446744073709551615 is read and -1 refused. Only the type is checked at this stage:
    // list_events accepts a "from" later than its "to".
    const Case cases[] = {
        {"sync_now", "{}", false},
        {"sync_now", R"({"accountId":null})", false},
        {"sync_now", R"({"accountId":7})", true},
        {"list_messages", R"({"query":{"filter":"all","offset":0,"limit":50}})", false}, // "threads" absent
        {"list_messages", R"({"query":{"filter":"all","offset":0}})", true},
        {"set_flags", R"({"ids":["m"],"flagged":true})", false},
        {"set_flags", R"({"ids":["m",3]})", true},
        {"set_flags", R"({"ids":"m"})", true},
        {"list_events", R"({"from":1.5,"to":2})", true},
        {"list_events", R"({"from":-86400,"to":0})", false},
        {"list_events", R"({"from":9223372036854775807,"to":-9223372036854775808})", false},
        {"list_events", R"({"from":9223372036854775808,"to":0})", true},
        {"list_events", R"({"to":0})", true},
        {"save_attachment", R"({"messageId":"m","index":-1})", true},
        {"save_attachment", R"({"messageId":"m","index":18446744073709551615})", false},
        {"save_attachment", R"({"messageId":"m","index":0.5})", true},
        {"set_signature_image_width", R"({"accountId":"a","id":"s","width":4294967296})", true},
        {"set_signature_image_width", R"({"accountId":"a","id":"s","width":4294967295})", false},
        {"set_signature_image_width", R"({"accountId":"a","id":"s","width":null})", true},
        {"get_thread", R"({"id":"m","threads":true})", false}, // a member no parameter names
        {"get_thread", R"({"id":null})", true},
        {"get_thread", R"({"id":5})", true},
        {"get_thread", R"({"id":"m","id":"n"})", true},
        {"get_message", R"({"id":"m"})", true},
        {"answer_invitation", R"({"id":"m","answer":"accepted"})", true},
        {"answer_invitation", R"({"id":"m","answer":"maybe","notify":true})", true},
        {"set_focus_rule", R"({"sender":"b@x.org","wholeDomain":true})", false},
        {"set_focus_rule", R"({"sender":"b@x.org","focus":"sideways","wholeDomain":true})", true},
        {"set_out_of_office", R"({"accountId":"a","settings":{"days":-1}})", true},
        {"set_settings", R"({"settings":{"undoSendSecs":-5}})", true},
        {"set_settings", R"({"settings":null})", true},
        {"add_account", R"({"input":null})", true},
        {"add_account", R"({"input":"a@example.org"})", true},
        {"create_folder", R"({"accountId":"a","name":"x","parentId":null})", false},
        {"delete_event", R"({"id":"e","occurrence":1700000000})", false},
        {"delete_event", R"({"id":"e","occurrence":"1700000000"})", true},
        {"parse_mailto", "[]", true}, // not an object: every key is missing
        {"take_mailto", "5", false},  // no keyed arguments: still runs
        {"list_accounts", "null", false},
    };
    Harness h;
    for (const auto& c : cases) {
        const auto a = call(h, c.name, c.args);
        // Asserted because the next line reads the body through the optional, which is empty when
        // a name in the list is misspelt.
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(refused(a), c.refused) << c.name << " " << c.args << " -> " << a->body;
    }
    // The cases above only tell refused from accepted. These two pin the exact wording: the key,
    // the command, then the reason, first for a value of the wrong type and then for a required
    // key that is absent.
    const auto a = call(h, "list_events", R"({"from":1.5,"to":2})");
    EXPECT_EQ(json::parse(a->body)->get<std::string>(), "invalid argument `from` for command `list_events`: "
                                                        "invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(json::parse(call(h, "get_message", R"({"id":"m"})")->body)->get<std::string>(),
              "invalid argument `allowRemote` for command `get_message`: the key is missing");
}

TEST(Dispatcher, RawBytesRefuseEveryKeyedArgument) {
    Harness h;
    const auto table = commands::table();
    // Raw bytes have no keys to look up, so a command with a keyed argument cannot be served. The
    // refusal has to mention the bytes, and not merely report that "id" is missing.
    const auto thread = call(h, table, "get_thread", commands::RawBytes{"\x01\x02"});
    ASSERT_TRUE(refused(thread));
    EXPECT_NE(thread->body.find("raw bytes"), std::string::npos);
    // The key of sync_now is optional and an empty object is accepted for it, yet a raw body is
    // refused even when it is empty. An optional key therefore does not turn raw bytes into
    // "nothing given".
    EXPECT_TRUE(refused(call(h, table, "sync_now", commands::RawBytes{""})));
    // Without keyed arguments the body is not looked at, so the command runs and lists the
    // accounts of an empty store.
    const auto accounts = call(h, table, "list_accounts", commands::RawBytes{"\x01"});
    EXPECT_EQ(accounts->body, "[]");
}

TEST(Dispatcher, NamesMatchExactly) {
    Harness h;
    // Covers letter case, a trailing space, a hyphen for the underscore, the empty name and a
    // known name with something added. nullopt means that dispatch returned false, so whoever
    // called it has to give the answer.
    for (const char* name : {"Sync_now", "SYNC_NOW", "sync_now ", "sync-now", "", "list_accounts2"})
        EXPECT_EQ(call(h, name, "{}"), std::nullopt) << name;
    // The dispatcher only reports that it does not know the name; the message for it is made by
    // this separate function, which repeats the name exactly as it was given.
    EXPECT_EQ(commands::unknown_command("Sync_now"), "command Sync_now not found");
}

TEST(Dispatcher, AMissingStateIsTheShellsRefusal) {
    // The argument leaves the harness without a registered state, so the app is there but a
    // command that needs the state cannot get one.
    Harness h(false);
    const auto a = call(h, "list_accounts", "{}");
    ASSERT_TRUE(refused(a));
    // The message names the parameter and the cause and comes as a plain string, so the interface
    // sees a failure of the shell and not an error of the mail program.
    EXPECT_EQ(json::parse(a->body)->get<std::string>(),
              "command list_accounts needs the parameter state, but no shared state is registered");
    EXPECT_TRUE(refused(call(h, "get_message", R"({"id":"m","allowRemote":true})"))); // from the task
    // Commands that take no state run all the same.
    for (const char* name : {"suggest_servers", "preview_body", "print_html", "take_mailto", "parse_mailto",
                             "open_external", "check_for_update", "install_update"}) {
        // Searches by the name member through a projection, which yields the row itself and lets
        // its flag be checked without running the command. That matters for print_html and
        // install_update, which are only looked up here.
        const auto row = std::ranges::find(commands::table(), std::string_view(name), &Command::name);
        // A name missing from the table gives the end iterator, which must not be dereferenced on
        // the next line.
        ASSERT_NE(row, commands::table().end());
        EXPECT_FALSE(row->gets_state) << name;
    }
    // A spawned command that takes no state, run in full: the servers for a gmail.com address are
    // answered although nothing is registered. take_mailto below does the same for a command that
    // runs in line.
    EXPECT_EQ(call(h, "suggest_servers", R"({"email":"a@gmail.com"})")->body,
              R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls"},)"
              R"("smtp":{"host":"smtp.gmail.com","port":465,"security":"tls"},"auth":"google"})");
    EXPECT_EQ(call(h, "take_mailto", "{}")->body, "null");
}

// ---- the binding, with handlers that report what they were given ---------------------------------------

json::Value texts(std::string t, std::optional<std::string> o) {
    // The probes echo their parameters as JSON, so a test can compare what arrived with what was
    // sent. An absent optional becomes null, and members keep the order written here, which the
    // expected texts rely on: "t" comes before "o".
    return {{"t", t}, {"o", json::value(o)}};
}
json::Value bools(bool b, std::optional<bool> o) {
    return {{"b", b}, {"o", json::value(o)}};
}
json::Value numbers(std::int64_t i, std::optional<std::int64_t> o, std::uint32_t u, std::uint64_t index) {
    // One parameter for each integer kind the binding reads: signed 64 bit, the same as an
    // optional, unsigned 32 bit and unsigned 64 bit. Each has its own range, so a mix-up between
    // them shows at the limits.
    return {{"i", i}, {"o", json::value(o)}, {"u", u}, {"index", index}};
}
json::Value lists(std::vector<std::string> ids) {
    return json::value(ids);
}
json::Value records(mail_store::messages::ListQuery q, std::optional<mail_core::focus::Focus> f) {
    // Returns one field of the query, enough to show that the whole object was read, and the
    // optional focus, which arrives as text and goes back out as text.
    return {{"limit", q.limit}, {"focus", json::value(f)}};
}
json::Value handle_and_state(AppHandle app, StatePtr state) {
    // Reports only whether the two pointers were filled in. They are supplied by the dispatcher,
    // which is why this probe is registered without any key.
    return {{"app", app != nullptr}, {"state", state != nullptr}};
}
commands::Bytes bytes() {
    // The length is given explicitly because the first byte is zero: built from the literal alone,
    // the string would end there and be empty.
    return {std::string("\x00\xff", 2)};
}
std::expected<void, AppError> fails(StatePtr) {
    // A handler without a result that fails, to show how an AppError travels to the answer as
    // opposed to a refusal of the arguments.
    return std::unexpected(AppError::create(error::Kind::not_found, "That message no longer exists."));
}
// Waits for the outbox wake when asked to, so a later request can answer first.
asio::awaitable<std::expected<std::string, AppError>> waits(StatePtr state, std::string name) {
    // Only the name "slow" suspends here, until someone calls give() on the wake; any other name
    // finishes at once. The state comes in by value, so the suspended coroutine keeps its own hold
    // on it.
    if (name == "slow") co_await state->outbox_wake->wait();
    co_return name;
}

// Each entry ties a function, known at compile time, to a command name and the keys of its
// arguments. The keys follow the order of the parameters and skip the handle and the state: waits
// takes a state and a name but lists only "name".
constexpr std::array PROBES{
    commands::command<&texts>("texts", Runs::in_line, "t", "o"),
    commands::command<&bools>("bools", Runs::in_line, "b", "o"),
    commands::command<&numbers>("numbers", Runs::in_line, "i", "o", "u", "index"),
    commands::command<&lists>("lists", Runs::in_line, "ids"),
    commands::command<&records>("records", Runs::spawned, "query", "focus"),
    commands::command<&handle_and_state>("handle_and_state", Runs::spawned),
    commands::command<&bytes>("bytes", Runs::spawned),
    commands::command<&fails>("fails", Runs::in_line),
    commands::command<&waits>("waits", Runs::spawned, "name"),
};

TEST(Binding, EachKindAcceptsAndRefusesByItsRules) {
    struct Case {
        const char* name;
        const char* args;
        const char* answer; // null: refused
    };
    // Beyond the ranges, these fix how strict the reading is. Text is passed on untrimmed, and
    // "true" or 0 is no boolean. An integer must be written as one: 1.0 and 1e3 are refused
    // although both are whole numbers. null stands for an absent optional and is refused for a
    // required argument or an element of a list.
    const Case cases[] = {
        {"texts", R"({"t":"  as typed  "})", R"({"t":"  as typed  ","o":null})"},
        {"texts", R"({"t":"","o":null})", R"({"t":"","o":null})"},
        {"texts", R"({"t":"a","o":"b"})", R"({"t":"a","o":"b"})"},
        {"texts", R"({"o":"b"})", nullptr},
        {"texts", R"({"t":null})", nullptr},
        {"texts", R"({"t":1})", nullptr},
        {"texts", R"({"t":"a","o":false})", nullptr},
        {"bools", R"({"b":true})", R"({"b":true,"o":null})"},
        {"bools", R"({"b":false,"o":false})", R"({"b":false,"o":false})"},
        {"bools", R"({"b":false,"o":null})", R"({"b":false,"o":null})"},
        {"bools", R"({"b":"true"})", nullptr},
        {"bools", R"({"b":0})", nullptr},
        {"bools", R"({"b":null})", nullptr},
        {"numbers", R"({"i":-9223372036854775808,"u":4294967295,"index":18446744073709551615})",
         R"({"i":-9223372036854775808,"o":null,"u":4294967295,"index":18446744073709551615})"},
        {"numbers", R"({"i":0,"o":-1,"u":0,"index":0})", R"({"i":0,"o":-1,"u":0,"index":0})"},
        {"numbers", R"({"i":0,"u":-1,"index":0})", nullptr},
        {"numbers", R"({"i":0,"u":1.0,"index":0})", nullptr},
        {"numbers", R"({"i":0,"u":1,"index":-1})", nullptr},
        {"numbers", R"({"i":0,"u":1,"index":18446744073709551616})", nullptr},
        {"numbers", R"({"i":1e3,"u":1,"index":0})", nullptr},
        {"numbers", R"({"i":0,"o":0.5,"u":1,"index":0})", nullptr},
        {"lists", R"({"ids":[]})", "[]"},
        {"lists", R"({"ids":["a","b"]})", R"(["a","b"])"},
        {"lists", R"({"ids":["a",null]})", nullptr},
        {"lists", R"({"ids":null})", nullptr},
        {"records", R"({"query":{"filter":"unread","offset":0,"limit":7}})", R"({"limit":7,"focus":null})"},
        {"records", R"({"query":{"filter":"unread","offset":0,"limit":7},"focus":"other"})",
         R"({"limit":7,"focus":"other"})"},
        {"records", R"({"query":{"filter":"none","offset":0,"limit":7}})", nullptr},
        {"handle_and_state", "{}", R"({"app":true,"state":true})"},
        {"fails", "{}", nullptr},
    };
    Harness h;
    for (const auto& c : cases) {
        const auto a = call(h, PROBES, c.name, *json::parse(c.args));
        ASSERT_TRUE(a) << c.name;
        if (c.answer == nullptr) {
            // Compared with the value kind and not through refused(), because the probe "fails"
            // reads its arguments without trouble and then answers with an error, which has to
            // count here as well.
            EXPECT_NE(a->kind, Answer::Kind::value) << c.name << " " << c.args << " -> " << a->body;
        } else {
            EXPECT_EQ(a->kind, Answer::Kind::value) << c.args;
            // Compares the body as text, so the order of the members and the lack of spaces are
            // checked along with the values.
            EXPECT_EQ(a->body, c.answer) << c.name << " " << c.args;
        }
    }
}

TEST(Binding, RefusalsNameTheFirstBadKeyAndTheReadersReason) {
    Harness h;
    // Runs a probe, checks that it was refused, and returns the message with its JSON quoting
    // undone, so the expectations below can be written as plain text.
    auto text = [&](const char* name, const char* args) {
        const auto a = call(h, PROBES, name, *json::parse(args));
        EXPECT_TRUE(refused(a)) << args;
        return json::parse(a->body)->get<std::string>();
    };
    // Three arguments are wrong at once: "i" is text, "u" is negative and "index" is absent. Only
    // "i" is reported, because reading stops at the first bad key in the order of the parameters.
    // With "i" put right in the next call, the complaint moves on to "u".
    EXPECT_EQ(text("numbers", R"({"i":"x","u":-1})"),
              "invalid argument `i` for command `numbers`: invalid type: string \"x\", expected i64");
    EXPECT_EQ(text("numbers", R"({"i":1,"u":-1,"index":0})"),
              "invalid argument `u` for command `numbers`: invalid value: integer `-1`, expected u32");
    // The missing field lies inside the query object, yet the message gives the argument name
    // first and leaves the field to the reason, so the key can still be traced to the call.
    EXPECT_EQ(text("records", R"({"query":{"offset":0,"limit":7}})"),
              "invalid argument `query` for command `records`: missing field `filter`");
    // A repeated key is refused even though both values are good text; neither the first nor the
    // last one wins.
    EXPECT_EQ(text("texts", R"({"t":"a","t":"b"})"),
              "invalid argument `t` for command `texts`: the key is given twice");
}

TEST(Binding, AnswersAreJsonBytesOrTheAppError) {
    Harness h;
    const auto b = call(h, PROBES, "bytes", json::Value::object());
    EXPECT_EQ(b->kind, Answer::Kind::bytes);
    // The zero byte and 0xFF arrive unchanged. JSON text could not hold them like this, so bytes
    // are handed over as they are under a kind of their own.
    EXPECT_EQ(b->body, std::string("\x00\xff", 2));
    const auto f = call(h, PROBES, "fails", json::Value::object());
    EXPECT_EQ(f->kind, Answer::Kind::error);
    // The body is an object with the kind as a word and the message. The interface can tell it by
    // its shape from a refusal, which is a single string.
    EXPECT_EQ(f->body, R"({"kind":"not_found","message":"That message no longer exists."})");
}

TEST(Binding, SpawnedCommandsAnswerWhenTheyFinish) {
    Harness h;
    tovik_test::Latch<std::string> answers;
    // Dispatches without waiting, unlike call(), so that two commands can be under way at the same
    // time. Both answers go into one latch, in the order of their arrival.
    auto send = [&](const char* name) {
        EXPECT_TRUE(commands::dispatch(PROBES, {.command = "waits",
                                                .arguments = json::Value{{"name", name}},
                                                .respond = [&](Answer a) { answers.set(a.body); },
                                                .app = h.app}));
    };
    // The command that has to wait is sent first. If spawned commands were run one after another,
    // "fast" would be stuck behind it and the wait for one answer would not find it.
    send("slow");
    send("fast");
    ASSERT_EQ(answers.wait(1).size(), 1u);
    EXPECT_EQ(answers.wait(1)[0], R"("fast")");
    // Releases "slow" only after the answer of "fast" has been seen, which fixes the order: the
    // second answer cannot come before this line.
    h.state->outbox_wake->give();
    // Asks for two answers in total, not two more, so the list still begins with "fast" and "slow"
    // is at index 1.
    const auto both = answers.wait(2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1], R"("slow")");
}

} // namespace

} // namespace commands_test
