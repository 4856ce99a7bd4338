// tovik_mail_desktop_lib::contacts::suggestions: the recipients offered while an address is typed,
// matching contacts first and then the addresses known from mail, each address once. Any thread; two
// store calls for a typed text, one for a blank one.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/message.hpp"

namespace tovik_mail_desktop_lib::contacts {

// At most `limit` mailboxes. A contact's entry written as "Name <address>" offers its bare address;
// addresses compare ignoring ASCII letter case and the first occurrence wins.
std::expected<std::vector<mail_core::message::Mailbox>, AppError>
suggestions(const StatePtr& state, std::string_view query, std::size_t limit);

} // namespace tovik_mail_desktop_lib::contacts
