// The IMAP client's test hook, reached through mail_sync's private header.
#include "imap_testing.hpp"

#include "detail/imap_testing.hpp"

namespace mail_sync_testing {

asio::awaitable<mail_sync::imap::Result<mail_sync::imap::ImapConnection>>
plain_imap(std::uint16_t port, std::set<std::string> capabilities, mail_sync::imap::Limits limits) {
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    if (!socket) co_return std::unexpected(mail_sync::net::connect_error("127.0.0.1", port, socket.error()));
    co_return mail_sync::imap::detail::Testing::over(
        mail_sync::net::Connection(std::move(*socket), limits.wire), "127.0.0.1", std::move(capabilities),
        limits);
}

} // namespace mail_sync_testing
