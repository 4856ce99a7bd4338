// The readers of the token endpoint's answers and of the ID token's claims (strict, through the one
// JSON layer), the expiry sum, the signed-in address and the XOAUTH2 response.
#include "mail_auth/tokens.hpp"

#include <array>
#include <limits>

#include "mail_auth/pkce.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_auth {
namespace json = mail_core::json;
namespace {

// The read_json overloads below ask for a field by its position here, so 2 means "expires_in".
// Reordering or inserting a name means changing the indexes passed to required and optional as
// well.
constexpr std::array<std::string_view, 5> TOKEN_RESPONSE_FIELDS = {"access_token", "refresh_token",
                                                                   "expires_in", "token_type", "id_token"};
constexpr std::array<std::string_view, 1> TOKEN_ERROR_FIELDS = {"error"};
constexpr std::array<std::string_view, 3> ID_CLAIMS_FIELDS = {"email", "email_verified",
                                                              "preferred_username"};

// Decodes whole scalars rather than bytes, so a no-break space (U+00A0) inside an address counts
// too. Invalid bytes are stepped over and don't count as white space.
bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto d = mail_core::utf8::decode_at(s, i);
        if (d.valid && mail_core::text::is_white_space(d.scalar)) return true;
        i += d.length;
    }
    return false;
}

} // namespace

json::Result<TokenResponse> read_json(const json::Value& v, json::Tag<TokenResponse>) {
    auto f = json::record(v, "TokenResponse", TOKEN_RESPONSE_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto access = f->required<std::string>(0);
    if (!access) return std::unexpected(access.error());
    // An absent or null field gives an empty optional, not an error; a value of another type still
    // fails the whole read.
    auto refresh = f->optional<std::string>(1);
    if (!refresh) return std::unexpected(refresh.error());
    auto expires_in = f->required<std::uint64_t>(2);
    if (!expires_in) return std::unexpected(expires_in.error());
    auto type = f->required<std::string>(3);
    if (!type) return std::unexpected(type.error());
    auto id = f->optional<std::string>(4);
    if (!id) return std::unexpected(id.error());
    return TokenResponse{std::move(*access), std::move(*refresh), *expires_in, std::move(*type),
                         std::move(*id)};
}

json::Result<TokenError> read_json(const json::Value& v, json::Tag<TokenError>) {
    auto f = json::record(v, "TokenError", TOKEN_ERROR_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto error = f->required<std::string>(0);
    if (!error) return std::unexpected(error.error());
    return TokenError{std::move(*error)};
}

json::Result<IdClaims> read_json(const json::Value& v, json::Tag<IdClaims>) {
    auto f = json::record(v, "IdClaims", ID_CLAIMS_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto email = f->optional<std::string>(0);
    if (!email) return std::unexpected(email.error());
    auto verified = f->optional<bool>(1);
    if (!verified) return std::unexpected(verified.error());
    auto username = f->optional<std::string>(2);
    if (!username) return std::unexpected(username.error());
    return IdClaims{std::move(*email), *verified, std::move(*username)};
}

std::ostream& operator<<(std::ostream& out, const OAuthTokens& t) {
    return out << fmt::format("{}", t);
}

std::expected<std::uint64_t, AuthError> expires(std::uint64_t now, std::uint64_t expires_in) {
    // The subtraction can't wrap, whereas testing now + expires_in could. With now = max - 1 the
    // room left is 1, so 1 is accepted and 2 is refused. Zero is refused as well.
    if (expires_in == 0 || expires_in > std::numeric_limits<std::uint64_t>::max() - now)
        return std::unexpected(AuthError::BadResponse{});
    return now + expires_in;
}

std::optional<std::string> email_from_id_token(std::string_view id_token) {
    const auto first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto payload = id_token.substr(first + 1);
    // Without a second dot, find gives npos and substr keeps the rest, so "header.payload" is read
    // like a three-part token.
    payload = payload.substr(0, payload.find('.'));
    const auto bytes = base64url::decode(payload);
    if (!bytes) return std::nullopt;
    const auto claims = json::from_text<IdClaims>(*bytes);
    if (!claims) return std::nullopt;
    // An empty optional differs from false, so an absent or null email_verified still lets the
    // email through. Only an explicit false falls back to preferred_username.
    const bool use_email = claims->email && claims->email_verified != false;
    const auto& chosen = use_email ? claims->email : claims->preferred_username;
    if (!chosen) return std::nullopt;
    const auto address = mail_core::text::trim(*chosen);
    // The check runs on the trimmed text: spaces around the address are dropped, while one inside
    // it rejects the address.
    if (address.find('@') == std::string_view::npos || has_white_space(address)) return std::nullopt;
    return std::string(address);
}

std::string xoauth2(std::string_view user, std::string_view access_token) {
    std::string raw = "user=";
    raw.append(user);
    // The literal is split because a hex escape takes every hex digit that follows it: "\x01auth"
    // would swallow the 'a' and yield the single byte 0x1A.
    raw += "\x01"
           "auth=Bearer ";
    raw.append(access_token);
    raw += "\x01\x01";
    return mail_core::base64::encode(raw);
}

} // namespace mail_auth
