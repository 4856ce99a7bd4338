// The one test hook of the CalDAV/CardDAV client: a shorter time limit per request, so a test can
// watch a stalled server run out of time. Only the test support library includes this header.
#pragma once

#include <chrono>

#include "mail_sync/dav.hpp"

namespace mail_sync::dav::detail {

struct Testing {
    static void set_timeout(DavClient& client, std::chrono::milliseconds timeout);
};

} // namespace mail_sync::dav::detail
