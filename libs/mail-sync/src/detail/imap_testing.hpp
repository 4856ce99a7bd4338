// The one way around the login for the IMAP client's own tests: a session over a plain connection
// to a scripted fake server. Only the test support library includes this header.
#pragma once

#include <set>
#include <string>

#include "mail_sync/imap.hpp"

namespace mail_sync::imap::detail {

struct Testing {
    static ImapConnection over(net::Connection connection, std::string host,
                               std::set<std::string> capabilities, Limits limits);
};

} // namespace mail_sync::imap::detail
