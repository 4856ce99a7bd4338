// IMAP IDLE: select, "IDLE" until the server's "+", wait for news or 240 s of silence, "DONE" until the
// tagged completion. The silence must end a wait without cancelling the read (a cancelled read closes
// the connection), so the reads of IDLE run on their own and each wait only looks at whether the read
// has finished. Calls the command runner's connection and parser.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/this_coro.hpp>

#include "detail/imap_session.hpp"
#include "mail_sync/imap.hpp"

namespace mail_sync::imap {
namespace {

using error::SyncError;
using Clock = std::chrono::steady_clock;

// The next response from the server, read by a coroutine of its own.
class Reader {
public:
    Reader(std::shared_ptr<net::Connection> connection, const asio::any_io_executor& executor)
        : connection_(std::move(connection)), state_(std::make_shared<State>(executor)) {}

    // The next frame, or none when `deadline` came first; the read then stays in flight for the next
    // call. A wait that the caller cancelled gives an I/O error.
    asio::awaitable<std::optional<net::IoResult<std::string>>> next(Clock::time_point deadline) {
        using namespace asio::experimental::awaitable_operators;
        if (!state_->in_flight && !state_->result) start();
        for (;;) {
            if (state_->result) {
                auto frame = std::move(*state_->result);
                state_->result.reset();
                state_->done.try_receive([](std::error_code, bool) {});
                co_return std::move(frame);
            }
            if (Clock::now() >= deadline) co_return std::nullopt;
            asio::steady_timer timer(state_->done.get_executor(), deadline);
            const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
            co_await (state_->done.async_receive(tuple) || timer.async_wait(tuple));
            const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
            if (cancelled != asio::cancellation_type::none)
                co_return net::IoResult<std::string>(
                    std::unexpected(net::IoError{net::IoError::Kind::io, asio::error::operation_aborted}));
        }
    }

private:
    struct State {
        explicit State(const asio::any_io_executor& executor) : done(executor, 1) {}
        std::optional<net::IoResult<std::string>> result;
        bool in_flight = false;
        asio::experimental::channel<void(std::error_code, bool)> done;
    };

    // Owns what it touches, so it may end after the IDLE operation is gone (closing the connection
    // ends it soon).
    static asio::awaitable<void> read_one(std::shared_ptr<net::Connection> connection,
                                          std::shared_ptr<State> state) {
        auto frame = co_await connection->read_response();
        state->result = std::move(frame);
        state->in_flight = false;
        state->done.try_send(std::error_code{}, true);
    }

    void start() {
        state_->in_flight = true;
        asio::co_spawn(state_->done.get_executor(), read_one(connection_, state_), asio::detached);
    }

    std::shared_ptr<net::Connection> connection_;
    std::shared_ptr<State> state_;
};

// Reads responses until `done` says one ends the step. Late: the connection is closed and the
// step fails with Timeout.
template <class Done>
asio::awaitable<Result<protocol::Response>> read_until(Reader& reader, net::Connection& connection,
                                                       const std::string& host, net::Duration limit,
                                                       const Done& done) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto frame = co_await reader.next(deadline);
        if (!frame) {
            connection.close();
            co_return std::unexpected(SyncError::Timeout{host});
        }
        if (!*frame) co_return std::unexpected(SyncError::from(detail::io_error(frame->error())));
        auto response = detail::parse(**frame);
        if (!response) {
            connection.close();
            co_return std::unexpected(SyncError::from(std::move(response.error())));
        }
        if (done(*response)) co_return std::move(*response);
    }
}

// What ends the wait: anything but a keep-alive OK, a continuation request or a stray tagged line.
bool is_news(const protocol::Response& r) {
    if (std::holds_alternative<protocol::Continuation>(r) || std::holds_alternative<protocol::Tagged>(r))
        return false;
    const auto* status = std::get_if<protocol::Untagged>(&r);
    return !status || status->status.status != protocol::Status::ok;
}

} // namespace

asio::awaitable<Result<ImapConnection>> ImapConnection::idle(ImapConnection connection, std::string folder) {
    if (auto selected = co_await connection.ensure_selected(folder); !selected)
        co_return std::unexpected(std::move(selected.error()));
    auto& session = *connection.session_;
    auto& wire = session.connection();
    const auto& host = connection.host_;
    const auto& time = connection.limits_.time;
    Reader reader(session.shared_connection(), co_await asio::this_coro::executor);
    // Whatever ends the operation other than success (a failure, the caller giving up) closes the
    // connection, which also ends a read still in flight.
    struct CloseUnlessKept {
        net::Connection& wire;
        bool keep = false;
        ~CloseUnlessKept() {
            if (!keep) wire.close();
        }
    } guard{wire};
    const auto tag = session.next_tag();

    std::string command = tag + " IDLE\r\n";
    if (auto sent = co_await session.send(std::move(command)); !sent)
        co_return std::unexpected(SyncError::from(std::move(sent.error())));
    // A NO is passed over like untagged data: only "+" starts the wait, only BAD ends the start.
    const auto started = [&tag](const protocol::Response& r) {
        const auto* tagged = std::get_if<protocol::Tagged>(&r);
        return std::holds_alternative<protocol::Continuation>(r) ||
               (tagged && tagged->tag == tag && tagged->status.status == protocol::Status::bad);
    };
    auto start = co_await read_until(reader, wire, host, time.imap_step, started);
    if (!start) co_return std::unexpected(std::move(start.error()));
    if (auto* refused = std::get_if<protocol::Tagged>(&*start)) {
        wire.close();
        co_return std::unexpected(
            SyncError::from({error::ImapError::Kind::bad, std::move(refused->status.text)}));
    }

    // Each response passed over starts the silence limit again.
    for (;;) {
        auto frame = co_await reader.next(Clock::now() + time.imap_idle);
        if (!frame) break; // silence
        if (!*frame) {
            if (frame->error().kind == net::IoError::Kind::closed) break; // DONE then fails as it will
            co_return std::unexpected(SyncError::from(detail::io_error(frame->error())));
        }
        auto response = detail::parse(**frame);
        if (!response) {
            wire.close();
            co_return std::unexpected(SyncError::from(std::move(response.error())));
        }
        if (is_news(*response)) break;
    }

    std::string done = "DONE\r\n";
    if (auto sent = co_await session.send(std::move(done)); !sent)
        co_return std::unexpected(SyncError::from(std::move(sent.error())));
    const auto completed = [&tag](const protocol::Response& r) {
        const auto* tagged = std::get_if<protocol::Tagged>(&r);
        return tagged && tagged->tag == tag;
    };
    auto end = co_await read_until(reader, wire, host, time.imap_step, completed);
    if (!end) co_return std::unexpected(std::move(end.error()));
    const auto& status = std::get<protocol::Tagged>(*end).status;
    if (status.status != protocol::Status::ok) {
        wire.close();
        const auto kind =
            status.status == protocol::Status::no ? error::ImapError::Kind::no : error::ImapError::Kind::bad;
        co_return std::unexpected(SyncError::from(error::ImapError{kind, status.text}));
    }
    guard.keep = true;
    co_return std::move(connection);
}

} // namespace mail_sync::imap
