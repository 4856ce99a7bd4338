// The push: every Changed or Deleted contact of the account in the store's order. A refusal (any
// status the server answers outside 2xx) of one card is noted and the next card follows; one the card
// itself draws (most 4xx, a full book) gives that card up until it is edited again, while a passing
// one leaves it for the next run. A failed precondition is resolved by reading the server's copy
// first, so no PUT ever goes out without a precondition after one was refused. Each text is recorded
// before it goes out, and a new card's name follows from its UID alone, so a run that died before it
// heard the answer is recognised by the next one. Failures of the connection, the login or the store
// end the push.
#include "contacts/push.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "mail_core/vcard.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::contacts {

namespace dav = mail_sync::dav;
using mail_store::contacts::ContactState;
using mail_store::contacts::ContactSync;
using mail_sync::error::SyncError;

namespace {

constexpr std::uint16_t PRECONDITION_FAILED = 412;
// Names tried for a new card whose own name another card holds.
constexpr int OTHER_NAMES = 3;

// The outcome of one card: done (or left for the next run with a noted refusal), or an error that
// ends the push.
using Step = std::expected<void, AppError>;

bool precondition_failed(const SyncError& e) {
    return dav::refused_status(e) == PRECONDITION_FAILED;
}

// A refusal the card itself draws, met again by every later run: the client's errors but those that
// name a passing state of the server or the book (gone, locked, too many requests, a precondition),
// and a full book. A server error, a gateway or a time-out may pass.
bool lasting(const SyncError& e) {
    const auto status = dav::refused_status(e);
    if (!status) return false;
    switch (*status) {
    case 404:
    case 408:
    case 410:
    case 412:
    case 423:
    case 425:
    case 429:
        return false;
    default:
        return (*status >= 400 && *status < 500) || *status == 507;
    }
}

// The k-th other name of a card, the same in every run: a run that created the card under it and
// died before it heard the answer finds it there again. Eight hex digits of a digest of the UID.
std::string other_name(const std::string& uid, int k) {
    const std::string input = fmt::format("{}\n{}", uid, k);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        length = 0;
    std::string hex;
    for (unsigned int i = 0; i < 4; ++i)
        hex += fmt::format("{:02x}", i < length ? digest[i] : static_cast<unsigned char>(k));
    return dav::safe_name(uid).substr(0, dav::MAX_NAME_STEM - 8) + hex;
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
        // Recorded before it goes out: if the answer is lost, the next run knows the text for its own.
        if (auto r = state_->store->contact_uploading(contact.id, text); !r)
            co_return std::unexpected(AppError::from(r.error()));
        if (!contact.href) {
            auto creating = create(std::move(contact), text);
            co_return co_await std::move(creating);
        }
        auto replacing = replace(std::move(contact), text);
        co_return co_await std::move(replacing);
    }

private:
    // A refusal is noted and the push goes on: a lasting one gives the card up until it is edited
    // again, another leaves it for the next run. Anything else ends the push.
    Step failed(const ContactSync& contact, const SyncError& e) {
        if (!e.is<SyncError::Refused>()) return std::unexpected(AppError::from(e));
        if (!first_refusal) first_refusal = AppError::from(e);
        if (!lasting(e)) return {};
        if (auto r = state_->store->contact_refused(contact, AppError::from(e).message()); !r)
            return std::unexpected(AppError::from(r.error()));
        return {};
    }

    Step recorded(const ContactSync& contact, const dav::UploadResult& up, const std::string& text) {
        auto r = state_->store->contact_pushed(contact, up.href, up.etag, text);
        if (!r) return std::unexpected(AppError::from(r.error()));
        return {};
    }

    // One upload of `text` for `contact`. A refusal is an answer: the server does not hold this text
    // because of it, and it leaves the contact's unanswered texts. That write is only a hint (a text
    // left there at worst makes an identical server copy count as ours), so its failure is let be.
    asio::awaitable<std::expected<dav::UploadResult, SyncError>>
    put(const ContactSync& contact, std::optional<std::string> href, std::string name_from,
        std::optional<std::string> etag, const std::string& text) {
        auto sending =
            client_->put_card(*book_, std::move(href), std::move(name_from), std::move(etag), text);
        auto sent = co_await std::move(sending);
        if (!sent && sent.error().is<SyncError::Refused>())
            (void)state_->store->contact_not_uploaded(contact.id, text);
        co_return sent;
    }

    // Whether the server's copy of `contact` came from this side: a text sent whose answer was lost,
    // or the text last exchanged (stored again unchanged, under a new tag).
    static bool from_here(const ContactSync& contact, const mail_core::vcard::ContactCard& theirs) {
        for (const auto& sent : contact.unanswered)
            if (mail_core::vcard::parse(sent) == theirs) return true;
        return contact.vcard && mail_core::vcard::parse(*contact.vcard) == theirs;
    }

