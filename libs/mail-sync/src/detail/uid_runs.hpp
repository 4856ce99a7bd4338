// Reading back a UID set as uid_set writes it (numbers and first:last runs joined by ","), for the
// IMAP sources that must tell whether a UID lies in a set they sent. Pure.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_sync::imap::detail {

// Each run as (lowest, highest). A set that cannot be read gives no runs: it holds nothing.
std::vector<std::pair<std::uint32_t, std::uint32_t>> uid_runs(std::string_view set);
bool in_runs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs, std::uint32_t uid);

} // namespace mail_sync::imap::detail
