// TLS client configuration and handshake over OpenSSL through Asio's SSL stream. Certificates are
// checked by OpenSSL against the system store (and, in tests only, one extra CA file).
#include "mail_sync/tls.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "detail/test_trust.hpp"
#include "mail_sync/config.hpp"

namespace mail_sync::tls {
namespace {

constexpr std::size_t MAX_LABEL = 63;

std::mutex test_ca_mutex;
std::optional<std::string> test_ca; // guarded by test_ca_mutex

// Whether a certificate directory is indexed by subject hash ("5ad8a5d6.0", as c_rehash and
// update-ca-certificates make it), so that a certificate can be looked up in it without reading the rest.
bool indexed(const std::string& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        const auto dot = name.find('.');
        if (dot != 8 || dot + 1 == name.size()) continue;
        const auto hex = std::string_view(name).substr(0, dot);
        const auto digits = std::string_view(name).substr(dot + 1);
        if (hex.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
            digits.find_first_not_of("0123456789") == std::string_view::npos)
            return true;
    }
    return false;
}

// The trust store that every configuration verifies with: the system's certificates, shared, as the
// operating system's own store is on other platforms. Where the system's certificate directory is
// indexed, a certificate is read from it when a chain needs it; otherwise, and where SSL_CERT_FILE
// names a bundle other than the system's, the whole bundle is read once (about 25 ms of CPU and 1.5 MB of
// memory for the 140-odd certificates of a usual system, of which a connection needs one). It is set up again
// when the bundle file changes (an update of the system's certificates), the directory named changes, or the
// test CA does.
struct TrustSource {
    std::string bundle;
    struct stat seen {};
    bool bundle_exists = false;
    bool bundle_is_system = true;
    std::string dir;
    bool dir_indexed = false;
    std::optional<std::string> test_ca;

    static TrustSource now(std::optional<std::string> extra_ca) {
        TrustSource t;
        const char* file = std::getenv(X509_get_default_cert_file_env());
        t.bundle = file != nullptr ? file : X509_get_default_cert_file();
        t.bundle_exists = ::stat(t.bundle.c_str(), &t.seen) == 0;
        if (file != nullptr) {
            struct stat system {};
            t.bundle_is_system = t.bundle_exists && ::stat(X509_get_default_cert_file(), &system) == 0 &&
                                 system.st_dev == t.seen.st_dev && system.st_ino == t.seen.st_ino;
        }
        const char* dir = std::getenv(X509_get_default_cert_dir_env());
        t.dir = dir != nullptr ? dir : X509_get_default_cert_dir();
        t.dir_indexed = indexed(t.dir);
        t.test_ca = std::move(extra_ca);
        return t;
    }
    // The whole bundle is read unless the directory can stand in for it.
    bool reads_bundle() const { return !bundle_is_system || !dir_indexed; }
    bool same_as(const TrustSource& o) const {
        if (bundle != o.bundle || bundle_exists != o.bundle_exists ||
            bundle_is_system != o.bundle_is_system || dir != o.dir || dir_indexed != o.dir_indexed ||
            test_ca != o.test_ca)
            return false;
        if (!bundle_exists) return true;
        return seen.st_ino == o.seen.st_ino && seen.st_dev == o.seen.st_dev &&
               seen.st_size == o.seen.st_size && seen.st_mtim.tv_sec == o.seen.st_mtim.tv_sec &&
               seen.st_mtim.tv_nsec == o.seen.st_mtim.tv_nsec;
    }
};

// The library's default places without the bundle file: the certificate directory and the default
// store, both looked up when a chain needs a certificate.
bool use_system_directory(X509_STORE* store) {
    X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (dir == nullptr || X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT) != 1) return false;
    X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    if (uri == nullptr) return false;
    // As in the library's own set-up, a default store that cannot be opened is no error.
    X509_LOOKUP_add_store_ex(uri, nullptr, nullptr, nullptr);
    ERR_clear_error();
    return true;
}

using TrustStore = std::shared_ptr<X509_STORE>;

std::mutex trust_mutex;
std::optional<TrustSource> trust_source; // guarded by trust_mutex
TrustStore trust_store;                  // guarded by trust_mutex

