// Benchmark of the IMAP fetch path against the local Dovecot of tests/peers: the headers, and then
// the whole messages, of 10,000 generated messages fetched in chunks of 100 UIDs over IMAPS, by
// ImapConnection, by Python's imaplib issuing the same commands, and by a bare reader that only
// takes the same response bytes off the TLS socket. Dovecot's own time dominates there, so the same
// answers are also replayed at once from a loopback TLS server. Prints messages/s, client CPU per
// message and the ratios (best of three runs each).
//   bench_imap_fetch [MESSAGES [--replay-only]]
// It starts and stops its own test servers (as root, as they need).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <map>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "mail_sync/imap.hpp"
#include "mail_sync/tls.hpp"
#include "support.hpp"
#include "support/generated_mail.hpp"
#include "support/test_servers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using mail_sync::imap::ImapConnection;
namespace fs = std::filesystem;

constexpr std::uint32_t CHUNK = 100;
constexpr const char* FOLDER = "Bench";
constexpr const char* HEADERS = "(UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])";
constexpr const char* BODIES = "(UID BODY.PEEK[])";

const char* const PYTHON = R"(
import imaplib, resource, ssl, sys, time
host, port, ca, user, password, folder, items, total, chunk = sys.argv[1:]
total, chunk = int(total), int(chunk)
m = imaplib.IMAP4_SSL(host, int(port), ssl_context=ssl.create_default_context(cafile=ca))
m.login(user, password)
m.select(folder)
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
start, start_cpu = time.perf_counter(), cpu()
count = 0
for first in range(1, total + 1, chunk):
    typ, data = m.uid('FETCH', '%d:%d' % (first, min(first + chunk - 1, total)), items)
    count += sum(1 for d in data if isinstance(d, tuple))
print(time.perf_counter() - start, cpu() - start_cpu, count)
m.logout()
)";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of this thread so far: the client's own work, without the replay server's.
double cpu_seconds() {
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(r.ru_utime) + s(r.ru_stime);
}

// The generated messages of this benchmark.
const tovik_bench::MailShape MAIL{"Bob <bob@example.test>", 400, true};

// Writes the messages straight into the folder's maildir, owned as Dovecot's mail user.
void fill_folder(const mail_sync_testing::Peers& p, std::uint32_t count) {
    const auto conf = p.get("DOVECOT_CONF");
    const auto create = "doveadm -c '" + conf + "' mailbox create -u bob " + FOLDER;
    if (std::system(create.c_str()) != 0) std::exit(1);
    const fs::path dir =
        fs::path(p.get("PEERS_DIR")) / "home/bob/Maildir" / (std::string(".") + FOLDER) / "cur";
    std::mt19937 rng(42);
    for (std::uint32_t n = 1; n <= count; ++n) {
        const auto m = tovik_bench::generated_message(n, rng, MAIL);
        std::ofstream(dir / fmt::format("{}.M{}P1.bench,S={}:2,", 1765792800 + n, n, m.size()),
                      std::ios::binary)
            << m;
    }
    const auto chown = "chown -R mailpeer:mailpeer '" + (dir.parent_path()).string() + "'";
    if (std::system(chown.c_str()) != 0) std::exit(1);
}

struct Run {
    double seconds = 0;
    double cpu = 0;
    std::size_t messages = 0;
    std::size_t bytes = 0;
};

asio::awaitable<Run> ours(mail_sync::config::ServerConfig server, mail_sync::config::Credentials login,
                          std::uint32_t total, std::string items) {
    Run run;
    auto c = co_await ImapConnection::connect(server, login);
    if (!c) {
        fmt::print(stderr, "connect: {}\n", c.error());
        co_return run;
    }
    if (auto s = co_await c->select(FOLDER); !s) co_return run;
    const auto start = Clock::now();
    const auto start_cpu = cpu_seconds();
    for (std::uint32_t first = 1; first <= total; first += CHUNK) {
        const auto set = mail_sync::imap::range(first, std::min(total, first + CHUNK - 1));
        auto got = co_await c->fetch(FOLDER, set, items);
        if (!got) {
            fmt::print(stderr, "fetch: {}\n", got.error());
            co_return run;
        }
        run.messages += got->size();
        for (const auto& item : *got)
            run.bytes += (item.header ? item.header->size() : 0) + (item.body ? item.body->size() : 0);
    }
    run.seconds = seconds_since(start);
    run.cpu = cpu_seconds() - start_cpu;
    co_await ImapConnection::logout(std::move(*c));
    co_return run;
}

