// The calendars and calendar_events tables: each account's calendars as found on its server, the
// stored calendar objects (iCalendar text kept opaque) with their time spans, the window query, and
// new event UIDs. A calendar's events go with it through the schema's cascade.
#include "mail_store/calendar.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "detail/event_span.hpp"
#include "detail/store_state.hpp"
#include "mail_core/text.hpp"
#include "mail_store/ids.hpp"
#include "mail_store/store.hpp"

namespace mail_store::calendar {

namespace {

// Stores the calendars and event objects of the accounts and answers what to show in a time
// window. set_calendars brings one account's calendars in line with a list found on its server.
// For events, calendar_etags gives the stored hrefs and tags to compare, put_calendar_event adds
// or replaces one object, and forget_calendar_events_not_on_server drops those whose href is no
// longer listed. Rows are recognised by their server address (account and url, or calendar and
// href), while the ids made here stay the same across updates.
constexpr const char* GET_CALENDAR = "SELECT id, account_id, url, name, color FROM calendars WHERE id = ?1";
// Groups the calendars by account, then sorts by name without regard to ASCII case.
constexpr const char* LIST_CALENDARS =
    "SELECT id, account_id, url, name, color FROM calendars ORDER BY account_id, name COLLATE NOCASE";
// A calendar is the same one when account and url match. The update leaves the id alone, so events
// that refer to it keep their calendar when it is renamed or recoloured.
constexpr const char* UPSERT_CALENDAR =
    "INSERT INTO calendars (id, account_id, url, name, color) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (account_id, url) DO UPDATE SET name = excluded.name, color = excluded.color";
constexpr const char* ACCOUNT_CALENDAR_URLS = "SELECT id, url FROM calendars WHERE account_id = ?1";
constexpr const char* DELETE_CALENDAR = "DELETE FROM calendars WHERE id = ?1";
constexpr const char* CALENDAR_ETAGS = "SELECT href, etag FROM calendar_events WHERE calendar_id = ?1";
constexpr const char* GET_EVENT =
    "SELECT id, calendar_id, href, etag, ics FROM calendar_events WHERE id = ?1";
// Events carry no account id of their own; the join through calendars finds it.
constexpr const char* EVENTS_OF_ACCOUNT =
    "SELECT e.id, e.calendar_id, e.href, e.etag, e.ics FROM calendar_events e "
    "JOIN calendars c ON c.id = e.calendar_id WHERE c.account_id = ?1";
// The arrival is the first storing's: a later version of the same object keeps it.
constexpr const char* PUT_EVENT =
    "INSERT INTO calendar_events (id, calendar_id, href, etag, ics, starts_at, ends_at, arrived_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT (calendar_id, href) DO UPDATE SET etag = excluded.etag,\n"
    "ics = excluded.ics, starts_at = excluded.starts_at, ends_at = excluded.ends_at\n"
    "RETURNING id";
// A row whose arrived_at is NULL never matches, since a comparison with NULL is not true in SQL.
constexpr const char* ARRIVED_SINCE = "SELECT id FROM calendar_events WHERE arrived_at >= ?1";
constexpr const char* DELETE_EVENT = "DELETE FROM calendar_events WHERE id = ?1";
// Finds the events that overlap the window from ?1 to ?2; a missing start or end counts as open on
// that side. With a window of 100 to 200, an event from 50 to 100 is included because its end may
// equal ?1, and one from 200 to 250 is not because its start must lie before ?2.
constexpr const char* EVENTS_BETWEEN =
    "SELECT id, calendar_id, href, etag, ics FROM calendar_events "
    "WHERE (starts_at IS NULL OR starts_at < ?2) AND (ends_at IS NULL OR ends_at >= ?1)";
constexpr const char* FORGET_EVENT = "DELETE FROM calendar_events WHERE calendar_id = ?1 AND href = ?2";

// Columns are read by position, so the calendar SELECTs must keep id, account_id, url, name, color
// in this order. The status check covers all five reads at once.
Result<Calendar> calendar_row(const detail::Row& row) {
    detail::RowReader r(row);
    Calendar c{r.text(0), r.text(1), r.text(2), r.text(3), r.optional_text(4)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return c;
}

// Shared by the event SELECTs, which must keep the order id, calendar_id, href, etag, ics. The
// etag may be NULL; the other four may not.
Result<StoredEvent> event_row(const detail::Row& row) {
    detail::RowReader r(row);
    StoredEvent e{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.text(4)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return e;
}

// An id with one more text column; set_calendars uses it for a calendar's url.
struct IdText {
    std::string id;
    std::string text;
};

Result<IdText> id_text_row(const detail::Row& row) {
    detail::RowReader r(row);
    IdText p{r.text(0), r.text(1)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return p;
}

} // namespace

// The url is left out of the JSON, so whoever reads it must refer to a calendar by its id.
json::Value to_json_value(const Calendar& c) {
    json::Value v = json::Value::object();
    v["id"] = c.id;
    v["accountId"] = c.account_id;
    v["name"] = c.name;
    v["color"] = json::value(c.color);
    return v;
}

// A fresh id with a fixed suffix. It fails when no id can be made, so a UID is never just the
// suffix.
Result<std::string> new_event_uid() {
    auto id = ids::new_id();
    if (!id) return std::unexpected(id.error());
    return *id + std::string(EVENT_UID_SUFFIX);
}

} // namespace mail_store::calendar

namespace mail_store {

using calendar::Calendar;
using calendar::StoredEvent;

Result<Calendar> Store::get_calendar(std::string_view id) const {
    auto c = conn();
    return detail::found(c->query_row(calendar::GET_CALENDAR, calendar::calendar_row, id), "calendar");
}

// Makes the account's stored calendars equal to the found ones: upsert what was found, then delete
// what was not. With A and B stored and B and C found, B keeps its id, C is added and A is
// deleted. An empty list deletes all calendars of the account. Both steps share one transaction,
// so a failure halfway doesn't leave a mixed set.
Result<std::vector<Calendar>> Store::set_calendars(std::string_view account_id,
                                                   std::span<const calendar::FoundCalendar> found) {
    {
        auto c = conn();
        auto tx = detail::Transaction::begin(*c);
        if (!tx) return std::unexpected(tx.error());
        // Prepared once and run for each found calendar. It belongs to this connection, so it must
        // not outlive the block.
        auto upsert = c->prepare(calendar::UPSERT_CALENDAR);
        if (!upsert) return std::unexpected(upsert.error());
        for (const auto& f : found) {
            // An id is made even for a calendar that is already stored; the conflict clause then
            // ignores it.
            auto id = ids::new_id();
            if (!id) return std::unexpected(id.error());
            if (auto r = upsert->run(*id, account_id, f.url, f.name, f.color); !r)
                return std::unexpected(r.error());
        }
        // Read after the upserts, so the new rows are in the result too; they are in the found
        // list and so pass the check below.
        auto stored = c->query_rows(calendar::ACCOUNT_CALENDAR_URLS, calendar::id_text_row, account_id);
        if (!stored) return std::unexpected(stored.error());
        for (const auto& s : *stored) {
            const bool listed =
                std::any_of(found.begin(), found.end(),
                            [&](const calendar::FoundCalendar& f) { return f.url == s.text; });
            if (listed) continue;
            if (auto r = c->execute(calendar::DELETE_CALENDAR, s.id); !r) return std::unexpected(r.error());
        }
        if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    }
    // A new hold of the lock: the list shows whatever another call may have changed in between.
    auto all = list_calendars();
    if (!all) return std::unexpected(all.error());
    // list_calendars returns the calendars of all accounts, already sorted by name within each, so
    // filtering keeps that order.
    std::erase_if(*all, [&](const Calendar& cal) { return cal.account_id != account_id; });
    return all;
}

Result<std::vector<Calendar>> Store::list_calendars() const {
    auto c = conn();
    return c->query_rows(calendar::LIST_CALENDARS, calendar::calendar_row);
}

// Maps each stored href of the calendar to its etag. An event stored without a tag is still in the
// map, with an empty value, so a missing key means the event isn't stored at all.
Result<calendar::EventTags> Store::calendar_etags(std::string_view calendar_id) const {
    struct Tag {
        std::string href;
        std::optional<std::string> etag;
    };
    // The lambda is called on the spot so that the connection is given back as soon as the rows
    // are read; the map is built without it.
    auto rows = [&] {
        auto c = conn();
        return c->query_rows(
            calendar::CALENDAR_ETAGS,
            [](const detail::Row& row) -> Result<Tag> {
                detail::RowReader r(row);
                Tag t{r.text(0), r.optional_text(1)};
                if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
                return t;
            },
            calendar_id);
    }();
    if (!rows) return std::unexpected(rows.error());
    calendar::EventTags tags;
    tags.reserve(rows->size());
    for (auto& t : *rows) tags.insert_or_assign(std::move(t.href), std::move(t.etag));
    return tags;
}

Result<StoredEvent> Store::get_calendar_event(std::string_view id) const {
    auto c = conn();
    return detail::found(c->query_row(calendar::GET_EVENT, calendar::event_row, id), "event");
}

// Adds the object or replaces the one with the same calendar and href, and returns the id of the
// row that now holds it. arrived_at counts for a new row alone; on a replacement the given value
// is ignored.
Result<std::string> Store::put_calendar_event(std::string_view calendar_id, std::string_view href,
                                              std::optional<std::string_view> etag, std::string_view ics,
                                              std::optional<std::int64_t> arrived_at) {
    // Expanding repeat rules can be slow: never while other store calls wait for the lock.
    const detail::EventSpan span = detail::event_span(ics);
    auto c = conn();
    auto id = ids::new_id();
    if (!id) return std::unexpected(id.error());
    // RETURNING gives the id of the row written: the new one after an insert, the existing one
    // after an update. The caller must use this result, since the id made above may have been
    // dropped.
    auto stored = c->query_row(
        calendar::PUT_EVENT, [](const detail::Row& r) { return r.text(0); }, *id, calendar_id, href, etag,
        ics, span.starts_at, span.ends_at, arrived_at);
    if (!stored) return std::unexpected(stored.error());
    // An upsert that ran should return one row, so an empty result is reported as an internal
    // error and not as a missing event.
    if (!*stored) return std::unexpected(detail::layer_error("the event upsert returned no id"));
    return std::move(**stored);
}

// The row count isn't looked at, so an id that matches no event still ends in success.
Result<void> Store::delete_calendar_event(std::string_view id) {
    auto c = conn();
    if (auto r = c->execute(calendar::DELETE_EVENT, id); !r) return std::unexpected(r.error());
    return {};
}

Result<std::vector<StoredEvent>> Store::calendar_events_between(std::int64_t from, std::int64_t to) const {
    auto c = conn();
    return c->query_rows(calendar::EVENTS_BETWEEN, calendar::event_row, from, to);
}

// Returns ids and not events, as a set, so that a caller can test events it already holds. The
// bound is inclusive: an event that arrived exactly at since is in the set.
Result<std::unordered_set<std::string>> Store::calendar_events_arrived_since(std::int64_t since) const {
    auto ids = [&] {
        auto c = conn();
        return c->query_rows(
            calendar::ARRIVED_SINCE, [](const detail::Row& r) { return r.text(0); }, since);
    }();
    if (!ids) return std::unexpected(ids.error());
    return std::unordered_set<std::string>(std::make_move_iterator(ids->begin()),
                                           std::make_move_iterator(ids->end()));
}

Result<std::vector<StoredEvent>> Store::calendar_events_of_account(std::string_view account_id) const {
    auto c = conn();
    return c->query_rows(calendar::EVENTS_OF_ACCOUNT, calendar::event_row, account_id);
}

// Deletes the calendar's events whose href is not in hrefs and returns how many rows went. With a,
// b and c stored and a and c listed, b is deleted and the result is 1. An empty hrefs deletes
// every event in the map read first, so the caller must pass it only after a listing that
// succeeded.
Result<std::uint64_t> Store::forget_calendar_events_not_on_server(std::string_view calendar_id,
                                                                  std::span<const std::string> hrefs) {
    // Fixes the candidates up front: an event stored under a new href after this read is not in
    // the map and so isn't touched.
    auto stored = calendar_etags(calendar_id);
    if (!stored) return std::unexpected(stored.error());
    std::uint64_t deleted = 0;
    for (const auto& [href, etag] : *stored) {
        if (std::find(hrefs.begin(), hrefs.end(), href) != hrefs.end()) continue;
        // Taken anew for each deletion, so other store calls can run in between. The deletions are
        // not one transaction: an error returns at once, and the rows already deleted stay
        // deleted.
        auto c = conn();
        auto n = c->execute(calendar::FORGET_EVENT, calendar_id, href);
        if (!n) return std::unexpected(n.error());
        deleted = mail_core::text::sat_add(deleted, *n);
    }
    return deleted;
}

} // namespace mail_store
