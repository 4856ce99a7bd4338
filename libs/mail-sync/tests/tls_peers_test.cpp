// TLS against real servers: Dovecot with the throwaway CA (trusted, untrusted, another name, an IP
// literal, STARTTLS), the fake server presenting expired, wrong-name and other-CA certificates, and a
// server that speaks only TLS 1.1.
#include "mail_sync/tls.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "fake_server.hpp"
#include "mail_sync/net.hpp"
#include "support.hpp"

namespace tls_peers_test {

namespace {

using mail_sync::error::SyncError;
using mail_sync::net::Connection;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Script;
using mail_sync_testing::ServerTls;
using mail_sync_testing::TrustTestCa;

// Implicit TLS to 127.0.0.1:`port`, checked against `host`; gives the first line the server sends.
asio::awaitable<std::expected<std::string, SyncError>> greeting_over_tls(std::uint16_t port,
                                                                         std::string host) {
    // A failed connect keeps its cause through connect_error, so a test that prints the error
    // shows why the port could not be reached, apart from any TLS refusal.
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    if (!socket) co_return std::unexpected(mail_sync::net::connect_error("127.0.0.1", port, socket.error()));
    // The address dialled is fixed; only the name given to wrap varies, which lets one listener be
    // checked against many names.
    auto tls = co_await mail_sync::tls::wrap(std::move(*socket), host);
    if (!tls) co_return std::unexpected(tls.error());
    Connection c(std::move(*tls));
    auto line = co_await c.read_line();
    // Reading fails with another error type than SyncError, so its text is carried inside
    // Protocol. A refused handshake has already returned above with its own kind intact, which the
    // tests compare.
    if (!line) co_return std::unexpected(SyncError::Protocol{line.error().message()});
    co_return std::move(*line);
}

// Plain connection, STARTTLS, then TLS; gives the answer to CAPABILITY.
asio::awaitable<std::expected<std::string, SyncError>> capability_after_starttls(std::uint16_t port) {
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    if (!socket) co_return std::unexpected(SyncError::Dropped{});
    // The greeting is read and dropped before STARTTLS is written; otherwise the next read would
    // return it in place of the a1 answer.
    Connection plain(std::move(*socket));
    (void)co_await plain.read_response();
    (void)co_await plain.write("a1 STARTTLS\r\n");
    auto ok = co_await plain.read_response();
    // Testing `!ok` first guards the dereference. A lost connection and a NO both end here as the
    // same Protocol error.
    if (!ok || !ok->starts_with("a1 OK")) co_return std::unexpected(SyncError::Protocol{"no STARTTLS"});
    // The handshake runs on the same TCP connection, and only once the server has said a1 OK. The
    // socket therefore changes hands here, and all later traffic goes through `secure`.
    auto tls = co_await mail_sync::tls::wrap(*plain.take_plain_socket(), "localhost");
    if (!tls) co_return std::unexpected(tls.error());
    Connection secure(std::move(*tls));
    (void)co_await secure.write("a2 CAPABILITY\r\n");
    std::string answer;
    // CAPABILITY is answered by untagged data and then the tagged line: "* CAPABILITY ..." takes
    // one turn, "a2 OK ..." a second and last one. A closed connection leaves with Dropped instead
    // of looping.
    for (;;) {
        auto r = co_await secure.read_response();
        if (!r) co_return std::unexpected(SyncError::Dropped{});
        // Appended before the tag is tested, so the closing a2 line is part of the answer and the
        // caller can look for "a2 OK".
        answer += *r;
        if (r->starts_with("a2 ")) break;
    }
    co_return answer;
}

class TlsPeers : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use `p`
    // without checking it for null.
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
    }
    std::string file(const std::string& name) const { return p->get("TLS_DIR") + "/" + name; }
    // The certificate comes first, then its key: pair("expired") gives TLS_DIR/expired.crt and
    // TLS_DIR/expired.key.
    ServerTls pair(const std::string& name) const { return {file(name + ".crt"), file(name + ".key")}; }
    // Borrowed from the test support and not freed here; null until SetUp has run.
    const mail_sync_testing::Peers* p = nullptr;
};

