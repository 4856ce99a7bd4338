// The push: every Changed or Deleted contact of the account in the store's order. A refusal (any
// status the server answers outside 2xx) of one card is noted and the next card follows; a failed
// precondition is resolved by reading the server's copy first, so no PUT ever goes out without a
// precondition after one was refused. Failures of the connection, the login or the store end the push.
#include "contacts/push.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "mail_core/vcard.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::contacts {

namespace dav = mail_sync::dav;
using mail_store::contacts::ContactState;
using mail_store::contacts::ContactSync;
using mail_sync::error::SyncError;

namespace {

constexpr std::uint16_t PRECONDITION_FAILED = 412;

// The outcome of one card: done (or left for the next run with a noted refusal), or an error that
// ends the push.
using Step = std::expected<void, AppError>;

bool precondition_failed(const SyncError& e) {
    return dav::refused_status(e) == PRECONDITION_FAILED;
}

// Eight random hex digits for a resource name that another card already holds.
std::string random_hex() {
    std::array<unsigned char, 4> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        const auto t =
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

class Pusher {
public:
    Pusher(StatePtr state, const dav::DavClient& client, const dav::Url& book)
        : state_(std::move(state)), client_(&client), book_(&book) {}

    std::optional<AppError> first_refusal;

    asio::awaitable<Step> push(ContactSync contact) {
        if (contact.state == ContactState::Deleted) {
            auto removing = remove(std::move(contact));
            co_return co_await std::move(removing);
        }
        const auto text = mail_core::vcard::write(contact.card, contact.vcard);
        if (!contact.href) {
            auto creating = create(std::move(contact), text);
            co_return co_await std::move(creating);
        }
        auto replacing = replace(std::move(contact), text);
        co_return co_await std::move(replacing);
    }

private:
    // A refusal stays for the next run; anything else ends the push.
    Step failed(const SyncError& e) {
        if (!e.is<SyncError::Refused>()) return std::unexpected(AppError::from(e));
        if (!first_refusal) first_refusal = AppError::from(e);
        return {};
    }

    Step recorded(const ContactSync& contact, const dav::UploadResult& up, const std::string& text) {
        auto r = state_->store->contact_pushed(contact, up.href, up.etag, text);
        if (!r) return std::unexpected(AppError::from(r.error()));
        return {};
    }

    asio::awaitable<std::expected<dav::UploadResult, SyncError>> put(std::optional<std::string> href,
                                                                     std::string name_from,
                                                                     std::optional<std::string> etag,
                                                                     const std::string& text) {
        auto sending =
            client_->put_card(*book_, std::move(href), std::move(name_from), std::move(etag), text);
        co_return co_await std::move(sending);
    }

    asio::awaitable<std::expected<std::optional<dav::RemoteCard>, SyncError>> read(std::string href) {
        auto reading = client_->read_back(*book_, std::move(href), dav::ResourceKind::Contact);
        co_return co_await std::move(reading);
    }

    // A card the server has never had, under If-None-Match "*". When its name is taken, the resource
    // there is read: our own card (an earlier upload whose answer was lost) is adopted and replaced
    // under its tag; another card keeps its place and ours goes under a name of its own.
    asio::awaitable<Step> create(ContactSync contact, std::string text) {
        auto putting = put(std::nullopt, contact.card.uid, std::nullopt, text);
        auto first = co_await std::move(putting);
        if (first) co_return recorded(contact, *first, text);
        if (!precondition_failed(first.error())) co_return failed(first.error());

        auto taken = dav::new_resource_url(*book_, contact.card.uid, dav::ResourceKind::Contact);
        if (!taken) co_return failed(taken.error());
        auto reading = read(taken->path_and_query());
        auto there = co_await std::move(reading);
        if (!there) co_return failed(there.error());
        const auto theirs = *there ? mail_core::vcard::parse((*there)->data) : std::nullopt;
        const bool ours = theirs && theirs->uid == contact.card.uid;
        std::optional<std::string> href;
        std::optional<std::string> etag;
        std::string name_from = contact.card.uid;
        if (ours) {
            href = (*there)->href;
            etag = (*there)->etag;
        } else {
            name_from = dav::safe_name(contact.card.uid).substr(0, dav::MAX_NAME_STEM - 8) + random_hex();
        }
        auto again = put(std::move(href), std::move(name_from), std::move(etag), text);
        auto second = co_await std::move(again);
        if (!second) co_return failed(second.error());
        co_return recorded(contact, *second, text);
    }

    // A card the server has, under If-Match with the stored tag (unconditional without one). When the
    // tag no longer matches, the server's copy decides: gone, the card is created again; our own
    // text, it is adopted; another edit, both are kept (the row takes the server's version and the
    // local edit becomes a new contact, pushed at once).
    asio::awaitable<Step> replace(ContactSync contact, std::string text) {
        auto putting = put(contact.href, contact.card.uid, contact.etag, text);
        auto first = co_await std::move(putting);
        if (first) co_return recorded(contact, *first, text);
        if (!precondition_failed(first.error())) co_return failed(first.error());

        auto reading = read(*contact.href);
        auto there = co_await std::move(reading);
        if (!there) co_return failed(there.error());
        if (!*there) {
            auto creating = create(std::move(contact), std::move(text));
            co_return co_await std::move(creating);
        }
        auto theirs = mail_core::vcard::parse((*there)->data);
        if (!theirs) co_return failed(first.error());
        if (*theirs == mail_core::vcard::parse(text))
            co_return recorded(contact, {(*there)->href, (*there)->etag}, (*there)->data);
        auto copy = state_->store->contact_conflict(contact.id, (*there)->href, (*there)->etag,
                                                    (*there)->data, std::move(*theirs), state::now());
        if (!copy) co_return std::unexpected(AppError::from(copy.error()));
        if (!*copy) co_return Step{};
        auto pushing = push(std::move(**copy));
        co_return co_await std::move(pushing);
    }

    // A deletion under If-Match. One refused because the card was edited elsewhere gives way: the row
    // goes and the pull brings the server's card back.
    asio::awaitable<Step> remove(ContactSync contact) {
        if (!contact.href) {
            if (auto r = state_->store->forget_contact(contact.id); !r)
                co_return std::unexpected(AppError::from(r.error()));
            co_return Step{};
        }
        auto deleting = client_->delete_card(*book_, *contact.href, contact.etag);
        auto gone = co_await std::move(deleting);
        if (!gone && !precondition_failed(gone.error())) co_return failed(gone.error());
        if (auto r = state_->store->forget_contact(contact.id); !r)
            co_return std::unexpected(AppError::from(r.error()));
        co_return Step{};
    }

    StatePtr state_;
    const dav::DavClient* client_;
    const dav::Url* book_;
};

} // namespace

asio::awaitable<std::expected<std::optional<AppError>, AppError>>
push_changes(StatePtr state, const mail_store::accounts::Account& account, const dav::DavClient& client,
             const dav::Url& book) {
    auto changes = state->store->contacts_to_push(account.id);
    if (!changes) co_return std::unexpected(AppError::from(changes.error()));
    Pusher pusher(state, client, book);
    for (auto& contact : *changes) {
        auto pushing = pusher.push(std::move(contact));
        auto done = co_await std::move(pushing);
        if (!done) co_return std::unexpected(done.error());
    }
    co_return std::move(pusher.first_refusal);
}

} // namespace tovik_mail_desktop_lib::contacts
