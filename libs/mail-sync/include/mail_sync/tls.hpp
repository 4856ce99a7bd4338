// TLS set-up for the IMAP and ManageSieve clients: a client configuration (TLS 1.2 and 1.3 only, the
// system trust store, hostname verification always on, no client certificate, no ALPN) and the
// handshake that turns a connected TCP socket into a verified TLS stream. There is no way to accept a
// certificate that the system does not trust.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include "mail_sync/error.hpp"

namespace mail_sync::tls {

// A finished client configuration; never changed once built, shared by every stream made from it.
using Config = std::shared_ptr<SSL_CTX>;
// A TCP socket inside the client side of a completed handshake. Destroying it closes the socket.
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Builds a fresh configuration over the process's one copy of the system trust store (read again when
// the system's bundle changes); SyncError::Tls with `host` when OpenSSL or the trust store fails.
std::expected<Config, error::SyncError> connector(std::string_view host);

// True for a DNS name or an IP address literal that a certificate can be checked against.
bool is_server_name(std::string_view host);

// Checks `host` as a server name, builds a configuration and runs the handshake, verifying the
// certificate chain and that the certificate is for `host` (SNI is sent for DNS names). On any
// failure the socket is closed. No time limit of its own: the caller bounds it.
asio::awaitable<std::expected<TlsStream, error::SyncError>> wrap(asio::ip::tcp::socket socket,
                                                                 std::string host);

} // namespace mail_sync::tls
