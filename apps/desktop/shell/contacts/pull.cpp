// The pull: one listing of the book, a multiget of the cards whose tags differ from the stored ones,
// each readable card stored, then the cards the server no longer lists forgotten. Hrefs are compared
// in their canonical form, so a server that writes a stored href another way causes no new rows;
// the store is always given the href as it stores it.
#include <unordered_map>

#include "contacts/push.hpp"
#include "contacts/sync.hpp"
#include "mail_core/vcard.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::contacts {

namespace dav = mail_sync::dav;
using mail_sync::error::SyncError;

namespace {

// A listing that fails like this means the cached URL no longer names a book.
bool not_a_book(const SyncError& e) {
    return e.is<SyncError::Protocol>() || e.is<SyncError::Refused>() || e.is<SyncError::Config>();
}

struct Stored {
    std::string href; // as stored
    std::optional<std::string> etag;
};

} // namespace

asio::awaitable<std::expected<void, AppError>> pull_changes(StatePtr state,
                                                            const mail_store::accounts::Account& account,
                                                            const dav::DavClient& client,
                                                            const dav::Url& book) {
    auto listing = client.list_resources(book);
    auto listed = co_await std::move(listing);
    if (!listed) {
        if (not_a_book(listed.error())) {
            if (auto r = state->store->set_setting(book_key(account.id), ""); !r)
                co_return std::unexpected(AppError::from(r.error()));
        }
        co_return std::unexpected(AppError::from(listed.error()));
    }

    auto tags = state->store->contact_etags(account.id);
    if (!tags) co_return std::unexpected(AppError::from(tags.error()));
    std::unordered_map<std::string, Stored> by_canonical;
    for (auto& [href, tag_state] : *tags) {
        auto canonical = dav::canonical_href(book, href).value_or(href);
        by_canonical.insert_or_assign(std::move(canonical), Stored{href, tag_state.first});
    }
    const auto stored_form = [&](const std::string& canonical) -> const std::string& {
        const auto it = by_canonical.find(canonical);
        return it == by_canonical.end() ? canonical : it->second.href;
    };

    std::vector<std::string> wanted;
    std::vector<std::string> present;
    present.reserve(listed->size());
    for (const auto& [href, etag] : *listed) {
        const auto it = by_canonical.find(href);
        if (it == by_canonical.end() || !etag || !it->second.etag || *it->second.etag != *etag)
            wanted.push_back(href);
        present.push_back(stored_form(href));
    }

    auto fetching =
        client.multiget(book, wanted, dav::ADDRESSBOOK_MULTIGET_OPEN, dav::ADDRESSBOOK_MULTIGET_CLOSE);
    auto cards = co_await std::move(fetching);
    if (!cards) co_return std::unexpected(AppError::from(cards.error()));
    for (auto& remote : *cards) {
        auto card = mail_core::vcard::parse(remote.data);
        if (!card) continue; // fetched again next time: its tag still differs
        auto r = state->store->apply_server_contact(account.id, stored_form(remote.href), remote.etag,
                                                    remote.data, std::move(*card), state::now());
        if (!r) co_return std::unexpected(AppError::from(r.error()));
    }
    if (auto r = state->store->forget_contacts_not_on_server(account.id, present); !r)
        co_return std::unexpected(AppError::from(r.error()));
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::contacts
