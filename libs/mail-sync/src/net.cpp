// TCP connect with cancellable name resolution, and the owned connection with its framed reader.
// Uses Asio (sockets, resolver, channels) and the TLS stream of mail_sync::tls.
#include "mail_sync/net.hpp"

#include <tuple>

#include <asio/connect.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>

namespace mail_sync::net {
namespace {

using asio::ip::tcp;
using Resolved = tcp::resolver::results_type;
using ResolveChannel = asio::experimental::concurrent_channel<void(std::error_code, Resolved)>;

// Room asked of the framer for each read, in bytes; a longer response takes several reads.
constexpr std::size_t CHUNK = 64 * 1024;

// The last case leaves the switch and shares the final return, so every path yields a kind.
IoError::Kind kind_of(wire::FrameError e) {
    switch (e) {
    case wire::FrameError::line_too_long:
        return IoError::Kind::line_too_long;
    case wire::FrameError::literal_too_large:
        return IoError::Kind::literal_too_large;
    case wire::FrameError::response_too_large:
        break;
    }
    return IoError::Kind::response_too_large;
}

} // namespace

// The host is taken by value so that it lives in the coroutine frame across suspensions. Failures
// come back as error codes, from either the lookup or the connect.
asio::awaitable<std::expected<tcp::socket, std::error_code>> connect(std::string host, std::uint16_t port) {
    auto exec = co_await asio::this_coro::executor;
    // The system resolver blocks a thread of Asio's and cannot be interrupted; its answer is handed over
    // through a channel so that a cancelled wait ends now and a late answer is simply dropped.
    auto channel = std::make_shared<ResolveChannel>(exec, 1);
    // Shared because the handler below may run after this coroutine has ended; its captures keep
    // both the resolver and the channel alive until then.
    auto resolver = std::make_shared<tcp::resolver>(exec);
    // The port goes in as digits, and numeric_service stops it from being looked up as a service
    // name.
    resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                            [channel, resolver](std::error_code ec, Resolved results) {
                                // The channel's single slot lets this succeed even if the
                                // coroutine isn't waiting yet, and try_send never blocks.
                                channel->try_send(ec, std::move(results));
                            });
    auto [resolve_ec, results] =
        co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    // Covers a failed lookup as well as a cancelled wait; in the second case the lookup may still
    // be pending, hence the cancel.
    if (resolve_ec) {
        resolver->cancel();
        co_return std::unexpected(resolve_ec);
    }
    tcp::socket socket(exec);
    // Tries the resolved endpoints in turn until one accepts, so the error is that of the last
    // attempt.
    auto [connect_ec, endpoint] =
        co_await asio::async_connect(socket, results, asio::experimental::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_ec) co_return std::unexpected(connect_ec);
    co_return std::move(socket);
}

error::SyncError connect_error(std::string_view host, std::uint16_t port, const std::error_code& ec) {
    return error::SyncError::Connect{std::string(host), port, error::connect_reason(ec)};
}

// Only Kind::io reads code; fail leaves it empty for the other kinds, whose text is fixed.
std::string IoError::message() const {
    switch (kind) {
    case Kind::closed:
        return "the server closed the connection";
    case Kind::io:
        return code.message();
    case Kind::line_too_long:
        return std::string(wire::describe(wire::FrameError::line_too_long));
    case Kind::literal_too_large:
        return std::string(wire::describe(wire::FrameError::literal_too_large));
    case Kind::response_too_large:
        break;
    }
    return std::string(wire::describe(wire::FrameError::response_too_large));
}

// The two constructors set one pointer each, and the other stays null. Methods test tls_ first to
// pick the stream they work on.
Connection::Connection(tcp::socket socket, wire::Limits limits)
    : plain_(std::make_unique<tcp::socket>(std::move(socket))), framer_(limits) {}

Connection::Connection(tls::TlsStream stream, wire::Limits limits)
    : tls_(std::make_unique<tls::TlsStream>(std::move(stream))), framer_(limits) {}

// Moving leaves both pointers null in the source, which then reports itself as not open.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

bool Connection::is_open() const {
    if (tls_) return tls_->lowest_layer().is_open();
    return plain_ && plain_->is_open();
}

// Needs one of the pointers set: after take_plain_socket or a move, the dereference would hit
// null. close checks this before calling.
tcp::socket& Connection::tcp() {
    return tls_ ? tls_->next_layer() : *plain_;
}

// May be called repeatedly, and errors are ignored because the peer may already be gone. Only the
// socket is closed; the stream objects stay, so a read or write suspended on them can still finish
// with an error.
void Connection::close() {
    if (tls_ || plain_) {
        std::error_code ignored;
        tcp().shutdown(tcp::socket::shutdown_both, ignored);
        tcp().close(ignored);
    }
    // Unread bytes go too, so nothing from before the close can be served as a frame later.
    framer_.take_unread();
}

