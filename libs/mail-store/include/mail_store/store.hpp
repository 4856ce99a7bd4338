// mail_store::Store: the program's one handle on its SQLite database. Every table is read and
// written through its methods; each module of the store defines its own methods in its own source
// file (accounts.cpp, folders.cpp, ...) and declares them below in its section.
//
// Rules every method keeps: it takes the store's one lock before its first statement and holds it to
// its result (compound methods: once per step); several writes run in one transaction that is rolled
// back on any way out but its commit; every value reaches SQL as a bound parameter; unsigned 64-bit
// inputs above 2^63 - 1 are refused as Invalid before anything is written. Methods may be called from
// any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mail_store/accounts.hpp"
#include "mail_store/error.hpp"
#include "mail_store/folders.hpp"
#include "mail_store/messages.hpp"

#include "mail_store/calendar.hpp"
#include "mail_store/contacts.hpp"
#include "mail_store/ops.hpp"
#include "mail_store/outbox.hpp"
#include "mail_store/search.hpp"
#include "mail_store/settings.hpp"

namespace mail_store {

namespace detail {
class Connection;
class Locked;
struct StoreState;
} // namespace detail

class Store {
public:
    // Opens or creates the file, switches it to write-ahead logging with synchronous NORMAL, turns
    // foreign keys on, sets a 5 s busy time-out and brings the schema to the current version.
    static Result<Store> open(std::filesystem::path path);
    // A private in-memory database with the same set-up (no journal or synchronous pragmas).
    static Result<Store> open_in_memory();

    // A moved-from Store may only be destroyed or assigned to.
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    // Rows inserted, updated or deleted through this store since it was opened, in any table and by
    // any method (triggers and cascades included, rolled-back writes too). A read never moves it, so
    // an answer read while it stood still is what a read would give for as long as it stays.
    std::uint64_t change_count() const;

    // Gives back what the connection keeps only to be faster (the page cache, spare lookaside
    // buffers); every answer stays the same, the next reads go to the file again. Never waits: when
    // another call holds the connection nothing is done and none is returned. Otherwise the bytes of
    // page cache given back.
    Result<std::optional<std::uint64_t>> release_memory();

    // ---- accounts (accounts.cpp) ----------------------------------------------------------------
    Result<accounts::Account> get_account(std::string_view id) const;
    // In creation order (created_at, then insertion order).
    Result<std::vector<accounts::Account>> list_accounts() const;
    // The new account as read back.
    Result<accounts::Account> insert_account(const accounts::NewAccount& account);
    Result<void> update_account_display_name(std::string_view id, std::string_view display_name);
    // Removes the account with everything that belongs to it (schema cascades).
    Result<void> delete_account(std::string_view id);

    // ---- folders (folders.cpp) ------------------------------------------------------------------
    Result<folders::Folder> get_folder(std::string_view id) const;
    // The HIGHESTMODSEQ the folder's last complete synchronisation started from; none when it was
    // never recorded, or was cleared (a new UIDVALIDITY, a change queued for the server).
    Result<std::optional<std::uint64_t>> highest_modseq(std::string_view folder_id) const;
    // Records `modseq` only while the folder's account has no queued server operation: a queued
    // change may still leave the local copy apart from the server without moving the server's value.
    // Clears it for none. Whether it was recorded.
    Result<bool> set_highest_modseq(std::string_view folder_id, std::optional<std::uint64_t> modseq);
    // Inbox, Drafts, Sent, Archive, Flagged, All, Junk, Trash, then the others; by name within a role.
    Result<std::vector<folders::Folder>> list_folders(std::string_view account_id) const;
    // The folder's id: a new one, or that of the account's folder with the same path (which keeps its
    // UIDVALIDITY and highest UID; name, role and delimiter are replaced).
    Result<std::string> upsert_folder(std::string_view account_id, const folders::NewFolder& folder);
    Result<void> set_highest_uid(std::string_view folder_id, std::uint32_t uid);
    // True when a different UIDVALIDITY was stored before: the folder's messages are then deleted and
    // its highest UID cleared.
    Result<bool> set_uidvalidity(std::string_view folder_id, std::uint32_t uidvalidity);
    // Deletes the account's folders whose path is none of `keep` (byte-equal); the number deleted.
    Result<std::uint64_t> delete_folders_not_in(std::string_view account_id,
                                                std::span<const std::string> keep);