TEST_F(TlsPeers, DovecotWithTheTrustedCa) {
    const TrustTestCa trust(p->get("CA_FILE"));
    // One server certificate has to match a plain name, an IP literal, a full domain name, and
    // that same name in mixed case with a trailing dot.
    for (const char* host : {"localhost", "127.0.0.1", "mail.example.test", "Mail.Example.Test."}) {
        const auto r = mail_sync_testing::run(greeting_over_tls(p->port("IMAPS_PORT"), host));
        ASSERT_TRUE(r) << host << ": " << r.error();
        EXPECT_TRUE(r->starts_with("* OK")) << *r;
    }
    const auto s = mail_sync_testing::run(capability_after_starttls(p->port("IMAP_PORT")));
    ASSERT_TRUE(s) << s.error();
    // The capability name comes from the untagged line and "a2 OK" from the tagged one, so both
    // checks together need the whole exchange to have passed over TLS.
    EXPECT_NE(s->find("IMAP4rev1"), std::string::npos);
    EXPECT_NE(s->find("a2 OK"), std::string::npos);
}

TEST_F(TlsPeers, DovecotRefusedForAnotherNameOrWithoutTheCa) {
    {
        // The trust lasts as long as this block. Inside it the issuer is known, which leaves the
        // name as the only cause of refusal.
        const TrustTestCa trust(p->get("CA_FILE"));
        const auto r = mail_sync_testing::run(greeting_over_tls(p->port("IMAPS_PORT"), "other.example.test"));
        ASSERT_FALSE(r);
        ASSERT_TRUE(r.error().is<SyncError::Tls>()) << r.error();
        EXPECT_EQ(r.error().message(),
                  "couldn't make a secure connection to other.example.test: the server's "
                  "certificate was not accepted (hostname mismatch)");
    }
    // Now the name matches but the test CA is no longer trusted, so the reason changes from the
    // name to the issuer.
    const auto r = mail_sync_testing::run(greeting_over_tls(p->port("IMAPS_PORT"), "localhost"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "couldn't make a secure connection to localhost: the server's certificate was "
              "not accepted (unable to get local issuer certificate)");
}

// The system's certificates looked up by subject hash in their directory, with no bundle: the test
// CA there, under its hash, is found when Dovecot's chain needs it.
TEST_F(TlsPeers, DovecotTrustedThroughAnIndexedCertificateDirectory) {
    // mkdtemp overwrites the six X characters in place, so `dir` holds the real path afterwards.
    std::string dir = (std::filesystem::temp_directory_path() / "tovik-tls-peers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    std::unique_ptr<FILE, int (*)(FILE*)> pem(std::fopen(p->get("CA_FILE").c_str(), "r"), std::fclose);
    ASSERT_TRUE(pem);
    std::unique_ptr<X509, void (*)(X509*)> ca(PEM_read_X509(pem.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(ca);
    // OpenSSL finds a certificate in a directory by its subject hash, written as eight hex digits
    // and a counter: a hash of 0x1a2b would give "00001a2b.0". Without the zero padding the file
    // would not be found.
    const auto hashed = fmt::format("{}/{:08x}.0", dir, X509_subject_name_hash(ca.get()));
    std::filesystem::copy_file(p->get("CA_FILE"), hashed);
    // The lambda limits both environment changes to this one connection; they end before the
    // directory is removed. No TrustTestCa is used, so a greeting can only mean that the CA was
    // found through the directory.
    const auto r = [&] {
        const mail_sync_testing::ScopedEnv no_file(X509_get_default_cert_file_env(), nullptr);
        const mail_sync_testing::ScopedEnv only_dir(X509_get_default_cert_dir_env(), dir.c_str());
        return mail_sync_testing::run(greeting_over_tls(p->port("IMAPS_PORT"), "localhost"));
    }();
    // Removed ahead of the assertions, because a failing ASSERT_TRUE returns from the test at
    // once.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->starts_with("* OK")) << *r;
}

TEST_F(TlsPeers, BadCertificatesAreRefused) {
    const TrustTestCa trust(p->get("CA_FILE"));
    struct Case {
        const char* cert;
        // Null means that the handshake must succeed. The "server" case is the control: it shows
        // that the fake server and its files work, so the other refusals come from their
        // certificates.
        const char* reason;
    };
    const Case cases[] = {
        {"server", nullptr},
        {"expired", "the server's certificate was not accepted (certificate has expired)"},
        {"wrong-name", "the server's certificate was not accepted (hostname mismatch)"},
        {"untrusted", "the server's certificate was not accepted (unable to get local issuer certificate)"},
    };
    for (const auto& c : cases) {
        FakeServer server(Script().send("* OK hello\r\n"), pair(c.cert));
        const auto r = mail_sync_testing::run(greeting_over_tls(server.port(), "localhost"));
        if (c.reason == nullptr) {
            // value_or turns an error into a plain mismatch in the report, where dereferencing `r`
            // would be undefined.
            EXPECT_EQ(r.value_or("failed"), "* OK hello\r\n") << c.cert;
            continue;
        }
        ASSERT_FALSE(r) << c.cert;
        // Compares the kind, the host and the reason together, so the right text under another
        // kind of error would still fail.
        EXPECT_EQ(r.error(), SyncError(SyncError::Tls{"localhost", c.reason})) << r.error();
        // A refusal must also close the connection, and the server's side must have noted the
        // broken handshake.
        EXPECT_TRUE(server.wait_closed()) << c.cert;
        EXPECT_FALSE(server.problems().empty()) << "the fake's handshake failed too";
    }
}

// A LOGIN with a wrong password over our TLS stream: the password goes to the server and nowhere else.
asio::awaitable<std::expected<std::string, SyncError>> failing_login(std::uint16_t port,
                                                                     std::string password) {
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    if (!socket) co_return std::unexpected(SyncError::Dropped{});
    auto tls = co_await mail_sync::tls::wrap(std::move(*socket), "localhost");
    if (!tls) co_return std::unexpected(tls.error());
    // The greeting is read before LOGIN so that the next response is the a1 answer. The password
    // is placed between quotes without escaping, so it must hold no quote, backslash or line end.
    Connection c(std::move(*tls));
    (void)co_await c.read_response();
    (void)co_await c.write("a1 LOGIN alice \"" + password + "\"\r\n");
    auto reply = co_await c.read_response();
    if (!reply) co_return std::unexpected(SyncError::Dropped{});
    co_return std::move(*reply);
}

TEST_F(TlsPeers, FailingLoginLeavesThePasswordNowhere) {
    const TrustTestCa trust(p->get("CA_FILE"));
    const std::string password = "wrong-Pa55word-4711";
    // Starts as an error, so the test fails if the callback never assigns a reply.
    std::expected<std::string, SyncError> reply = std::unexpected(SyncError::Dropped{});
    // Only the login runs inside the capture; the assertions come after it, so their own output
    // cannot end up in `err`.
    const auto err = mail_sync_testing::stderr_of(
        [&] { reply = mail_sync_testing::run(failing_login(p->port("IMAPS_PORT"), password)); });
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->starts_with("a1 NO")) << *reply;
    // The server's answer is checked as well as stderr, since callers may show or log that text.
    EXPECT_EQ(reply->find(password), std::string::npos);
    EXPECT_EQ(err.find(password), std::string::npos) << err;
}

TEST_F(TlsPeers, Tls11OnlyServerIsRefused) {
    // With the CA trusted, an unknown issuer cannot be what refuses this server. The certificate
    // refusals tested above do not contain the word "protocol", so finding it below tells the two
    // causes apart.
    const TrustTestCa trust(p->get("CA_FILE"));
    const auto r = mail_sync_testing::run(greeting_over_tls(p->port("TLS11_PORT"), "localhost"));
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<SyncError::Tls>()) << r.error();
    EXPECT_NE(r.error().message().find("protocol"), std::string::npos) << r.error();
}

} // namespace

} // namespace tls_peers_test
