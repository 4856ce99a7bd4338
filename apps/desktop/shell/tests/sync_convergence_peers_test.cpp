// The convergence run against each Dovecot of tests/peers (the full one, the one without MOVE, UIDPLUS
// and IDLE, and the one whose folders lie under "INBOX."): the account's real synchronisation task runs
// while a second client (data/convergence_client.py, python3's imaplib) flags, moves, deletes with
// expunge and appends, and the program's own mailbox commands flag, move and delete; meanwhile the
// task's connections are kicked and the task is aborted and restarted. Once the queue has drained and
// a whole new session has run, the store must equal the server folder by folder (UIDs, Message-IDs,
// \Seen, \Flagged), no message may be lost or doubled, and whatever the program did to a message the
// other client left alone must hold.
//
// Every choice comes from one seeded generator and none depends on what the run meets, so a seed gives
// the same actions on the same messages in the same order; where they land may still differ with
// timing, and the checks allow for exactly that. The seed is printed; TOVIK_CONVERGENCE_SEED sets
// another. Uses erin's mailbox, which only this test touches, emptied first on each server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "credentials/credentials.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "sync/supervisor.hpp"
// The mail clients' test support (peers file, trust of the test CA, shell).
#include <support.hpp>

namespace sync_convergence_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using commands::Answer;
using mail_sync_testing::shell;
namespace fs = std::filesystem;
namespace json = mail_core::json;

constexpr std::uint64_t DEFAULT_SEED = 20261215;
// Per server; with the waits of a round this keeps the three runs near a minute together.
constexpr int ROUNDS = 14;
constexpr int FIRST_MESSAGES = 16;

std::optional<std::uint64_t> chosen_seed() {
    const char* given = std::getenv("TOVIK_CONVERGENCE_SEED");
    if (given == nullptr || *given == '\0') return DEFAULT_SEED;
    const std::string_view text(given);
    std::uint64_t seed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return seed;
}

// One server shape: its port and configuration in the peers file, where erin's mail lives below
// PEERS_DIR, what stands before every folder but the Inbox, whether it announces MOVE, and what it adds
// to the seed.
struct Shape {
    const char* name;
    const char* imaps_port;
    const char* conf;
    const char* home;
    const char* prefix;
    bool move;
    std::uint64_t salt;
};
const Shape FULL{"Full", "IMAPS_PORT", "DOVECOT_CONF", "/home/", "", true, 1};
const Shape HIDDEN{
    "WithoutMoveUidplusIdle", "IMAPS_HIDE_PORT", "DOVECOT_HIDE_CONF", "/hide/home/", "", false, 2};
const Shape PREFIX{
    "InboxPrefix", "IMAPS_PREFIX_PORT", "DOVECOT_PREFIX_CONF", "/prefix/home/", "INBOX.", false, 3};
void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

// Drawn from without looking at anything the run met.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : gen_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(gen_() % n); }
    bool chance(std::size_t in, std::size_t of) { return below(of) < in; }
    std::optional<bool> maybe() {
        const auto n = below(3);
        if (n == 0) return std::nullopt;
        return n == 1;
    }

private:
    std::mt19937_64 gen_;
};

// What the test knows of one message. Decisions read only `folder_meant`, `retired` and the order of
// the messages; the checks read the rest.
struct Fate {
    std::string folder_meant; // where the last decision about it put it (the program's or its making)
    std::string folder;       // where it was made, or where a move of the program's last put it
    bool seen = false;        // as made, or as the program last set it
    bool flagged = false;
    bool deleted_here = false;  // the program deleted it for ever
    bool deleted_there = false; // the other client deleted it
    bool other_touched = false; // the other client changed it
    bool moved_here = false;    // the program moved it
    bool moved_there = false;   // the other client moved it
    bool uncertain = false;     // a command about it failed, perhaps half done
    bool retired = false;       // never picked again
    std::vector<std::string> story;
};

