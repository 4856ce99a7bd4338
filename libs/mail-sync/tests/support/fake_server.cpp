// The fake server's script player on its own io_context thread, with blocking-free Asio coroutines so
// that destroying the server can always end a connection that the client keeps open.
#include "fake_server.hpp"

#include <cctype>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

namespace mail_sync_testing {

using asio::ip::tcp;

// Like the other builder methods, this only appends a step and returns the script for chaining;
// nothing happens until a FakeServer plays it.
Script& Script::send(std::string bytes) {
    steps_.emplace_back(Send{std::move(bytes)});
    return *this;
}
Script& Script::expect(std::string line) {
    steps_.emplace_back(Expect{std::move(line)});
    return *this;
}
// An Expect without a line accepts any line, but still records it in lines().
Script& Script::read_line() {
    steps_.emplace_back(Expect{std::nullopt});
    return *this;
}
Script& Script::start_tls(ServerTls tls) {
    steps_.emplace_back(StartTls{std::move(tls)});
    return *this;
}
Script& Script::pause(std::chrono::milliseconds time) {
    steps_.emplace_back(Pause{time});
    return *this;
}
Script& Script::close() {
    steps_.emplace_back(Close{});
    return *this;
}
Script& Script::read_request() {
    steps_.emplace_back(ReadRequest{});
    return *this;
}
Script& Script::accept() {
    steps_.emplace_back(Accept{});
    return *this;
}
// Copies the steps, so one common piece, such as a greeting, can be added to several scripts.
Script& Script::then(const Script& more) {
    steps_.insert(steps_.end(), more.steps_.begin(), more.steps_.end());
    return *this;
}

// The Asio objects, the TLS stream and the input belong to the io thread. What a test reads from
// its own thread is guarded by the mutex; each_connection_tls stands among those fields but is
// used by the coroutines alone.
struct FakeServer::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket socket{io};
    std::unique_ptr<asio::ssl::context> tls_context;
    // Wraps the socket member by reference. Whether it is set decides if reads and writes go
    // through TLS, so it must be empty for a plain connection.
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    asio::steady_timer timer{io};
    // Bytes received but not yet used by a step. Reading up to a line end may bring in more than
    // the line, and the surplus waits here for the next step.
    std::string input;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    std::vector<std::string> lines;
    std::vector<std::string> requests;
    bool connected = false;
    std::optional<ServerTls> each_connection_tls; // the handshake of every accepted connection
    std::string trailing;
    std::vector<std::string> problems;

    // Takes the mutex itself, so a caller must not hold it already.
    void problem(std::string text) {
        const std::lock_guard lock(mutex);
        problems.push_back(std::move(text));
    }

    // Closing and cancelling makes the operation in progress complete with an error, which unwinds
    // the coroutines. It must run on the io thread. It may run twice, from serve() and from the
    // destructor; errors from closing again are ignored.
    void shut() {
        std::error_code ignored;
        acceptor.close(ignored);
        socket.close(ignored);
        timer.cancel();
    }

