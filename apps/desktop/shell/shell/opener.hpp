// The opener of the commands (signing in opens the provider's page in the browser): a link handed to
// the desktop's default handler on the main thread, while the calling worker waits for the outcome.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/sign_in.hpp"
#include "dialogs/main_thread.hpp"

namespace tovik_mail_desktop_lib {

// Main thread: opens an http, https or mailto link with the desktop's default handler; the error is
// the handler's text, or says the link was refused (another scheme, a control character).
std::expected<void, std::string> open_with_default(std::string_view link);

// Any thread but the main one: `open_with_default` run through `main`.
accounts::Opener main_thread_opener(std::shared_ptr<dialogs::MainThread> main);

} // namespace tovik_mail_desktop_lib
