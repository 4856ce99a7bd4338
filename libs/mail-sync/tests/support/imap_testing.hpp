// Test helpers of the IMAP client: an ImapConnection over a plain connection to a fake server, for
// transcripts of everything after the login.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "mail_sync/imap.hpp"

namespace mail_sync_testing {

// Connects to 127.0.0.1:`port` and wraps the plain connection as if it were logged in.
asio::awaitable<mail_sync::imap::Result<mail_sync::imap::ImapConnection>>
plain_imap(std::uint16_t port, std::set<std::string> capabilities, mail_sync::imap::Limits limits = {});

} // namespace mail_sync_testing
