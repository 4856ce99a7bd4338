// The CalDAV/CardDAV client's test hook, reached through mail_sync's private header.
#include "dav_testing.hpp"

#include "detail/dav_testing.hpp"

namespace mail_sync_testing {

void shorten_timeout(mail_sync::dav::DavClient& client, std::chrono::milliseconds timeout) {
    mail_sync::dav::detail::Testing::set_timeout(client, timeout);
}

} // namespace mail_sync_testing
