// What every protocol client runs on: the time limits of the protocol steps (the defaults are the
// product's; tests pass shorter ones), the one-shot time-limit helper, the TCP connect with name
// resolution, and Connection, one owned server connection (plain TCP before STARTTLS, TLS after)
// with a capped line-and-literal reader. Built on standalone Asio with C++20 coroutines.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "mail_sync/error.hpp"
#include "mail_sync/tls.hpp"
#include "mail_sync/wire.hpp"

namespace mail_sync::net {

using Duration = std::chrono::milliseconds;

// The limits of the protocol steps.
struct TimeLimits {
    Duration imap_step = std::chrono::seconds(45);  // each IMAP step (whole-message moves get more)
    Duration imap_idle = std::chrono::seconds(240); // IDLE without any server response
    Duration sieve = std::chrono::seconds(30);      // ManageSieve connect + login, and each reply
    Duration smtp = std::chrono::seconds(180);      // SMTP connect, and each read and write
    Duration discovery = std::chrono::seconds(5);   // all DNS discovery queries together
};

// Runs `step` for at most `limit` from now. Gives the step's own result when it finishes in time, and
// SyncError::Timeout{host} otherwise; the step is then cancelled, and a Connection it was reading or
// writing is closed (see Connection), so no late answer is ever taken for the next step's.
template <class T>
asio::awaitable<std::expected<T, error::SyncError>>
within(std::string host, Duration limit, asio::awaitable<std::expected<T, error::SyncError>> step) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first =
        co_await (std::move(step) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return std::unexpected(error::SyncError::Timeout{std::move(host)});
}

// Resolves `host` and connects to the first address that answers. Cancelling it (for example through
// `within`) ends it at once, even while the system resolver is still busy.
asio::awaitable<std::expected<asio::ip::tcp::socket, std::error_code>> connect(std::string host,
                                                                               std::uint16_t port);

// SyncError::Connect{host, port, connect_reason(ec)}.
error::SyncError connect_error(std::string_view host, std::uint16_t port, const std::error_code& ec);

// A failed read or write. The connection is closed by then.
struct IoError {
    enum class Kind {
        closed,             // the server closed the connection (or it was closed before)
        io,                 // a read or write failed, or was cancelled
        line_too_long,      // a line over the line cap
        literal_too_large,  // a literal over the literal cap
        response_too_large, // a response over the response cap
    };
    Kind kind;
    std::error_code code; // for io
    std::string message() const;
    bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// One connection to a server with exactly one owner. Reads are framed by wire::Framer under the given
// caps. Any failure, and any cancellation of a read or write in progress, closes the socket: after a
// step was given up the byte stream cannot be trusted, so nothing more is read from or sent on it.
// Destroying the connection closes it without a word to the server.
class Connection {
public:
    explicit Connection(asio::ip::tcp::socket socket, wire::Limits limits = {});
    explicit Connection(tls::TlsStream stream, wire::Limits limits = {});
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // One line, line end included.
    asio::awaitable<IoResult<std::string>> read_line();
    // Exactly `n` bytes (at most the literal cap).
    asio::awaitable<IoResult<std::string>> read_exact(std::size_t n);
    // One whole response: a line and, while it ends in "{n}", n bytes of literal and the next line.
    asio::awaitable<IoResult<std::string>> read_response();
    // The same without a copy, valid until the next read or close.
    asio::awaitable<IoResult<std::string_view>> read_response_view();
    // A whole response that has already arrived, taken without waiting (as read_response_view, whose
    // wait costs more than framing when many responses come in one read); none when it has not.
    IoResult<std::optional<std::string_view>> buffered_response_view();
    // Sends all of `bytes`.
    asio::awaitable<IoResult<void>> write(std::string bytes);

    bool is_open() const;
    bool is_tls() const { return tls_ != nullptr; }
    void close();

    // For STARTTLS: gives the plain socket back and throws away every byte read but not yet used, so
    // nothing the server sent before TLS is ever interpreted. None for a TLS or closed connection.
    std::optional<asio::ip::tcp::socket> take_plain_socket();

    // The TCP socket underneath, for socket options.
    asio::ip::tcp::socket& tcp();
    std::size_t buffered() const { return framer_.buffered(); }

private:
    template <class T, class Take>
    asio::awaitable<IoResult<T>> read_frame(Take take);
    asio::awaitable<std::error_code> fill();
    IoError fail(IoError::Kind kind, std::error_code code = {});

    std::unique_ptr<asio::ip::tcp::socket> plain_;
    std::unique_ptr<tls::TlsStream> tls_;
    wire::Framer framer_;
};

} // namespace mail_sync::net
