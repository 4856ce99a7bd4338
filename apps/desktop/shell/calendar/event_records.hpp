// The records of the event commands: CalendarEvent, one occurrence as the calendar view and the editor
// show it (written to the interface only), and EventSave, the editor's fields of one save (read only).
// Both carry a record of the domain library flattened into their own JSON object. Pure values.
#pragma once

#include <optional>
#include <string>

#include "mail_core/ical_records.hpp"
#include "mail_core/json.hpp"
#include "mail_store/calendar.hpp"

namespace tovik_mail_desktop_lib::calendar {

namespace json = mail_core::json;

struct CalendarEvent {
    std::string id; // the stored event's id: every instance of a series carries the same one
    std::string calendar_id;
    std::string account_id;
    std::optional<std::string> color;
    mail_core::ical::Occurrence occurrence;
    bool operator==(const CalendarEvent&) const = default;
};

// "id", "calendarId", "accountId", "color" (null when absent), then the occurrence's own keys.
json::Value to_json_value(const CalendarEvent& event);

struct EventSave {
    std::optional<std::string> id; // absent for a new event
    std::string calendar_id;       // where the event is to be after the save
    mail_core::ical::EventInput input;
    bool operator==(const EventSave&) const = default;
};

// Keys in any order, unknown ones ignored; "id" may be missing or null, "calendarId" and the editor's
// keys are required.
json::Result<EventSave> read_json(const json::Value& v, json::Tag<EventSave>);

// The occurrence placed in its calendar under its stored event's id.
CalendarEvent with_place(const mail_store::calendar::Calendar& calendar, std::string id,
                         mail_core::ical::Occurrence occurrence);

} // namespace tovik_mail_desktop_lib::calendar
