// Outbox durability across kills: a child process inserts, replaces and deletes outbox rows in a loop
// and is killed (SIGKILL) at a random point; the file is then reopened and must hold every write the
// child saw succeed exactly once, the write in flight either done or not, and pass SQLite's integrity
// check. The start-up recovery then runs on what the kill left, as it would after a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "store_support.hpp"

namespace store_outbox_crash_test {

namespace {

using namespace store_testing;
using mail_core::outbox::OutboxState;
using mail_store::Store;
using mail_store::outbox::OutboxItem;
namespace json = mail_core::json;

// A fixed number, however long they take: a busy machine makes each one slower, not the test weaker.
constexpr int KILLS = 100;
// Most kills land inside the child's k-th write (k from 1 to MAX_WRITES_BEFORE_KILL), at a random
// moment within a write's typical length, which the parent measures as it goes (a durable write
// lasts milliseconds, ten times longer under the sanitizers); one in KILLS_ANYWHERE_ONE_IN lands
// anywhere in the child's first ANYWHERE_US microseconds, opening the store included.
constexpr int MAX_WRITES_BEFORE_KILL = 6;
constexpr int KILLS_ANYWHERE_ONE_IN = 10;
constexpr int ANYWHERE_US = 30'000;
constexpr auto START_TIMEOUT = std::chrono::seconds(5);

// The next state of a row: queued -> sending -> queued (or whatever recovery made of it).
OutboxItem next_item(const OutboxItem& item, std::uint64_t tick) {
    if (item.state.get_if<OutboxState::Sending>() != nullptr)
        return OutboxItem{item.attempts, OutboxState::Queued{tick, false}};
    return OutboxItem{item.attempts + 1, OutboxState::Sending{tick}};
}

void say(int fd, const std::string& line) {
    // Lines are far below PIPE_BUF, so each write is whole or not at all.
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
}

// Writes "S" once the store is open, "B <op> <subject> <item json>" before each write and "E" once it
// returned success. Never returns: it runs until it is killed, or exits with a code above 1 when the store
// misbehaves.
[[noreturn]] void child(const fs::path& path, const std::string& account, std::uint64_t first_row,
                        std::uint32_t seed, int out) {
    auto opened = Store::open(path);
    if (!opened) _exit(2);
    Store store = std::move(*opened);
    say(out, "S");
    auto listed = store.list_outbox();
    if (!listed) _exit(2);
    struct Row {
        std::string id;
        std::string subject;
        OutboxItem item;
    };
    std::vector<Row> rows;
    for (auto& e : *listed) rows.push_back(Row{e.id, e.subject, e.item});

    std::mt19937 rng(seed);
    std::uint64_t next_row = first_row;
    for (std::uint64_t tick = 1;; ++tick) {
        const auto choice = rng() % 10;
        if (choice < 4 || rows.empty()) {
            const std::string subject = "row-" + std::to_string(next_row++);
            const OutboxItem item{0, OutboxState::Queued{tick, false}};
            say(out, "B I " + subject + " " + json::to_text(item));
            auto id = store.insert_outbox(mail_store::outbox::NewOutbox{
                account, tick, {}, subject, "", "raw " + subject, {"bob@example.com"}, {}, {}, {}, item});
            if (!id) _exit(2);
            say(out, "E");
            rows.push_back(Row{*id, subject, item});
            continue;
        }
        const std::size_t pick = rng() % rows.size();
        Row& row = rows[pick];
        if (choice < 8) {
            const OutboxItem item = next_item(row.item, tick);
            say(out, "B R " + row.subject + " " + json::to_text(item));
            auto r = store.replace_outbox_item(row.id, row.item, item);
            if (!r) _exit(2);
            if (!*r) _exit(3);
            say(out, "E");
            row.item = item;
        } else {
            say(out, "B D " + row.subject + " -");
            auto r = store.delete_outbox_if(row.id, row.item);
            if (!r) _exit(2);
            if (!*r) _exit(3);
            say(out, "E");
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }
}

struct Pending {
    char op = 0;
    std::string subject;
    std::optional<OutboxItem> item;
};

// Applies the child's log to the model of committed rows; the write it began last without an "E"
// stays pending.
std::optional<Pending> apply_log(const std::string& log, std::map<std::string, OutboxItem>& model) {
    std::optional<Pending> pending;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line == "S") continue;
        if (line == "E") {
            if (!pending) {
                ADD_FAILURE() << "an end without a beginning";
                continue;
            }
            if (pending->op == 'D') {
                model.erase(pending->subject);
            } else {
                model.insert_or_assign(pending->subject, *pending->item);
            }
            pending.reset();
            continue;
        }
        // "B <op> <subject> <item>"; a last line cut by the kill cannot occur (whole writes).
        std::istringstream fields(line);
        std::string b, op, subject, item;
        fields >> b >> op >> subject;
        std::getline(fields >> std::ws, item);
        Pending p{op.at(0), subject, std::nullopt};
        if (p.op != 'D') p.item = json::from_text<OutboxItem>(item).value();
        pending = p;
    }
    return pending;
}

TEST(OutboxCrash, EveryWriteThatReturnedSurvivesAKillExactlyOnce) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    std::string account;
    {
        auto store = open_store(path);
        account = must(store.insert_account(sample_account("ann@example.com"))).id;
    }
    std::map<std::string, OutboxItem> model;
    std::uint64_t next_row = 0;
    std::mt19937 rng(20240611);
    int kills = 0;
    int cut_in_flight = 0;
    std::int64_t write_us = 5'000; // a durable write's typical length, as measured
    std::uint64_t recovered = 0;

