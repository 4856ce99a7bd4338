// Test helpers of the IMAP client: an ImapConnection over a plain connection to a fake server, for
// transcripts of everything after the login.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "fake_server.hpp"
#include "mail_sync/imap.hpp"

namespace mail_sync::error {

// Readable gtest output for results of the protocol clients.
template <class T>
void PrintTo(const std::expected<T, SyncError>& r, std::ostream* out) {
    if (r)
        *out << "(success)";
    else
        *out << "SyncError: " << r.error();
}
inline void PrintTo(const std::unexpected<SyncError>& e, std::ostream* out) {
    *out << "SyncError: " << e.error();
}

} // namespace mail_sync::error

namespace mail_sync_testing {

using Lines = std::vector<std::string>;

// A fake server's script written as a transcript: "C: line" is what the client must send, "S: line"
// what the server sends, "S+ bytes" bytes sent as they are (no line end added), "P: ms" a pause, "X:"
// closing the connection, "T:" switching to TLS with `tls`.
Script transcript(const Lines& lines, const ServerTls& tls = {});
Lines operator+(Lines a, const Lines& b);

// Checks (with gtest) that the client sent exactly the script's lines and nothing more.
void sent_nothing_more(FakeServer& server);

// Connects to 127.0.0.1:`port` and wraps the plain connection as if it were logged in.
asio::awaitable<mail_sync::imap::Result<mail_sync::imap::ImapConnection>>
plain_imap(std::uint16_t port, std::set<std::string> capabilities, mail_sync::imap::Limits limits = {});

} // namespace mail_sync_testing
