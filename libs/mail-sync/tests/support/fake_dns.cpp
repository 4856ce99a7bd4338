// The fake DNS server: reads one question per datagram and writes the answer section by hand.
#include "fake_dns.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "mail_core/text.hpp"

namespace mail_sync_testing {
namespace {

using asio::ip::udp;

constexpr std::uint16_t TYPE_MX = 15;
constexpr std::uint16_t TYPE_SRV = 33;

// Writes the high byte first, the network byte order DNS uses: 300 (0x012c) becomes the bytes 01
// 2c.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

// Writes each label as a length byte and its text, then a zero byte for the root. "mx.example."
// gives 2 "mx" 7 "example" 0: after the last dot nothing remains, so the final dot adds no label.
// "." and an empty name give the zero byte alone.
void put_name(std::string& out, std::string_view name) {
    while (!name.empty() && name != ".") {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        out += static_cast<char>(label.size());
        out += label;
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    out += '\0';
}

// The form in which names are compared: "Mail.Example." and "mail.example" become equal, and "."
// becomes empty, as read_question reads the root.
std::string plain(std::string_view name) {
    while (name.ends_with('.')) name.remove_suffix(1);
    return mail_core::text::ascii_lower(name);
}

// The question's name, type and where the question ends; none for anything unreadable.
struct Question {
    std::string name;
    std::uint16_t type = 0;
    std::size_t end = 0;
};

// Skips the 12-byte header and walks the labels, joining them with dots. For "a.b" the labels
// start at 12 and the zero byte is at 16, so the type is at 17 and 18 and the end is 21.
// Compression pointers aren't followed, and the class is skipped unchecked.
std::optional<Question> read_question(std::string_view m) {
    if (m.size() < 12) return std::nullopt;
    Question q;
    std::size_t at = 12;
    while (at < m.size() && m[at] != 0) {
        const auto n = static_cast<unsigned char>(m[at]);
        if (at + 1 + n > m.size()) return std::nullopt;
        if (!q.name.empty()) q.name += '.';
        q.name.append(m.substr(at + 1, n));
        at += 1 + n;
    }
    // The zero byte, two bytes of type and two of class must all be there; this also rejects a
    // name that runs to the end of the datagram without its zero byte.
    if (at + 5 > m.size()) return std::nullopt;
    q.type = static_cast<std::uint16_t>((static_cast<unsigned char>(m[at + 1]) << 8) |
                                        static_cast<unsigned char>(m[at + 2]));
    q.end = at + 5;
    return q;
}

} // namespace

// After the constructor has filled it in, this belongs to the io thread, so records and silent
// need no lock. The socket is declared after io because it must be destroyed before it.
struct FakeDns::State {
    asio::io_context io;
    udp::socket socket{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::vector<FakeRecord> records;
    bool silent = false;
    // The counter is shared with FakeDns and atomic, because serve() raises it on the io thread
    // while a test reads it from its own.
    std::shared_ptr<std::atomic<int>> questions;

    // Collects the records first, because their number goes into the header that precedes them.
    std::string answer(std::string_view query, const Question& q) const {
        std::string rdata_all;
        std::uint16_t count = 0;
        bool name_known = false;
        for (const auto& r : records) {
            if (plain(r.name) != plain(q.name)) continue;
            // Set before the type is compared, so a known name without records of the asked type
            // gets a success reply with no answers instead of NXDOMAIN.
            name_known = true;
            const auto type = r.type == FakeRecord::Type::srv ? TYPE_SRV : TYPE_MX;
            if (type != q.type) continue;
            std::string rdata;
            put16(rdata, r.priority);
            if (type == TYPE_SRV) {
                put16(rdata, r.weight);
                put16(rdata, r.port);
            }
            put_name(rdata, r.target);
            // A pointer to offset 12, which holds the name because the question is copied right
            // behind the 12-byte header.
            rdata_all += "\xc0\x0c"; // the question's name
            put16(rdata_all, type);
            put16(rdata_all, 1);
            rdata_all.append(4, '\0'); // TTL
            // The length stands before the data, which is why each record's data is built in a
            // string of its own.
            put16(rdata_all, static_cast<std::uint16_t>(rdata.size()));
            rdata_all += rdata;
            ++count;
        }
        std::string out(query.substr(0, 2));                                   // the query's ID
        put16(out, static_cast<std::uint16_t>(0x8180 | (name_known ? 0 : 3))); // NXDOMAIN for unknown names
        put16(out, 1);
        put16(out, count);
        put16(out, 0);
        put16(out, 0);
        // Copies the question byte for byte, so the client gets its own capitals back. Whatever
        // followed it in the query is left out, in line with the zero counts above.
        out.append(query.substr(12, q.end - 12));
        return out + rdata_all;
    }

    asio::awaitable<void> serve() {
        // Makes errors arrive as values instead of exceptions, so a closed socket ends the loop
        // quietly.
        const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        char buffer[1500];
        for (;;) {
            udp::endpoint from;
            auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, tuple);
            if (ec) co_return;
            // Counted before the checks below, so silent and unreadable questions count too.
            ++*questions;
            if (silent) continue;
            const std::string_view query(buffer, n);
            const auto q = read_question(query);
            if (!q) continue;
            const auto reply = answer(query, *q);
            co_await socket.async_send_to(asio::buffer(reply), from, tuple);
        }
    }
};

FakeDns::FakeDns(std::vector<FakeRecord> records, bool silent)
    : state_(std::make_unique<State>()), questions_(std::make_shared<std::atomic<int>>(0)) {
    state_->records = std::move(records);
    state_->silent = silent;
    state_->questions = questions_;
    port_ = state_->socket.local_endpoint().port();
    // Spawned before the thread starts: io.run() returns at once when it has no work.
    asio::co_spawn(state_->io, state_->serve(), asio::detached);
    thread_ = std::thread([state = state_.get()] { state->io.run(); });
}

FakeDns::~FakeDns() {
    // The close is posted because the io thread may be using the socket. It makes the pending
    // receive fail, serve() returns, and io.run() ends for lack of work, which lets the join below
    // finish before the state is destroyed.
    asio::post(state_->io, [state = state_.get()] {
        std::error_code ignored;
        state->socket.close(ignored);
    });
    thread_.join();
}

std::string FakeDns::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

} // namespace mail_sync_testing
