// Building the DAV client, and the tests' hook behind a mutex.
#include "calendar/client.hpp"

#include <mutex>
#include <utility>

#include "calendar/calendar.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace {

std::mutex hook_mutex;
detail::ClientHook& hook() {
    static detail::ClientHook h;
    return h;
}

} // namespace

void detail::set_client_hook(ClientHook h) {
    std::lock_guard lock(hook_mutex);
    hook() = std::move(h);
}

std::expected<mail_sync::dav::DavClient, AppError> make_client(const mail_sync::config::Credentials& login) {
    auto client = mail_sync::dav::DavClient::create(mail_sync::dav::DavLogin{login.username, login.secret});
    if (!client) return std::unexpected(AppError::from(client.error()));
    std::lock_guard lock(hook_mutex);
    if (hook()) hook()(*client);
    return std::move(*client);
}

} // namespace tovik_mail_desktop_lib::calendar
