// The calendar records exchanged with the interface and their JSON forms: Occurrence, Person and
// Invitation are written (Occurrence and Invitation also as runs of keys inside an enclosing object),
// EventInput and Answer are read, Repeat goes both ways. Instants are Unix seconds in UTC; all-day
// values are UTC midnights with an exclusive end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail_core/json.hpp"

namespace mail_core::ical {

// How an event repeats, as the event editor offers it.
enum class Repeat { none, daily, weekly, monthly, yearly, custom, keep };

inline constexpr std::array<json::Variant<Repeat>, 7> REPEATS{{
    {"none", Repeat::none},
    {"daily", Repeat::daily},
    {"weekly", Repeat::weekly},
    {"monthly", Repeat::monthly},
    {"yearly", Repeat::yearly},
    {"custom", Repeat::custom},
    {"keep", Repeat::keep},
}};

// The user's answer to an invitation.
enum class Answer { accepted, tentative, declined };

inline constexpr std::array<json::Variant<Answer>, 3> ANSWERS{{
    {"accepted", Answer::accepted},
    {"tentative", Answer::tentative},
    {"declined", Answer::declined},
}};

// An organizer or attendee.
struct Person {
    std::string email;                 // without "mailto:", letter case as written
    std::optional<std::string> name;   // CN; absent when missing or blank
    std::optional<std::string> status; // PARTSTAT in ASCII lower case; absent when missing
    bool operator==(const Person&) const = default;
};

// One instance of an event, as the calendar shows it.
struct Occurrence {
    std::string uid;
    std::optional<std::int64_t> recurrence_id; // the instance's identity within its series
    std::string title;
    std::string location;
    std::string notes;
    std::int64_t start = 0;
    std::int64_t end = 0; // exclusive
    bool all_day = false;
    Repeat repeat = Repeat::none; // never keep
    bool recurring = false;
    std::optional<Person> organizer;
    std::vector<Person> attendees;
    bool tentative = false;
    std::vector<std::uint32_t> reminders; // minutes before the start, largest first, no duplicates
    bool operator==(const Occurrence&) const = default;
};

// What a calendar invitation, reply or cancellation carried by a message says.
struct Invitation {
    std::string method; // upper case; "PUBLISH" when the calendar names none
    Occurrence event;
    std::uint32_t sequence = 0;
    std::optional<std::string> my_status;
    std::optional<Person> replier; // for a reply, the attendee who replied
    bool operator==(const Invitation&) const = default;
};

// What the event editor sends when the user saves an event.
struct EventInput {
    std::string title;
    std::string location;
    std::string notes;
    bool all_day = false;
    std::int64_t start = 0;
    std::int64_t end = 0; // exclusive
    Repeat repeat = Repeat::none;
    std::string time_zone; // a name zone_for understands; unused for all-day events
    // Absent keeps the stored alarms (a new event gets none); a list, even empty, replaces them.
    std::optional<std::vector<std::uint32_t>> reminders;
    bool operator==(const EventInput&) const = default;
};

json::Value to_json_value(Repeat repeat);
json::Value to_json_value(const Person& person);
json::Value to_json_value(const Occurrence& occurrence);

// Appends the record's keys, in field order, to an enclosing object (the shell's flattened records);
// anything but an object is replaced by an empty object first.
void write_fields(json::Value& object, const Occurrence& occurrence);
void write_fields(json::Value& object, const Invitation& invitation);

// Its name as a string, or a one-key object {"weekly": null} (also {"weekly": {}}).
json::Result<Repeat> read_json(const json::Value& v, json::Tag<Repeat>);
// Its name as a string, or a one-key object {"accepted": null}.
json::Result<Answer> read_json(const json::Value& v, json::Tag<Answer>);
// From the keys of an enclosing object; keys of its own are ignored. All but "reminders" are required.
json::Result<EventInput> read_json(const json::Value& v, json::Tag<EventInput>);

} // namespace mail_core::ical