// One message as the server or the store shows it; UID 0 stands for none.
struct Entry {
    std::uint32_t uid = 0;
    std::string message_id;
    bool seen = false;
    bool flagged = false;
    auto operator<=>(const Entry&) const = default;
};
using View = std::map<std::string, std::vector<Entry>>; // folder path -> entries, sorted

std::string bare(std::string_view id) {
    while (!id.empty() && (id.front() == ' ' || id.front() == '<')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == ' ' || id.back() == '>' || id.back() == '\r')) id.remove_suffix(1);
    return std::string(id);
}

std::string text(const std::vector<Entry>& entries) {
    std::string out;
    for (const auto& e : entries)
        out += "uid " + std::to_string(e.uid) + " " + e.message_id + (e.seen ? " \\Seen" : "") +
               (e.flagged ? " \\Flagged" : "") + "\n";
    return out;
}

// A change of the second client, and the message it is about.
struct OtherOp {
    json::Value request;
    std::string message_id; // bare
};

class ConvergencePeers : public testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        shape = GetParam();
        user = p->get("USER5");
        ASSERT_FALSE(user.empty()) << "the peers file names no USER5 (tests/peers/start)";
        ASSERT_FALSE(p->get(shape.conf).empty()) << "the peers file names no " << shape.conf;
        fs::remove_all(p->get("PEERS_DIR") + shape.home + user);
        dir = fs::temp_directory_path() /
              ("tovik-converge-" + std::to_string(::getpid()) + "-" + std::string(shape.name));
        fs::remove_all(dir);
        fs::create_directories(dir);
        db = dir / "mail.db";
        auto store = mail_store::Store::open(db);
        ASSERT_TRUE(store) << store.error();
        state = state::AppState::create(
            std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(), dir, runtime.executor());
        app = std::make_shared<App>(runtime, sink, std::make_shared<tovik_test::MemoryStartAtLogin>());
        app->manage(state);
        mail_store::accounts::NewAccount a;
        a.email = user + "@example.test";
        a.display_name = "Erin";
        a.color = "#123456";
        a.imap = {"localhost", p->port(shape.imaps_port), mail_store::accounts::Security::tls};
        a.smtp = {"localhost", p->port("SUBMISSIONS_PORT"), mail_store::accounts::Security::tls};
        auto inserted = state->store->insert_account(a);
        ASSERT_TRUE(inserted) << inserted.error();
        account = *inserted;
        ASSERT_TRUE(state->secrets->set(credentials::password_key(account.id), p->get("PASS5")));
        settings::Settings quiet; // no desktop notifications of new mail
        quiet.notifications = false;
        ASSERT_TRUE(settings::set_settings(app, state, quiet));
        const std::string pre = shape.prefix;
        folders = {"INBOX",      pre + "Archive", pre + "Trash",   pre + "Junk",
                   pre + "Sent", pre + "Drafts",  pre + "Projects"};
        ASSERT_EQ(std::system(doveadm("mailbox create -u " + user + " '" + pre + "Projects'").c_str()), 0);
    }

    void TearDown() override {
        if (state) {
            const auto engines = state::lock(state->engines);
            for (auto& [id, engine] : *engines) engine.task.abort();
        }
        std::this_thread::sleep_for(200ms);
        if (HasFailure()) {
            std::ofstream stories(dir / "stories.txt");
            for (const auto& id : order) stories << id << "\n" << story(id);
            std::printf("convergence seed %llu on %s failed; its store and every message's story are in %s\n",
                        static_cast<unsigned long long>(seed), shape.name, dir.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string doveadm(const std::string& args) const {
        return "doveadm -c '" + p->get(shape.conf) + "' " + args;
    }
    std::string role_path(std::string_view role) const {
        if (role == "inbox") return "INBOX";
        std::string name(role == "archive" ? "Archive" : role == "trash" ? "Trash" : "Junk");
        return shape.prefix + name;
    }

    // ---- what the server and the store hold --------------------------------------------------------

    std::vector<std::string> server_folders() const {
        std::vector<std::string> out;
        std::istringstream lines(shell(doveadm("mailbox list -u " + user)));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Messages marked \Deleted are gone for every client that shows mail; they are left out.
    View server_view() const {
        View out;
        for (const auto& folder : server_folders()) {
            auto& entries = out[folder];
            std::istringstream lines(shell(doveadm(
                "-f tab fetch -u " + user + " 'uid flags hdr.message-id' mailbox '" + folder + "' all")));
            std::string line;
            std::getline(lines, line); // the header
            while (std::getline(lines, line)) {
                const auto first = line.find('\t');
                const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
                if (second == std::string::npos) continue;
                const auto flags = line.substr(first + 1, second - first - 1);
                if (flags.find("\\Deleted") != std::string::npos) continue;
                entries.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, first))),
                                   bare(line.substr(second + 1)), flags.find("\\Seen") != std::string::npos,
                                   flags.find("\\Flagged") != std::string::npos});
            }
            std::sort(entries.begin(), entries.end());
        }
        return out;
    }

    template <class Row>
    void query(const std::string& sql, Row row) const {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(handle, 10000);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
    }
    static std::string column_text(sqlite3_stmt* s, int i) {
        const auto* t = sqlite3_column_text(s, i);
        return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
    }
    View store_view() const {
        View out;
        query("SELECT path FROM folders WHERE account_id = '" + account.id + "'",
              [&](sqlite3_stmt* s) { out[column_text(s, 0)]; });
        query("SELECT f.path, COALESCE(m.uid, 0), m.message_id_header, m.seen, m.flagged FROM messages m "
              "JOIN folders f ON f.id = m.folder_id WHERE m.account_id = '" +
                  account.id + "'",
              [&](sqlite3_stmt* s) {
                  out[column_text(s, 0)].push_back({static_cast<std::uint32_t>(sqlite3_column_int64(s, 1)),
                                                    bare(column_text(s, 2)), sqlite3_column_int(s, 3) != 0,
                                                    sqlite3_column_int(s, 4) != 0});
              });
        for (auto& [folder, entries] : out) std::sort(entries.begin(), entries.end());
        return out;
    }
    // The store's row of each message (its id, and whether it has a UID), by bare Message-ID; the first
    // row when there are more.
    std::map<std::string, std::pair<std::string, bool>> rows() const {
        std::map<std::string, std::pair<std::string, bool>> out;
        query("SELECT message_id_header, id, uid IS NOT NULL FROM messages WHERE account_id = '" +
                  account.id + "' ORDER BY seq",
              [&](sqlite3_stmt* s) {
                  out.try_emplace(bare(column_text(s, 0)), column_text(s, 1), sqlite3_column_int(s, 2) != 0);
              });
        return out;
    }
    std::optional<mail_store::folders::Folder> stored_folder(const std::string& path) const {
        auto listed = state->store->list_folders(account.id);
        if (!listed) return std::nullopt;
        for (auto& f : *listed)
            if (f.path == path) return f;
        return std::nullopt;
    }

    // ---- the account's task -------------------------------------------------------------------------

    std::size_t statuses(std::string_view wanted) const {
        std::size_t n = 0;
        for (const auto& e : sink->events())
            if (e.name == "mail://sync-status" && e.payload["state"] == std::string(wanted)) ++n;
        return n;
    }
    // Waits (at most `limit`) for another clean end of a pass; gives whether one came.
    bool next_idle(std::chrono::milliseconds limit) const {
        const auto before = statuses("idle");
        for (auto waited = 0ms; waited < limit; waited += 50ms) {
            if (statuses("idle") > before) return true;
            std::this_thread::sleep_for(50ms);
        }
        return statuses("idle") > before;
    }
    // Whether, from event `mark` on, a session began and then ended a pass cleanly.
    bool session_ran_since(std::size_t mark) const {
        const auto events = sink->events();
        bool began = false;
        for (std::size_t i = mark; i < events.size(); ++i) {
            if (events[i].name != "mail://sync-status") continue;
            if (events[i].payload["state"] == "syncing") began = true;
            if (began && events[i].payload["state"] == "idle") return true;
        }
        return false;
    }
    void abort_task() {
        const auto engines = state::lock(state->engines);
        if (auto it = engines->find(account.id); it != engines->end()) it->second.task.abort();
    }
    void kick() const { (void)shell(doveadm("kick " + account.email + " 2>&1")); }

    // ---- the second client --------------------------------------------------------------------------

    // Runs one batch; gives the client's answer lines, or none when it failed.
    std::optional<std::vector<json::Value>> run_other(const json::Value& ops, int round) const {
        const auto file = dir / ("batch-" + std::to_string(round) + ".json");
        std::ofstream(file) << json::Value{{"folders", folders}, {"move", shape.move}, {"ops", ops}}.dump();
        const auto command = std::string("/usr/bin/python3 '") + TOVIK_TEST_DATA +
                             "/convergence_client.py' " + std::to_string(p->port(shape.imaps_port)) + " '" +
                             p->get("CA_FILE") + "' " + user + " " + p->get("PASS5") + " '" + file.string() +
                             "'";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) return std::nullopt;
        std::string all;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) all.append(buffer, n);
        if (::pclose(out) != 0) return std::nullopt;
        std::vector<json::Value> answers;
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line);) {
            auto v = json::parse(line);
            if (!v) return std::nullopt;
            answers.push_back(std::move(*v));
        }
        if (answers.size() != ops.size()) return std::nullopt;
        return answers;
    }

    // ---- the program's commands ---------------------------------------------------------------------

    std::optional<Answer> call(const std::string& name, const json::Value& args) {
        auto latch = std::make_shared<tovik_test::Latch<Answer>>();
        EXPECT_TRUE(commands::dispatch({.command = name,
                                        .arguments = args,
                                        .respond = [latch](Answer a) { latch->set(std::move(a)); },
                                        .app = app}));
        auto answers = latch->wait();
        return answers.empty() ? std::nullopt : std::optional<Answer>(answers[0]);
    }

    // ---- the model ----------------------------------------------------------------------------------

    std::string new_message_id() {
        return std::to_string(++made) + ".s" + std::to_string(seed) + "@example.test";
    }
    Fate& make(const std::string& id, const std::string& folder, bool seen, bool flagged) {
        order.push_back(id);
        auto& f = fates[id];
        f.folder_meant = f.folder = folder;
        f.seen = seen;
        f.flagged = flagged;
        return f;
    }
    std::vector<std::string> pool() const {
        std::vector<std::string> out;
        for (const auto& id : order)
            if (!fates.at(id).retired) out.push_back(id);
        return out;
    }
    void tell(const std::string& id, int round, const std::string& what) {
        fates[id].story.push_back("round " + std::to_string(round) + ": " + what);
    }

    // The second client's changes of one round, decided at once.
    std::vector<OtherOp> other_ops(Rng& rng, int round) {
        std::vector<OtherOp> out;
        if (expunge_owed) out.push_back({json::Value{{"op", "expunge"}}, {}});
        expunge_owed = false;
        const auto n = rng.below(5);
        for (std::size_t i = 0; i < n; ++i) {
            const auto live = pool();
            auto kind = rng.below(100);
            if (live.empty()) kind = 99;
            if (kind < 75) {
                const auto id = live[rng.below(live.size())];
                json::Value op{{"message_id", "<" + id + ">"}};
                if (kind < 30) {
                    const bool seen_flag = rng.chance(1, 2);
                    op["op"] = "flag";
                    op["flag"] = seen_flag ? "\\Seen" : "\\Flagged";
                    op["on"] = rng.chance(1, 2);
                } else if (kind < 55) {
                    op["op"] = "move";
                    op["to"] = folders[rng.below(folders.size())];
                } else {
                    op["op"] = "delete";
                    // Some clients only mark the message and expunge later: meanwhile the folder holds
                    // a \Deleted message that is not the program's.
                    op["expunge"] = rng.chance(2, 3);
                    if (op["expunge"] == false) expunge_owed = true;
                    fates[id].retired = true;
                }
                out.push_back({std::move(op), id});
                continue;
            }
            const auto folder = rng.chance(1, 3) ? folders[0] : folders[rng.below(folders.size())];
            const bool seen = rng.chance(1, 2);
            const bool flagged = rng.chance(1, 4);
            const auto id = new_message_id();
            make(id, folder, seen, flagged);
            tell(id, round,
                 "the other client appends it to " + folder + (seen ? " \\Seen" : "") +
                     (flagged ? " \\Flagged" : ""));
            out.push_back({json::Value{{"op", "append"},
                                       {"folder", folder},
                                       {"message_id", "<" + id + ">"},
                                       {"seen", seen},
                                       {"flagged", flagged}},
                           id});
        }
        return out;
    }
    void other_done(const std::vector<OtherOp>& ops, const std::vector<json::Value>& answers, int round) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const auto& op = ops[i].request;
            const auto& id = ops[i].message_id;
            const auto kind = op["op"].get<std::string>();
            if (kind == "append" || kind == "expunge") continue;
            const auto& where = answers[i]["folder"];
            std::string what = "the other client " + kind + "s it";
            if (kind == "flag")
                what += " (" + op["flag"].get<std::string>() + (op["on"] == true ? " on)" : " off)");
            if (kind == "move") what += " to " + op["to"].get<std::string>();
            if (kind == "delete" && op["expunge"] == false) what += " (\\Deleted, expunged later)";
            if (where.is_null()) {
                tell(id, round, what + ": found nowhere, nothing done");
                continue;
            }
            tell(id, round, what + ", found in " + where.get<std::string>());
            ++tally.other_changes;
            fates[id].other_touched = true;
            if (kind == "delete") fates[id].deleted_there = true;
            if (kind == "move") fates[id].moved_there = true;
        }
    }

    // Picks `n` distinct messages of `from`.
    static std::vector<std::string> pick(Rng& rng, const std::vector<std::string>& from, std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& id = from[rng.below(from.size())];
            if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
        }
        return out;
    }

    // One command of the program's, decided first, then given the store's rows of the messages that
    // the store holds (the others are left out; none: nothing is called).
    void program_change(Rng& rng, int round) {
        const auto live = pool();
        if (live.empty()) return;
        const auto kind = rng.below(100);
        std::vector<std::string> picked;
        json::Value args = json::Value::object();
        std::string what;
        std::string target_path;
        std::string command;
        std::optional<bool> seen;
        std::optional<bool> flagged;

        std::vector<std::string> deletable;
        for (const auto& id : live)
            if (fates[id].folder_meant == role_path("trash") || fates[id].folder_meant == role_path("junk"))
                deletable.push_back(id);

        if (kind < 40) {
            command = "set_flags";
            picked = pick(rng, live, 1 + rng.below(3));
            seen = rng.maybe();
            flagged = rng.maybe();
            if (!seen && !flagged) seen = rng.chance(1, 2);
            if (seen) args["seen"] = *seen;
            if (flagged) args["flagged"] = *flagged;
            what = std::string("the program sets") + (seen ? (*seen ? " \\Seen" : " no \\Seen") : "") +
                   (flagged ? (*flagged ? " \\Flagged" : " no \\Flagged") : "");
        } else if (kind < 82 || deletable.empty()) {
            command = "move_messages";
            picked = pick(rng, live, 1 + rng.below(2));
            if (rng.chance(1, 2)) {
                static constexpr std::string_view ROLES[] = {"inbox", "archive", "trash", "junk"};
                const auto role = ROLES[rng.below(4)];
                target_path = role_path(role);
                args["target"] = json::Value{{"role", std::string(role)}};
                what = "the program moves it to its " + std::string(role) + " folder";
            } else {
                target_path = folders[rng.below(folders.size())];
                args["target"] = json::Value{{"folderId", target_path}}; // replaced by the id below
                what = "the program moves it to " + target_path;
            }
            for (const auto& id : picked) fates[id].folder_meant = target_path;
        } else {
            command = "delete_forever";
            picked = pick(rng, deletable, 1 + rng.below(2));
            for (const auto& id : picked) fates[id].retired = true;
            what = "the program deletes it for ever";
        }

        const auto held = rows();
        std::vector<std::string> ids;
        std::vector<std::string> applied;
        std::set<std::string> without_uid;
        for (const auto& id : picked) {
            const auto row = held.find(id);
            if (row == held.end()) {
                tell(id, round, what + ": not in the store yet, left out");
                continue;
            }
            ids.push_back(row->second.first);
            applied.push_back(id);
            if (!row->second.second) without_uid.insert(id);
        }
        if (ids.empty()) return;
        if (args.contains("target") && args["target"].contains("folderId")) {
            const auto f = stored_folder(target_path);
            if (!f) {
                for (const auto& id : applied)
                    tell(id, round, what + ": no such folder in the store, left out");
                return;
            }
            args["target"]["folderId"] = f->id;
        }
        args["ids"] = ids;
        const auto answer = call(command, args);
        ++tally.commands;
        const bool ok = answer && answer->kind == Answer::Kind::value;
        for (const auto& id : applied) {
            auto& f = fates[id];
            if (!ok) {
                f.uncertain = true;
                tell(id, round, what + ": failed: " + (answer ? answer->body : std::string("no answer")));
                continue;
            }
            tell(id, round, what + (without_uid.contains(id) ? " (its stored copy has no UID yet)" : ""));
            if (command == "set_flags") {
                if (seen) f.seen = *seen;
                if (flagged) f.flagged = *flagged;
            } else if (command == "move_messages") {
                // A role the account has no folder for is made under its own name (and on the server when
                // the move is replayed).
                if (args["target"].contains("role") && !stored_folder(target_path)) {
                    const auto role = args["target"]["role"].get<std::string>();
                    target_path = role == "archive" ? "Archive" : role == "trash" ? "Trash" : "Junk";
                }
                f.folder = target_path;
                f.moved_here = true;
            } else {
                f.deleted_here = true;
            }
        }
    }

    // ---- the end ------------------------------------------------------------------------------------

    // The queue drains (a refused change takes a few sessions, each woken out of its back-off), then a
    // new session runs a whole first pass and ends it cleanly.
    void quiesce() {
        for (int i = 0; i < 1200 && !state->store->list_ops(account.id).value().empty(); ++i) {
            if (i % 20 == 0) state->wake_sync(account.id);
            std::this_thread::sleep_for(100ms);
        }
        const auto left = state->store->list_ops(account.id).value();
        std::string payloads;
        for (const auto& op : left) payloads += op.payload.dump() + "\n";
        ASSERT_TRUE(left.empty()) << "queued changes that never drained:\n" << payloads;
        const auto mark = sink->events().size();
        state->wake_sync(account.id);
        for (int i = 0; i < 1200 && !session_ran_since(mark); ++i) {
            if (i % 50 == 49) state->wake_sync(account.id);
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(session_ran_since(mark)) << "no session ran a clean pass after the queue drained";
        ASSERT_TRUE(state->store->list_ops(account.id).value().empty());
        abort_task();
        std::this_thread::sleep_for(300ms);
    }

    std::string story(const std::string& id) const {
        std::string out;
        const auto f = fates.find(id);
        if (f == fates.end()) return "  (a message the test never made)\n";
        for (const auto& line : f->second.story) out += "  " + line + "\n";
        return out;
    }

    void compare() {
        const auto server = server_view();
        const auto stored = store_view();
        std::vector<std::string> server_paths, stored_paths;
        for (const auto& [path, entries] : server) server_paths.push_back(path);
        for (const auto& [path, entries] : stored) stored_paths.push_back(path);
        EXPECT_EQ(stored_paths, server_paths) << "the folders differ";

        std::set<std::string> differing;
        for (const auto& path : server_paths) {
            const auto s = stored.find(path);
            const auto& mine = s == stored.end() ? std::vector<Entry>{} : s->second;
            const auto& theirs = server.at(path);
            if (mine == theirs) continue;
            EXPECT_EQ(text(mine), text(theirs))
                << "the store (left) and the server (right) differ in " << path;
            for (const auto* side : {&mine, &theirs})
                for (const auto& e : *side)
                    if (std::count(mine.begin(), mine.end(), e) !=
                        std::count(theirs.begin(), theirs.end(), e))
                        differing.insert(e.message_id);
        }
        for (const auto& id : differing) ADD_FAILURE() << "differs: " << id << "\n" << story(id);

        // Where each message is on the server.
        std::map<std::string, std::vector<const Entry*>> copies;
        std::map<const Entry*, std::string> folder_of;
        for (const auto& [path, entries] : server)
            for (const auto& e : entries) {
                copies[e.message_id].push_back(&e);
                folder_of[&e] = path;
            }
        for (const auto& [id, found] : copies) {
            if (!fates.contains(id)) ADD_FAILURE() << "a message nobody made: " << id;
            // Without MOVE a move is COPY, then \Deleted and EXPUNGE: when both clients move the message at
            // once, each may copy it before the other's EXPUNGE, and no client could have helped that.
            const auto f = fates.find(id);
            const bool unavoidable =
                !shape.move && f != fates.end() && f->second.moved_here && f->second.moved_there;
            if (found.size() > 1 && !unavoidable) {
                std::string where;
                for (const auto* e : found) where += " " + folder_of[e] + "/" + std::to_string(e->uid);
                ADD_FAILURE() << "doubled: " << id << " at" << where << "\n" << story(id);
            }
        }
        for (const auto& id : order) {
            const auto& f = fates.at(id);
            const auto found = copies.find(id);
            const std::size_t n = found == copies.end() ? 0 : found->second.size();
            if (!f.deleted_here && !f.deleted_there && !f.uncertain && n == 0)
                ADD_FAILURE() << "lost: " << id << "\n" << story(id);
            // What the other client did, or a command that failed part-way, may have changed it any way.
            if (f.other_touched || f.uncertain || f.deleted_there) continue;
            if (f.deleted_here) {
                if (n > 0)
                    ADD_FAILURE() << "deleted for ever, still there: " << id << " in "
                                  << folder_of[found->second.front()] << "\n"
                                  << story(id);
                continue;
            }
            if (n != 1) continue; // said above
            const auto* e = found->second.front();
            if (folder_of[e] != f.folder || e->seen != f.seen || e->flagged != f.flagged)
                ADD_FAILURE() << "the program's change did not hold: " << id << " is in " << folder_of[e]
                              << (e->seen ? " \\Seen" : "") << (e->flagged ? " \\Flagged" : "")
                              << ", meant in " << f.folder << (f.seen ? " \\Seen" : "")
                              << (f.flagged ? " \\Flagged" : "") << "\n"
                              << story(id);
        }
        const auto crashes = [&] {
            std::size_t n = 0;
            for (const auto& e : sink->events())
                if (e.name == "mail://sync-status" &&
                    e.payload["message"] == std::string(sync::CRASH_MESSAGE))
                    ++n;
            return n;
        }();
        EXPECT_EQ(crashes, 0u) << "the session crashed";
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    Shape shape{};
    std::string user;
    std::vector<std::string> folders;
    fs::path dir;
    fs::path db;
    state::Runtime runtime{2, 1};
    std::shared_ptr<tovik_test::RecordingSink> sink = std::make_shared<tovik_test::RecordingSink>();
    std::shared_ptr<App> app;
    std::shared_ptr<state::AppState> state;
    mail_store::accounts::Account account;

    std::uint64_t seed = 0;
    int made = 0;
    bool expunge_owed = false; // the other client marked a message \Deleted and will expunge it
    // What the run did, printed at its end.
    struct Tally {
        int commands = 0, other_changes = 0, kicks = 0, restarts = 0;
    } tally;
    std::vector<std::string> order; // every message made, in order
    std::map<std::string, Fate> fates;
};

TEST_P(ConvergencePeers, StoreAndServerAgreeAfterChangesFromBothSidesAndCuts) {
    const auto given = chosen_seed();
    ASSERT_TRUE(given) << "TOVIK_CONVERGENCE_SEED must be a decimal number";
    seed = *given;
    std::printf("convergence seed %llu on %s (TOVIK_CONVERGENCE_SEED=<n> runs another)\n",
                static_cast<unsigned long long>(seed), shape.name);
    std::fflush(stdout);
    SCOPED_TRACE("seed " + std::to_string(seed) + " on " + shape.name);
    Rng rng(seed * 0x9E3779B97F4A7C15ull + shape.salt);

    // The first messages, before the task starts.
    std::vector<OtherOp> first;
    for (int i = 0; i < FIRST_MESSAGES; ++i) {
        const auto folder = i < 7 ? folders[0] : folders[rng.below(folders.size())];
        const bool seen = rng.chance(1, 2);
        const bool flagged = rng.chance(1, 4);
        const auto id = new_message_id();
        make(id, folder, seen, flagged);
        tell(id, 0, "made in " + folder + (seen ? " \\Seen" : "") + (flagged ? " \\Flagged" : ""));
        first.push_back({json::Value{{"op", "append"},
                                     {"folder", folder},
                                     {"message_id", "<" + id + ">"},
                                     {"seen", seen},
                                     {"flagged", flagged}},
                         id});
    }
    json::Value first_ops = json::Value::array();
    for (const auto& op : first) first_ops.push_back(op.request);
    ASSERT_TRUE(run_other(first_ops, 0)) << "the second client failed";

    sync::start(app, state, account.id);
    ASSERT_TRUE(next_idle(120s)) << "the first pass never ended";

    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto ops = other_ops(rng, round);
        json::Value requests = json::Value::array();
        for (const auto& op : ops) requests.push_back(op.request);
        std::future<std::optional<std::vector<json::Value>>> other;
        if (!ops.empty())
            other = std::async(std::launch::async, [&, requests] { return run_other(requests, round); });

        const auto commands = rng.below(5);
        for (std::size_t i = 0; i < commands; ++i) {
            program_change(rng, round);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng.below(100)));
        }
        const bool cut = rng.chance(1, 3);
        const auto cut_after = std::chrono::milliseconds(rng.below(300));
        const bool restart = rng.chance(1, 4);
        const bool replace = rng.chance(1, 2);
        const auto restart_after = std::chrono::milliseconds(rng.below(300));
        const auto stopped_for = std::chrono::milliseconds(rng.below(200));
        const bool settle = rng.chance(1, 2);
        if (cut) {
            std::this_thread::sleep_for(cut_after);
            kick();
            ++tally.kicks;
        }
        if (restart) {
            std::this_thread::sleep_for(restart_after);
            ++tally.restarts;
            if (replace) {
                sync::start(app, state, account.id);
            } else {
                abort_task();
                std::this_thread::sleep_for(stopped_for);
                sync::start(app, state, account.id);
            }
        }
        if (other.valid()) {
            const auto answers = other.get();
            ASSERT_TRUE(answers) << "the second client failed";
            other_done(ops, *answers, round);
        }
        if (settle) {
            state->wake_sync(account.id);
            (void)next_idle(30s);
        }
    }

    if (expunge_owed) {
        const json::Value last = json::Value::array({json::Value{{"op", "expunge"}}});
        ASSERT_TRUE(run_other(last, ROUNDS + 1)) << "the second client failed";
    }
    ASSERT_NO_FATAL_FAILURE(quiesce());
    compare();
    std::printf(
        "%d commands of the program, %d changes of the other client, %d appends, %d cuts, %d restarts, "
        "%zu sessions, %zu of them failed\n",
        tally.commands, tally.other_changes, made - FIRST_MESSAGES, tally.kicks, tally.restarts,
        statuses("syncing"), statuses("offline") + statuses("error"));
}

INSTANTIATE_TEST_SUITE_P(Dovecots, ConvergencePeers, testing::Values(FULL, HIDDEN, PREFIX),
                         [](const testing::TestParamInfo<Shape>& which) {
                             return std::string(which.param.name);
                         });

} // namespace

} // namespace sync_convergence_peers_test