    asio::awaitable<std::expected<std::optional<dav::RemoteCard>, SyncError>> read(std::string href) {
        auto reading = client_->read_back(*book_, std::move(href), dav::ResourceKind::Contact);
        co_return co_await std::move(reading);
    }

    // A card the server has never had, under If-None-Match "*", named after its UID. When its name is
    // taken, the resource there is read: our own card (an earlier upload whose answer was lost) is
    // adopted and replaced under its tag; another card keeps its place and ours goes under the first
    // of its other names that is free or holds it.
    asio::awaitable<Step> create(ContactSync contact, std::string text) {
        auto putting = put(contact, std::nullopt, contact.card.uid, std::nullopt, text);
        auto first = co_await std::move(putting);
        if (first) co_return recorded(contact, *first, text);
        if (!precondition_failed(first.error())) co_return failed(contact, first.error());
        for (int k = 0; k <= OTHER_NAMES; ++k) {
            const std::string name = k == 0 ? contact.card.uid : other_name(contact.card.uid, k);
            if (k > 0) {
                auto again = put(contact, std::nullopt, name, std::nullopt, text);
                auto created = co_await std::move(again);
                if (created) co_return recorded(contact, *created, text);
                if (!precondition_failed(created.error())) co_return failed(contact, created.error());
            }
            auto taken = dav::new_resource_url(*book_, name, dav::ResourceKind::Contact);
            if (!taken) co_return failed(contact, taken.error());
            auto reading = read(taken->path_and_query());
            auto there = co_await std::move(reading);
            if (!there) co_return failed(contact, there.error());
            const auto theirs = *there ? mail_core::vcard::parse((*there)->data) : std::nullopt;
            if (!theirs || theirs->uid != contact.card.uid) continue;
            auto replacing = put(contact, (*there)->href, contact.card.uid, (*there)->etag, text);
            auto replaced = co_await std::move(replacing);
            if (!replaced) co_return failed(contact, replaced.error());
            co_return recorded(contact, *replaced, text);
        }
        co_return failed(contact, first.error());
    }

    // A card the server has, under If-Match with the stored tag (unconditional without one). When the
    // tag no longer matches, the server's copy decides: gone, the card is created again; our own
    // text, it is adopted; another edit, both are kept (the row takes the server's version and the
    // local edit becomes a new contact, pushed at once).
    asio::awaitable<Step> replace(ContactSync contact, std::string text) {
        auto putting = put(contact, contact.href, contact.card.uid, contact.etag, text);
        auto first = co_await std::move(putting);
        if (first) co_return recorded(contact, *first, text);
        if (!precondition_failed(first.error())) co_return failed(contact, first.error());

        auto reading = read(*contact.href);
        auto there = co_await std::move(reading);
        if (!there) co_return failed(contact, there.error());
        if (!*there) {
            auto creating = create(std::move(contact), std::move(text));
            co_return co_await std::move(creating);
        }
        auto theirs = mail_core::vcard::parse((*there)->data);
        if (!theirs) co_return failed(contact, first.error());
        if (*theirs == mail_core::vcard::parse(text))
            co_return recorded(contact, {(*there)->href, (*there)->etag}, (*there)->data);
        // The server holds what this side sent or saw last: nobody else changed the card, and the
        // edit replaces it.
        if (from_here(contact, *theirs)) {
            auto again = put(contact, (*there)->href, contact.card.uid, (*there)->etag, text);
            auto replaced = co_await std::move(again);
            if (!replaced) co_return failed(contact, replaced.error());
            co_return recorded(contact, *replaced, text);
        }
        auto copy = state_->store->contact_conflict(contact.id, (*there)->href, (*there)->etag,
                                                    (*there)->data, std::move(*theirs), state::now());
        if (!copy) co_return std::unexpected(AppError::from(copy.error()));
        if (!*copy) co_return Step{};
        auto pushing = push(std::move(**copy));
        co_return co_await std::move(pushing);
    }

    // A deletion under If-Match. One refused because the card was edited elsewhere gives way: the row
    // goes and the pull brings the server's card back; so does one the server refuses for good.
    asio::awaitable<Step> remove(ContactSync contact) {
        if (!contact.href) {
            if (auto r = state_->store->forget_contact(contact.id); !r)
                co_return std::unexpected(AppError::from(r.error()));
            co_return Step{};
        }
        auto deleting = client_->delete_card(*book_, *contact.href, contact.etag);
        auto gone = co_await std::move(deleting);
        if (!gone && !precondition_failed(gone.error())) {
            if (!lasting(gone.error())) co_return failed(contact, gone.error());
            if (!first_refusal) first_refusal = AppError::from(gone.error());
        }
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