std::string openssl_error(std::string_view fallback) {
    const auto code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_dns_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > config::MAX_HOST_BYTES) return false;
    std::string_view last;
    while (!name.empty()) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (label.empty() || label.size() > MAX_LABEL || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (!label_char(c)) return false;
        last = label;
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
        if (dot != std::string_view::npos && name.empty()) return false; // ".." or a dot at the end
    }
    // An all-digit last label would read as an IPv4 address.
    return last.find_first_not_of("0123456789") != std::string_view::npos;
}

bool is_ip_literal(std::string_view host) {
    std::error_code ec;
    (void)asio::ip::make_address(std::string(host), ec);
    return !ec;
}

std::string handshake_reason(SSL* ssl, const std::error_code& ec) {
    const auto verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        return fmt::format("the server's certificate was not accepted ({})",
                           X509_verify_cert_error_string(verify));
    return ec.message();
}

} // namespace

namespace detail {

void set_test_ca_file(std::optional<std::string> path) {
    const std::lock_guard lock(test_ca_mutex);
    test_ca = std::move(path);
}

std::optional<std::string> test_ca_file() {
    const std::lock_guard lock(test_ca_mutex);
    return test_ca;
}

} // namespace detail

bool is_server_name(std::string_view host) {
    return is_ip_literal(host) || is_dns_name(host);
}

namespace {

// The shared trust store, read now when there is none yet or its sources changed. A failure to read
// it is not kept: the next connection tries again.
std::expected<TrustStore, std::string> current_trust() {
    auto source = TrustSource::now(detail::test_ca_file());
    const std::lock_guard lock(trust_mutex);
    if (trust_store && trust_source && trust_source->same_as(source)) return trust_store;
    TrustStore store(X509_STORE_new(), X509_STORE_free);
    if (!store) return std::unexpected(openssl_error("the TLS library could not be set up"));
    // The default library context, named explicitly as for the configuration.
    const bool system = source.reads_bundle()
                            ? X509_STORE_set_default_paths_ex(store.get(), nullptr, nullptr) == 1
                            : use_system_directory(store.get());
    if (!system) return std::unexpected(openssl_error("the system's certificate store could not be read"));
    if (source.test_ca && X509_STORE_load_file(store.get(), source.test_ca->c_str()) != 1)
        return std::unexpected(openssl_error("the test certificate authority could not be read"));
    trust_store = store;
    trust_source = std::move(source);
    return store;
}

} // namespace

std::expected<Config, error::SyncError> connector(std::string_view host) {
    const auto fail = [&](std::string_view what) {
        return std::unexpected(error::SyncError::Tls{std::string(host), openssl_error(what)});
    };
    // The default library context is named explicitly, so no other provider set-up can change it.
    Config ctx(SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method()), SSL_CTX_free);
    if (!ctx) return fail("the TLS library could not be set up");
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1)
        return fail("the TLS versions could not be set");
    auto trust = current_trust();
    if (!trust) return std::unexpected(error::SyncError::Tls{std::string(host), std::move(trust.error())});
    SSL_CTX_set1_cert_store(ctx.get(), trust->get()); // takes its own reference
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    return ctx;
}

asio::awaitable<std::expected<TlsStream, error::SyncError>> wrap(asio::ip::tcp::socket socket,
                                                                 std::string host) {
    if (!is_server_name(host))
        co_return std::unexpected(error::SyncError::Config{config::invalid_server_name(host)});
    auto ctx = connector(host);
    if (!ctx) co_return std::unexpected(ctx.error());

    SSL* ssl = SSL_new(ctx->get());
    if (ssl == nullptr)
        co_return std::unexpected(
            error::SyncError::Tls{host, openssl_error("the TLS session could not be set up")});
    TlsStream stream(std::move(socket), ssl); // owns ssl from here on

    std::string name = host;
    if (name.ends_with('.')) name.pop_back();
    bool named = false;
    if (is_ip_literal(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
    }
    if (!named)
        co_return std::unexpected(
            error::SyncError::Tls{host, openssl_error("the server name could not be set")});

    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client,
                                                asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
        auto reason = handshake_reason(ssl, ec);
        ERR_clear_error();
        co_return std::unexpected(error::SyncError::Tls{std::move(host), std::move(reason)});
    }
    co_return std::move(stream);
}

} // namespace mail_sync::tls
