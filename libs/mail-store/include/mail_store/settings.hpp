// Settings and focus rules: a key/value table of text whose keys belong to their owners elsewhere in
// the program (the store gives them no meaning), and the user's rules that put a sender's or a
// domain's mail into the Focused or the Other half of the Inbox. The operations are methods of
// mail_store::Store (settings.cpp).
#pragma once

#include <string>
#include <utility>

#include "mail_core/focus.hpp"

namespace mail_store::settings {

using mail_core::focus::Focus;

// (sender key, focus). The key is made by mail_core::focus::rule_key: a lower-cased address, or "@"
// and a lower-cased domain.
using FocusRule = std::pair<std::string, Focus>;

} // namespace mail_store::settings
