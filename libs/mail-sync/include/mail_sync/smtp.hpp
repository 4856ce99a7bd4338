// SMTP submission: the address parser that decides which addresses can be sent to, the reader of
// server replies, the error value of a failed conversation and its classification into SyncError,
// and the operations that submit a message or test a login over implicit TLS or required STARTTLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail_sync/config.hpp"
#include "mail_sync/error.hpp"
#include "mail_sync/net.hpp"

namespace mail_sync::smtp {

// Caps of an address in bytes (RFC 5321 section 4.5.3.1).
inline constexpr std::size_t MAX_LOCAL_PART = 64;
inline constexpr std::size_t MAX_DOMAIN = 253;
inline constexpr std::size_t MAX_LABEL = 63;
inline constexpr std::size_t MAX_ADDRESS = 254;

// A mailbox address in its strict form: a dot-atom local part, "@", and a domain of letter-digit-hyphen
// labels or an address literal ("[192.0.2.1]", "[IPv6:2001:db8::1]"). Non-ASCII letters are allowed
// in both halves (they need SMTPUTF8 on the wire). Quoted local parts, comments and white space are not.
class Address {
public:
    static std::optional<Address> parse(std::string_view text);

    const std::string& text() const { return text_; }
    std::string_view local_part() const { return std::string_view(text_).substr(0, at_); }
    std::string_view domain() const { return std::string_view(text_).substr(at_ + 1); }
    bool is_ascii() const;

    bool operator==(const Address&) const = default;

private:
    Address() = default;
    std::string text_;
    std::size_t at_ = 0;
};

// An address with its display name, as an address header carries it.
struct Mailbox {
    std::optional<std::string> name;
    Address address;
    bool operator==(const Mailbox&) const = default;
};

// The largest server reply, all its lines and line ends together. EHLO answers are far below it.
inline constexpr std::size_t MAX_REPLY = 65'536;

// One complete reply: the code and the text of each line after the code and its separator.
struct Reply {
    std::uint16_t code = 0;
    std::vector<std::string> lines;
    // The lines joined by single blanks.
    std::string text() const;
    bool positive() const { return code >= 200 && code < 400; }
    bool operator==(const Reply&) const = default;
};

// Why a conversation with the server failed, before it becomes a SyncError.
struct Error {
    enum class Kind {
        transient,  // a 4xx reply
        permanent,  // a 5xx reply
        response,   // a reply that cannot be read, or one that makes no sense at that point
        client,     // this client will not go on (no STARTTLS, no usable login method, ...)
        connection, // the TCP connection could not be made, or the server closed it
        network,    // reading or writing failed
        tls,        // the TLS handshake failed
    };
    Kind kind = Kind::client;
    std::uint16_t code = 0; // of a reply
    std::string detail;     // the server's text for a reply, otherwise the cause
    bool timed_out = false; // a connection, read or write that ran out of time

    // "transient error (451): text", "permanent error (550): text", or the kind's phrase and the cause.
    std::string description() const;
    // The error for a reply that is not the expected one: 4xx transient, 5xx permanent, else response.
    static Error from_reply(const Reply& reply);
    bool operator==(const Error&) const = default;
};

// Builds one reply from the lines the server sends. A line is "NNN-text" (more follow) or "NNN text"
// or "NNN" (the last); every line of a reply carries the same code.
class ReplyReader {
public:
    // One line, line end included; the reply once its last line has come.
    std::expected<std::optional<Reply>, Error> line(std::string_view line);

private:
    Reply reply_;
    std::size_t count_ = 0;
};

// The first reply at the start of `bytes` and the bytes it took; none while it is not complete.
std::expected<std::optional<std::pair<Reply, std::size_t>>, Error> parse_reply(std::string_view bytes);

// The payload of DATA: every line that begins with "." gets a second one, the last line is ended,
// and the end-of-data line ".\r\n" follows.
std::string dot_stuff(std::string_view message);

// The login methods, in the order they are tried: PLAIN, then LOGIN for a password; XOAUTH2 alone for
// an access token. The first one the server announces is used.
enum class Mechanism { plain, login, xoauth2 };

// The greeting name: the loopback address literal, never the computer's name.
inline constexpr std::string_view CLIENT_NAME{"[127.0.0.1]"};

// A configured, unconnected client for one server and one login; built for one use. It holds the
// secret, so it has no printed form.
struct Transport {
    std::string host;
    std::uint16_t port = 0;
    config::Security security = config::Security::Tls;
    std::string username;
    std::string secret;
    std::vector<Mechanism> mechanisms;
    // Bounds the TCP connection and every single read and write, not the conversation as a whole.
    net::Duration timeout = net::TimeLimits{}.smtp;
};

// Checks the setting (SyncError::Config) and that TLS can be set up for its host (SyncError::Tls).
// Opens no connection. `timeout` is the product's unless a test shortens it.
std::expected<Transport, error::SyncError> transport(const config::ServerConfig& server,
                                                     const config::Credentials& credentials,
                                                     net::Duration timeout = net::TimeLimits{}.smtp);

// A submission that failed. When the end-of-data line went out (or began to) and no reply to it was
// read (a time-out, a dropped connection, an unreadable reply), the server may have taken the message
// all the same: `final_dot_unanswered` says so, and the caller must not take the message as unsent.
// A reply to the end of data, whatever its code, decides the outcome and leaves it false.
struct SendFailure {
    error::SyncError error;
    bool final_dot_unanswered = false;
    bool operator==(const SendFailure&) const = default;
};

// Called once, just before the end-of-data line is written (tests stop the process there).
using BeforeFinalDot = std::function<void()>;

// Submits `message` to `recipients`: implicit TLS or required STARTTLS, login, MAIL FROM, RCPT TO,
// DATA, QUIT. Once the server has accepted the data the message is sent, whatever QUIT gives.
// SMTPUTF8 and BODY=8BITMIME are asked for only when an address or the message needs them, and the
// message is not sent when the server lacks what it needs. Nothing is retried.
asio::awaitable<std::expected<void, SendFailure>>
send(config::ServerConfig server, config::Credentials credentials, std::string from,
     std::vector<std::string> recipients, std::string message, net::Duration timeout = net::TimeLimits{}.smtp,
     BeforeFinalDot before_final_dot = {});

// Connects, logs in, sends NOOP and QUIT. A refused NOOP is SyncError::Connect.
asio::awaitable<std::expected<void, error::SyncError>>
test_login(config::ServerConfig server, config::Credentials credentials,
           net::Duration timeout = net::TimeLimits{}.smtp);

// SyncError::Timeout for a time-out, Tls for a TLS failure, Auth for the replies 530, 534 and 535,
// and otherwise Smtp with the description (permanent only for a 5xx reply).
error::SyncError classify(std::string_view host, const Error& e);

} // namespace mail_sync::smtp
