// The contact commands: list, open, save and delete contacts in the store. None talks to a server:
// a save or a delete writes the store at once and then asks for one address-book run (`soon`), which
// carries the change to the account's server. They run inside the dispatcher and take no lock of the
// shared state; each store call holds the store's own lock for its duration only.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "app.hpp"
#include "contacts/input.hpp"
#include "error/app_error.hpp"
#include "mail_store/contacts.hpp"

namespace tovik_mail_desktop_lib::contacts {

inline constexpr std::size_t MAX_LISTED = 2000;

std::expected<std::vector<mail_store::contacts::Contact>, AppError> list_contacts(StatePtr state,
                                                                                  std::string query);
std::expected<mail_store::contacts::Contact, AppError> get_contact(StatePtr state, std::string id);
std::expected<mail_store::contacts::Contact, AppError> save_contact(AppHandle app, StatePtr state,
                                                                    ContactInput contact);
std::expected<void, AppError> delete_contact(AppHandle app, StatePtr state, std::string id);

} // namespace tovik_mail_desktop_lib::contacts
