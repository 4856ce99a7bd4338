// The contacts table: the local address book and the accounts' CardDAV copies, their sync states and
// the moves between them, listing and searching by the precomputed lower-case search text.
// A local change (Changed, Deleted) always wins over what the synchronisation brings: each step that
// reads a row's state and then writes it runs under one hold of the lock.
#include "mail_store/contacts.hpp"

#include <algorithm>

#include "detail/store_state.hpp"
#include "detail/unicode.hpp"
#include "detail/words.hpp"
#include "mail_core/text.hpp"
#include "mail_store/ids.hpp"
#include "mail_store/store.hpp"

namespace mail_store::contacts {

namespace {

// Keeps contacts and tracks, row by row, what still has to reach the server. save_contact marks an
// account's contact Changed and delete_contact marks one with an href Deleted; contacts_to_push
// hands out such rows as snapshots. The outcome of an upload comes back through contact_pushed,
// contact_refused or contact_conflict, which reread the row because it may have changed since the
// snapshot. In the other direction, contact_etags, apply_server_contact and
// forget_contacts_not_on_server bring in the server's side and leave unsent local changes alone.
#define CONTACT_COLUMNS "id, account_id, card, state, href, etag, vcard, unanswered"

// Hides rows marked deleted, so for callers of this query such a contact is gone even though its
// row waits for the server.
constexpr const char* GET_CONTACT =
    "SELECT " CONTACT_COLUMNS " FROM contacts WHERE id = ?1 AND state != 'deleted'";
// Also finds rows marked deleted. The steps that follow an upload need them, since the contact may
// have been deleted while the upload ran.
constexpr const char* GET_ANY_CONTACT = "SELECT " CONTACT_COLUMNS " FROM contacts WHERE id = ?1";
// A first half of an insert: card, sort_name and search are empty until write_card fills them. The
// two must run in one transaction.
constexpr const char* INSERT_PLACEHOLDER =
    "INSERT INTO contacts (id, account_id, card, state, sort_name, search, updated_at) "
    "VALUES (?1, ?2, '{}', 'synced', '', '', ?3)";
// An edit is a new card to send: a refusal of the one before no longer holds it back.
constexpr const char* WRITE_CARD = "UPDATE contacts SET card = ?2, state = ?3, sort_name = ?4, search = ?5, "
                                   "updated_at = ?6, refused = NULL WHERE id = ?1";
// The C++ literal '\\' reaches SQL as a single backslash, the character like_escape puts before
// wildcards; the two must agree. The id settles the order of equal names, so a LIMIT cuts at the
// same place each time.
constexpr const char* LIST_CONTACTS = "SELECT " CONTACT_COLUMNS " FROM contacts "
                                      "WHERE state != 'deleted' AND search LIKE ?1 ESCAPE '\\' "
                                      "ORDER BY sort_name COLLATE NOCASE, id LIMIT ?2";
constexpr const char* DELETE_CONTACT = "DELETE FROM contacts WHERE id = ?1";
constexpr const char* MARK_DELETED = "UPDATE contacts SET state = 'deleted' WHERE id = ?1";
// Takes edits and deletions alike. A row with a refusal is passed over until a new edit clears it
// in WRITE_CARD, so the same refused card isn't sent again and again.
constexpr const char* TO_PUSH = "SELECT " CONTACT_COLUMNS " FROM contacts "
                                "WHERE account_id = ?1 AND state != 'synced' AND refused IS NULL";
// A text the server confirmed, or sent to us, settles what any unanswered upload did.
constexpr const char* PUSHED = "UPDATE contacts SET state = 'synced', href = ?2, etag = ?3, vcard = ?4, "
                               "refused = NULL, unanswered = NULL WHERE id = ?1";
// For a row that changed during the upload: it records what the server now has but leaves card and
// state, so the newer change is still waiting.
constexpr const char* PUSHED_KEEP_STATE =
    "UPDATE contacts SET href = ?2, etag = ?3, vcard = ?4, unanswered = NULL WHERE id = ?1";
// Appends the text to a JSON array, where '$[#]' means the place after the last element. NULL
// becomes ["A"], a second A changes nothing because of NOT EXISTS, and B then gives ["A","B"].
constexpr const char* UPLOADING =
    "UPDATE contacts SET unanswered = json_insert(coalesce(unanswered, '[]'), '$[#]', ?2) WHERE id = ?1 "
    "AND NOT EXISTS (SELECT 1 FROM json_each(coalesce(contacts.unanswered, '[]')) WHERE value = ?2)";
// Rebuilds the array without the one text: ["A","B"] without A is ["B"]. Taking out the last one
// leaves [] and not NULL, which unanswered_texts reads the same way.
constexpr const char* NOT_UPLOADED =
    "UPDATE contacts SET unanswered = (SELECT json_group_array(value) FROM json_each(contacts.unanswered) "
    "WHERE value != ?2) WHERE id = ?1 AND unanswered IS NOT NULL";
constexpr const char* REFUSED = "UPDATE contacts SET refused = ?2 WHERE id = ?1";
// Rows without an href are left out, as there is no server address to compare them by. Rows marked
// deleted are included, with their state.
constexpr const char* ETAGS =
    "SELECT href, etag, state FROM contacts WHERE account_id = ?1 AND href IS NOT NULL";
constexpr const char* BY_HREF = "SELECT id, state FROM contacts WHERE account_id = ?1 AND href = ?2";
constexpr const char* INSERT_FROM_SERVER =
    "INSERT INTO contacts (id, account_id, href, etag, vcard, card, state, sort_name, search, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'synced', ?7, ?8, ?9)";
// Doesn't set the state, so it may run only on a row known to be Synced; apply_server_contact
// checks that first.
constexpr const char* UPDATE_FROM_SERVER =
    "UPDATE contacts SET card = ?2, etag = ?3, vcard = ?4, sort_name = ?5, "
    "search = ?6, updated_at = ?7, unanswered = NULL WHERE id = ?1";
// Unlike UPDATE_FROM_SERVER it also sets state and href, so it settles a row that was Changed or
// Deleted.
constexpr const char* TAKE_SERVER_VERSION =
    "UPDATE contacts SET card = ?2, state = 'synced', href = ?3, etag = ?4, vcard = ?5, sort_name = ?6, "
    "search = ?7, updated_at = ?8, unanswered = NULL WHERE id = ?1";
// Only a Synced contact may go: one edited since the map was read has a change to upload.
constexpr const char* FORGET_BY_HREF =
    "DELETE FROM contacts WHERE account_id = ?1 AND href = ?2 AND state = 'synced'";

// The columns of one contacts row as read, before the card and state are judged.
struct ContactRow {
    std::string id;
    // Empty for a contact of the local address book, which no server synchronises.
    std::optional<std::string> account_id;
    std::string card;
    std::string state;
    // Empty until a server address is known. delete_contact decides by it whether the row may
    // simply go.
    std::optional<std::string> href;
    std::optional<std::string> etag;
    std::optional<std::string> vcard;
    // A JSON array of the vCard texts that were sent without a known outcome.
    std::optional<std::string> unanswered;
};

// Reads by position in the order of CONTACT_COLUMNS; a column added there needs its index and
// field here.
Result<ContactRow> from_row(const detail::Row& row) {
    detail::RowReader r(row);
    ContactRow c{r.text(0),          r.optional_text(1), r.text(2),          r.text(3),
                 r.optional_text(4), r.optional_text(5), r.optional_text(6), r.optional_text(7)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return c;
}

// Accepts the exact words of CONTACT_STATE_NAMES and nothing else. Guessing a default would be
// risky: a row taken for Synced could be overwritten or deleted by the next synchronisation.
Result<ContactState> state_from_text(std::string_view text) {
    if (auto state = detail::exact_word(text, CONTACT_STATE_NAMES)) return *state;
    return std::unexpected(error::Corrupt{"contact state"});
}

// Only a hint for recognising an upload whose answer was lost: unreadable reads as none.
std::vector<std::string> unanswered_texts(const std::optional<std::string>& stored) {
    if (!stored) return {};
    return json::from_text<std::vector<std::string>>(*stored).value_or(std::vector<std::string>{});
}

// Parses the card and the state word, and fails on either. The unanswered list is the exception
// and can't fail the row. It needs no connection, so contact_sync runs it after giving the lock
// back.
Result<ContactSync> to_sync(ContactRow row) {
    auto card = json::from_text<ContactCard>(row.card);
    if (!card) return std::unexpected(error::Json{card.error()});
    auto state = state_from_text(row.state);
    if (!state) return std::unexpected(state.error());
    return ContactSync{std::move(row.id),    std::move(row.account_id),
                       std::move(*card),     *state,
                       std::move(row.href),  std::move(row.etag),
                       std::move(row.vcard), unanswered_texts(row.unanswered)};
}

Result<ContactSync> read_sync(const detail::Row& row) {
    auto r = from_row(row);
    if (!r) return std::unexpected(r.error());
    return to_sync(std::move(*r));
}

// The same reading and checks as read_sync, reduced to the Contact that list_contacts returns.
Result<Contact> read_contact(const detail::Row& row) {
    auto s = read_sync(row);
    if (!s) return std::unexpected(s.error());
    return std::move(*s).contact();
}

// A contact that is neither missing nor deleted, read on a connection the caller has locked.
Result<ContactSync> live_contact(detail::Connection& c, std::string_view id) {
    // The query skips rows marked deleted, so those end in the same error as an id that doesn't
    // exist.
    return detail::found(c.query_row(GET_CONTACT, read_sync, id), "contact");
}

// The card with its derived columns; the state follows the address book.
Result<void> write_card(detail::Connection& c, std::string_view id, bool of_account, const ContactCard& card,
                        std::int64_t now) {
    // An account's contact becomes Changed so that TO_PUSH finds it; a local one has no server to
    // wait for and is Synced at once.
    const ContactState state = of_account ? ContactState::Changed : ContactState::Synced;
    // Card, sort name and search text come from the same card in one statement. Writing the card
    // alone would leave the list sorted and searched by the old text.
    auto r = c.execute(WRITE_CARD, id, json::to_text(card), state_name(state), sort_name(card),
                       search_text(card), now);
    if (!r) return std::unexpected(r.error());
    return {};
}

// Two local contacts match, a local and an account's one don't, and two account ids are compared.
// The comparison below is reached only when both are present.
bool same_address_book(const std::optional<std::string>& stored, std::optional<std::string_view> given) {
    if (!stored || !given) return !stored && !given;
    return *stored == *given;
}

#undef CONTACT_COLUMNS

} // namespace

std::string_view state_name(ContactState s) {
    return json::enum_name(s, CONTACT_STATE_NAMES);
}

// Checks for a string first so that a number or object gets a type error, and an unknown word gets
// its own from read_enum.
json::Result<ContactState> read_json(const json::Value& v, json::Tag<ContactState>) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "enum ContactState"));
    return json::read_enum(v, "ContactState", CONTACT_STATE_NAMES);
}

