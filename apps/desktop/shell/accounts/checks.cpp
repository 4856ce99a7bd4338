// The shared input operations of the account commands.
#include "accounts/checks.hpp"

#include <fmt/format.h>

#include "mail_core/compose.hpp"
#include "mail_core/message.hpp"
#include "mail_core/text.hpp"

namespace tovik_mail_desktop_lib::accounts {

namespace text = mail_core::text;

// Checks and defaults that the add and sign-in commands apply before a row is built; none of them
// writes anything. ensure_new and next_color read the account list afresh on each call and pass a
// store failure on as an error, while the others work on their arguments alone.
bool same_address(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::iequals(a, b);
}

std::expected<std::string, AppError> clean_email(std::string_view typed) {
    const auto trimmed = text::trim(typed);
    if (!mail_core::compose::is_valid_address(trimmed))
        return std::unexpected(AppError::invalid("Enter a valid email address."));
    return std::string(trimmed);
}

std::expected<void, AppError> ensure_new(state::AppState& state, std::string_view address) {
    auto all = state.store->list_accounts();
    if (!all) return std::unexpected(AppError::from(all.error()));
    for (const auto& a : *all)
        if (same_address(a.email, address))
            return std::unexpected(AppError::invalid(fmt::format("{} is already added.", address)));
    return {};
}

std::string clean_name(std::string_view typed, std::string_view address) {
    const std::string safe = mail_core::message::display_safe(typed);
    if (!safe.empty()) return std::string(text::take_chars(safe, MAX_NAME_CHARS));
    return std::string(address.substr(0, address.find('@')));
}

std::expected<std::string, AppError> next_color(state::AppState& state) {
    auto all = state.store->list_accounts();
    if (!all) return std::unexpected(AppError::from(all.error()));
    // The modulo wraps round the six entries: with 7 accounts stored, 7 % 6 = 1 picks "#0F7B6C".
    // The count falls when an account is removed, so a colour still in use can be given again.
    return std::string(PALETTE[all->size() % PALETTE.size()]);
}

std::expected<std::string, AppError> chosen_address(std::string_view typed,
                                                    const std::optional<std::string>& from_id_token) {
    // The token's address wins even when another was typed, and a malformed one is an error: there
    // is no falling back to the typed text.
    if (from_id_token) return clean_email(*from_id_token);
    const auto trimmed = text::trim(typed);
    if (trimmed.empty())
        return std::unexpected(
            AppError(error::Kind::auth,
                     "Couldn't tell which account you chose. Type your email address and try again."));
    return clean_email(trimmed);
}

} // namespace tovik_mail_desktop_lib::accounts
