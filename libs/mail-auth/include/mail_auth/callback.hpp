// The loopback end of a sign-in: the one-shot HTTP listener the provider redirects the browser to,
// and the reader of the redirect's request line. A listener serves one connection at a time, gives
// each 2 s for its request line, answers anything but the redirect with 400 and the redirect with a
// short page, and reads nothing of a request beyond its first line. Built on standalone Asio with
// C++20 coroutines; a Listener belongs to the executor it was opened on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "mail_auth/error.hpp"

namespace mail_auth {

// What one request line is to a sign-in waiting for `expected_state`.
struct NotRedirect {
    bool operator==(const NotRedirect&) const = default;
};
struct Code {
    std::string value;
    bool operator==(const Code&) const = default;
};
using CallbackResult = std::variant<NotRedirect, Code, AuthError>;

CallbackResult callback(std::string_view request_line, std::string_view expected_state);

// The answers, byte for byte.
inline constexpr std::string_view BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view REDIRECT_PAGE =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
    "Return to Tovik Mail to continue.";

inline constexpr std::size_t REQUEST_LINE_BUFFER = 8192;
inline constexpr std::chrono::milliseconds REQUEST_LINE_TIME = std::chrono::seconds(2);

// The listening sockets of one sign-in: the IPv4 loopback address at a port the system picks, and
// [::1] at the same port when the machine has IPv6 loopback, since a browser may try the loopback host
// name over IPv6 first. Closing (or destroying) it ends every wait on it.
class Listener {
public:
    // AuthError::Callback when the IPv4 socket cannot be opened or its port read.
    static std::expected<Listener, AuthError> open(const asio::any_io_executor& executor);

    std::uint16_t port() const { return port_; }
    bool has_ipv6() const { return v6_.has_value(); }
    void close();

    // Serves connections until one carries the redirect with `expected_state`; gives its code, or
    // the error the redirect reported, or AuthError::Callback when accepting fails.
    asio::awaitable<std::expected<std::string, AuthError>>
    wait_code(std::string expected_state, std::chrono::milliseconds request_line_time = REQUEST_LINE_TIME);

private:
    Listener(asio::ip::tcp::acceptor v4, std::optional<asio::ip::tcp::acceptor> v6, std::uint16_t port)
        : v4_(std::move(v4)), v6_(std::move(v6)), port_(port) {}

    asio::ip::tcp::acceptor v4_;
    std::optional<asio::ip::tcp::acceptor> v6_;
    std::uint16_t port_ = 0;
};

// `listener.wait_code(expected_state)`, by the name the rest of the sign-in uses.
asio::awaitable<std::expected<std::string, AuthError>> wait_code(Listener& listener,
                                                                 std::string expected_state);

} // namespace mail_auth