// The read and write paths report their failures through here, so a connection that failed once is
// closed and later calls return Kind::closed.
IoError Connection::fail(IoError::Kind kind, std::error_code code) {
    close();
    return IoError{kind, code};
}

// Gives nothing for a TLS, closed or already taken connection. On success the caller owns the
// socket, buffered bytes are dropped rather than handed over, and this object counts as closed.
std::optional<tcp::socket> Connection::take_plain_socket() {
    if (tls_ || !plain_ || !plain_->is_open()) return std::nullopt;
    framer_.take_unread();
    tcp::socket socket = std::move(*plain_);
    plain_.reset();
    return socket;
}

asio::awaitable<std::error_code> Connection::fill() {
    // Read straight into the framer's buffer.
    const auto room = framer_.space(CHUNK);
    // The buffer points into framer_, so run one read at a time and keep the Connection in place
    // until it completes.
    const auto buffer = asio::buffer(room.data(), room.size());
    std::error_code ec;
    std::size_t n = 0;
    if (tls_)
        std::tie(ec, n) =
            co_await tls_->async_read_some(buffer, asio::experimental::as_tuple(asio::use_awaitable));
    else
        std::tie(ec, n) =
            co_await plain_->async_read_some(buffer, asio::experimental::as_tuple(asio::use_awaitable));
    // Closed meanwhile, the framer was emptied and the bytes are not wanted.
    if (n > 0 && is_open()) framer_.commit(n);
    // The error is returned even when bytes came with it; the caller decides what it means.
    co_return ec;
}

// take has three outcomes: an error when a limit is broken, an empty optional when more bytes are
// needed, or a finished frame. Trying it before each fill serves frames that are already buffered
// without touching the socket.
template <class T, class Take>
asio::awaitable<IoResult<T>> Connection::read_frame(Take take) {
    for (;;) {
        // Checked on every round, since close may have been called while fill was suspended.
        if (!is_open()) co_return std::unexpected(IoError{IoError::Kind::closed, {}});
        auto frame = take(framer_);
        if (!frame) co_return std::unexpected(fail(kind_of(frame.error())));
        // The first dereference opens the expected, the second the optional inside it.
        if (*frame) co_return std::move(**frame);
        const auto ec = co_await fill();
        // An end of stream, or a TLS stream cut off without its closing message, counts as closed
        // by the server. A partly received frame is lost with it.
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
            co_return std::unexpected(fail(IoError::Kind::closed));
        if (ec) co_return std::unexpected(fail(IoError::Kind::io, ec));
    }
}

asio::awaitable<IoResult<std::string>> Connection::read_line() {
    return read_frame<std::string>([](wire::Framer& f) { return f.next_line(); });
}

// n is captured by value, so each retry after a fill asks for the same full count.
asio::awaitable<IoResult<std::string>> Connection::read_exact(std::size_t n) {
    return read_frame<std::string>([n](wire::Framer& f) { return f.next_bytes(n); });
}

asio::awaitable<IoResult<std::string>> Connection::read_response() {
    return read_frame<std::string>([](wire::Framer& f) { return f.next_response(); });
}

// The view owns no bytes: copy whatever must outlast the next read or a close.
asio::awaitable<IoResult<std::string_view>> Connection::read_response_view() {
    return read_frame<std::string_view>([](wire::Framer& f) { return f.next_response_view(); });
}

// Never waits or reads from the socket: an empty optional means no complete response is buffered
// yet. A broken limit closes the connection, as in read_frame.
IoResult<std::optional<std::string_view>> Connection::buffered_response_view() {
    if (!is_open()) return std::unexpected(IoError{IoError::Kind::closed, {}});
    auto frame = framer_.next_response_view();
    if (!frame) return std::unexpected(fail(kind_of(frame.error())));
    return *frame;
}

// bytes is taken by value because asio::buffer only refers to it, and it must live until the write
// ends. async_write continues until everything is sent or an error occurs, so writes must not
// overlap or their bytes could mix.
asio::awaitable<IoResult<void>> Connection::write(std::string bytes) {
    if (!is_open()) co_return std::unexpected(IoError{IoError::Kind::closed, {}});
    std::error_code ec;
    if (tls_)
        std::tie(ec, std::ignore) = co_await asio::async_write(
            *tls_, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
    else
        std::tie(ec, std::ignore) = co_await asio::async_write(
            *plain_, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
    // Part of the data may already have gone out, so the connection is closed rather than left
    // open for a retry.
    if (ec) co_return std::unexpected(fail(IoError::Kind::io, ec));
    co_return IoResult<void>{};
}

} // namespace mail_sync::net
