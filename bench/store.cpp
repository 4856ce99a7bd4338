// Store benchmark: builds a realistic mailbox (by default 100,000 messages in five folders, in
// conversations of 1 to 30 messages, from a mix of people and automated senders, with bodies of a few
// KB in the full-text index) in a temporary database file, then prints the insert rate (of headers
// without a preview, as a header fetch gives them) through upsert_messages (batches of 500, one call
// per folder of each: about 100 messages a transaction, where the synchronisation stores 16) and
// upsert_message, and the medians of the list, conversation, search, conversation-view and suggestion
// queries, and the size of the file. Every cached source sits in its message row, as the
// synchronisation leaves it once it has downloaded the sources ahead of need, and the full-text index
// merged step by step, as the synchronisation merges it at the end of a run.
//
//     bench_store [messages] [repetitions] [database file to keep and reuse] [Maildir to write]
//
// bench/store_compare runs notmuch on the Maildir of the same run and prints both side by side.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mail_store/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mail_core::folders::FolderRole;
using mail_core::message::Mailbox;
using mail_core::message::MessageSummary;
using mail_store::messages::ListFilter;
using mail_store::messages::ListQuery;

// Moves the value out of a successful result. A failure ends the process with status 1, so callers
// use the value without a check and no figure is computed from a failed call.
template <class T>
T must(mail_store::Result<T> r, const char* what) {
    if (!r) {
        fmt::print(stderr, "bench_store: {} failed: {}\n", what, r.error().message());
        std::exit(1);
    }
    return std::move(*r);
}

