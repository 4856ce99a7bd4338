// The folder records the interface receives, from the server's LIST answer through the folder refresh
// to the list_folders command: the answer must equal the interface's fixture of it
// (apps/desktop/src/api/fixtures/list_folders.json, whose folder tree the interface's own test checks),
// ids aside. The hierarchy delimiter is what nests "Receipts/2026" under "Receipts" there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "commands/dispatch.hpp"
#include "support.hpp"
#include "sync/refresh.hpp"
// The mail clients' test support (fake server, transcripts).
#include <imap_testing.hpp>
#include <support.hpp>

namespace mail_folder_records_test {

namespace {

using namespace tovik_mail_desktop_lib;
using commands::Answer;
using mail_sync_testing::FakeServer;
using mail_sync_testing::transcript;
namespace json = mail_core::json;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(MailFolderRecords, TheListedFoldersAreTheInterfacesFixture) {
    tovik_test::Harness h;
    mail_store::accounts::NewAccount a;
    a.email = "carol@example.test";
    a.display_name = "Carol";
    a.color = "#123456";
    a.imap = {"localhost", 993, mail_store::accounts::Security::tls};
    a.smtp = {"localhost", 465, mail_store::accounts::Security::tls};
    const auto account = h.state->store->insert_account(a).value();

    FakeServer server(transcript({
        "C: a1 LIST \"\" *",
        "S: * LIST (\\HasChildren) \"/\" INBOX",
        "S: * LIST (\\HasChildren) \"/\" Receipts",
        "S: * LIST (\\HasNoChildren) \"/\" Receipts/2026",
        "S: * LIST (\\HasNoChildren) NIL Flat/Name",
        "S: a1 OK done",
    }));
    auto refresh = [&]() -> asio::awaitable<std::expected<void, AppError>> {
        const std::set<std::string> caps{"IMAP4REV1"};
        auto c = co_await mail_sync_testing::plain_imap(server.port(), caps);
        if (!c) co_return std::unexpected(AppError::internal("no connection"));
        co_return co_await sync::refresh_folders(*h.state, account, *c);
    };
    const auto refreshed =
        asio::co_spawn(asio::make_strand(h.runtime.executor()), refresh(), asio::use_future).get();
    ASSERT_TRUE(refreshed) << refreshed.error();

    auto latch = std::make_shared<tovik_test::Latch<Answer>>();
    auto args = json::parse(R"({"accountId":")" + account.id + R"("})");
    ASSERT_TRUE(args);
    ASSERT_TRUE(commands::dispatch({.command = "list_folders",
                                    .arguments = std::move(*args),
                                    .respond = [latch](Answer answer) { latch->set(std::move(answer)); },
                                    .app = h.app}));
    const auto answers = latch->wait();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].kind, Answer::Kind::value) << answers[0].body;
    auto listed = json::parse(answers[0].body);
    ASSERT_TRUE(listed && listed->is_array()) << answers[0].body;
    // The fixture's ids stand for the store's own, in the listing's order.
    int n = 0;
    for (auto& folder : *listed) {
        EXPECT_EQ(folder["accountId"], account.id);
        folder["id"] = "f" + std::to_string(++n);
        folder["accountId"] = "a1";
    }

    const auto fixture = json::parse(
        read_file(std::string(TOVIK_SOURCE_DIR) + "/apps/desktop/src/api/fixtures/list_folders.json"));
    ASSERT_TRUE(fixture) << "the interface's fixture can't be read";
    EXPECT_EQ(json::write(*listed), json::write(*fixture));
}

} // namespace

} // namespace mail_folder_records_test
