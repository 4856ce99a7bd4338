// The IMAP client's test hook, reached through mail_sync's private header.
#include "imap_testing.hpp"

#include <gtest/gtest.h>

#include "detail/imap_testing.hpp"

namespace mail_sync_testing {

// Turns each line into one step by its three-character mark: "S: * OK" sends "* OK\r\n", while "S+
// * OK" sends "* OK". A line with an unknown mark fails the test, but the rest is still
// translated.
Script transcript(const Lines& lines, const ServerTls& tls) {
    Script s;
    for (const auto& line : lines) {
        // Marks such as "X:" are shorter than three characters, and substr(3) would throw on them.
        const auto text = line.size() > 3 ? line.substr(3) : std::string();
        if (line.starts_with("C: "))
            s.expect(text + "\r\n");
        else if (line.starts_with("S: "))
            s.send(text + "\r\n");
        else if (line.starts_with("S+ "))
            s.send(text);
        else if (line.starts_with("P: "))
            s.pause(std::chrono::milliseconds(std::stoi(text)));
        else if (line.starts_with("X:"))
            s.close();
        else if (line.starts_with("T:"))
            s.start_tls(tls);
        else
            ADD_FAILURE() << "bad transcript line " << line;
    }
    return s;
}

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void sent_nothing_more(FakeServer& server) {
    // The wait comes first because the trailing bytes are stored only when the connection ends;
    // the client must therefore have closed, or the script must.
    EXPECT_TRUE(server.wait_closed());
    EXPECT_EQ(server.problems(), std::vector<std::string>{});
    EXPECT_EQ(server.trailing(), "");
}

asio::awaitable<mail_sync::imap::Result<mail_sync::imap::ImapConnection>>
plain_imap(std::uint16_t port, std::set<std::string> capabilities, mail_sync::imap::Limits limits) {
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    // A failed connect becomes the result's error, so the caller checks a single result.
    if (!socket) co_return std::unexpected(mail_sync::net::connect_error("127.0.0.1", port, socket.error()));
    co_return mail_sync::imap::detail::Testing::over(
        mail_sync::net::Connection(std::move(*socket), limits.wire), "127.0.0.1", std::move(capabilities),
        limits);
}

} // namespace mail_sync_testing