// The same commands over a bare TLS stream: only the bytes are taken off the socket, and the tagged
// line found; nothing is parsed. With `record`, each FETCH answer is kept without its tagged line.
asio::awaitable<Run> raw(std::string host, std::uint16_t port, std::uint32_t total, std::string items,
                         std::vector<std::string>* record = nullptr) {
    Run run;
    auto socket = co_await mail_sync::net::connect(host, port);
    if (!socket) co_return run;
    auto tls = co_await mail_sync::tls::wrap(std::move(*socket), host);
    if (!tls) co_return run;
    std::vector<char> buffer(64 * 1024);
    std::string answer;
    const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    // Sends one command and reads until its tagged line has come; gives the bytes read.
    auto command = [&](const std::string& tag, const std::string& line) -> asio::awaitable<std::size_t> {
        co_await asio::async_write(*tls, asio::buffer(line), tuple);
        const auto marker = "\r\n" + tag + " ";
        std::size_t got = 0;
        answer = "\r\n";
        for (;;) {
            auto [ec, n] = co_await tls->async_read_some(asio::buffer(buffer), tuple);
            if (ec) co_return got;
            got += n;
            // The tagged line is the answer's last: only the bytes that just came (and the end of the
            // ones before) need a look, and only those are kept unless the answer is recorded.
            if (!record && answer.size() > 4096) answer.erase(0, answer.size() - 4096);
            const auto from = answer.size() > marker.size() + 4096 ? answer.size() - marker.size() - 4096 : 0;
            answer.append(buffer.data(), n);
            const auto at = answer.find(marker, from);
            if (at != std::string::npos && answer.find("\r\n", at + 2) != std::string::npos) {
                if (record) record->push_back(answer.substr(2, at));
                co_return got;
            }
        }
    };
    const std::string login = "a1 LOGIN bob bob-pass\r\n";
    co_await command("a1", login);
    const std::string select = std::string("a2 SELECT ") + FOLDER + "\r\n";
    co_await command("a2", select);
    if (record) record->clear();
    const auto start = Clock::now();
    const auto start_cpu = cpu_seconds();
    std::uint32_t tag = 3;
    for (std::uint32_t first = 1; first <= total; first += CHUNK, ++tag) {
        const auto t = "a" + std::to_string(tag);
        const auto line = t + " UID FETCH " +
                          mail_sync::imap::range(first, std::min(total, first + CHUNK - 1)) + " " + items +
                          "\r\n";
        run.bytes += co_await command(t, line);
        run.messages += std::min(total, first + CHUNK - 1) - first + 1;
    }
    run.seconds = seconds_since(start);
    run.cpu = cpu_seconds() - start_cpu;
    co_return run;
}

// A TLS server on loopback that answers the commands of the runs above at once, with the FETCH answers
// recorded from Dovecot: the clients' own cost, without the server's.
class Replay {
public:
    Replay(const std::string& tls_dir, std::map<std::string, std::vector<std::string>> answers)
        : answers_(std::move(answers)) {
        context_.use_certificate_chain_file(tls_dir + "/server.crt");
        context_.use_private_key_file(tls_dir + "/server.key", asio::ssl::context::pem);
        const asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(local.protocol());
        acceptor_.bind(local);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, serve(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Replay() {
        asio::post(io_, [this] {
            std::error_code ignored;
            acceptor_.close(ignored);
        });
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    asio::awaitable<void> serve() {
        const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(tuple);
            if (ec) co_return;
            // Answers go out as they are written: no wait for the client's ACK between TLS records.
            socket.set_option(asio::ip::tcp::no_delay(true), ec);
            co_await talk(asio::ssl::stream<asio::ip::tcp::socket>(std::move(socket), context_));
        }
    }

    std::string answer(const std::string& line) const {
        const auto tag = line.substr(0, line.find(' '));
        const auto done = tag + " OK done\r\n";
        const auto fetch = line.find(" UID FETCH ");
        if (fetch != std::string::npos) {
            const auto set = line.substr(fetch + 11, line.find(' ', fetch + 11) - fetch - 11);
            const auto items = line.substr(fetch + 12 + set.size(), line.size() - fetch - 14 - set.size());
            const auto index = (std::stoul(set) - 1) / CHUNK;
            const auto& recorded = answers_.at(items);
            return (index < recorded.size() ? recorded[index] : std::string()) + done;
        }
        if (line.find(" CAPABILITY") != std::string::npos) return "* CAPABILITY IMAP4rev1 IDLE\r\n" + done;
        if (line.find(" SELECT ") != std::string::npos)
            return "* 10000 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\n" + done;
        if (line.find(" LOGOUT") != std::string::npos) return "* BYE bye\r\n" + done;
        return done;
    }

    asio::awaitable<void> talk(asio::ssl::stream<asio::ip::tcp::socket> stream) {
        const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple); ec) co_return;
        std::string greeting = "* OK replay ready\r\n";
        co_await asio::async_write(stream, asio::buffer(greeting), tuple);
        std::string input;
        for (;;) {
            auto [ec, n] =
                co_await asio::async_read_until(stream, asio::dynamic_buffer(input), "\r\n", tuple);
            if (ec) co_return;
            const auto line = input.substr(0, n);
            input.erase(0, n);
            const auto reply = answer(line);
            co_await asio::async_write(stream, asio::buffer(reply), tuple);
            if (line.find(" LOGOUT") != std::string::npos) co_return;
        }
    }

