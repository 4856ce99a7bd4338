// TLS set-up without a server: which hosts are server names, and the refusal that comes before any
// byte is sent.
#include "mail_sync/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_server.hpp"
#include "mail_sync/net.hpp"
#include "support.hpp"

namespace tls_test {

namespace {

using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::ScopedEnv;
using mail_sync_testing::Script;

TEST(IsServerName, Table) {
    for (const char* good :
         {"localhost", "mail.example.com", "mail.example.com.", "MAIL.Example.COM", "127.0.0.1", "::1",
          "2001:db8::1", "_imaps.example.com", "a-b.c", "xn--bcher-kva.de"})
        EXPECT_TRUE(mail_sync::tls::is_server_name(good)) << good;
    // A DNS label holds at most 63 bytes. This one has 64 and must be refused; the last check of
    // the test accepts 63, which pins the limit from both sides.
    const std::string long_label = std::string(64, 'a') + ".com";
    // Covers empty input, empty labels, hyphens at either end of a label, characters outside the
    // allowed set, an incomplete IPv4 address, and brackets or a colon that do not form a bare IP
    // literal. One trailing dot is accepted above, but two are not.
    for (const std::string& bad :
         {std::string(), std::string("."), std::string("mail..example.com"), std::string(".example.com"),
          std::string("-mail.example.com"), std::string("mail-.example.com"), std::string("mail example.com"),
          std::string("mäil.example.com"), std::string("1.2.3"), std::string("[::1]"), std::string("a:b"),
          std::string("mail.example.com.."), long_label})
        EXPECT_FALSE(mail_sync::tls::is_server_name(bad)) << bad;
    EXPECT_TRUE(mail_sync::tls::is_server_name(std::string(63, 'a') + ".com"));
}

TEST(Connector, BuildsAFreshConfigurationEachTime) {
    const auto a = mail_sync::tls::connector("h");
    const auto b = mail_sync::tls::connector("h");
    ASSERT_TRUE(a && b);
    // Each call makes its own context, so settings changed on one do not reach the other; only the
    // certificate store checked below is shared.
    EXPECT_NE(a->get(), b->get());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(a->get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(a->get()), SSL_VERIFY_PEER);
    // The system's certificates are read once for both.
    EXPECT_EQ(SSL_CTX_get_cert_store(a->get()), SSL_CTX_get_cert_store(b->get()));
}

// Counts what the store holds in memory. Certificates read from a bundle are there at once, while
// those in a hashed directory appear only after a lookup, so zero means that nothing has been read
// yet.
std::size_t certificates(const mail_sync::tls::Config& c) {
    return static_cast<std::size_t>(
        sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(c.get()))));
}

