// The OAuth 2.0 sign-in of a native application: the interactive sign-in with PKCE through the
// system browser and a loopback redirect, and the token request used for the code and for the
// refresh grant. Keeps no state between calls; several sign-ins may run at once, each with its own
// listener. Asynchronous on standalone Asio: the token request runs on a thread of its own so the
// executor never blocks; `open` is called on the executor's thread and must not block it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail_auth/callback.hpp"
#include "mail_auth/error.hpp"
#include "mail_auth/pkce.hpp"
#include "mail_auth/provider.hpp"
#include "mail_auth/tokens.hpp"

namespace mail_auth {

// Shows the authorization URL in a browser; false when it could not.
using OpenBrowser = std::function<bool(const std::string& url)>;

// The ordered name and value pairs of a token request's grant.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// The provider's registration from the build, then authorize_with.
asio::awaitable<std::expected<OAuthTokens, AuthError>> authorize(Provider provider, std::string login_hint,
                                                                 OpenBrowser open);

// The whole interactive sign-in with a registration already taken; `login_hint` empty for none.
asio::awaitable<std::expected<OAuthTokens, AuthError>>
authorize_with(ProviderConfig config, Provider provider, std::string login_hint, OpenBrowser open);

// One POST of `fields` (and the client's own fields) to the token endpoint, within 30 s.
asio::awaitable<std::expected<OAuthTokens, AuthError>> exchange(ProviderConfig config, FormFields fields);

// The result of a sign-in or a refresh as a text: the tokens redacted, or the error's text.
std::ostream& operator<<(std::ostream& out, const std::expected<OAuthTokens, AuthError>& r);

} // namespace mail_auth
