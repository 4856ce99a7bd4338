// SMTP submission: the address parser that decides which addresses can be sent to, the reader of
// server replies, the error value of a failed conversation and its classification into SyncError,
// and the operations that submit a message or test a login over implicit TLS or required STARTTLS.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace mail_sync::smtp