json::Value to_json_value(ContactState s) {
    return json::value(state_name(s));
}

// The card's fields are spread into the contact object and not nested under a key. The order
// matters if a card field ever shares a name: state is set last and wins, while id and accountId
// would be overwritten.
json::Value to_json_value(const Contact& c) {
    json::Value v = json::Value::object();
    v["id"] = c.id;
    v["accountId"] = json::value(c.account_id);
    // Held in a variable because the loop walks over its items; a temporary could be gone before
    // the loop ends.
    const json::Value card = json::value(c.card);
    for (const auto& [key, value] : card.items()) v[key] = value;
    v["state"] = to_json_value(c.state);
    return v;
}

// The trimmed name, or the first email when the name is empty or just spaces, or an empty string
// when there is neither. Contacts with an empty sort name come first in the list.
std::string sort_name(const ContactCard& card) {
    const auto name = mail_core::text::trim(card.name);
    if (!name.empty()) return std::string(name);
    if (!card.emails.empty()) return card.emails.front();
    return {};
}

// Joins name, emails, phones, organization and title in lower case, with a space before each part
// after the name. Name "Ada", phone "12", no organization and title "Dr" give "ada 12  dr", with
// two spaces where the empty part stands. A change of this format affects only rows written
// afterwards, since the text is stored.
std::string search_text(const ContactCard& card) {
    std::string out = detail::unicode_lower(card.name);
    const auto add = [&](std::string_view part) {
        out.push_back(' ');
        out += detail::unicode_lower(part);
    };
    for (const auto& e : card.emails) add(e);
    for (const auto& p : card.phones) add(p);
    add(card.organization);
    add(card.title);
    return out;
}

