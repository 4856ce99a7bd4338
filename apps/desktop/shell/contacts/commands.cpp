// The four contact commands over the store, with `soon` after every successful write.
#include "contacts/commands.hpp"

#include "contacts/sync.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::contacts {

// Turns each contact request into one store call and hands a store failure back as an AppError. A
// save passes through cleaned_card first, so a refused form never reaches the store. Both writes
// call soon last, so a failed one returns before asking for a run.
std::expected<std::vector<mail_store::contacts::Contact>, AppError> list_contacts(StatePtr state,
                                                                                  std::string query) {
    auto listed = state->store->list_contacts(query, MAX_LISTED);
    if (!listed) return std::unexpected(AppError::from(listed.error()));
    return std::move(*listed);
}

std::expected<mail_store::contacts::Contact, AppError> get_contact(StatePtr state, std::string id) {
    auto contact = state->store->get_contact(id);
    if (!contact) return std::unexpected(AppError::from(contact.error()));
    return std::move(*contact);
}

std::expected<mail_store::contacts::Contact, AppError> save_contact(AppHandle app, StatePtr state,
                                                                    ContactInput contact) {
    auto card = cleaned_card(contact);
    if (!card) return std::unexpected(card.error());
    // cleaned_card reads neither the id nor the account id, so both go to the store just as the
    // form sent them.
    auto saved = state->store->save_contact(contact.id, contact.account_id, std::move(*card), state::now());
    if (!saved) return std::unexpected(AppError::from(saved.error()));
    soon(app, state);
    // The page gets the contact the store returned, not its own form, whose fields the cleaning
    // may have changed.
    return std::move(*saved);
}

std::expected<void, AppError> delete_contact(AppHandle app, StatePtr state, std::string id) {
    if (auto r = state->store->delete_contact(id); !r) return std::unexpected(AppError::from(r.error()));
    soon(app, state);
    return {};
}

} // namespace tovik_mail_desktop_lib::contacts
