// Building the DAV client, and the tests' hook behind a lock.
#include "calendar/client.hpp"

#include <utility>

#include "calendar/calendar.hpp"
#include "state/lock.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace {

// Builds a DAV client from a login and passes it through an optional hook before handing it out;
// one mutex guards the hook for setter and builder.
state::Mutex<detail::ClientHook> client_hook;

} // namespace

void detail::set_client_hook(ClientHook h) {
    *state::lock(client_hook) = std::move(h);
}

std::expected<mail_sync::dav::DavClient, AppError> make_client(const mail_sync::config::Credentials& login) {
    auto client = mail_sync::dav::DavClient::create(mail_sync::dav::DavLogin{login.username, login.secret});
    if (!client) return std::unexpected(AppError::from(client.error()));
    // Held until the return, so a set_client_hook on another thread waits while the hook runs.
    const auto hook = state::lock(client_hook);
    if (*hook) (*hook)(*client);
    return std::move(*client);
}

} // namespace tovik_mail_desktop_lib::calendar