    // ---- messages (messages.cpp) ----------------------------------------------------------------
    // Stores a fetched message under its folder and UID: the row of that UID, else the oldest copy of
    // the same Message-ID that the server has not placed yet, else a new row. Headers, flags and size
    // are the server's; a cached source and body text stay. The stored row's id.
    Result<std::string> upsert_message(std::string_view folder_id, std::uint32_t uid,
                                       const mail_core::message::MessageSummary& summary, bool seen,
                                       bool flagged, bool answered, std::uint64_t size);
    // upsert_message for many messages of one folder in one transaction: each message is stored
    // all or nothing (a failure of one leaves the others), one result per message in order. An
    // unknown folder or a failure of the transaction itself fails the whole call.
    Result<std::vector<Result<std::string>>> upsert_messages(std::string_view folder_id,
                                                             std::span<const messages::SyncedMessage> batch);
    // Ascending.
    Result<std::vector<std::uint32_t>> uids_in_folder(std::string_view folder_id) const;
    // The number of rows deleted.
    Result<std::uint64_t> delete_by_uids(std::string_view folder_id, std::span<const std::uint32_t> uids);
    // The oldest row of the folder stored with this Message-ID, with or without angle brackets.
    Result<std::optional<std::string>> find_by_message_id_header(std::string_view account_id,
                                                                 std::string_view folder_id,
                                                                 std::string_view message_id) const;
    // None when the source is not cached.
    Result<std::optional<std::string>> get_raw(std::string_view message_id) const;
    Result<void> set_raw(std::string_view message_id, std::string_view raw,
                         std::optional<std::string_view> body_text);

    // One row per message, newest first (undated last).
    Result<messages::MessagePage> list_messages(const messages::ListQuery& query) const;
    // One row per conversation, shown by its newest matching message.
    Result<messages::MessagePage> list_threads(const messages::ListQuery& query) const;
    Result<messages::StoredMessage> get_message(std::string_view id) const;
    // The message's conversation, oldest first, copies of one message listed once; trash and junk
    // only when the message itself is in one of them.
    Result<std::vector<messages::MessageListItem>> get_thread(std::string_view id) const;

    // The user's changes, made at once (the server operation is queued by the caller). Absent flags
    // stay as they are; every existing id counts as changed.
    template <std::ranges::input_range Ids>
    requires std::convertible_to<std::ranges::range_reference_t<const Ids&>, std::string_view>
        Result<std::uint64_t> set_flags(const Ids& ids, std::optional<bool> seen, std::optional<bool> flagged,
                                        std::optional<bool> answered) {
        std::vector<std::string_view> views;
        for (auto&& id : ids) views.emplace_back(id);
        return set_flags_of(views, seen, flagged, answered);
    }
    // Moves the messages of the target folder's account into it; they lose their UID until the
    // server places them. Messages already there are not counted.
    Result<std::uint64_t> move_local(std::span<const std::string> ids, std::string_view folder_id);
    Result<std::uint64_t> delete_messages(std::span<const std::string> ids);

    // People the user wrote to (three times the weight) and heard from that fit the typed text,
    // newest contact first among equals; at most min(limit, MAX_SUGGESTIONS).
    Result<std::vector<mail_core::message::Mailbox>> suggest_recipients(std::string_view text,
                                                                        std::size_t limit) const;

    // ---- search (search.cpp) --------------------------------------------------------------------
    // One step of merging the full-text index, in a transaction of its own: each message is indexed
    // from its headers and again with its body, and every write leaves a small segment (and the old
    // row as a deletion mark), which every search then reads through. A step merges the segments of
    // one level of the index (or one with many deleted rows) into one, writing at most `pages` leaf
    // pages. True when it did work, so that another step may find more; false once the index has at
    // most one segment per level and nothing to drop. Searches give the same results throughout.
    Result<bool> merge_search_index(std::uint32_t pages = search::MERGE_STEP_PAGES);

