// Test support of the calendar run and the reminders: an application over a store on disk (so that a
// second SQLite connection can add triggers that refuse chosen writes), a secret store that counts its
// reads, and accounts and calendars made in one call.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "credentials/credentials.hpp"
#include "support.hpp"

namespace tovik_test {

// Memory secrets that count every read.
class CountingSecrets final : public mail_sync::secrets::SecretStore {
public:
    std::expected<void, mail_sync::error::SyncError> set(std::string_view key,
                                                         std::string_view value) override {
        return inner_.set(key, value);
    }
    std::expected<std::optional<std::string>, mail_sync::error::SyncError>
    get(std::string_view key) override {
        ++reads;
        return inner_.get(key);
    }
    std::expected<void, mail_sync::error::SyncError> remove(std::string_view key) override {
        return inner_.remove(key);
    }
    std::atomic<int> reads{0};
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    std::chrono::milliseconds delay{0};

private:
    mail_sync::secrets::MemoryStore inner_;
};

// Runs `task` on the runtime and waits for its result (which need not be default-constructible).
template <class T>
T on_runtime(state::Runtime& rt, asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
        co_return std::optional<T>(co_await std::move(t));
    };
    auto f = asio::co_spawn(rt.executor(), wrapped(std::move(task)), asio::use_future);
    return std::move(*f.get());
}

struct DiskHarness {
    explicit DiskHarness(std::string_view name)
        : dir(std::filesystem::temp_directory_path() / fmt::format("tovik-{}-{}", name, ::getpid())),
          runtime(2, 2), sink(std::make_shared<RecordingSink>()),
          secrets(std::make_shared<CountingSecrets>()),
          app(std::make_shared<App>(runtime, sink, std::make_shared<MemoryStartAtLogin>())) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto store = mail_store::Store::open(dir / "mail.db");
        EXPECT_TRUE(store.has_value());
        state = state::AppState::create(std::move(*store), secrets, dir, runtime.executor());
        app->manage(state);
    }
    ~DiskHarness() { std::filesystem::remove_all(dir); }

    // Runs SQL on a connection of its own (triggers that refuse writes, and their removal).
    void sql(const std::string& statements) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "mail.db").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // A password account whose IMAP host is `host`, with its password stored.
    mail_store::accounts::Account
    account(std::string email, std::string password, std::string host = "localhost",
            mail_store::accounts::AuthKind auth = mail_store::accounts::AuthKind::password) {
        mail_store::accounts::NewAccount a;
        a.email = std::move(email);
        a.display_name = "Test";
        a.auth = auth;
        a.color = "#336699";
        a.imap = {host, 993, mail_store::accounts::Security::tls};
        a.smtp = {host, 465, mail_store::accounts::Security::tls};
        a.created_at = 1'700'000'000;
        auto stored = state->store->insert_account(a);
        EXPECT_TRUE(stored.has_value());
        if (!password.empty()) {
            EXPECT_TRUE(secrets->set(credentials::password_key(stored->id), password));
        }
        return *stored;
    }

    mail_store::calendar::Calendar calendar(const mail_store::accounts::Account& a, std::string url,
                                            std::string name = "Work") {
        const mail_store::calendar::FoundCalendar found[] = {{std::move(url), std::move(name), std::nullopt}};
        auto cals = state->store->set_calendars(a.id, found);
        EXPECT_TRUE(cals && cals->size() == 1);
        return cals->front();
    }

    std::filesystem::path dir;
    state::Runtime runtime;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<CountingSecrets> secrets;
    std::shared_ptr<App> app;
    std::shared_ptr<state::AppState> state;
};

} // namespace tovik_test
