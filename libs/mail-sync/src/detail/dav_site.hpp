// The refusal of a server that points the CalDAV/CardDAV client at another host, shared by the
// transport's redirects and discovery's principal and home-set hrefs: the password never goes there.
#pragma once

#include <optional>
#include <string>

#include "mail_sync/error.hpp"

namespace mail_sync::dav::detail {

// SyncError::Config "the server sent Tovik Mail to another site ({host}); ...".
error::SyncError another_site(const std::optional<std::string>& host);

} // namespace mail_sync::dav::detail