    // A certificate or key that can't be loaded is returned like a failed handshake, so play()
    // reports both in the same way. The tls member is replaced only once both files have loaded.
    asio::awaitable<std::error_code> handshake(const ServerTls& files) {
        tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        std::error_code ec;
        tls_context->use_certificate_chain_file(files.cert_file, ec);
        if (!ec) tls_context->use_private_key_file(files.key_file, asio::ssl::context::pem, ec);
        if (ec) co_return ec;
        tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *tls_context);
        input.clear(); // bytes sent in the clear are never read as part of the TLS conversation
        auto [hs] = co_await tls->async_handshake(asio::ssl::stream_base::server,
                                                  asio::experimental::as_tuple(asio::use_awaitable));
        co_return hs;
    }

    // Keeps only a reference while it is suspended; the bytes belong to the script, which lives in
    // serve()'s frame.
    asio::awaitable<std::error_code> write(const std::string& bytes) {
        std::error_code ec;
        if (tls)
            std::tie(ec, std::ignore) = co_await asio::async_write(
                *tls, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
        else
            std::tie(ec, std::ignore) = co_await asio::async_write(
                socket, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
        co_return ec;
    }

    // Returns the line with its line end. If "a\r\nb" arrives, the result is "a\r\n" and "b" stays
    // in input. A line that is already complete in input is returned without waiting for the
    // client.
    asio::awaitable<std::pair<std::error_code, std::string>> read_line() {
        auto buffer = asio::dynamic_buffer(input);
        std::error_code ec;
        std::size_t n = 0;
        if (tls)
            std::tie(ec, n) = co_await asio::async_read_until(
                *tls, buffer, '\n', asio::experimental::as_tuple(asio::use_awaitable));
        else
            std::tie(ec, n) = co_await asio::async_read_until(
                socket, buffer, '\n', asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return std::pair{ec, std::string()};
        std::string line = input.substr(0, n);
        input.erase(0, n);
        co_return std::pair{ec, std::move(line)};
    }

    // Appends what the client sends next to `input`.
    asio::awaitable<std::error_code> read_more() {
        char chunk[16384];
        std::error_code ec;
        std::size_t n = 0;
        if (tls)
            std::tie(ec, n) = co_await tls->async_read_some(
                asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
        else
            std::tie(ec, n) = co_await socket.async_read_some(
                asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
        input.append(chunk, n);
        co_return ec;
    }

    // Reads the head line by line up to the empty line, then as many body bytes as Content-Length
    // says. Without that header the length stays 0 and no body is read. A request is stored only
    // when it is whole.
    asio::awaitable<bool> read_request() {
        std::string request;
        std::size_t length = 0;
        for (;;) {
            auto [ec, line] = co_await read_line();
            if (ec) {
                problem("the client closed or failed before sending a whole request");
                co_return false;
            }
            request += line;
            if (line == "\r\n") break;
            std::string lower;
            for (const char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Header names may come in any case, hence the lowered copy; the request keeps the
            // original. The prefix has 15 characters, so "content-length: 12" leaves " 12", and
            // stoul skips the blank and stops at the line end.
            if (lower.starts_with("content-length:")) length = std::stoul(lower.substr(15));
        }
        // Part of the body may have come in with the head: with a length of 10 and 4 bytes in
        // input, only the other 6 are awaited.
        while (input.size() < length)
            if (co_await read_more()) {
                problem("the client closed before sending the whole request body");
                co_return false;
            }
        request += input.substr(0, length);
        input.erase(0, length);
        const std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        co_return true;
    }

    // The TLS stream goes first, as it refers to the socket and would otherwise be used for the
    // next connection. The socket must be closed before async_accept can fill it again, and
    // leftover input is dropped so that it isn't taken for the new client's. A failed accept, as
    // when the server is destroyed, ends the script without a problem.
    asio::awaitable<bool> accept_next() {
        tls.reset();
        std::error_code ignored;
        socket.close(ignored);
        input.clear();
        auto [ec] = co_await acceptor.async_accept(socket, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return false;
        if (each_connection_tls) {
            const Script::Step handshake_first = Script::StartTls{*each_connection_tls};
            co_return co_await play(handshake_first);
        }
        co_return true;
    }

    // Everything until the client closes; returns what came.
    asio::awaitable<std::string> drain() {
        // A clean close also arrives as an error (end of file), so this loop ends on either.
        while (!co_await read_more()) {}
        std::string got = std::move(input);
        // A moved-from string has no guaranteed content.
        input.clear();
        co_return got;
    }

    // Waits, but notices a client that closes meanwhile (false then). Bytes the client sends during the
    // pause are left for the next step.
    asio::awaitable<bool> pause(std::chrono::milliseconds time) {
        using namespace asio::experimental::awaitable_operators;
        const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        timer.expires_after(time);
        // Whichever wait finishes first cancels the other, and the index tells which one it was: 0
        // for the timer, 1 for the socket. Waiting for readability takes no bytes from the socket.
        auto first = co_await (timer.async_wait(tuple) || socket.async_wait(tcp::socket::wait_read, tuple));
        if (first.index() == 1) {
            std::error_code ec;
            // A socket that is readable with nothing available has been closed by the client. With
            // bytes still in input the script goes on, so that the next step can use them.
            if (input.empty() && (socket.available(ec) == 0 || ec)) co_return false;
            // The client has sent something, so the rest is a plain wait, counted from here with
            // the full time.
            timer.expires_after(time);
            co_await timer.async_wait(tuple);
        }
        co_return true;
    }

    // Plays one step and says whether the script may go on. False skips all later steps and the
    // draining in serve().
    asio::awaitable<bool> play(const Script::Step& step) {
        if (const auto* s = std::get_if<Script::Send>(&step)) {
            if (auto ec = co_await write(s->bytes)) {
                problem("could not send: " + ec.message());
                co_return false;
            }
        } else if (const auto* e = std::get_if<Script::Expect>(&step)) {
            auto [ec, line] = co_await read_line();
            if (ec) {
                problem(fmt::format("the client closed or failed before sending {}",
                                    e->line ? "\"" + *e->line + "\"" : "a line"));
                co_return false;
            }
            // A wrong line is noted but doesn't stop the script, so one difference doesn't hide
            // the later ones.
            if (e->line && line != *e->line)
                problem(fmt::format("expected \"{}\", got \"{}\"", *e->line, line));
            // Locked only now, because problem() above takes the same mutex.
            const std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        } else if (const auto* t = std::get_if<Script::StartTls>(&step)) {
            if (auto ec = co_await handshake(t->tls)) {
                problem("TLS handshake failed: " + ec.message());
                co_return false;
            }
        } else if (const auto* p = std::get_if<Script::Pause>(&step)) {
            // A client that leaves during a pause ends the script without a problem being noted.
            if (!co_await pause(p->time)) co_return false;
        } else if (std::holds_alternative<Script::ReadRequest>(step)) {
            co_return co_await read_request();
        } else if (std::holds_alternative<Script::Accept>(step)) {
            co_return co_await accept_next();
        } else {
            // Close ends here: serve() then shuts the sockets without draining, so trailing()
            // stays empty.
            co_return false;
        }
        co_return true;
    }

    // Takes the script by value because the coroutine outlives the constructor that starts it. It
    // accepts, plays the steps in order, drains what is left and shuts down. If the accept fails,
    // connected stays false, but closed is still set.
    asio::awaitable<void> serve(Script script, std::optional<ServerTls> implicit_tls) {
        // Kept for accept_next(), which repeats the handshake on later connections.
        each_connection_tls = implicit_tls;
        auto [ec] = co_await acceptor.async_accept(socket, asio::experimental::as_tuple(asio::use_awaitable));
        if (!ec) {
            {
                const std::lock_guard lock(mutex);
                connected = true;
            }
            bool going = true;
            if (implicit_tls) {
                // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
                const Script::Step handshake_first = Script::StartTls{*implicit_tls};
                going = co_await play(handshake_first);
            }
            for (const auto& step : script.steps())
                if (going) going = co_await play(step);
            if (going) {
                auto rest = co_await drain();
                const std::lock_guard lock(mutex);
                trailing = std::move(rest);
            }
        }
        // Shut before closed is set, so the sockets are already closed when wait_closed() returns
        // true.
        shut();
        const std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
};

// Binds and listens before it returns, so a client can connect at once, even if the thread hasn't
// reached its accept yet. Port 0 lets the system choose a free port, which is known only after the
// bind. The coroutine is spawned before the thread so that io.run() finds work.
FakeServer::FakeServer(Script script, std::optional<ServerTls> implicit_tls)
    : state_(std::make_unique<State>()) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    asio::co_spawn(state_->io, state_->serve(std::move(script), std::move(implicit_tls)), asio::detached);
    thread_ = std::thread([state = state_.get()] { state->io.run(); });
}

FakeServer::~FakeServer() {
    // Runs on the io thread, where a pending accept, read or wait then fails and serve() finishes.
    // If the script has already ended, io.run() has returned, the posted call never runs, and the
    // join succeeds anyway.
    asio::post(state_->io, [state = state_.get()] { state->shut(); });
    thread_.join();
}

bool FakeServer::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // The condition is checked under the mutex, so a close that happened before this call is
    // noticed at once. False means that the time ran out.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->closed; });
}

// This and the getters below return copies made under the lock, since the script may still be
// adding to them.
std::vector<std::string> FakeServer::lines() const {
    const std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::vector<std::string> FakeServer::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

bool FakeServer::connected() const {
    const std::lock_guard lock(state_->mutex);
    return state_->connected;
}

// Filled only when the client has closed, so call wait_closed() first; until then it is empty.
std::string FakeServer::trailing() const {
    const std::lock_guard lock(state_->mutex);
    return state_->trailing;
}

std::vector<std::string> FakeServer::problems() const {
    const std::lock_guard lock(state_->mutex);
    return state_->problems;
}

} // namespace mail_sync_testing
