// Test helpers of the CalDAV/CardDAV client: a shorter time limit per request, for servers that stall.
#pragma once

#include <chrono>

#include "mail_sync/dav.hpp"

namespace mail_sync_testing {

void shorten_timeout(mail_sync::dav::DavClient& client, std::chrono::milliseconds timeout);

} // namespace mail_sync_testing
