// The loopback listener and the reader of the redirect's request line. Nothing here logs: the
// request line carries the authorization code and the state.
#include "mail_auth/callback.hpp"

#include <array>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "detail/form.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_auth {
namespace {

using asio::ip::tcp;
// Makes each operation give its error code as a value instead of throwing, so a failed read, write
// or accept is handled where it is awaited.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The pieces of a line between runs of white space.
std::array<std::string_view, 2> first_two_pieces(std::string_view line) {
    // Both views point into `line`, and a piece that is missing stays empty: "GET" alone gives
    // "GET" and "", which callback then turns away.
    std::array<std::string_view, 2> out{};
    std::size_t found = 0;
    std::size_t start = std::string_view::npos;
    // The index runs one past the end, where a made-up space closes a piece that reaches the end
    // of the line. For "GET /?code=a HTTP/1.1" the space at 3 closes "GET", the one at 12 closes
    // "/?code=a", and the loop stops there.
    for (std::size_t i = 0; i <= line.size() && found < out.size();) {
        const auto d =
            i < line.size() ? mail_core::utf8::decode_at(line, i) : mail_core::utf8::Decoded{U' ', 1, true};
        // An undecodable byte counts as part of a piece, not as a separator.
        const bool space = d.valid && mail_core::text::is_white_space(d.scalar);
        if (space && start != std::string_view::npos) {
            out[found++] = line.substr(start, i - start);
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += d.length;
    }
    return out;
}

// Reads the request line of one connection within `limit`; none when it is not a whole line.
asio::awaitable<std::optional<std::string>> request_line(tcp::socket& socket,
                                                         std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    std::string buffer;
    // One timer covers the whole line, so a client sending a byte at a time gains no extra time.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // Whichever finishes first cancels the other: index 0 is the read, index 1 the timer. A line
    // with no newline within REQUEST_LINE_BUFFER bytes ends the read with an error.
    auto first = co_await (
        asio::async_read_until(socket, asio::dynamic_buffer(buffer, REQUEST_LINE_BUFFER), '\n', as_tuple) ||
        timer.async_wait(as_tuple));
    if (first.index() != 0) co_return std::nullopt;
    const auto [ec, n] = std::get<0>(first);
    if (ec || n == 0) co_return std::nullopt;
    // The read may have taken in bytes past the newline; `n` counts up to and including it, so the
    // rest is dropped.
    buffer.resize(n);
    if (!mail_core::utf8::is_valid(buffer)) co_return std::nullopt;
    co_return buffer;
}

} // namespace

CallbackResult callback(std::string_view request_line, std::string_view expected_state) {
    const auto [method, target] = first_two_pieces(request_line);
    if (method != "GET" || !target.starts_with("/?")) return NotRedirect{};
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    for (auto& [key, value] : detail::form::parse(target.substr(2))) {
        std::optional<std::string>* slot = key == "code"    ? &code
                                           : key == "state" ? &state
                                           : key == "error" ? &error
                                                            : nullptr;
        if (slot == nullptr) continue;
        // A repeated code, state or error makes the request ambiguous, so it is refused whole;
        // other keys may repeat.
        if (slot->has_value()) return NotRedirect{};
        *slot = std::move(value);
    }
    // The state is checked before code and error are looked at, so a request without the right
    // state can neither finish the sign-in nor fail it; the listener goes on waiting.
    if (!state || *state != expected_state) return NotRedirect{};
    if (!code) {
        if (error == "access_denied") return AuthError(AuthError::Declined{});
        return AuthError(AuthError::BadResponse{});
    }
    // A code beside an error, or an empty code, is a contradictory answer, which keeps every
    // returned Code non-empty.
    if (error || code->empty()) return AuthError(AuthError::BadResponse{});
    return Code{std::move(*code)};
}

std::expected<Listener, AuthError> Listener::open(const asio::any_io_executor& executor) {
    std::error_code ec;
    tcp::acceptor v4(executor);
    const tcp::endpoint loopback4(asio::ip::address_v4::loopback(), 0);
    v4.open(loopback4.protocol(), ec);
    // Each step runs only while `ec` is clear, so the first failure is the one tested at the end.
    if (!ec) v4.bind(loopback4, ec);
    if (!ec) v4.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(AuthError::Callback{});
    const auto local = v4.local_endpoint(ec);
    if (ec || local.port() == 0) return std::unexpected(AuthError::Callback{});

    // The IPv6 socket is a help, never a need: without IPv6 loopback the IPv4 one serves alone.
    std::optional<tcp::acceptor> v6(std::in_place, executor);
    const tcp::endpoint loopback6(asio::ip::address_v6::loopback(), local.port());
    v6->open(loopback6.protocol(), ec);
    // Must be set between open and bind; it keeps this socket off IPv4, which the first socket
    // already serves at this port.
    if (!ec) v6->set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6->bind(loopback6, ec);
    if (!ec) v6->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) v6.reset();
    return Listener(std::move(v4), std::move(v6), local.port());
}

void Listener::close() {
    // A pending accept ends with an error here, which wait_code reports as AuthError::Callback.
    std::error_code ignored;
    v4_.close(ignored);
    if (v6_) v6_->close(ignored);
}

asio::awaitable<std::expected<std::string, AuthError>>
Listener::wait_code(std::string expected_state, std::chrono::milliseconds line_time) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        std::error_code ec;
        std::optional<tcp::socket> socket;
        if (v6_) {
            auto either = co_await (v4_.async_accept(as_tuple) || v6_->async_accept(as_tuple));
            auto [e, s] =
                either.index() == 0 ? std::move(std::get<0>(either)) : std::move(std::get<1>(either));
            ec = e;
            socket.emplace(std::move(s));
        } else {
            auto [e, s] = co_await v4_.async_accept(as_tuple);
            ec = e;
            socket.emplace(std::move(s));
        }
        // A client that gave up between connecting and being accepted ends only its own request.
        if (ec == asio::error::would_block || ec == asio::error::try_again ||
            ec == asio::error::connection_aborted)
            continue;
        if (ec) co_return std::unexpected(AuthError::Callback{});

        const auto line = co_await request_line(*socket, line_time);
        // Stays NotRedirect when no whole line came in time, so that connection gets the 400 too.
        CallbackResult result = NotRedirect{};
        if (line) result = callback(*line, expected_state);
        // A redirect that reports an error also gets the page, since it too ends the sign-in.
        const bool redirect = !std::holds_alternative<NotRedirect>(result);
        const auto answer = redirect ? REDIRECT_PAGE : BAD_REQUEST;
        // The outcome of the write is dropped: a browser that has gone away does not cost the code
        // already read.
        co_await asio::async_write(*socket, asio::buffer(answer.data(), answer.size()), as_tuple);
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
        if (auto* code = std::get_if<Code>(&result)) co_return std::move(code->value);
        if (auto* error = std::get_if<AuthError>(&result)) co_return std::unexpected(*error);
    }
}

asio::awaitable<std::expected<std::string, AuthError>> wait_code(Listener& listener,
                                                                 std::string expected_state) {
    // Not a coroutine itself; it hands on the member's awaitable, so `listener` must outlive the
    // wait.
    return listener.wait_code(std::move(expected_state));
}

} // namespace mail_auth
