// SyncError's texts, the IMAP error conversion, socket-error reasons and passing refusals.
#include "mail_sync/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <asio/error.hpp>

namespace error_test {

namespace {

using mail_sync::error::connect_reason;
using mail_sync::error::ImapError;
using mail_sync::error::is_temporary_refusal;
using mail_sync::error::SyncError;

// Pins the texts and classifications of mail_sync::error, mostly as tables of inputs with exact
// expectations walked by a loop. A server's refusal is judged by the bracketed code at its start:
// is_temporary_refusal reads it, and SyncError::from splits NO answers the same way, temporary
// ones into Protocol and the rest into Refused. connect_reason turns a socket error code into the
// phrase that SyncError::Connect prints after host and port. The tests share no state and need no
// order.
TEST(SyncError, PrintedForms) {
    struct Case {
        SyncError error;
        const char* text;
    };
    // Connect adds its own full stop after the reason, so an empty reason still prints "h:7: .";
    // the other cases print a carried text as it came. The host is not trimmed or lower-cased:
    // "Mail.Example.com " keeps its blank and so gives two before "took". Smtp's flag does not
    // show in the text.
    const Case cases[] = {
        {SyncError::Connect{"mail.example.com", 993, "it failed"},
         "couldn't reach mail.example.com:993: it failed."},
        {SyncError::Connect{"h", 7, ""}, "couldn't reach h:7: ."},
        {SyncError::Dropped{}, "the connection to the mail server dropped."},
        {SyncError::Timeout{"Mail.Example.com "}, "Mail.Example.com  took too long to answer."},
        {SyncError::Tls{"h", "bad cert"}, "couldn't make a secure connection to h: bad cert"},
        {SyncError::Auth{}, "the server didn't accept the login. Check the email and password (some "
                            "providers need an app password)."},
        {SyncError::Protocol{"[UNAVAILABLE] later."},
         "the mail server reported an error: [UNAVAILABLE] later."},
        {SyncError::Refused{"no such folder"}, "the mail server refused: no such folder"},
        {SyncError::Config{"The port must be between 1 and 65535."}, "The port must be between 1 and 65535."},
        {SyncError::Invalid{"search text can't contain line breaks"},
         "search text can't contain line breaks"},
        {SyncError::Keyring{"no service"}, "couldn't use the system keyring: no service"},
        {SyncError::Smtp{"permanent error (550): no", true}, "permanent error (550): no"},
        {SyncError::Smtp{"permanent error (550): no", false}, "permanent error (550): no"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
    // 65535 is the highest port; held in a signed 16-bit field it would print as -1.
    EXPECT_EQ(SyncError(SyncError::Connect{"h", 65535, "r"}).message(), "couldn't reach h:65535: r.");
}

TEST(SyncError, CasesKeepTheirOrder) {
    // index() counts from 0, so these pin Connect as the first alternative, Auth as the fifth and
    // Smtp as the eleventh. Putting a new one anywhere before Smtp shifts at least Smtp's number.
    EXPECT_EQ(SyncError(SyncError::Connect{}).value().index(), 0U);
    EXPECT_EQ(SyncError(SyncError::Auth{}).value().index(), 4U);
    EXPECT_EQ(SyncError(SyncError::Smtp{}).value().index(), 10U);
}

TEST(SyncError, FromImapError) {
    using K = ImapError::Kind;
    struct Case {
        ImapError in;
        SyncError out;
    };
    // The two lost-connection kinds discard their text, BAD is Refused even with a temporary code,
    // and NO depends on its leading code. The remaining kinds keep their text under Protocol.
    const Case cases[] = {
        {{K::io, "broken pipe"}, SyncError::Dropped{}},
        {{K::connection_lost, ""}, SyncError::Dropped{}},
        {{K::bad, "[UNAVAILABLE] x"}, SyncError::Refused{"[UNAVAILABLE] x"}},
        {{K::no, "[unavailable] Try later "}, SyncError::Protocol{"[unavailable] Try later "}},
        {{K::no, "[INUSE] Mailbox in use"}, SyncError::Protocol{"[INUSE] Mailbox in use"}},
        {{K::no, "[LIMIT]"}, SyncError::Protocol{"[LIMIT]"}},
        // The words without their brackets at the start are the server's prose, not a code.
        {{K::no, "Mailbox inuse"}, SyncError::Refused{"Mailbox inuse"}},
        {{K::no, "you have unlimited tries"}, SyncError::Refused{"you have unlimited tries"}},
        {{K::no, "[CANNOT] Server unavailable for this folder"},
         SyncError::Refused{"[CANNOT] Server unavailable for this folder"}},
        {{K::no, "[AUTHENTICATIONFAILED] wrong"}, SyncError::Refused{"[AUTHENTICATIONFAILED] wrong"}},
        {{K::parse, "unexpected token"}, SyncError::Protocol{"unexpected token"}},
        {{K::validate, "argument holds a line break"}, SyncError::Protocol{"argument holds a line break"}},
        {{K::append, "append failed"}, SyncError::Protocol{"append failed"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncError::from(c.in), c.out) << c.in.text;
}

TEST(IsTemporaryRefusal, OnlyTheLeadingResponseCodeCounts) {
    struct Case {
        std::string_view text;
        bool temporary;
    };
    // The code must open at the first byte, be closed by a bracket and match in full:
    // "[UNAVAILABLEX]" fails although it begins with a known code, and the word "limit" after
    // "[OVERQUOTA]" counts for nothing.
    const Case cases[] = {
        {"[SERVERBUG] oops", true},
        {"[unavailable] Try later", true},
        {"[InUse]", true},
        {"[LIMIT] Too many messages", true},
        {"[UNAVAILABLE", false}, // never closed
        {"[UNAVAILABLEX] later", false},
        {"[OVERQUOTA] limit reached", false},
        {"limit reached", false},
        {"Mailbox is in use (INUSE)", false},
        {" [INUSE] after a blank", false},
        {"Server [UNAVAILABLE]", false},
        {"", false},
        {"[", false},
        {"[AUTHENTICATIONFAILED] Authentication failed.", false},
        {"[L1M1T]", false}, // only ASCII letters fold
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_refusal(c.text), c.temporary) << c.text;
}

TEST(ConnectReason, SystemCodes) {
    struct Case {
        int code;
        const char* starts;
    };
    // Just the start of a phrase is compared, so EPERM, EHOSTUNREACH and ENETDOWN can pin a short
    // form of the phrase that EACCES and ENETUNREACH spell out further.
    const Case cases[] = {
        {EACCES,
         "this computer blocked the connection. Antivirus or firewall software may be stopping Tovik Mail; "
         "allow it there"},
        {EPERM, "this computer blocked the connection."},
        {ECONNREFUSED,
         "the server refused the connection. The port may be wrong, or a firewall is blocking it"},
        {ECONNRESET, "the connection was cut off straight away, often by a firewall or antivirus"},
        {ECONNABORTED, "the connection was cut off straight away"},
        {ENETUNREACH, "there is no network route to the server. Check your internet connection"},
        {EHOSTUNREACH, "there is no network route to the server."},
        {ENETDOWN, "there is no network route to the server."},
    };
    for (const auto& c : cases) {
        const auto reason = connect_reason(std::error_code(c.code, std::system_category()));
        EXPECT_TRUE(reason.starts_with(c.starts)) << c.code << ": " << reason;
        // SyncError::Connect puts the full stop after the reason; one here would print two.
        EXPECT_FALSE(reason.ends_with(".")) << reason;
    }
    EXPECT_EQ(connect_reason(asio::error::connection_refused),
              connect_reason(std::error_code(ECONNREFUSED, std::system_category())));
    // Not in the table: the system's own text, unchanged.
    EXPECT_EQ(connect_reason(std::error_code(ETIMEDOUT, std::system_category())), "Connection timed out");
    EXPECT_EQ(
        mail_sync::error::SyncError(
            SyncError::Connect{"h", 1, connect_reason(std::error_code(ETIMEDOUT, std::system_category()))})
            .message(),
        "couldn't reach h:1: Connection timed out.");
}

TEST(ConnectReason, NameNotFound) {
    const std::string phrase = "the server name could not be found. Check the spelling";
    EXPECT_EQ(connect_reason(asio::error::host_not_found), phrase);
    // A text that says so is enough, in any letter case.
    struct Category : std::error_category {
        const char* name() const noexcept override { return "test"; }
        // The category is foreign to connect_reason, so the number cannot be what matches: values
        // 1 and 2 must be recognised by their message.
        std::string message(int v) const override {
            return v == 1 ? "No Such Host is known" : "DNS lookup failed";
        }
    };
    // Static because an error_code holds a pointer to its category, not a copy.
    static const Category category;
    EXPECT_EQ(connect_reason(std::error_code(1, category)), phrase);
    EXPECT_EQ(connect_reason(std::error_code(2, category)), phrase);
    // A lookup that may succeed later does not blame the spelling: this text passes through as the
    // category gives it.
    EXPECT_EQ(connect_reason(asio::error::host_not_found_try_again),
              "Host not found (non-authoritative), try again later");
}

} // namespace

} // namespace error_test