    std::map<std::string, std::vector<std::string>> answers_;
    asio::io_context io_;
    asio::ssl::context context_{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

Run python(const mail_sync_testing::Peers& p, std::uint16_t port, const std::string& items,
           std::uint32_t total) {
    const auto script = fs::temp_directory_path() / "tovik_bench_imaplib.py";
    std::ofstream(script) << PYTHON;
    const auto command = fmt::format("/usr/bin/python3 '{}' localhost {} '{}' bob bob-pass {} '{}' {} {}",
                                     script.string(), port, p.get("CA_FILE"), FOLDER, items, total, CHUNK);
    Run run;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        if (std::fscanf(out, "%lf %lf %zu", &run.seconds, &run.cpu, &run.messages) != 3) run = {};
        ::pclose(out);
    }
    return run;
}

// The best of three runs (wall clock and CPU each), as other work on the machine only ever slows.
template <class F>
Run best_of_three(F run_once) {
    Run best = run_once();
    for (int i = 0; i < 2; ++i) {
        const auto r = run_once();
        best.seconds = std::min(best.seconds, r.seconds);
        best.cpu = std::min(best.cpu, r.cpu);
    }
    return best;
}

void report(const std::string& what, const Run& ours_run, const Run& py, const Run& bare) {
    const auto rate = [](const Run& r) {
        return r.seconds > 0 ? static_cast<double>(r.messages) / r.seconds : 0.0;
    };
    const auto per_message = [](const Run& r) {
        return r.messages > 0 ? r.cpu * 1e6 / static_cast<double>(r.messages) : 0.0;
    };
    fmt::print("{} ({} messages, {:.1f} MB of answers):\n", what, ours_run.messages,
               static_cast<double>(bare.bytes) / 1e6);
    fmt::print("                  wall clock            client CPU\n");
    for (const auto& [name, r] :
         {std::pair{"ImapConnection", ours_run}, {"imaplib", py}, {"raw socket", bare}})
        fmt::print("  {:<15} {:>9.0f} messages/s  {:>8.1f} us/message\n", name, rate(r), per_message(r));
    if (ours_run.seconds > 0 && py.seconds > 0 && bare.seconds > 0 && ours_run.cpu > 0 && bare.cpu > 0)
        fmt::print("  imaplib / ImapConnection: {:.1f}x wall clock, {:.1f}x CPU; ImapConnection / raw read: "
                   "{:.2f}x wall clock, {:.2f}x CPU\n",
                   py.seconds / ours_run.seconds, py.cpu / ours_run.cpu, ours_run.seconds / bare.seconds,
                   ours_run.cpu / bare.cpu);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint32_t total = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 10000;
    const bool replay_only = argc > 2 && std::string_view(argv[2]) == "--replay-only";
    const tovik_bench::TestServers servers;
    int status = 1;
    if (const auto* p = servers.peers()) {
        fill_folder(*p, total);
        const auto login = mail_sync::config::Credentials::password("bob", "bob-pass");
        const auto dovecot = p->port("IMAPS_PORT");
        const auto measure = [&](const std::string& what, std::uint16_t port, const std::string& items) {
            const mail_sync::config::ServerConfig server{"localhost", port, mail_sync::config::Security::Tls};
            const auto a =
                best_of_three([&] { return mail_sync_testing::run(ours(server, login, total, items)); });
            const auto b = best_of_three([&] { return python(*p, port, items, total); });
            const auto c =
                best_of_three([&] { return mail_sync_testing::run(raw("localhost", port, total, items)); });
            report(what, a, b, c);
        };
        // The first passes let Dovecot build its index and fill the page cache; they are not counted.
        std::map<std::string, std::vector<std::string>> recorded;
        for (const char* items : {HEADERS, BODIES})
            (void)mail_sync_testing::run(raw("localhost", dovecot, total, items, &recorded[items]));
        if (!replay_only)
            for (const char* items : {HEADERS, BODIES})
                measure(std::string(items == HEADERS ? "headers" : "whole messages") + " from Dovecot",
                        dovecot, items);
        const Replay replay(p->get("TLS_DIR"), std::move(recorded));
        for (const char* items : {HEADERS, BODIES})
            measure(std::string(items == HEADERS ? "headers" : "whole messages") + " replayed at once",
                    replay.port(), items);
        status = 0;
    }
    return status;
}
