// The JSON of the event commands' records. The occurrence and the editor's fields are written and read
// by the domain library's own record functions, so the flattened keys stay those of the interface.
#include "calendar/event_records.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tovik_mail_desktop_lib::calendar {

namespace {

constexpr std::array<std::string_view, 2> EVENT_SAVE_FIELDS{"id", "calendarId"};

} // namespace

json::Value to_json_value(const CalendarEvent& event) {
    json::Value v = json::Value::object();
    v["id"] = event.id;
    v["calendarId"] = event.calendar_id;
    v["accountId"] = event.account_id;
    v["color"] = json::value(event.color);
    mail_core::ical::write_fields(v, event.occurrence);
    return v;
}

json::Result<EventSave> read_json(const json::Value& v, json::Tag<EventSave>) {
    auto f = json::record(v, "EventSave", EVENT_SAVE_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto id = f->optional<std::string>(0);
    if (!id) return std::unexpected(id.error());
    auto calendar_id = f->required<std::string>(1);
    if (!calendar_id) return std::unexpected(calendar_id.error());
    auto input = json::read<mail_core::ical::EventInput>(v);
    if (!input) return std::unexpected(input.error());
    return EventSave{std::move(*id), std::move(*calendar_id), std::move(*input)};
}

CalendarEvent with_place(const mail_store::calendar::Calendar& calendar, std::string id,
                         mail_core::ical::Occurrence occurrence) {
    return {std::move(id), calendar.id, calendar.account_id, calendar.color, std::move(occurrence)};
}

} // namespace tovik_mail_desktop_lib::calendar
