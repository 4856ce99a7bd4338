// The first screen's answers read ahead: the page is given exactly what the command would answer at
// the moment it asks, once; a write between the read and the page's request is never hidden, whether
// it lands before the page asks, while the read runs, or while the page waits for it.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "commands/prefetch.hpp"
#include "mail_core/message.hpp"
#include "support.hpp"

namespace prefetch_test {

namespace {

using namespace tovik_mail_desktop_lib;
using commands::Answer;
using commands::Prefetch;
using mail_core::folders::FolderRole;
using tovik_test::Harness;
namespace json = mail_core::json;

// The arguments as the interface's bridge sends them on a fresh start (key order included).
constexpr std::string_view ACCOUNTS_ARGS = "{}";
constexpr std::string_view INBOX_ARGS = R"({"query":{"accountId":null,"folderId":null,"role":"inbox",)"
                                        R"("filter":"all","search":null,"focus":null,"offset":0,"limit":50},)"
                                        R"("threads":true})";

std::string mail(int n, std::string_view references = "") {
    return fmt::format("From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: Note {}\r\n"
                       "Message-ID: <{}@x>\r\n{}Date: Tue, 15 Dec 2026 10:{:02}:00 +0000\r\n\r\nHello.\r\n",
                       n, n, references, n);
}

class Prefetching : public testing::Test {
protected:
    void SetUp() override {
        mail_store::accounts::NewAccount a;
        a.email = "me@example.org";
        a.display_name = "Me";
        a.color = "#123456";
        a.imap = {"imap.example.org", 993, mail_store::accounts::Security::tls};
        a.smtp = {"smtp.example.org", 465, mail_store::accounts::Security::tls};
        account = store().insert_account(a).value().id;
        inbox = store().upsert_folder(account, {"INBOX", "INBOX", "/", FolderRole::inbox}).value();
        for (int n = 1; n <= 3; ++n) first.push_back(add(n, n == 2 ? "In-Reply-To: <1@x>\r\n" : ""));
    }

    mail_store::Store& store() { return *h.state->store; }

    std::string add(int n, std::string_view references = "") {
        const auto summary = mail_core::message::parse_summary(mail(n, references)).value();
        return store()
            .upsert_message(inbox, static_cast<std::uint32_t>(n), summary, false, false, false, 100)
            .value();
    }

    std::shared_ptr<Prefetch> started(std::function<std::uint64_t()> changes = {}) {
        if (!changes) changes = [this] { return store().change_count(); };
        auto p = std::make_shared<Prefetch>(std::move(changes));
        p->start(reads.get_executor(), h.app, commands::first_screen());
        return p;
    }

    // The page's request; its answers land in `answers`.
    commands::Request page(std::string command, std::string_view args) {
        return {std::move(command), json::parse(args).value(),
                [this](Answer a) { answers.push_back(std::move(a)); }, h.app};
    }

    // What the command answers now.
    std::string fresh(std::string command, std::string_view args) {
        std::optional<Answer> answer;
        commands::Request r{std::move(command), json::parse(args).value(),
                            [&answer](Answer a) { answer = std::move(a); }, h.app};
        EXPECT_TRUE(commands::dispatch(std::move(r)));
        EXPECT_TRUE(answer.has_value());
        EXPECT_EQ(answer->kind, Answer::Kind::value) << answer->body;
        return answer ? answer->body : std::string();
    }

    Harness h;
    // The reads run when the test runs this, on the test's thread.
    asio::io_context reads;
    std::vector<Answer> answers;
    std::string account;
    std::string inbox;
    std::vector<std::string> first;
};

TEST_F(Prefetching, ThePageGetsWhatTheCommandAnswersAndOnlyOnce) {
    auto p = started();
    reads.run();
    for (const auto& [command, args] :
         {std::pair{"list_accounts", ACCOUNTS_ARGS}, {"list_messages", INBOX_ARGS}}) {
        answers.clear();
        auto request = page(command, args);
        ASSERT_TRUE(p->serve(request)) << command;
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].kind, Answer::Kind::value);
        EXPECT_EQ(answers[0].body, fresh(command, args));
        // A second request (a reload, a refresh) runs as usual.
        auto again = page(command, args);
        EXPECT_FALSE(p->serve(again)) << command;
        EXPECT_EQ(answers.size(), 1u);
    }
    // Two conversations: the reply grouped with its parent.
    EXPECT_NE(fresh("list_messages", INBOX_ARGS).find(R"("total":2)"), std::string::npos);
}

// The background tasks wait for this: told once, when the page has taken the last of the asks,
// however each was taken (answered, waited for, or found stale); a request that is not an ask counts
// for nothing.
TEST_F(Prefetching, TakenIsToldOnceWhenThePageHasTakenEveryAsk) {
    struct Case {
        const char* how;
        bool read_first;
        bool write_between;
    } cases[] = {
        {"both answered from the read", true, false},
        {"both waited for", false, false},
        {"both stale after a write", true, true},
    };
    for (const auto& c : cases) {
        answers.clear();
        reads.restart();
        auto p = started();
        int told = 0;
        p->when_taken([&told] { ++told; });
        if (c.read_first) reads.run();
        if (c.write_between) add(9);
        auto other = page("list_folders", fmt::format(R"({{"accountId":"{}"}})", account));
        EXPECT_FALSE(p->serve(other)) << c.how;
        auto accounts = page("list_accounts", ACCOUNTS_ARGS);
        p->serve(accounts);
        EXPECT_EQ(told, 0) << c.how << ": one ask is left";
        auto inbox_page = page("list_messages", INBOX_ARGS);
        p->serve(inbox_page);
        EXPECT_EQ(told, 1) << c.how;
        reads.run();
        auto again = page("list_messages", INBOX_ARGS);
        EXPECT_FALSE(p->serve(again)) << c.how;
        EXPECT_EQ(told, 1) << c.how;
        // Asked for once nothing is left: told at once.
        int late = 0;
        p->when_taken([&late] { ++late; });
        EXPECT_EQ(late, 1) << c.how;
    }
}

