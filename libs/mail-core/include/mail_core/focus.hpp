// Focused/Other: the two halves of the Inbox and the rules that decide them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_core::focus {

enum class Focus { focused, other };

inline constexpr std::array<json::Variant<Focus>, 2> FOCUS_NAMES{{
    {"focused", Focus::focused},
    {"other", Focus::other},
}};

json::Result<Focus> read_json(const json::Value& v, json::Tag<Focus>);
json::Value to_json_value(Focus f);

// Bulk mail by its headers: a mailing-list header, Precedence bulk/list/junk, or an Auto-Submitted
// value other than "no".
bool bulk_headers(bool has_list_unsubscribe, bool has_list_id, std::optional<std::string_view> precedence,
                  std::optional<std::string_view> auto_submitted);

} // namespace mail_core::focus
