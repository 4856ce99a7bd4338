// The input operations shared by the ways of adding and changing an account: the address check, the
// duplicate check, the display name, the palette colour and the address a sign-in chooses. Pure or
// one short store call each; any thread.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::accounts {

inline constexpr std::array<std::string_view, 6> PALETTE{"#2450C8", "#0F7B6C", "#8A3FB0",
                                                         "#B5471B", "#1E6B3A", "#A1356B"};
inline constexpr std::size_t MAX_NAME_CHARS = 100;

// Trimmed; letter case kept. "invalid" "Enter a valid email address." otherwise.
std::expected<std::string, AppError> clean_email(std::string_view typed);
// "invalid" "{} is already added." when a stored account has the address (ASCII case ignored).
std::expected<void, AppError> ensure_new(state::AppState& state, std::string_view address);
// display-safe, cut to 100 characters; the address's local part when nothing is left.
std::string clean_name(std::string_view typed, std::string_view address);
// The palette entry for the number of stored accounts.
std::expected<std::string, AppError> next_color(state::AppState& state);
// The ID token's address, else the typed one, checked with clean_email.
std::expected<std::string, AppError> chosen_address(std::string_view typed,
                                                    const std::optional<std::string>& from_id_token);

// True when the two are equal with ASCII letters compared without regard to case.
bool same_address(std::string_view a, std::string_view b);

} // namespace tovik_mail_desktop_lib::accounts