TEST_F(Prefetching, OnlyTheSameArgumentsAreServedWhateverTheirKeyOrder) {
    auto p = started();
    reads.run();
    for (
        std::string_view other : {
            R"({"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"all","search":null,"focus":null,"offset":0,"limit":50},"threads":false})",
            R"({"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"unread","search":null,"focus":null,"offset":0,"limit":50},"threads":true})",
            R"({"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"all","search":null,"focus":null,"offset":0,"limit":200},"threads":true})",
            R"({"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"all","search":null,"focus":"focused","offset":0,"limit":50},"threads":true})",
            R"({"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"all","search":null,"offset":0,"limit":50},"threads":true})",
            R"({"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"all","search":null,"focus":null,"offset":0,"limit":50}})",
        }) {
        auto request = page("list_messages", other);
        EXPECT_FALSE(p->serve(request)) << other;
    }
    auto accounts = page("list_accounts", R"({"extra":1})");
    EXPECT_FALSE(p->serve(accounts));
    auto folders = page("list_folders", fmt::format(R"({{"accountId":"{}"}})", account));
    EXPECT_FALSE(p->serve(folders));
    EXPECT_TRUE(answers.empty());

    auto reordered = page("list_messages", R"({"threads":true,"query":{"limit":50,"offset":0,"focus":null,)"
                                           R"("search":null,"filter":"all","role":"inbox","folderId":null,)"
                                           R"("accountId":null}})");
    ASSERT_TRUE(p->serve(reordered));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, fresh("list_messages", INBOX_ARGS));
}

// Any write after the read makes the page's request run as usual and see it.
TEST_F(Prefetching, AWriteAfterTheReadIsNeverHidden) {
    struct Case {
        const char* write;
        std::function<void()> run;
    } cases[] = {
        {"a new message", [this] { add(9); }},
        {"read on another device",
         [this] { ASSERT_TRUE(store().set_flags_by_uid(inbox, 3, true, false, false)); }},
        {"deleted", [this] { ASSERT_TRUE(store().delete_messages(std::vector{first[2]})); }},
    };
    for (const auto& c : cases) {
        answers.clear();
        reads.restart();
        auto p = started();
        reads.run();
        const auto before = fresh("list_messages", INBOX_ARGS);
        c.run();
        const auto after = fresh("list_messages", INBOX_ARGS);
        ASSERT_NE(before, after) << c.write;
        auto request = page("list_messages", INBOX_ARGS);
        EXPECT_FALSE(p->serve(request)) << c.write;
        EXPECT_TRUE(answers.empty()) << c.write;
    }
}

TEST_F(Prefetching, ThePageThatAsksFirstIsAnsweredWhenTheReadEnds) {
    auto p = started();
    auto request = page("list_messages", INBOX_ARGS);
    ASSERT_TRUE(p->serve(request));
    EXPECT_TRUE(answers.empty());
    // A write before the read runs is part of what the read sees.
    add(7);
    reads.run();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, fresh("list_messages", INBOX_ARGS));
    EXPECT_NE(answers[0].body.find("Note 7"), std::string::npos);
}

// A write that lands while the read runs (between its start and its end) makes the waiting page's
// request run again, after the write.
TEST_F(Prefetching, AWriteDuringTheReadIsNeverHidden) {
    int calls = 0;
    auto p = started([&] {
        // The count is taken before the read and after it; the write comes between the read's
        // statements and the second count.
        if (++calls == 4) add(8); // list_accounts takes calls 1 and 2, list_messages 3 and 4
        return store().change_count();
    });
    auto request = page("list_messages", INBOX_ARGS);
    ASSERT_TRUE(p->serve(request));
    reads.run();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, fresh("list_messages", INBOX_ARGS));
    EXPECT_NE(answers[0].body.find("Note 8"), std::string::npos);
}

// A write after the read has ended while the page was already waiting for it.
TEST_F(Prefetching, AWriteBeforeTheWaitingPageIsAnsweredIsNeverHidden) {
    int calls = 0;
    auto p = started([&] {
        // The check that the answer still holds comes after the read's two counts.
        if (++calls == 5) add(6);
        return store().change_count();
    });
    auto request = page("list_messages", INBOX_ARGS);
    ASSERT_TRUE(p->serve(request));
    reads.run();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].body.find("Note 6"), std::string::npos);
    EXPECT_EQ(answers[0].body, fresh("list_messages", INBOX_ARGS));
}

TEST_F(Prefetching, AnErrorAnswerIsNotKept) {
    // Without a managed state the command refuses: that says something of its moment only, and the
    // page's request runs as usual, also when it was waiting for the read.
    Harness bare(false);
    for (const bool waits : {false, true}) {
        reads.restart();
        auto p = std::make_shared<Prefetch>([] { return std::uint64_t{0}; });
        p->start(reads.get_executor(), bare.app, commands::first_screen());
        if (!waits) reads.run();
        std::vector<Answer> got;
        commands::Request request{"list_accounts", json::Value::object(),
                                  [&got](Answer a) { got.push_back(std::move(a)); }, bare.app};
        EXPECT_EQ(p->serve(request), waits);
        if (waits) {
            reads.run();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].kind, Answer::Kind::refusal);
            EXPECT_EQ(got[0].body, json::write(json::value(commands::no_state("list_accounts"))));
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

} // namespace

} // namespace prefetch_test