    for (; kills < KILLS; ++kills) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::uint32_t seed = static_cast<std::uint32_t>(rng());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            child(path, account, next_row, seed, fds[1]);
        }
        close(fds[1]);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);

        std::string log;
        const auto read_some = [&] {
            char buf[4096];
            for (;;) {
                const ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0) return n == 0;
                log.append(buf, static_cast<std::size_t>(n));
            }
        };
        const auto wait_until = [&](auto until) {
            while (!until()) {
                read_some();
                pollfd p{fds[0], POLLIN, 0};
                poll(&p, 1, 1);
            }
        };
        const auto clock = [] { return std::chrono::steady_clock::now(); };
        std::vector<std::chrono::steady_clock::time_point> began; // when each "B" line was seen
        const auto note_writes = [&] {
            std::size_t n = log.rfind("B ", 0) == 0 ? 1 : 0;
            for (auto at = log.find("\nB "); at != std::string::npos; at = log.find("\nB ", at + 1)) ++n;
            while (began.size() < n) began.push_back(clock());
        };
        std::int64_t delay_us = 0;
        if (rng() % KILLS_ANYWHERE_ONE_IN == 0) {
            delay_us = static_cast<std::int64_t>(rng() % ANYWHERE_US);
        } else {
            const std::size_t k = 1 + rng() % MAX_WRITES_BEFORE_KILL;
            const auto give_up = clock() + START_TIMEOUT;
            wait_until([&] {
                note_writes();
                return began.size() >= k || clock() > give_up;
            });
            delay_us = static_cast<std::int64_t>(
                rng() % static_cast<std::uint64_t>(std::max<std::int64_t>(write_us, 1)));
        }
        const auto deadline = clock() + std::chrono::microseconds(delay_us);
        wait_until([&] {
            note_writes();
            return clock() >= deadline;
        });
        if (began.size() >= 2) {
            const auto span =
                std::chrono::duration_cast<std::chrono::microseconds>(began.back() - began.front());
            write_us = (write_us * 3 + span.count() / static_cast<std::int64_t>(began.size() - 1)) / 4;
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped by itself with status " << status << " after: " << log;
        while (!read_some()) {}
        close(fds[0]);

        auto pending = apply_log(log, model);
        // Subjects are numbered in the order the child made them; the next child goes on from there.
        const auto is_row = [](const std::string& s) { return s.rfind("row-", 0) == 0; };
        for (const auto& [subject, item] : model)
            if (is_row(subject))
                next_row = std::max<std::uint64_t>(next_row, std::stoull(subject.substr(4)) + 1);
        if (pending && pending->op == 'I')
            next_row = std::max<std::uint64_t>(next_row, std::stoull(pending->subject.substr(4)) + 1);

        auto store = open_store(path);
        {
            RawDb raw(path);
            ASSERT_EQ(raw.text("PRAGMA integrity_check"), "ok") << "after kill " << kills;
        }
        std::map<std::string, std::vector<OutboxItem>> found;
        for (auto& e : must(store.list_outbox())) found[e.subject].push_back(e.item);

        if (pending) {
            ++cut_in_flight;
            const auto it = found.find(pending->subject);
            const bool present = it != found.end();
            // The write in flight happened entirely or not at all; the model takes what is there.
            if (pending->op == 'D') {
                if (present) {
                    ASSERT_EQ(it->second.size(), 1U);
                    ASSERT_EQ(it->second[0], model.at(pending->subject));
                } else {
                    model.erase(pending->subject);
                }
            } else if (present) {
                ASSERT_EQ(it->second.size(), 1U) << pending->subject;
                const bool before =
                    model.count(pending->subject) != 0 && it->second[0] == model.at(pending->subject);
                ASSERT_TRUE(before || it->second[0] == *pending->item) << pending->subject;
                model.insert_or_assign(pending->subject, it->second[0]);
            } else {
                ASSERT_EQ(pending->op, 'I') << "a replaced row vanished: " << pending->subject;
            }
        }
        ASSERT_EQ(found.size(), model.size()) << "after kill " << kills;
        for (const auto& [subject, item] : model) {
            const auto it = found.find(subject);
            ASSERT_NE(it, found.end()) << "a committed row is missing: " << subject;
            ASSERT_EQ(it->second.size(), 1U) << subject;
            ASSERT_EQ(it->second[0], item) << subject;
        }

        // What start-up does after a crash; the model follows the same rule.
        const std::uint64_t now = 1'000'000 + static_cast<std::uint64_t>(kills);
        std::uint64_t expected = 0;
        for (auto& [subject, item] : model)
            if (item.recover_after_restart(now)) ++expected;
        const auto n = must(store.recover_outbox_after_restart(now));
        ASSERT_EQ(n, expected);
        recovered += n;
    }
    EXPECT_EQ(kills, KILLS) << "every kill was made";
    // The kills must have landed inside writes and after sends began, or the test proved little.
    EXPECT_GT(cut_in_flight, 0);
    EXPECT_GT(recovered, 0U);
    EXPECT_FALSE(model.empty());
}

} // namespace

} // namespace store_outbox_crash_test
