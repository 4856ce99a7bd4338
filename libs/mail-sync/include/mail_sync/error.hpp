// The one error value of every protocol client (IMAP, SMTP, ManageSieve, TLS set-up, server settings,
// the secret store), its user-facing texts, and the helpers that produce it: the conversion of IMAP
// wire errors, the readable reason of a failed TCP connection, and the test for passing refusals.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace mail_sync::error {

// An error of the IMAP wire layer, before it becomes a SyncError.
struct ImapError {
    enum class Kind {
        io,              // reading or writing the connection failed
        connection_lost, // the server closed the stream
        bad,             // a tagged BAD; `text` is the reply's text
        no,              // a tagged NO; `text` is the reply's text
        parse,           // an unreadable server reply; `text` describes it
        validate,        // an argument that cannot be sent; `text` describes it
        append,          // a failed APPEND; `text` describes it
    };
    Kind kind;
    std::string text;
};

class SyncError {
public:
    struct Connect {
        std::string host;
        std::uint16_t port = 0;
        std::string reason; // a phrase without a final full stop
        bool operator==(const Connect&) const = default;
    };
    struct Dropped {
        bool operator==(const Dropped&) const = default;
    };
    struct Timeout {
        std::string host;
        bool operator==(const Timeout&) const = default;
    };
    struct Tls {
        std::string host;
        std::string reason;
        bool operator==(const Tls&) const = default;
    };
    struct Auth {
        bool operator==(const Auth&) const = default;
    };
    struct Protocol {
        std::string text;
        bool operator==(const Protocol&) const = default;
    };
    struct Refused {
        std::string text;
        bool operator==(const Refused&) const = default;
    };
    struct Config {
        std::string text;
        bool operator==(const Config&) const = default;
    };
    struct Invalid {
        std::string text;
        bool operator==(const Invalid&) const = default;
    };
    struct Keyring {
        std::string text;
        bool operator==(const Keyring&) const = default;
    };
    struct Smtp {
        std::string message;
        bool permanent = false;
        bool operator==(const Smtp&) const = default;
    };

    // The cases in declaration order; callers that classify an error go by case, never by text.
    using Case =
        std::variant<Connect, Dropped, Timeout, Tls, Auth, Protocol, Refused, Config, Invalid, Keyring, Smtp>;

    template <class C>
    requires std::is_constructible_v<Case, C&&> SyncError(C&& c)
        : case_(std::forward<C>(c)) {} // NOLINT(google-explicit-constructor)

    static SyncError from(ImapError e);

    const Case& value() const { return case_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }
    template <class C>
    const C* get_if() const {
        return std::get_if<C>(&case_);
    }

    // The text the user reads.
    std::string message() const;

    bool operator==(const SyncError&) const = default;

private:
    Case case_;
};

std::ostream& operator<<(std::ostream& out, const SyncError& e);

// The reason text for SyncError::Connect of a failed TCP connection attempt (resolution included).
std::string connect_reason(const std::error_code& ec);

// True when a server's reply text opens with the response code of a passing condition: one of the
// RFC 5530 codes [UNAVAILABLE], [INUSE], [LIMIT], [SERVERBUG], in any ASCII letter case. The same words
// elsewhere in the text do not count.
bool is_temporary_refusal(std::string_view text);

} // namespace mail_sync::error

template <>
struct fmt::formatter<mail_sync::error::SyncError> : fmt::formatter<std::string_view> {
    auto format(const mail_sync::error::SyncError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