// A test's folder, removed however the test ends.
struct RemovedAtEnd {
    std::string dir;
    ~RemovedAtEnd() {
        // The overload with an error code reports failure without throwing, which matters because
        // an exception leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void write_file(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the new text is completely
    // written before the next connector call looks at the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The shared store follows the system bundle (here SSL_CERT_FILE, which OpenSSL reads in its place)
// and the test CA: a change of either is read at the next connection, and a file that cannot be read
// fails that connection only.
TEST(Connector, ReadsTheTrustStoreAgainWhenItsFilesChange) {
    std::ifstream system_bundle(X509_get_default_cert_file(), std::ios::binary);
    std::stringstream all;
    all << system_bundle.rdbuf();
    const std::string bundle = all.str();
    // Searching from offset 1 passes over a marker at the very start. For a bundle that opens with
    // one, the match is the second certificate and `one` keeps just the first.
    const auto second = bundle.find("-----BEGIN CERTIFICATE-----", 1);
    if (second == std::string::npos)
        GTEST_SKIP() << "no system certificate bundle with two certificates here";
    const std::string one = bundle.substr(0, second);

    std::string dir = (std::filesystem::temp_directory_path() / "tovik-tls-trust-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/bundle.pem";
    write_file(file, bundle);
    // Declared before `bundle_file` and so destroyed after it: the environment is restored first,
    // and then the folder it pointed into is removed.
    const RemovedAtEnd remove{dir};
    const ScopedEnv bundle_file(X509_get_default_cert_file_env(), file.c_str());

    const auto full = mail_sync::tls::connector("h");
    ASSERT_TRUE(full) << full.error();
    const auto again = mail_sync::tls::connector("h");
    ASSERT_TRUE(again);
    // Nothing changed between the two calls, so the very same store must be handed out, not an
    // equal copy.
    EXPECT_EQ(SSL_CTX_get_cert_store(full->get()), SSL_CTX_get_cert_store(again->get()));

    write_file(file, one);
    const auto fewer = mail_sync::tls::connector("h");
    ASSERT_TRUE(fewer) << fewer.error();
    // `full` is still alive and holds its store, so a new store cannot reuse that address and
    // comparing pointers is sound.
    EXPECT_NE(SSL_CTX_get_cert_store(full->get()), SSL_CTX_get_cert_store(fewer->get()));
    EXPECT_LT(certificates(*fewer), certificates(*full));
    // A configuration already made keeps the store it was made with.
    EXPECT_GT(certificates(*full), 1U);

    {
        // The unreadable CA file must refuse this connection. The successful calls that follow
        // show that the failure is not remembered.
        mail_sync_testing::TrustTestCa missing(dir + "/no-such-ca.pem");
        const auto refused = mail_sync::tls::connector("h");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is<SyncError::Tls>()) << refused.error();
    }
    {
        // The CA file given here is the one-certificate bundle itself, so it brings no new
        // certificate. A different store, not a higher count, shows that the setting was noticed.
        mail_sync_testing::TrustTestCa extra(file);
        const auto with_ca = mail_sync::tls::connector("h");
        ASSERT_TRUE(with_ca) << with_ca.error();
        EXPECT_NE(SSL_CTX_get_cert_store(with_ca->get()), SSL_CTX_get_cert_store(fewer->get()));
    }
    const auto after = mail_sync::tls::connector("h");
    ASSERT_TRUE(after) << after.error();
    // Compared by count and not by pointer, since going back to the earlier files may build a new
    // store with the same contents.
    EXPECT_EQ(certificates(*after), certificates(*fewer));
}

// A directory indexed by subject hash stands in for the system's bundle: nothing is read until a chain
// needs it. Beside a directory without the index, or where SSL_CERT_FILE names another bundle, the
// bundle is read whole.
TEST(Connector, ReadsTheBundleOnlyWhereNoIndexedDirectoryStandsIn) {
    std::ifstream system_bundle(X509_get_default_cert_file(), std::ios::binary);
    std::stringstream all;
    all << system_bundle.rdbuf();
    if (all.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        GTEST_SKIP() << "no system certificate bundle here";
    std::string dir = (std::filesystem::temp_directory_path() / "tovik-tls-dir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const RemovedAtEnd remove{dir};
    write_file(dir + "/bundle.pem", all.str());
    // Stays in force for the whole test; the guards in the inner blocks override it for a while
    // and put it back in reverse order.
    const ScopedEnv no_file(X509_get_default_cert_file_env(), nullptr);
    {
        // The directory holds only bundle.pem, which is not a hash name, so it does not count as
        // indexed and the certificates must be loaded at once.
        const ScopedEnv unindexed(X509_get_default_cert_dir_env(), dir.c_str());
        const auto whole = mail_sync::tls::connector("h");
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_GT(certificates(*whole), 0U);
    }
    // The name has the form of an index entry: eight hex digits, a dot and a number. The digits
    // need not match a real certificate, because no chain is looked up in this test.
    std::filesystem::copy_file(dir + "/bundle.pem", dir + "/0a1b2c3d.0");
    {
        const ScopedEnv indexed(X509_get_default_cert_dir_env(), dir.c_str());
        const auto lazy = mail_sync::tls::connector("h");
        ASSERT_TRUE(lazy) << lazy.error();
        EXPECT_EQ(certificates(*lazy), 0U);
        // Naming the default bundle explicitly must act like leaving the variable unset, so the
        // indexed directory still stands in and the count stays zero.
        const ScopedEnv system(X509_get_default_cert_file_env(), X509_get_default_cert_file());
        const auto still_lazy = mail_sync::tls::connector("h");
        ASSERT_TRUE(still_lazy) << still_lazy.error();
        EXPECT_EQ(certificates(*still_lazy), 0U);
        // This copy has the same contents as the system's bundle but another path. The count rises
        // above zero, so it is the path that decides, even beside an indexed directory.
        const ScopedEnv named(X509_get_default_cert_file_env(), (dir + "/bundle.pem").c_str());
        const auto whole = mail_sync::tls::connector("h");
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_GT(certificates(*whole), 0U);
    }
}

// Drops the finished stream and passes on only success or the error, which is all the caller
// checks.
asio::awaitable<std::expected<void, SyncError>> wrap_with(std::uint16_t port, std::string host) {
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    if (!socket) co_return std::unexpected(SyncError::Dropped{});
    auto tls = co_await mail_sync::tls::wrap(std::move(*socket), std::move(host));
    if (!tls) co_return std::unexpected(tls.error());
    co_return std::expected<void, SyncError>{};
}

TEST(Wrap, UnusableNameSendsNothingAndCloses) {
    // The empty script sends nothing and expects nothing, so any byte from the client would be
    // left over in trailing().
    FakeServer server(Script{});
    const auto r = mail_sync_testing::run(wrap_with(server.port(), "mail_server!"));
    ASSERT_FALSE(r);
    // A bad name is a Config error, not a Tls one, because it is refused before a handshake
    // begins. The table above accepts an underscore in a name, so the exclamation mark is enough
    // to explain the refusal.
    EXPECT_EQ(r.error(), SyncError(SyncError::Config{"\"mail_server!\" is not a valid server name."}));
    // Waiting for the close comes first: only then is it certain that no late bytes can arrive,
    // and the empty trailing() proves that not even the start of a handshake was sent.
    EXPECT_TRUE(server.wait_closed());
    EXPECT_EQ(server.trailing(), "");
}

} // namespace

} // namespace tls_test