    // ---- sync_support (sync_support.cpp) --------------------------------------------------------
    // The (uid, bulk) pairs in order, in one transaction; a failure keeps the pairs before it.
    Result<void> set_bulk_by_uid(std::string_view folder_id,
                                 std::span<const std::pair<std::uint32_t, bool>> marks);
    // True when the row existed and one of its flags differed.
    Result<bool> set_flags_by_uid(std::string_view folder_id, std::uint32_t uid, bool seen, bool flagged,
                                  bool answered);
    // set_flags_by_uid for many UIDs of one folder in one transaction. The stored flags are read first
    // and only the rows whose flags differ are written, so an unchanged message costs no write and
    // fires no trigger; a UID given twice takes its last flags. The UIDs whose row was written.
    Result<std::vector<std::uint32_t>> set_flags_by_uids(std::string_view folder_id,
                                                         std::span<const messages::UidFlags> flags);
    // Placed messages without a cached source and no larger than `largest`, newest first.
    Result<std::vector<messages::MissingSource>>
    messages_missing_raw(std::string_view folder_id, std::uint32_t limit, std::uint64_t largest) const;
    // The folder's unplaced copies, once their account has no queued server operation left.
    Result<std::uint64_t> delete_unplaced_moves(std::string_view folder_id);
    // A downloaded source with its body text; an empty preview keeps the stored one.
    Result<void> set_body(std::string_view message_id, std::string_view raw,
                          std::optional<std::string_view> body_text, std::string_view preview);
    // set_body for several messages in one transaction. A message no longer stored (deleted since its
    // source was asked for) is passed over; the number stored.
    Result<std::size_t> set_bodies(std::span<const messages::SourceText> sources);

    // ---- ops (ops.cpp) --------------------------------------------------------------------------
    // Queues a local change for the server; the new operation's id.
    Result<std::string> enqueue_op(std::string_view account_id, ops::OpKind kind,
                                   const mail_core::json::Value& payload, std::uint64_t created_at);
    // The account's queue, oldest first (created_at, then the order of enqueueing). A row it cannot
    // read (a negative created_at, an unknown kind, a payload that is no JSON, a column of another
    // type) fails the whole call; drop_unreadable_ops removes such rows.
    Result<std::vector<ops::PendingOp>> list_ops(std::string_view account_id) const;
    // Deletes, in one transaction, the account's rows that list_ops cannot read; their ids in queue
    // order (an empty text for a row whose id itself is unreadable).
    Result<std::vector<std::string>> drop_unreadable_ops(std::string_view account_id);
    // False when there was no such operation.
    Result<bool> delete_op(std::string_view id);
    // The refusal count after adding one (saturating); 0 when there is no such operation.
    Result<std::uint32_t> record_op_refusal(std::string_view id);
    // The count of failures for a passing reason (the server busy, a broken answer) after adding one
    // (saturating); 0 when there is no such operation.
    Result<std::uint32_t> record_op_temporary_failure(std::string_view id);

    // ---- outbox (outbox.cpp) --------------------------------------------------------------------
    // Every write below is durable when it returns (synchronous FULL for that one write).
    Result<std::string> insert_outbox(const outbox::NewOutbox& message);
    Result<outbox::OutboxMessage> get_outbox(std::string_view id) const;
    // Oldest first (created_at, then insertion order).
    Result<std::vector<outbox::OutboxEntry>> list_outbox() const;
    Result<void> update_outbox_item(std::string_view id, const outbox::OutboxItem& item);
    // Writes `item` only while the stored item still equals `expected` (a damaged stored item counts
    // as OutboxItem::damaged()); whether it was written. A missing entry gives false.
    Result<bool> replace_outbox_item(std::string_view id, const outbox::OutboxItem& expected,
                                     const outbox::OutboxItem& item);
    // Whether a row was deleted.
    Result<bool> delete_outbox(std::string_view id);
    // Deletes only while the stored item still equals `expected`; whether it was deleted.
    Result<bool> delete_outbox_if(std::string_view id, const outbox::OutboxItem& expected);
    // Run once at start-up, before the sender: items left sending become queued, due `now`, maybe
    // sent; unreadable items are replaced by the damaged item. The number of rows rewritten.
    Result<std::uint64_t> recover_outbox_after_restart(std::uint64_t now);

