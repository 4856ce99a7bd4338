// SyncError's texts, the IMAP error conversion and the socket-error reasons. Uses only the standard
// library, fmt and Asio's error categories.
#include "mail_sync/error.hpp"

#include <cerrno>

#include <asio/error.hpp>

#include "mail_core/text.hpp"

namespace mail_sync::error {
namespace {

constexpr std::string_view BLOCKED = "this computer blocked the connection. Antivirus or firewall software "
                                     "may be stopping Tovik Mail; allow it there";
constexpr std::string_view REFUSED =
    "the server refused the connection. The port may be wrong, or a firewall is blocking it";
constexpr std::string_view CUT_OFF =
    "the connection was cut off straight away, often by a firewall or antivirus";
constexpr std::string_view NO_ROUTE =
    "there is no network route to the server. Check your internet connection";
constexpr std::string_view NAME_NOT_FOUND = "the server name could not be found. Check the spelling";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The errno values of a failed connect(2) that have a phrase of their own.
const std::string_view* phrase_for_errno(int code) {
    switch (code) {
    case EACCES:
    case EPERM:
        return &BLOCKED;
    case ECONNREFUSED:
        return &REFUSED;
    case ECONNABORTED:
    case ECONNRESET:
        return &CUT_OFF;
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
        return &NO_ROUTE;
    default:
        return nullptr;
    }
}

} // namespace

SyncError SyncError::from(ImapError e) {
    using K = ImapError::Kind;
    switch (e.kind) {
    case K::io:
    case K::connection_lost:
        return Dropped{};
    case K::bad:
        return Refused{std::move(e.text)};
    case K::no:
        if (is_temporary_refusal(e.text)) return Protocol{std::move(e.text)};
        return Refused{std::move(e.text)};
    case K::parse:
    case K::validate:
    case K::append:
        break;
    }
    return Protocol{std::move(e.text)};
}

std::string SyncError::message() const {
    return std::visit(
        Overloaded{
            [](const Connect& c) {
                return fmt::format("couldn't reach {}:{}: {}.", c.host, c.port, c.reason);
            },
            [](const Dropped&) { return std::string("the connection to the mail server dropped."); },
            [](const Timeout& t) { return fmt::format("{} took too long to answer.", t.host); },
            [](const Tls& t) {
                return fmt::format("couldn't make a secure connection to {}: {}", t.host, t.reason);
            },
            [](const Auth&) {
                return std::string("the server didn't accept the login. Check the email and password (some "
                                   "providers need an app password).");
            },
            [](const Protocol& p) { return fmt::format("the mail server reported an error: {}", p.text); },
            [](const Refused& r) { return fmt::format("the mail server refused: {}", r.text); },
            [](const Config& c) { return c.text; },
            [](const Invalid& i) { return i.text; },
            [](const Keyring& k) { return fmt::format("couldn't use the system keyring: {}", k.text); },
            [](const Smtp& s) { return s.message; },
        },
        case_);
}

std::ostream& operator<<(std::ostream& out, const SyncError& e) {
    return out << e.message();
}

std::string connect_reason(const std::error_code& ec) {
    // Asio reports socket errors in its own category, carrying the errno value like the standard ones.
    const auto& category = ec.category();
    if (category == asio::error::get_system_category() || category == std::system_category() ||
        category == std::generic_category()) {
        if (const auto* phrase = phrase_for_errno(ec.value())) return std::string(*phrase);
    } else if (ec == asio::error::host_not_found) {
        // getaddrinfo's "no such name" (EAI_NONAME, EAI_NODATA) as Asio reports it.
        return std::string(NAME_NOT_FOUND);
    }
    std::string description = ec.message();
    const auto lower = mail_core::text::ascii_lower(description);
    for (const std::string_view word : {"lookup", "no such host", "not known"})
        if (lower.find(word) != std::string::npos) return std::string(NAME_NOT_FOUND);
    return description;
}

bool is_temporary_refusal(std::string_view text) {
    // Only the response code counts: words of the human-readable part ("Mailbox in use by another
    // client", "over the limit") say nothing about whether trying again can help.
    if (!text.starts_with('[')) return false;
    const auto end = text.find_first_of(" ]", 1);
    if (end == std::string_view::npos) return false;
    const auto code = mail_core::text::ascii_upper(text.substr(1, end - 1));
    for (const std::string_view name : {"UNAVAILABLE", "INUSE", "LIMIT", "SERVERBUG"})
        if (code == name) return true;
    return false;
}

} // namespace mail_sync::error
