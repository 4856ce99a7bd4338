// JSON forms of the calendar records: writers for Occurrence, Person, Invitation and Repeat, readers
// for EventInput, Answer and Repeat. Uses only the JSON layer.
#include "mail_core/ical_records.hpp"

namespace mail_core::ical {
namespace {

// The order is part of the contract: read_json for EventInput asks for fields by position in this
// array, so "allDay" must stay at 3 and "reminders" at 8. A name inserted in the middle shifts
// every later index there.
constexpr std::array<std::string_view, 9> EVENT_INPUT_FIELDS{
    "title", "location", "notes", "allDay", "start", "end", "repeat", "timeZone", "reminders"};

// An absent person becomes an explicit null, so the organizer and replier keys are written either
// way.
json::Value person_or_null(const std::optional<Person>& person) {
    return person ? to_json_value(*person) : json::Value(nullptr);
}

} // namespace

// The name comes from REPEATS, the same table read_json matches against, so the two directions
// stay in step when a variant changes.
json::Value to_json_value(Repeat repeat) {
    return json::value(json::enum_name(repeat, REPEATS));
}

json::Value to_json_value(const Person& person) {
    json::Value v = json::Value::object();
    v["email"] = person.email;
    v["name"] = json::value(person.name);
    v["status"] = json::value(person.status);
    return v;
}

// Fills the caller's value in place: an object keeps its other keys and has those named here
// overwritten, while any other kind of value is discarded first.
void write_fields(json::Value& object, const Occurrence& o) {
    // Adding keys to anything but an object would throw inside the JSON library.
    if (!object.is_object()) object = json::Value::object();
    object["uid"] = o.uid;
    object["recurrenceId"] = json::value(o.recurrence_id);
    object["title"] = o.title;
    object["location"] = o.location;
    object["notes"] = o.notes;
    object["start"] = o.start;
    object["end"] = o.end;
    object["allDay"] = o.all_day;
    object["repeat"] = to_json_value(o.repeat);
    object["recurring"] = o.recurring;
    object["organizer"] = person_or_null(o.organizer);
    object["attendees"] = json::value(o.attendees);
    object["tentative"] = o.tentative;
    object["reminders"] = json::value(o.reminders);
}

json::Value to_json_value(const Occurrence& occurrence) {
    json::Value v = json::Value::object();
    write_fields(v, occurrence);
    return v;
}

// The occurrence goes in as a nested object under "event", so its keys cannot collide with the
// invitation's own.
void write_fields(json::Value& object, const Invitation& invitation) {
    if (!object.is_object()) object = json::Value::object();
    object["method"] = invitation.method;
    object["event"] = to_json_value(invitation.event);
    object["sequence"] = invitation.sequence;
    object["myStatus"] = json::value(invitation.my_status);
    object["replier"] = person_or_null(invitation.replier);
}

json::Result<Repeat> read_json(const json::Value& v, json::Tag<Repeat>) {
    // {"weekly": {}} names its variant as well as {"weekly": null} does.
    if (v.is_object() && v.size() == 1) {
        // The size check above guarantees that begin() points at an entry.
        const auto& inner = v.begin().value();
        if (inner.is_object() && inner.empty())
            return json::read_enum(json::Value(v.begin().key()), "Repeat", REPEATS);
    }
    // Bare names arrive here unchanged, as do objects with two keys or a non-empty inner value;
    // read_enum decides on them.
    return json::read_enum(v, "Repeat", REPEATS);
}

json::Result<Answer> read_json(const json::Value& v, json::Tag<Answer>) {
    return json::read_enum(v, "Answer", ANSWERS);
}

// Fields are read in order and the first failure is returned, so if both title and end are bad,
// only the title's error is reported.
json::Result<EventInput> read_json(const json::Value& v, json::Tag<EventInput>) {
    auto f = json::record(v, "EventInput", EVENT_INPUT_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto title = f->required<std::string>(0);
    if (!title) return std::unexpected(title.error());
    auto location = f->required<std::string>(1);
    if (!location) return std::unexpected(location.error());
    auto notes = f->required<std::string>(2);
    if (!notes) return std::unexpected(notes.error());
    auto all_day = f->required<bool>(3);
    // This tests whether the read succeeded, not the flag: "allDay": false passes and is taken out
    // by *all_day below.
    if (!all_day) return std::unexpected(all_day.error());
    auto start = f->required<std::int64_t>(4);
    if (!start) return std::unexpected(start.error());
    auto end = f->required<std::int64_t>(5);
    if (!end) return std::unexpected(end.error());
    auto repeat = f->required<Repeat>(6);
    if (!repeat) return std::unexpected(repeat.error());
    auto time_zone = f->required<std::string>(7);
    if (!time_zone) return std::unexpected(time_zone.error());
    auto reminders = f->optional<std::vector<std::uint32_t>>(8);
    if (!reminders) return std::unexpected(reminders.error());
    // The values are matched by position; start and end are both std::int64_t, so swapping them
    // would still compile.
    return EventInput{std::move(*title), std::move(*location),  std::move(*notes),    *all_day, *start, *end,
                      *repeat,           std::move(*time_zone), std::move(*reminders)};
}

} // namespace mail_core::ical
