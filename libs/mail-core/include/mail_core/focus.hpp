// Focused/Other: the two halves of the Inbox and the rules that decide them.
#pragma once

#include <array>
#include <optional>
#include <string>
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

// Senders that are machines: a trimmed, ASCII-lower-cased address that begins with one of these is
// automated. The entries ending in "@" match only that exact local part. The store's list query tests
// the same prefixes in the same order, so this table is the one place they are written.
inline constexpr std::array<std::string_view, 17> AUTOMATED_PREFIXES{
    "noreply",      "no-reply",   "no_reply",      "donotreply", "do-not-reply", "do_not_reply",
    "notification", "newsletter", "mailer-daemon", "postmaster", "bounce",       "marketing",
    "news@",        "alerts@",    "alert@",        "updates@",   "digest@",
};

bool automated_address(std::string_view address);

// The half a message belongs in: the sender's rule if there is one; else focused for a known sender
// (one the user has written to); else other for bulk mail or an automated sender; else focused.
Focus classify(std::optional<Focus> rule, bool known_sender, bool bulk, std::string_view sender);

// The key a sender's rule is stored under: the trimmed, ASCII-lower-cased address, or with
// `whole_domain` "@" and what follows its last "@". Absent without an "@" or with nothing after it.
std::optional<std::string> rule_key(std::string_view address, bool whole_domain);

} // namespace mail_core::focus