// Makes LIKE take the text literally: "50%_a" becomes "50\%\_a". The backslash needs escaping too,
// or one in the query would swallow the meaning of the character after it.
std::string like_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

} // namespace mail_store::contacts

namespace mail_store {

using contacts::Contact;
using contacts::ContactState;
using contacts::ContactSync;
namespace json = mail_core::json;

Result<ContactSync> Store::contact_sync(std::string_view id) const {
    // Just the raw row is read under the lock; the card's JSON is parsed once the lambda has given
    // the connection back.
    auto row = [&] {
        auto c = conn();
        return c->query_row(contacts::GET_CONTACT, contacts::from_row, id);
    }();
    auto found = detail::found(std::move(row), "contact");
    if (!found) return std::unexpected(found.error());
    return contacts::to_sync(std::move(*found));
}

Result<Contact> Store::get_contact(std::string_view id) const {
    auto s = contact_sync(id);
    if (!s) return std::unexpected(s.error());
    return std::move(*s).contact();
}

// With an id it edits that contact; without one it creates a contact in the given account, or in
// the local book when account_id is empty. Both ways end in write_card and a read on the same hold
// of the lock, so the returned contact is the one just written.
Result<Contact> Store::save_contact(std::optional<std::string_view> id,
                                    std::optional<std::string_view> account_id, contacts::ContactCard card,
                                    std::uint64_t now) {
    // Converted before the lock is taken and anything is written, so a time that doesn't fit
    // changes nothing.
    auto at = detail::to_i64(now, "time");
    if (!at) return std::unexpected(at.error());

    if (id) {
        // Read, check and write under one hold of the lock: a delete made meanwhile cannot be undone
        // by the edit, and the stored UID and address book are the ones the write replaces.
        auto c = conn();
        auto tx = detail::Transaction::begin(*c);
        if (!tx) return std::unexpected(tx.error());
        auto stored = contacts::live_contact(*c, *id);
        if (!stored) return std::unexpected(stored.error());
        // The caller's UID is ignored on an edit: the server's copy is known by the stored one.
        card.uid = stored->card.uid;
        if (!contacts::same_address_book(stored->account_id, account_id))
            return std::unexpected(error::Invalid{"a contact can't move between address books"});
        if (auto r = contacts::write_card(*c, *id, account_id.has_value(), card, *at); !r)
            return std::unexpected(r.error());
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
        // Read after the commit but before c is released, so no other call can have changed the
        // row.
        auto saved = contacts::live_contact(*c, *id);
        if (!saved) return std::unexpected(saved.error());
        return std::move(*saved).contact();
    }

    // get_account takes the connection itself, so this check must come before this function takes
    // it.
    if (account_id) {
        if (auto a = get_account(*account_id); !a) return std::unexpected(a.error());
    }
    auto new_id = ids::new_id();
    if (!new_id) return std::unexpected(new_id.error());
    // A UID that came with the card is kept, for example from an import; a blank one is derived
    // from the new row's id.
    if (mail_core::text::trim(card.uid).empty()) card.uid = *new_id + "-tovik";

    auto c = conn();
    // One transaction, so that no placeholder row without a card is ever left behind.
    auto tx = detail::Transaction::begin(*c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = c->execute(contacts::INSERT_PLACEHOLDER, *new_id, account_id, *at); !r)
        return std::unexpected(r.error());
    if (auto r = contacts::write_card(*c, *new_id, account_id.has_value(), card, *at); !r)
        return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    auto saved = contacts::live_contact(*c, *new_id);
    if (!saved) return std::unexpected(saved.error());
    return std::move(*saved).contact();
}

// Finds the contacts whose search text contains the query. " A_b " becomes the pattern "%a\_b%",
// and an empty query becomes "%%", which matches every contact not marked deleted. The query is
// lowered the same way as the stored text because SQLite's LIKE ignores case for ASCII letters
// only.
Result<std::vector<Contact>> Store::list_contacts(std::string_view query, std::size_t limit) const {
    const std::string pattern =
        "%" + contacts::like_escape(detail::unicode_lower(mail_core::text::trim(query))) + "%";
    // A limit out of range is moved to the nearest bound and not refused, so 0 gives
    // MIN_CONTACT_LIMIT.
    const auto clamped = static_cast<std::int64_t>(
        std::clamp(limit, contacts::MIN_CONTACT_LIMIT, contacts::MAX_CONTACT_LIMIT));
    auto c = conn();
    return c->query_rows(contacts::LIST_CONTACTS, contacts::read_contact, pattern, clamped);
}

Result<void> Store::delete_contact(std::string_view id) {
    // One hold of the lock: an upload finishing meanwhile may give the contact an href, and a
    // contact the server has must become Deleted, not vanish (it would come back at the next sync).
    auto c = conn();
    auto stored = contacts::live_contact(*c, id);
    if (!stored) return std::unexpected(stored.error());
    // With an href the row stays, marked, until the deletion has reached the server; without one
    // it is removed at once.
    auto r = stored->href ? c->execute(contacts::MARK_DELETED, id) : c->execute(contacts::DELETE_CONTACT, id);
    if (!r) return std::unexpected(r.error());
    return {};
}

// The returned values are snapshots. They must be passed unaltered to contact_pushed or
// contact_refused, which compare state and card with the row to notice later changes.
Result<std::vector<ContactSync>> Store::contacts_to_push(std::string_view account_id) const {
    auto c = conn();
    return c->query_rows(contacts::TO_PUSH, contacts::read_sync, account_id);
}

// Records a finished upload and returns true if the row still is what was uploaded. False means
// that the contact is gone or holds a newer change.
Result<bool> Store::contact_pushed(const ContactSync& pushed, std::string_view href,
                                   std::optional<std::string_view> etag, std::string_view vcard) {
    auto c = conn();
    auto stored = c->query_row(contacts::GET_ANY_CONTACT, contacts::read_sync, pushed.id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return false;
    // The server's href and tag are recorded either way: without them a contact edited during its
    // first upload would be created on the server a second time, and a delete would meet a stale tag.
    const bool unchanged = (*stored)->state == pushed.state && (*stored)->card == pushed.card;
    auto r =
        c->execute(unchanged ? contacts::PUSHED : contacts::PUSHED_KEEP_STATE, pushed.id, href, etag, vcard);
    if (!r) return std::unexpected(r.error());
    return unchanged;
}

// Notes a text as sent with its outcome open. The note goes when contact_pushed or
// contact_conflict settles the contact, or when contact_not_uploaded takes this one text back.
Result<void> Store::contact_uploading(std::string_view id, std::string_view vcard) {
    auto c = conn();
    if (auto r = c->execute(contacts::UPLOADING, id, vcard); !r) return std::unexpected(r.error());
    return {};
}

// Takes back just the given text, so notes about other uploads of the same contact remain. A row
// with no notes is left as it is.
Result<void> Store::contact_not_uploaded(std::string_view id, std::string_view vcard) {
    auto c = conn();
    if (auto r = c->execute(contacts::NOT_UPLOADED, id, vcard); !r) return std::unexpected(r.error());
    return {};
}

// Stores the reason, which keeps the contact out of contacts_to_push until its next edit. It
// returns false and stores nothing when the row is gone or no longer matches the snapshot, as the
// refusal then concerns an older card.
Result<bool> Store::contact_refused(const ContactSync& pushed, std::string_view why) {
    // One hold of the lock: an edit made during the upload is a new card, to be sent.
    auto c = conn();
    auto stored = c->query_row(contacts::GET_ANY_CONTACT, contacts::read_sync, pushed.id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || (*stored)->state != pushed.state || (*stored)->card != pushed.card) return false;
    if (auto r = c->execute(contacts::REFUSED, pushed.id, why); !r) return std::unexpected(r.error());
    return true;
}

// Gives the row to the server's version and saves a local edit as a second contact. If the row is
// Changed with card A and the server has B, the row becomes B and Synced, and a new Changed
// contact with card A is returned. The result is empty when the row is gone or there was no edit
// to save.
Result<std::optional<ContactSync>>
Store::contact_conflict(std::string_view id, std::string_view href, std::optional<std::string_view> etag,
                        std::string_view vcard, contacts::ContactCard server_card, std::uint64_t now) {
    auto at = detail::to_i64(now, "time");
    if (!at) return std::unexpected(at.error());
    auto new_id = ids::new_id();
    if (!new_id) return std::unexpected(new_id.error());

    // The edit is read under the same hold of the lock that replaces it: one made during the upload
    // is the one that moves to the new contact.
    auto c = conn();
    auto tx = detail::Transaction::begin(*c);
    if (!tx) return std::unexpected(tx.error());
    // Finds a row marked deleted as well. Such a row becomes Synced with the server's card and
    // gets no copy.
    auto stored = c->query_row(contacts::GET_ANY_CONTACT, contacts::read_sync, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<ContactSync>{};
    // The local card was already read into stored, so overwriting the row here loses nothing that
    // the copy below needs.
    if (auto r = c->execute(contacts::TAKE_SERVER_VERSION, id, json::to_text(server_card), href, etag, vcard,
                            contacts::sort_name(server_card), contacts::search_text(server_card), *at);
        !r)
        return std::unexpected(r.error());
    const bool edited = (*stored)->state == ContactState::Changed && (*stored)->account_id.has_value();
    if (edited) {
        auto card = std::move((*stored)->card);
        // The original keeps its UID with the server's card, so the copy needs one of its own to
        // count as a different contact.
        card.uid = *new_id + "-tovik";
        // The copy starts without an href and with no notes of earlier uploads, so nothing ties it
        // to the server's object. write_card then marks it Changed, which queues it for upload.
        if (auto r = c->execute(contacts::INSERT_PLACEHOLDER, *new_id, (*stored)->account_id, *at); !r)
            return std::unexpected(r.error());
        if (auto r = contacts::write_card(*c, *new_id, true, card, *at); !r)
            return std::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    if (!edited) return std::optional<ContactSync>{};
    auto created = contacts::live_contact(*c, *new_id);
    if (!created) return std::unexpected(created.error());
    return std::optional<ContactSync>(std::move(*created));
}

// Removes the row whatever its state and leaves no mark for the server, unlike delete_contact. An
// id that matches nothing is no error.
Result<void> Store::forget_contact(std::string_view id) {
    auto c = conn();
    if (auto r = c->execute(contacts::DELETE_CONTACT, id); !r) return std::unexpected(r.error());
    return {};
}

// Maps each known href of the account to its tag and state. The state lets a caller tell rows with
// unsent changes from those it may replace.
Result<contacts::ContactTags> Store::contact_etags(std::string_view account_id) const {
    struct Tag {
        std::string href;
        std::optional<std::string> etag;
        std::string state;
    };
    auto rows = [&] {
        auto c = conn();
        return c->query_rows(
            contacts::ETAGS,
            [](const detail::Row& row) -> Result<Tag> {
                detail::RowReader r(row);
                Tag t{r.text(0), r.optional_text(1), r.text(2)};
                if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
                return t;
            },
            account_id);
    }();
    if (!rows) return std::unexpected(rows.error());
    contacts::ContactTags tags;
    tags.reserve(rows->size());
    for (auto& t : *rows) {
        auto state = contacts::state_from_text(t.state);
        // One unreadable state fails the whole map; leaving the entry out would make a stored
        // contact look unknown.
        if (!state) return std::unexpected(state.error());
        tags.insert_or_assign(std::move(t.href), std::pair{std::move(t.etag), *state});
    }
    return tags;
}

// Stores one contact as the server has it, matched by account and href: inserted if unknown,
// updated if Synced, left untouched if it has a local change. The last case also returns success,
// so the caller can't tell that the server's version was skipped.
Result<void> Store::apply_server_contact(std::string_view account_id, std::string_view href,
                                         std::optional<std::string_view> etag, std::string_view vcard,
                                         contacts::ContactCard card, std::uint64_t now) {
    struct IdState {
        std::string id;
        std::string state;
    };
    auto at = detail::to_i64(now, "time");
    if (!at) return std::unexpected(at.error());
    // The stored texts are worked out before the lock is taken, so other calls don't wait for it.
    const std::string card_json = json::to_text(card);
    const std::string sort = contacts::sort_name(card);
    const std::string search = contacts::search_text(card);

    // One hold of the lock from the look-up to the write: a local edit made in between would
    // otherwise be overwritten by the server's version.
    auto c = conn();
    auto stored = c->query_row(
        contacts::BY_HREF,
        [](const detail::Row& row) -> Result<IdState> {
            detail::RowReader r(row);
            IdState s{r.text(0), r.text(1)};
            if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
            return s;
        },
        account_id, href);
    if (!stored) return std::unexpected(stored.error());

    if (!*stored) {
        auto id = ids::new_id();
        if (!id) return std::unexpected(id.error());
        auto r = c->execute(contacts::INSERT_FROM_SERVER, *id, account_id, href, etag, vcard, card_json, sort,
                            search, *at);
        if (!r) return std::unexpected(r.error());
        return {};
    }
    // Nothing is written for a Changed or Deleted row, not even the etag, which still belongs to
    // the version the local change was based on.
    if ((*stored)->state != contacts::state_name(ContactState::Synced)) return {};
    auto r =
        c->execute(contacts::UPDATE_FROM_SERVER, (*stored)->id, card_json, etag, vcard, sort, search, *at);
    if (!r) return std::unexpected(r.error());
    return {};
}

// Deletes the account's Synced contacts whose href is not in hrefs and returns the number of rows
// deleted. With a and b Synced, c Changed and only a listed, b goes, c stays and the result is 1.
// An empty hrefs removes all Synced contacts that have an href, so it must stand for a listing
// that succeeded.
Result<std::uint64_t> Store::forget_contacts_not_on_server(std::string_view account_id,
                                                           std::span<const std::string> hrefs) {
    auto stored = contact_etags(account_id);
    if (!stored) return std::unexpected(stored.error());
    std::uint64_t deleted = 0;
    for (const auto& [href, tag_state] : *stored) {
        // Spares the search and the statement for rows that must stay. The state may be out of
        // date by now, which is why FORGET_BY_HREF tests it again.
        if (tag_state.second != ContactState::Synced) continue;
        if (std::find(hrefs.begin(), hrefs.end(), href) != hrefs.end()) continue;
        // Held for one deletion at a time. An error returns at once, and the contacts deleted
        // before it stay deleted.
        auto c = conn();
        auto n = c->execute(contacts::FORGET_BY_HREF, account_id, href);
        if (!n) return std::unexpected(n.error());
        // Adds the rows really deleted, which is 0 when the contact was edited or removed after
        // the map was read.
        deleted = mail_core::text::sat_add(deleted, *n);
    }
    return deleted;
}

} // namespace mail_store