// The overload for calls that return no value: there is nothing to move out, only the failure to
// catch.
void must(mail_store::Result<void> r, const char* what) {
    if (!r) {
        fmt::print(stderr, "bench_store: {} failed: {}\n", what, r.error().message());
        std::exit(1);
    }
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Distinct made-up words of 3 to 10 letters with a Zipf-like frequency: rank 0 is the most common.
class Vocabulary {
public:
    // A word's position in `words_` is its rank, so the order of creation decides how common it
    // is. The seed fixes both the words and their order.
    explicit Vocabulary(std::uint64_t seed) : rng_(seed) {
        const std::string consonants = "bcdfghjklmnprstvwz", vowels = "aeiou";
        std::uniform_int_distribution<std::size_t> length(3, 10), c(0, consonants.size() - 1),
            v(0, vowels.size() - 1);
        std::set<std::string> seen;
        // Counts distinct words only: a repeat is dropped and takes no rank, so the loop draws
        // until 20,000 different ones exist.
        while (words_.size() < 20000) {
            std::string w;
            const std::size_t n = length(rng_);
            // One word in four starts with a vowel. From there vowels and consonants alternate:
            // with `vowel_first` false, position 0 is a consonant and position 1 a vowel.
            const bool vowel_first = rng_() % 4 == 0;
            for (std::size_t i = 0; i < n; ++i)
                w += ((i % 2 == 0) == vowel_first) ? vowels[v(rng_)] : consonants[c(rng_)];
            if (seen.insert(w).second) words_.push_back(std::move(w));
        }
        std::vector<double> weights;
        // Rank 0 gets weight 1, rank 1 gets 1/2 and rank 9 gets 1/10, so the first word is drawn
        // ten times as often as the tenth.
        for (std::size_t i = 0; i < words_.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
        zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    // The first word from `rank` on that is at least `letters` long: a search term whose prefix
    // matches few other words.
    const std::string& from_rank(std::size_t rank, std::size_t letters) const {
        while (words_.at(rank).size() < letters) ++rank;
        // In range, as the loop has just read the same rank through `at`, which throws if the list
        // ends before a word is long enough.
        return words_[rank];
    }

    // Each call moves `rng_` on, so adding or removing a call changes all text generated after it.
    // The reference stays good as `words_` doesn't change after construction.
    const std::string& word() { return words_[zipf_(rng_)]; }

    std::string text(std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) {
            // Ends a sentence wherever the length so far falls in the first 8 of every 97 bytes: a
            // word after 100 bytes (100 % 97 = 3) follows a full stop, one after 50 only a space.
            if (!out.empty()) out += (out.size() % 97 < 8) ? ". " : " ";
            out += word();
        }
        return out;
    }

private:
    // Separate from the generator that `build` receives, so the number of words drawn doesn't
    // shift the choice of folders, people and dates.
    std::mt19937_64 rng_;
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> zipf_;
};

// Every tenth entry is an automated sender: 3,000 entries hold 300 of them and 2,700 people. The
// index goes into each address, so addresses stay distinct where names repeat.
std::vector<Mailbox> make_people(std::mt19937_64& rng, std::size_t n) {
    const char* first[] = {"Anna", "Ben",  "Carla", "David", "Elif",  "Farid", "Greta",
                           "Hugo", "Ines", "Jonas", "Kira",  "Lukas", "Maria", "Nils",
                           "Olga", "Paul", "Rosa",  "Sven",  "Tara",  "Umut"};
    const char* last[] = {"Keller", "Novak",  "Schmidt", "Rossi", "Dubois",  "Silva", "Jansen", "Kowalski",
                          "Berg",   "Larsen", "Moreau",  "Costa", "Fischer", "Weber", "Horvat", "Yilmaz"};
    const char* domains[] = {"example.com", "example.org", "mail.example", "corp.example", "uni.example"};
    const char* automated[] = {"noreply", "newsletter", "notifications", "alerts", "updates", "marketing"};
    std::vector<Mailbox> out;
    std::uniform_int_distribution<std::size_t> f(0, std::size(first) - 1), l(0, std::size(last) - 1),
        d(0, std::size(domains) - 1), a(0, std::size(automated) - 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 10 == 9) {
            out.push_back(Mailbox{"Service " + std::to_string(i),
                                  fmt::format("{}@svc{}.example", automated[a(rng)], i)});
            continue;
        }
        std::string fn = first[f(rng)], ln = last[l(rng)];
        std::string address = fmt::format("{}.{}{}@{}", fn, ln, i, domains[d(rng)]);
        std::transform(address.begin(), address.end(), address.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.push_back(Mailbox{fn + " " + ln, std::move(address)});
    }
    return out;
}

// Holds the ids that the store gave the folders, not their names. `build` needs all five; the
// queries in `main` fill in and use only `inbox`.
struct Folders {
    std::string inbox, sent, archive, trash, lists;
};

// `ids[i]` is the stored id of message `i` of the plan, which the bodies rely on. The rates are in
// messages per second.
struct Built {
    std::vector<std::string> ids;
    double insert_rate_median = 0;
    double insert_rate_overall = 0;
    double body_rate_overall = 0;
    double single_rate = 0;
    std::size_t merge_steps = 0;
    double merge_ms = 0;
};

std::string address_header(const Mailbox& m) {
    // The name is quoted but not escaped, which is enough for the generated names of letters,
    // digits and spaces. Without a name only the address in angle brackets is left.
    return m.name ? fmt::format("\"{}\" <{}>", *m.name, m.address) : "<" + m.address + ">";
}

std::string address_list(const std::vector<Mailbox>& list) {
    std::string out;
    for (const auto& m : list) out += (out.empty() ? "" : ", ") + address_header(m);
    return out;
}

// The message as a file of a Maildir folder, for another mail indexer to read the same corpus: its
// headers, then the preview and the body as its text.
void write_maildir_file(const fs::path& maildir, const std::string& folder, std::size_t i,
                        const MessageSummary& s, bool seen, const std::string& body) {
    // A Maildir folder needs `cur`, `new` and `tmp`, even if two of them stay empty. The message
    // goes straight to `cur`, as the flags in a file name belong there.
    const fs::path cur = maildir / folder / "cur";
    fs::create_directories(cur);
    fs::create_directories(maildir / folder / "new");
    fs::create_directories(maildir / folder / "tmp");
    const std::time_t when = static_cast<std::time_t>(s.date.value_or(0));
    std::tm tm{};
    // Broken down as UTC, to match the fixed +0000 in the format below.
    gmtime_r(&when, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    // `from` and `message_id` are read without a check here and below, so a caller must have set
    // both, as `build` does for every message.
    std::string text = "From: " + address_header(*s.from) + "\nTo: " + address_list(s.to) + "\n";
    if (!s.cc.empty()) text += "Cc: " + address_list(s.cc) + "\n";
    text +=
        std::string("Date: ") + date + "\nSubject: " + s.subject + "\nMessage-ID: " + *s.message_id + "\n";
    if (s.in_reply_to) text += "In-Reply-To: " + *s.in_reply_to + "\n";
    if (!s.references.empty()) {
        text += "References:";
        for (const auto& r : s.references) text += " " + r;
        text += "\n";
    }
    text +=
        "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + s.preview + "\n\n" + body + "\n";
    // The position in the plan makes the name unique, and the part after ":2," holds the flags:
    // message 12, when read, becomes "12.bench:2,S".
    std::FILE* f = std::fopen((cur / fmt::format("{}.bench:2,{}", i, seen ? "S" : "")).c_str(), "wb");
    if (f == nullptr) {
        fmt::print(stderr, "bench_store: cannot write the Maildir\n");
        std::exit(1);
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Works in stages that depend on each other: it plans every message in memory, so that inventing
// them doesn't count in the insert rates, stores the headers in batches and then singly, adds the
// bodies through the ids gathered so far, merges the index, and last writes the Maildir if one is
// wanted.
Built build(mail_store::Store& store, const Folders& folders, std::size_t total, Vocabulary& vocab,
            std::mt19937_64& rng, const std::optional<fs::path>& maildir) {
    const auto people = make_people(rng, 3000);
    const Mailbox me{"Ann Example", "ann@example.com"};
    std::uniform_int_distribution<std::size_t> person(0, people.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> body_bytes(1000, 4000);
    // Most conversations are short; a few run to 30.
    std::geometric_distribution<int> extra(0.35);

    // One message to store. Its place in `plan` ties it to its entry in `built.ids` and `bodies`,
    // so the plan must not be reordered once storing has begun.
    struct Planned {
        MessageSummary summary;
        std::string folder;
        bool seen;
    };
    std::vector<Planned> plan;
    plan.reserve(total);
    std::int64_t date = 1600000000;
    std::size_t thread = 0;
    while (plan.size() < total) {
        // Gives 1 to 30 messages, cut to what is still missing so that the plan ends at exactly
        // `total`: a draw of 45 makes 30 messages, or 3 if only 3 are left.
        const std::size_t n = std::min<std::size_t>(1 + static_cast<std::size_t>(std::min(extra(rng), 29)),
                                                    total - plan.size());
        const std::string subject = vocab.word() + " " + vocab.word() + " " + vocab.word();
        // Drawn once for a conversation, so all its messages go to the lists folder and none is
        // from `me`.
        const bool list_mail = percent(rng) < 8;
        std::vector<std::string> references;
        for (std::size_t i = 0; i < n; ++i) {
            MessageSummary s;
            s.message_id = fmt::format("<t{}.{}@bench.example>", thread, i);
            s.subject = i == 0 ? subject : "Re: " + subject;
            const int where = percent(rng);
            // Only every second message can be an own reply, so a conversation never starts with
            // one. Both `from` and `to` follow from this, with the two sides swapped.
            const bool mine = !list_mail && i % 2 == 1 && where < 60;
            const Mailbox& other = people[person(rng)];
            s.from = mine ? me : other;
            s.to = {mine ? other : me};
            if (percent(rng) < 30) s.cc.push_back(people[person(rng)]);
            // One to fifteen minutes after the message before, across conversations too, so dates
            // strictly rise through the plan and conversations don't overlap.
            date += std::uniform_int_distribution<std::int64_t>(60, 900)(rng);
            s.date = date;
            s.preview = vocab.text(150);
            // Copied before the message's own id is added below, so it names only earlier ones:
            // the third message refers to the first two and replies to the second.
            s.references = references;
            if (!references.empty()) s.in_reply_to = references.back();
            references.push_back(*s.message_id);
            s.bulk = list_mail;
            if (percent(rng) < 10) s.attachments.push_back({"file.pdf", "application/pdf", 40000});
            // The order of the cases matters, as `where` has already decided `mine`. For a message
            // at an even position, 65 % go to the inbox, 28 % to the archive and 7 % to the trash.
            // At an odd position, values below 60 went to sent, so only 60 to 64 still reach the
            // inbox.
            std::string folder = mine         ? folders.sent
                                 : list_mail  ? folders.lists
                                 : where < 65 ? folders.inbox
                                 : where < 93 ? folders.archive
                                              : folders.trash;
            plan.push_back(Planned{std::move(s), std::move(folder), percent(rng) < 85});
        }
        ++thread;
    }

    Built built;
    built.ids.reserve(total);
    std::vector<double> batch_rates;
    constexpr std::size_t BATCH = 500;
    // The last messages go one transaction each, as single upserts, for comparison.
    const std::size_t singles = std::min<std::size_t>(plan.size() / 10, 2000);
    // Singles are a tenth of the plan, 2,000 at most: 100,000 messages leave 98,000 for the
    // batches, and 5,000 leave 4,500. Below ten messages there are no singles.
    const std::size_t batched = plan.size() - singles;
    // One counter serves all folders and runs on through the single upserts, so no UID repeats
    // within a folder.
    std::uint32_t uid = 0;
    const auto all_start = Clock::now();
    for (std::size_t start = 0; start < batched; start += BATCH) {
        const auto t = Clock::now();
        const std::size_t end = std::min(batched, start + BATCH);
        std::map<std::string, std::vector<mail_store::messages::SyncedMessage>> by_folder;
        // A call takes the messages of one folder, so each batch is split up. `positions` keeps
        // the place in the plan of every message, to put the returned ids back in plan order.
        std::map<std::string, std::vector<std::size_t>> positions;
        for (std::size_t i = start; i < end; ++i) {
            const auto& p = plan[i];
            by_folder[p.folder].push_back(
                {++uid, p.summary, p.seen, false, false, static_cast<std::uint64_t>(4000 + (i % 7) * 1000)});
            // Clears only the copy. The plan keeps its preview, which `set_body` and the Maildir
            // use later.
            by_folder[p.folder].back().summary.preview.clear();
            positions[p.folder].push_back(i);
        }
        // The slots must exist first, as the folders fill them out of order. It also leaves `ids`
        // exactly `batched` long at the end, so the single upserts can append.
        built.ids.resize(end);
        for (auto& [folder, batch] : by_folder) {
            // The call as a whole and each message in it report failure separately. Either one
            // ends the run.
            auto ids = must(store.upsert_messages(folder, batch), "upsert_messages");
            for (std::size_t k = 0; k < ids.size(); ++k)
                built.ids[positions[folder][k]] = must(std::move(ids[k]), "upsert_messages (one message)");
        }
        // Uses the real size of the batch, as the last one may hold fewer than 500.
        batch_rates.push_back(static_cast<double>(end - start) / (ms_since(t) / 1000.0));
    }
    const double all_ms = ms_since(all_start);
    built.insert_rate_median = median(batch_rates);
    built.insert_rate_overall = static_cast<double>(batched) / (all_ms / 1000.0);
    const auto single_start = Clock::now();
    for (std::size_t i = batched; i < plan.size(); ++i) {
        const auto& p = plan[i];
        auto header = p.summary;
        header.preview.clear();
        built.ids.push_back(
            must(store.upsert_message(p.folder, ++uid, header, p.seen, false, false, 4000 + (i % 7) * 1000),
                 "upsert_message"));
    }
    // With no singles there is nothing to divide, so the rate is given as 0.
    built.single_rate = singles == 0 ? 0 : static_cast<double>(singles) / (ms_since(single_start) / 1000.0);

    // The downloaded sources with their body text and the preview the header fetch could not give, as
    // the synchronisation caches them ahead of need.
    std::vector<std::string> bodies;
    const auto body_start = Clock::now();
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto body = vocab.text(body_bytes(rng));
        const auto raw = "Subject: " + plan[i].summary.subject +
                         "\r\nMessage-ID: " + *plan[i].summary.message_id + "\r\n\r\n" + body;
        // Relies on `ids` following the plan: a shifted id would give a message the text of
        // another.
        must(store.set_body(built.ids[i], raw, body, plan[i].summary.preview), "set_body");
        // Kept only for the Maildir, which must hold the same text: at 2,500 bytes on average,
        // 100,000 bodies take about 250 MB.
        if (maildir) bodies.push_back(body);
    }
    built.body_rate_overall = static_cast<double>(plan.size()) / (ms_since(body_start) / 1000.0);
    // The end of the synchronisation's run: it merges the full-text index a step at a time.
    const auto merge_start = Clock::now();
    while (must(store.merge_search_index(), "merge_search_index")) ++built.merge_steps;
    // Includes the last call, which found nothing left to merge and isn't counted in
    // `merge_steps`.
    built.merge_ms = ms_since(merge_start);
    if (maildir) {
        // The plan knows folders by their store ids, so these pairs give each one its directory
        // name.
        const std::pair<const std::string*, const char*> names[] = {{&folders.inbox, "INBOX"},
                                                                    {&folders.sent, "Sent"},
                                                                    {&folders.archive, "Archive"},
                                                                    {&folders.trash, "Trash"},
                                                                    {&folders.lists, "Lists"}};
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const char* name = "Other";
            for (const auto& [id, n] : names)
                if (*id == plan[i].folder) name = n;
            write_maildir_file(*maildir, name, i, plan[i].summary, plan[i].seen, bodies[i]);
        }
    }

    return built;
}

// One printed line of the query table. A `target_ms` of 0 means that the query has no target.
struct Row {
    std::string name;
    double ms;
    std::string note;
    double target_ms;
};

// Calls `f` once more than `reps`, which matters when `f` changes state, such as a counter. With 0
// repetitions the result is 0.
template <class F>
double time_median(int reps, F&& f) {
    std::vector<double> samples;
    f(); // warm the statement cache and the page cache once
    for (int i = 0; i < reps; ++i) {
        const auto t = Clock::now();
        f();
        samples.push_back(ms_since(t));
    }
    return median(samples);
}

// Gives 0 instead of throwing when the file is missing, as the write-ahead log may be.
std::uintmax_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t total = argc > 1 ? std::stoul(argv[1]) : 100000;
    const int reps = argc > 2 ? std::stoi(argv[2]) : 21;
    // A third argument names a database file to keep, and to reuse when it already exists.
    const bool keep = argc > 3;
    // A fourth names a Maildir to write the same messages to (when the database is built).
    std::optional<fs::path> maildir;
    if (argc > 4) maildir = fs::path(argv[4]);

    fs::path dir;
    fs::path file;
    if (keep) {
        file = argv[3];
    } else {
        // `mkdtemp` writes the chosen name over the X's, so the string must be writable and holds
        // the real path afterwards. The database gets a directory of its own, so its side files go
        // with it at the end.
        std::string pattern = (fs::temp_directory_path() / "tovik-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return 1;
        dir = pattern;
        file = dir / "mail.db";
    }

    std::mt19937_64 rng(20240601);
    // The seed must stay the same between runs: a reused database isn't built again, yet the
    // search terms below are picked by rank from this list and must occur in its text.
    Vocabulary words(7);
    std::optional<Built> built;
    // With an existing file, the message count and the Maildir argument have no effect, and
    // `built` stays empty.
    if (!fs::exists(file)) {
        // This store lives only inside the block, so it's closed before the file is opened again
        // for the queries.
        auto store = must(mail_store::Store::open(file), "open");
        const auto account = must(store.insert_account(mail_store::accounts::NewAccount{
                                      "ann@example.com",
                                      "Ann Example",
                                      mail_store::accounts::AuthKind::password,
                                      "#3366ff",
                                      {"imap.example.com", 993, mail_store::accounts::Security::tls},
                                      {"smtp.example.com", 587, mail_store::accounts::Security::starttls},
                                      std::nullopt,
                                      1700000000}),
                                  "insert_account")
                                 .id;
        auto folder = [&](const char* path, FolderRole role) {
            return must(store.upsert_folder(account, {path, path, "/", role}), "upsert_folder");
        };
        const Folders made{folder("INBOX", FolderRole::inbox), folder("Sent", FolderRole::sent),
                           folder("Archive", FolderRole::archive), folder("Trash", FolderRole::trash),
                           folder("Lists", FolderRole::other)};
        fmt::print("building {} messages...\n", total);
        built = build(store, made, total, words, rng, maildir);
    }

    // Reopened as the program opens it after a restart.
    auto store = must(mail_store::Store::open(file), "reopen");
    // Found by role in the store, as the ids from the build aren't there when the file is reused.
    Folders folders;
    for (const auto& f :
         must(store.list_folders(must(store.list_accounts(), "list_accounts").at(0).id), "folders")) {
        fmt::print("  {:<8} {:>7} messages, {:>6} unread\n", f.name, f.total, f.unread);
        if (f.role == FolderRole::inbox) folders.inbox = f.id;
    }

    // Messages to open: a few spread over the whole list, and the newest of the longest conversation.
    std::vector<std::string> samples;
    std::string longest_thread_message;
    {
        ListQuery q;
        q.filter = ListFilter::all;
        q.limit = 200;
        std::uint32_t longest = 0;
        for (;;) {
            const auto page = must(store.list_threads(q), "list_threads");
            for (const auto& item : page.items)
                if (item.thread_count > longest)
                    longest = item.thread_count, longest_thread_message = item.id;
            // Takes the middle conversation of each page. The pages start at offsets 0 to 2,000 in
            // steps of 200, so a large mailbox gives 11 samples, and the longest conversation is
            // the longest of the first 2,200.
            if (!page.items.empty()) samples.push_back(page.items[page.items.size() / 2].id);
            if (page.items.size() < q.limit || q.offset >= 2000) break;
            q.offset += q.limit;
        }
    }

    std::vector<Row> rows;
    auto page = [&](ListQuery q, bool threads) {
        const auto r = threads ? store.list_threads(q) : store.list_messages(q);
        if (!r) {
            fmt::print(stderr, "bench_store: list failed: {}\n", r.error().message());
            std::exit(1);
        }
        return r->total;
    };
    // Returns a new query at each call, so a case can change its copy without affecting the
    // others.
    auto inbox = [&] {
        ListQuery q;
        q.folder_id = folders.inbox;
        q.filter = ListFilter::all;
        q.limit = 50;
        return q;
    };
    // Measures at once and appends the row, so the order of the calls is the order of the printed
    // table. `n` keeps the total of the last run for the note.
    auto add = [&](std::string name, double target, ListQuery q, bool threads) {
        std::uint64_t n = 0;
        const double ms = time_median(reps, [&] { n = page(q, threads); });
        rows.push_back({std::move(name), ms, fmt::format("total {}", n), target});
    };

    add("list page 50, Inbox", 15, inbox(), false);
    {
        auto q = inbox();
        q.filter = ListFilter::unread;
        add("list page 50, Inbox, unread", 15, q, false);
    }
    {
        auto q = inbox();
        q.offset = 2000;
        add("list page 50, Inbox, offset 2000", 15, q, false);
    }
    {
        ListQuery q;
        q.role = FolderRole::inbox;
        q.filter = ListFilter::unread;
        q.limit = 50;
        add("list page 50, all inboxes, unread", 15, q, false);
        // `q` is carried on from the case above, so the filter is set back to take in read
        // messages. Role and limit stay.
        q.filter = ListFilter::all;
        q.focus = mail_core::focus::Focus::focused;
        add("list page 50, all inboxes, focused", 15, q, false);
        q.focus = mail_core::focus::Focus::other;
        add("list page 50, all inboxes, other", 15, q, false);
    }
    add("conversation page 50, Inbox", 30, inbox(), true);
    {
        ListQuery q;
        q.filter = ListFilter::all;
        q.limit = 50;
        add("conversation page 50, all mail", 30, q, true);
        q.role = FolderRole::inbox;
        q.focus = mail_core::focus::Focus::focused;
        add("conversation page 50, inboxes, focused", 30, q, true);
        q.focus = mail_core::focus::Focus::other;
        add("conversation page 50, inboxes, other", 30, q, true);
    }

    // Search words by frequency rank of the generator's vocabulary (rank 0 is the most common).
    auto search = [&](std::string name, std::string text, bool threads) {
        ListQuery q;
        q.filter = ListFilter::all;
        q.limit = 50;
        q.search = text;
        add(std::move(name) + " \"" + text + "\"", 30, q, threads);
    };
    // By weight, rank 40 occurs about 120 times as often as rank 5,000 (5,001 / 41). The search
    // for six letters may move each a few ranks on.
    const auto common = words.from_rank(40, 6), rare = words.from_rank(5000, 6);
    const auto three =
        words.from_rank(30, 6) + " " + words.from_rank(300, 6) + " " + words.from_rank(3000, 6);
    search("search, one common word", common, false);
    search("search, one rare word", rare, false);
    search("search, three words", three, false);
    search("search, one common word, conversations", common, true);
    search("search, three words, conversations", three, true);
    {
        ListQuery q;
        q.folder_id = folders.inbox;
        q.filter = ListFilter::all;
        q.limit = 50;
        q.search = common;
        add("search, one common word, in Inbox \"" + common + "\"", 30, q, false);
    }
    {
        // The same request right after a change (a message marked read or unread), which the store's
        // conversation map must read again: the first search after the synchronisation stored something.
        ListQuery q;
        q.filter = ListFilter::all;
        q.limit = 50;
        q.search = common;
        std::vector<double> after_change;
        std::uint64_t n = 0;
        bool seen = false;
        // Runs once more than `reps`; the first round only warms up and isn't recorded.
        for (int i = 0; i <= reps; ++i) {
            // Flipped in every round, so each recorded one follows a real change: setting the same
            // value twice would leave nothing new to read.
            seen = !seen;
            must(store.set_flags(std::vector<std::string>{longest_thread_message}, seen, std::nullopt,
                                 std::nullopt),
                 "set_flags");
            // Started after the change, so only the search is measured. That is why this case has
            // its own loop instead of `time_median`, which would time both.
            const auto t = Clock::now();
            n = page(q, true);
            if (i > 0) after_change.push_back(ms_since(t));
        }
        rows.push_back({"search, one common word, conversations, after a change \"" + common + "\"",
                        median(after_change), fmt::format("total {}", n), 30});
    }

    {
        std::size_t members = 0;
        const double ms = time_median(
            reps, [&] { members = must(store.get_thread(longest_thread_message), "get_thread").size(); });
        rows.push_back({"get_thread, longest conversation", ms, fmt::format("{} messages", members), 0});
        // Shared by the two measurements below, which walk through the samples in turn. With 11
        // samples and the default 21 repetitions, the 22 calls open each sample twice.
        std::size_t i = 0;
        const double any =
            time_median(reps, [&] { must(store.get_thread(samples[i++ % samples.size()]), "get_thread"); });
        rows.push_back({"get_thread, random message", any, "", 0});
        const double detail =
            time_median(reps, [&] { must(store.get_message(samples[i++ % samples.size()]), "get_message"); });
        rows.push_back({"get_message, random message", detail, "", 0});
    }
    // From a single letter to whole names out of `make_people`, so both very broad and narrow
    // matches are timed. At most 8 suggestions are asked for.
    for (const char* typed : {"a", "ma", "maria", "keller"}) {
        std::size_t n = 0;
        const double ms =
            time_median(reps, [&] { n = must(store.suggest_recipients(typed, 8), "suggest").size(); });
        rows.push_back({fmt::format("suggest_recipients \"{}\"", typed), ms, fmt::format("{} found", n), 10});
    }

    if (built) {
        // The target is judged by the median batch, so a few slow batches lower the overall rate
        // but don't count as a miss.
        const bool slow = built->insert_rate_median < 5000;
        fmt::print(
            "\ninsert through upsert_messages, batches of 500: median {:.0f} messages/s, overall {:.0f} "
            "messages/s (target >= 5000){}\n",
            built->insert_rate_median, built->insert_rate_overall, slow ? "  MISSED" : "");
        fmt::print("insert through upsert_message, one transaction each: {:.0f} messages/s\n",
                   built->single_rate);
        fmt::print("set_body (source + body text, re-indexed): overall {:.0f} messages/s\n",
                   built->body_rate_overall);
        fmt::print("full-text index merged after the run: {} steps of at most {} pages, {:.0f} ms in all\n",
                   built->merge_steps, mail_store::search::MERGE_STEP_PAGES, built->merge_ms);
    }
    // The column widths must match those of the rows below.
    fmt::print("\n{:<58} {:>10}  {:>8}  {}\n", "query (median of " + std::to_string(reps) + ")", "ms",
               "target", "");
    for (const auto& r : rows) {
        const std::string target = r.target_ms > 0 ? fmt::format("<= {:.0f}", r.target_ms) : "";
        // Compares the unrounded time, and an exact hit still meets the target: 15.004 ms against
        // 15 prints as 15.00 and is marked as missed.
        const char* flag = r.target_ms > 0 && r.ms > r.target_ms ? "  MISSED" : "";
        fmt::print("{:<58} {:>10.2f}  {:>8}  {}{}\n", r.name, r.ms, target, r.note, flag);
    }
    const auto db = file_size_or_zero(file), wal = file_size_or_zero(file.string() + "-wal");
    fmt::print("\ndatabase size: {:.1f} MB (+ {:.1f} MB write-ahead log)\n", static_cast<double>(db) / 1e6,
               static_cast<double>(wal) / 1e6);

    // A kept file leaves `dir` empty and nothing is removed. Otherwise the whole directory goes,
    // and a failure to remove it is ignored, as the results are already printed.
    if (!keep) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A missed target shows only in the output; it doesn't change the exit status.
    return 0;
}