    // ---- settings (settings.cpp) ----------------------------------------------------------------
    // None when the key was never written.
    Result<std::optional<std::string>> get_setting(std::string_view key) const;
    Result<void> set_setting(std::string_view key, std::string_view value);
    // A key never written is no error.
    Result<void> delete_setting(std::string_view key);
    // Ordered by sender key (byte order: domain rules, "@...", come first).
    Result<std::vector<settings::FocusRule>> focus_rules() const;
    // With a focus: creates or replaces the key's rule; without: removes it (no rule is no error).
    Result<void> set_focus_rule(std::string_view sender, std::optional<settings::Focus> focus);

    // ---- calendar (calendar.cpp) ----------------------------------------------------------------
    Result<calendar::Calendar> get_calendar(std::string_view id) const;
    // Makes the account's stored calendars those found: a known URL keeps its id and events and takes
    // the new name and colour; a URL no longer found goes with its events. All or nothing. The
    // account's calendars afterwards, as list_calendars orders them.
    Result<std::vector<calendar::Calendar>> set_calendars(std::string_view account_id,
                                                          std::span<const calendar::FoundCalendar> found);
    // By account, then by name ignoring ASCII case.
    Result<std::vector<calendar::Calendar>> list_calendars() const;
    // href -> entity tag of every stored object of the calendar.
    Result<calendar::EventTags> calendar_etags(std::string_view calendar_id) const;
    Result<calendar::StoredEvent> get_calendar_event(std::string_view id) const;
    // Stores the object under its calendar and href (replacing what was there, which keeps its id and
    // its arrival) with its time span; the row's id. `arrived_at` (Unix seconds) is recorded only when
    // the object is new to the store; none counts as long known.
    Result<std::string> put_calendar_event(std::string_view calendar_id, std::string_view href,
                                           std::optional<std::string_view> etag, std::string_view ics,
                                           std::optional<std::int64_t> arrived_at = std::nullopt);
    // An id that is not stored is no error.
    Result<void> delete_calendar_event(std::string_view id);
    // Objects whose span overlaps [from, to): start before `to`, end at or after `from`; a missing
    // start or end is open on that side. No order.
    Result<std::vector<calendar::StoredEvent>> calendar_events_between(std::int64_t from,
                                                                       std::int64_t to) const;
    // The ids of the objects that first reached the store at or after `since` (Unix seconds).
    Result<std::unordered_set<std::string>> calendar_events_arrived_since(std::int64_t since) const;
    // Every object of every calendar of the account. No order.
    Result<std::vector<calendar::StoredEvent>> calendar_events_of_account(std::string_view account_id) const;
    // Deletes the calendar's objects whose href is none of `hrefs` (byte-equal), one by one; the
    // number deleted. A failure keeps the deletions made before it.
    Result<std::uint64_t> forget_calendar_events_not_on_server(std::string_view calendar_id,
                                                               std::span<const std::string> hrefs);

