// Test support for the synchronisation against the real Dovecot of tests/peers as carol: test mail,
// the server's view of a folder (from doveadm) beside the store's (read with SQLite itself), and the
// synchronisation's steps run on a fresh logged-in connection each.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <map>
#include <sstream>
#include <string>

#include "carol_peers.hpp"
#include "convert/convert.hpp"
#include "sync/folder.hpp"
#include "sync/ops.hpp"
#include "sync/refresh.hpp"

namespace tovik_peers_test {

// A message with a Message-ID of its own; `extra` are more header lines.
inline std::string test_message(const std::string& subject, const std::string& extra = {},
                                std::size_t body_bytes = 40) {
    static int n = 0;
    std::string body;
    while (body.size() < body_bytes)
        body += "A line of the message body, number " + std::to_string(body.size()) + "\r\n";
    return "From: Ann <ann@example.test>\r\nTo: carol@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + std::to_string(::getpid()) + "." + std::to_string(++n) +
           "@example.test>\r\n" + extra + "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\n" + body;
}

// Whether a stored message has its source cached.
inline const std::string HAS_SOURCE =
    "EXISTS (SELECT 1 FROM message_sources s WHERE s.seq = m.seq AND s.raw IS NOT NULL)";

// UID -> the flags this client keeps ("S" seen, "F" flagged, "A" answered).
using Mailbox = std::map<std::uint32_t, std::string>;

inline std::string letters(bool seen, bool flagged, bool answered) {
    return std::string(seen ? "S" : "") + (flagged ? "F" : "") + (answered ? "A" : "");
}

class SyncPeersSupport : protected CarolPeers {
protected:
    void save(const std::string& folder, const std::string& mail) const {
        doveadm("save -u carol -m " + folder, mail);
    }

    // The server's view, from doveadm; without `with_deleted`, the messages marked \Deleted are left
    // out, as the synchronisation leaves them.
    Mailbox server(const std::string& folder, bool with_deleted = true) const {
        Mailbox out;
        std::istringstream lines(mail_sync_testing::shell(
            doveadm_command("-f tab fetch -u carol 'uid flags' mailbox " + folder + " all")));
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const auto flags = line.substr(tab + 1);
            const auto has = [&](const char* f) { return flags.find(f) != std::string::npos; };
            if (!with_deleted && has("\\Deleted")) continue;
            out[static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)))] =
                letters(has("\\Seen"), has("\\Flagged"), has("\\Answered"));
        }
        return out;
    }

    // The store's view, read beside the store with SQLite itself.
    Mailbox stored(const std::string& folder) const {
        Mailbox out;
        query("SELECT m.uid, m.seen, m.flagged, m.answered FROM messages m JOIN folders f ON f.id = "
              "m.folder_id "
              "WHERE f.path = '" +
                  folder + "' AND m.uid IS NOT NULL",
              [&](sqlite3_stmt* s) {
                  out[static_cast<std::uint32_t>(sqlite3_column_int64(s, 0))] =
                      letters(sqlite3_column_int(s, 1) != 0, sqlite3_column_int(s, 2) != 0,
                              sqlite3_column_int(s, 3) != 0);
              });
        return out;
    }
    // UID -> one column of the folder's stored messages.
    std::map<std::uint32_t, long long> column(const std::string& folder,
                                              const std::string& expression) const {
        std::map<std::uint32_t, long long> out;
        query("SELECT m.uid, " + expression +
                  " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE "
                  "f.path = '" +
                  folder + "' AND m.uid IS NOT NULL",
              [&](sqlite3_stmt* s) {
                  out[static_cast<std::uint32_t>(sqlite3_column_int64(s, 0))] = sqlite3_column_int64(s, 1);
              });
        return out;
    }
    std::string message_id_of(const std::string& folder, std::uint32_t uid) const {
        std::string out;
        query("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = '" + folder +
                  "' AND m.uid = " + std::to_string(uid),
              [&](sqlite3_stmt* s) { out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0)); });
        return out;
    }

    // Runs `body` on a fresh logged-in connection, on one strand of the runtime; the connection is
    // dropped afterwards, so doveadm may change any folder between two calls.
    template <class Body>
    auto on_connection(Body body) {
        using T = typename decltype(body(std::declval<mail_sync::imap::ImapConnection&>()))::value_type;
        auto task = [&]() -> asio::awaitable<T> {
            auto c = co_await mail_sync::imap::ImapConnection::connect(
                convert::to_sync(account.imap),
                mail_sync::config::Credentials::password(p->get("USER3"), p->get("PASS3")));
            if (!c) {
                ADD_FAILURE() << "connect: " << c.error();
                co_return T{};
            }
            co_return co_await body(*c);
        };
        auto f = asio::co_spawn(asio::make_strand(runtime.executor()), task(), asio::use_future);
        return f.get();
    }

    void refresh() {
        const auto got = on_connection(
            [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<std::expected<void, AppError>> {
                co_return co_await sync::refresh_folders(*state, account, c);
            });
        ASSERT_TRUE(got) << got.error();
    }
    sync::FolderOutcome sync_folder(const std::string& path) {
        const auto f = folder(path);
        const auto got = on_connection([&](mail_sync::imap::ImapConnection& c)
                                           -> asio::awaitable<std::expected<sync::FolderOutcome, AppError>> {
            co_return co_await sync::sync_folder(*state, account, c, f);
        });
        EXPECT_TRUE(got) << got.error();
        return got.value_or(sync::FolderOutcome{});
    }
    void queue(sync::Op::Value op) {
        auto queued = sync::enqueue(*state, account.id, sync::Op{std::move(op)});
        ASSERT_TRUE(queued) << queued.error();
    }
};

} // namespace tovik_peers_test
