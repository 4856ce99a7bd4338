// The DAV client of a password login, as every calendar run and `client_for` build it, with the
// tests' hook applied. Safe from any thread.
#pragma once

#include <expected>

#include "error/app_error.hpp"
#include "mail_sync/config.hpp"
#include "mail_sync/dav.hpp"

namespace tovik_mail_desktop_lib::calendar {

// A failure to build is the converted SyncError.
std::expected<mail_sync::dav::DavClient, AppError> make_client(const mail_sync::config::Credentials& login);

} // namespace tovik_mail_desktop_lib::calendar