    // ---- contacts (contacts.cpp) ----------------------------------------------------------------
    // NotFound "contact" also for a contact deleted here and not yet deleted on the server.
    Result<contacts::Contact> get_contact(std::string_view id) const;
    Result<contacts::ContactSync> contact_sync(std::string_view id) const;
    // Without an id: a new contact (of the account, or of the local address book without one); its
    // card gets a UID when it has none. With an id: an edit, which keeps the stored UID and address
    // book and never brings back a deleted contact. Account contacts become Changed, local ones stay
    // Synced. One transaction; the contact as saved.
    Result<contacts::Contact> save_contact(std::optional<std::string_view> id,
                                           std::optional<std::string_view> account_id,
                                           contacts::ContactCard card, std::uint64_t now);
    // Contacts of every address book whose search text contains the trimmed, lower-cased query
    // literally; by sort name ignoring ASCII case, then id; at most the limit clamped to 1..2000.
    Result<std::vector<contacts::Contact>> list_contacts(std::string_view query, std::size_t limit) const;
    // A contact the server has (with an href) becomes Deleted until the synchronisation has deleted
    // it there; any other is removed at once.
    Result<void> delete_contact(std::string_view id);
    // The account's Changed and Deleted contacts, but for those whose upload was refused for good
    // (contact_refused) and that were not edited since. No order.
    Result<std::vector<contacts::ContactSync>> contacts_to_push(std::string_view account_id) const;
    // After `pushed` (as contacts_to_push read it) was uploaded: records the server's href, tag and
    // text, and marks the contact Synced only when it is still as it was read (state and card) — an
    // edit or a delete made during the upload stays to be sent. Whether it was marked Synced; false
    // also when the contact is gone.
    Result<bool> contact_pushed(const contacts::ContactSync& pushed, std::string_view href,
                                std::optional<std::string_view> etag, std::string_view vcard);
    // Before an upload: `vcard`, the text about to be sent, joins the contact's unanswered texts, so
    // that a later run whose precondition fails knows the server's copy for its own when the answer
    // to this upload is lost. Any confirmed or fetched text (contact_pushed, contact_conflict, a
    // server card stored over a synced contact) clears them.
    Result<void> contact_uploading(std::string_view id, std::string_view vcard);
    // The server answered that it did not take `vcard`: it leaves the unanswered texts.
    Result<void> contact_not_uploaded(std::string_view id, std::string_view vcard);
    // The server refused `pushed` (as contacts_to_push read it) for good: it is no longer offered for
    // upload until it is edited again, `why` kept with it. Only while the contact is still as read
    // (state and card); false when it changed or is gone.
    Result<bool> contact_refused(const contacts::ContactSync& pushed, std::string_view why);
    // After an upload under If-Match met a newer server copy: the row takes the server's card, tag and
    // text as its synced version, and the local edit (the row's card as stored now) becomes a new
    // Changed contact of the account, with a new id and the UID "{new id}-tovik", so neither side's
    // change is lost. One transaction. The new contact, to be uploaded; none when the row is gone or
    // was deleted here meanwhile (it then just takes the server's version).
    Result<std::optional<contacts::ContactSync>>
    contact_conflict(std::string_view id, std::string_view href, std::optional<std::string_view> etag,
                     std::string_view vcard, contacts::ContactCard server_card, std::uint64_t now);
    // After the server confirmed a deletion. An id that is not stored is no error.
    Result<void> forget_contact(std::string_view id);
    // href -> (entity tag, state) of every contact of the account that has an href. No order.
    Result<contacts::ContactTags> contact_etags(std::string_view account_id) const;
    // Stores the server's card under the account and href: new, or replacing a Synced contact; a
    // contact with a local change (Changed or Deleted) is left as it is.
    Result<void> apply_server_contact(std::string_view account_id, std::string_view href,
                                      std::optional<std::string_view> etag, std::string_view vcard,
                                      contacts::ContactCard card, std::uint64_t now);
    // Deletes the account's Synced contacts whose href is none of `hrefs` (byte-equal), one by one;
    // contacts with a local change stay. The number deleted; a failure keeps the deletions before it.
    Result<std::uint64_t> forget_contacts_not_on_server(std::string_view account_id,
                                                        std::span<const std::string> hrefs);

private:
    explicit Store(std::unique_ptr<detail::StoreState> state);
    static Result<Store> init(detail::Connection conn);
    // The connection with the lock held until the returned value is dropped.
    detail::Locked conn() const;

    Result<std::uint64_t> set_flags_of(std::span<const std::string_view> ids, std::optional<bool> seen,
                                       std::optional<bool> flagged, std::optional<bool> answered);

    std::unique_ptr<detail::StoreState> state_;
};

} // namespace mail_store
