// Test support for the compose, attachment and message-tool commands: a harness with a real data
// directory, one account with Inbox, Sent and Drafts folders, stored messages with their source,
// scratch files, a coroutine runner, and file dialogs and an opener that answer what a test says.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "attachments/attachments.hpp"
#include "dialogs/dialogs.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/message.hpp"
#include "support.hpp"

namespace tovik_test {

namespace fs = std::filesystem;

// Dialogs that answer what the test set, and remember what they were asked.
class FakeDialogs final : public dialogs::FileDialogs {
public:
    // This always answers as cancelled and does not count in `shown`, so a test that needs a
    // single-file open dialog has to extend it first.
    dialogs::Picked open_file(const std::vector<dialogs::Filter>&) override { return std::nullopt; }
    dialogs::PickedMany open_files(const std::vector<dialogs::Filter>& filters) override {
        // Commands run on the runtime's threads while the test owns this object, so the answers
        // and the records are used under the lock.
        std::lock_guard lock(mutex);
        ++shown;
        filters_seen = filters.size();
        return many;
    }
    dialogs::Picked save_file(const std::string& suggested_name) override {
        std::lock_guard lock(mutex);
        ++shown;
        suggested = suggested_name;
        return one;
    }

    std::mutex mutex;
    // The default stands for a cancelled dialog. A test may also store an error to act as a dialog
    // that could not be shown.
    dialogs::Picked one = std::nullopt;
    dialogs::PickedMany many = std::vector<dialogs::Chosen>{};
    std::string suggested;
    std::size_t filters_seen = 0;
    int shown = 0;
};

// Gives both the URL and the local path. The URL is not percent-encoded, so tests of URL decoding
// build their own Chosen.
inline dialogs::Chosen chosen(const fs::path& path) {
    return {"file://" + path.string(), path};
}

class ComposeFixture : public testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running at once, and the counter separates tests
        // within one program, so no two fixtures share a directory.
        static std::atomic<int> counter{0};
        dir = fs::temp_directory_path() /
              ("tovik-compose-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "files");
        // On disk, so that a test can reach the database beside the store.
        auto store = mail_store::Store::open(dir / "mail.db");
        // A failed ASSERT returns from SetUp at once, so the store is not moved from unless it
        // opened.
        ASSERT_TRUE(store.has_value());
        state =
            state::AppState::create(std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(),
                                    dir / "data", h.runtime.executor());
        h.app->manage(state);
        mail_store::accounts::NewAccount a;
        a.email = "ann@example.test";
        a.display_name = "Ann Example";
        a.color = "#2450C8";
        a.imap = {"imap.example.test", 993, mail_store::accounts::Security::tls};
        a.smtp = {"smtp.example.test", 465, mail_store::accounts::Security::tls};
        account = state->store->insert_account(a).value().id;
        inbox = folder("INBOX", mail_core::folders::FolderRole::inbox);
        sent = folder("Sent", mail_core::folders::FolderRole::sent);
        drafts = folder("Drafts", mail_core::folders::FolderRole::drafts);
        // The dialogs are set through a free function and not through the state, so they outlast a
        // test unless TearDown clears them.
        dialogs::use_dialogs(fake);
    }
    void TearDown() override {
        dialogs::use_dialogs(nullptr);
        // The opener set by a test may capture the fixture, so it is dropped here while the
        // fixture still exists.
        attachments::use_file_opener(nullptr);
        fs::remove_all(dir);
    }

    std::string folder(const std::string& path, mail_core::folders::FolderRole role) {
        mail_store::folders::NewFolder f{path, path, "/", role};
        return state->store->upsert_folder(account, f).value();
    }

    // Stores the message with its source; its id.
    std::string stored(const std::string& raw, std::string folder_id = {}, std::uint32_t uid = 0) {
        // A uid of 0 asks for the next unused number. The counter runs on across tests, so
        // messages stored without a uid do not collide in a folder.
        static std::atomic<std::uint32_t> next{1};
        auto summary = mail_core::message::parse_summary(raw);
        EXPECT_TRUE(summary.has_value());
        auto id = state->store
                      ->upsert_message(folder_id.empty() ? inbox : folder_id, uid == 0 ? next++ : uid,
                                       *summary, false, false, false, raw.size())
                      .value();
        // The upsert receives only the summary and the size, so the source is stored in a second
        // step; without it there would be no attachments to read. EXPECT is used because ASSERT
        // needs a function that returns void.
        EXPECT_TRUE(state->store->set_raw(id, raw, std::nullopt).has_value());
        return id;
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        const auto path = dir / "files" / name;
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file of `size` bytes without writing them (a sparse file).
    fs::path sized(const std::string& name, std::uint64_t size) {
        const auto path = file(name, "");
        fs::resize_file(path, size);
        return path;
    }
    // Adds the path as if the user had picked it, without the dialog and without the checks on
    // size and file type.
    void pick(const fs::path& path) { state->picked.lock()->insert(path); }

    template <class Task>
    auto run(Task task) {
        // Blocks the test thread until the command is done, so what the fakes recorded can be read
        // straight afterwards.
        return asio::co_spawn(asio::make_strand(h.runtime.executor()), std::move(task), asio::use_future)
            .get();
    }

    // Declared before `state` so that it is destroyed after it: the state was given this runtime's
    // executor.
    Harness h{false};
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<FakeDialogs> fake = std::make_shared<FakeDialogs>();
    fs::path dir;
    std::string account, inbox, sent, drafts;
};

// A message with a text body and the given attachments (name, MIME type, bytes), Base64-encoded.
inline std::string message_with(const std::vector<std::array<std::string, 3>>& parts,
                                const std::string& subject = "Files") {
    // The Message-ID is the same in each message built here, so tests tell messages apart by their
    // store id.
    std::string m = "From: Bob <bob@example.test>\r\nTo: ann@example.test\r\nSubject: " + subject +
                    "\r\nMessage-ID: <files@example.test>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the files.\r\n";
    for (const auto& [name, type, bytes] : parts) {
        // The name goes into the quotes as it is, so it must not contain a quote or a line break.
        m += "--b1\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const auto encoded = mail_core::base64::encode(bytes);
        // MIME limits an encoded line to 76 characters. For example, 100 bytes encode to 136
        // characters, which become lines of 76 and 60.
        for (std::size_t i = 0; i < encoded.size(); i += 76) m += encoded.substr(i, 76) + "\r\n";
    }
    return m + "--b1--\r\n";
}

} // namespace tovik_test
