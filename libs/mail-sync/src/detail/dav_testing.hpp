// The test hooks of the CalDAV/CardDAV client: a shorter time limit per request, so a test can watch
// a stalled server run out of time, and a fixed address to connect to in place of a URL's host and
// port, so a URL of a real name and port 443 reaches a test server on loopback under the name its
// certificate carries. Only the test support library includes this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "mail_sync/dav.hpp"

namespace mail_sync::dav::detail {

struct Testing {
    static void set_timeout(DavClient& client, std::chrono::milliseconds timeout);
    // Connections for `host`:`port` go to `address`:`to_port` instead.
    static void connect_to(DavClient& client, const std::string& host, std::uint16_t port,
                           const std::string& address, std::uint16_t to_port);
};

} // namespace mail_sync::dav::detail
