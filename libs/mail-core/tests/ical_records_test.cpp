// JSON forms of the calendar records: what is written to the interface and what is read from it.
#include "mail_core/ical_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ical_records_test {

namespace {

using namespace mail_core::ical;
namespace json = mail_core::json;

// Sets just five fields, so the expectations built on it also pin the defaults of the others:
// empty location and notes, false flags, "none" for repeat, null organizer, empty lists. The event
// lasts 1740996000 - 1740992400 = 3600 seconds.
Occurrence single_event() {
    Occurrence o;
    o.uid = "u1";
    o.title = "Lunch";
    o.start = 1'740'992'400;
    o.end = 1'740'996'000;
    return o;
}

// Compares whole text rather than parsed values, so a moved key fails as surely as a wrong value.
TEST(OccurrenceJson, WritesAllFourteenKeysInOrder) {
    EXPECT_EQ(
        json::to_text(single_event()),
        R"({"uid":"u1","recurrenceId":null,"title":"Lunch","location":"","notes":"","start":1740992400,)"
        R"("end":1740996000,"allDay":false,"repeat":"none","recurring":false,"organizer":null,)"
        R"("attendees":[],"tentative":false,"reminders":[]})");

    // Second pass: the fields the first left at their defaults get values, except location and
    // notes, which stay empty.
    Occurrence o = single_event();
    // One day before 1970, so the value must be written as a signed number; absence is shown by
    // null above, not by a special number.
    o.recurrence_id = -86'400;
    o.all_day = true;
    o.repeat = Repeat::weekly;
    o.recurring = true;
    o.organizer = Person{"boss@example.com", "The Boss", std::nullopt};
    // The first attendee has no name and must still write "name":null, because absent parts keep
    // their key.
    o.attendees = {{"a@example.com", std::nullopt, "needs-action"}, {"b@example.com", "B", "accepted"}};
    o.tentative = true;
    // Longest first: the list is written in the order given, not sorted to 15, 1440.
    o.reminders = {1440, 15};
    EXPECT_EQ(
        json::to_text(o),
        R"({"uid":"u1","recurrenceId":-86400,"title":"Lunch","location":"","notes":"","start":1740992400,)"
        R"("end":1740996000,"allDay":true,"repeat":"weekly","recurring":true,)"
        R"("organizer":{"email":"boss@example.com","name":"The Boss","status":null},)"
        R"("attendees":[{"email":"a@example.com","name":null,"status":"needs-action"},)"
        R"({"email":"b@example.com","name":"B","status":"accepted"}],"tentative":true,"reminders":[1440,15]})");
}

// write_fields adds to the object it is handed instead of replacing it, so the four keys set
// beforehand stay in front and the fourteen of the occurrence follow, 18 in all.
TEST(OccurrenceJson, FlattensAfterTheShellKeys) {
    json::Value event = json::Value::object();
    event["id"] = "e";
    event["calendarId"] = "c";
    event["accountId"] = "a";
    event["color"] = nullptr;
    write_fields(event, single_event());
    std::vector<std::string> keys;
    for (const auto& [key, value] : event.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "calendarId", "accountId", "color", "uid", "recurrenceId",
                                        "title", "location", "notes", "start", "end", "allDay", "repeat",
                                        "recurring", "organizer", "attendees", "tentative", "reminders"}));
}

TEST(InvitationJson, WritesFiveKeysWithTheEventNested) {
    Invitation inv;
    inv.method = "REQUEST";
    inv.event = single_event();
    json::Value view = json::Value::object();
    write_fields(view, inv);
    view["calendarEventId"] = nullptr;
    view["savedStatus"] = nullptr;
    view["replyPending"] = false;
    view["hasCalendar"] = true;
    // Five keys from write_fields plus the four set here; the nested event counts as one.
    ASSERT_EQ(view.size(), 9U);
    EXPECT_EQ(view["event"].size(), 14U);
    // The event's text is taken from to_text, so this checks only the nesting and the keys around
    // it; the exact form of an event is pinned in WritesAllFourteenKeysInOrder.
    EXPECT_EQ(json::write(view),
              R"({"method":"REQUEST","event":)" + json::to_text(single_event()) +
                  R"(,"sequence":0,"myStatus":null,"replier":null,"calendarEventId":null,"savedStatus":null,)"
                  R"("replyPending":false,"hasCalendar":true})");

    // Reuses the invitation but writes into a fresh object, so nothing from the first view can
    // satisfy the checks below.
    inv.method = "REPLY";
    // The largest 32-bit unsigned value, which must come out as a positive number and not wrap to
    // -1.
    inv.sequence = 4'294'967'295U;
    inv.my_status = "accepted";
    // The replier's status differs from my_status on purpose: mixing up the two would show in the
    // checks below.
    inv.replier = Person{"r@example.com", std::nullopt, "tentative"};
    json::Value reply = json::Value::object();
    write_fields(reply, inv);
    EXPECT_EQ(reply["sequence"], 4'294'967'295U);
    EXPECT_EQ(json::write(reply["replier"]), R"({"email":"r@example.com","name":null,"status":"tentative"})");
    EXPECT_EQ(reply["myStatus"], "accepted");
}

TEST(RepeatJson, ReadsNamesAndOneKeyObjects) {
    // An empty repeat marks a row that must fail with the given error; in rows that succeed, error
    // is not looked at.
    struct Case {
        std::string_view text;
        std::optional<Repeat> repeat;
        std::string_view error;
    };
    // An object must hold exactly one key, so {} and the two-key object fail alike, before any
    // name matters. With one key, null and {} are both accepted as content, {"x":1} is not. Names
    // are case-sensitive, hence the refusal of "Weekly".
    const Case cases[] = {
        {R"("weekly")", Repeat::weekly, ""},
        {R"("keep")", Repeat::keep, ""},
        {R"({"weekly":null})", Repeat::weekly, ""},
        {R"({"weekly":{}})", Repeat::weekly, ""},
        {R"("Weekly")", std::nullopt,
         "unknown variant `Weekly`, expected one of `none`, `daily`, `weekly`, `monthly`, `yearly`, "
         "`custom`, "
         "`keep`"},
        {R"({"weekly":null,"daily":null})", std::nullopt, "invalid type: map, expected enum Repeat"},
        {R"({})", std::nullopt, "invalid type: map, expected enum Repeat"},
        {R"(3)", std::nullopt, "invalid type: integer `3`, expected enum Repeat"},
        {R"({"weekly":{"x":1}})", std::nullopt, "invalid type: map, expected unit variant"},
        {R"({"never":{}})", std::nullopt,
         "unknown variant `never`, expected one of `none`, `daily`, `weekly`, `monthly`, `yearly`, `custom`, "
         "`keep`"},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<Repeat>(c.text);
        if (c.repeat) {
            EXPECT_EQ(r, *c.repeat) << c.text;
        } else {
            // Asserts rather than expects, since the next line reads the error, which exists only
            // after a failed read.
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
    // The writing direction, driven by the table itself: an entry added to REPEATS is checked here
    // without a new row, but the lists of names in the error texts above need editing by hand.
    for (const auto& [name, value] : REPEATS)
        EXPECT_EQ(json::to_text(value), "\"" + std::string(name) + "\"");
}

TEST(AnswerJson, ReadsTheThreeAnswers) {
    EXPECT_EQ(json::from_text<Answer>(R"("declined")"), Answer::declined);
    EXPECT_EQ(json::from_text<Answer>(R"({"accepted":null})"), Answer::accepted);
    EXPECT_EQ(json::from_text<Answer>(R"("tentative")"), Answer::tentative);
    const auto maybe = json::from_text<Answer>(R"("maybe")");
    ASSERT_FALSE(maybe);
    EXPECT_EQ(maybe.error().message(),
              "unknown variant `maybe`, expected one of `accepted`, `tentative`, `declined`");
    // Stricter than Repeat: the one-key object takes null as its content but not {}, which Repeat
    // accepts.
    EXPECT_FALSE(json::from_text<Answer>(R"({"accepted":{}})"));
    EXPECT_FALSE(json::from_text<Answer>(R"(true)"));
}

// The save command's object: the shell's own keys, then every key of EventInput but those skipped.
std::string save_object(std::string_view extra, std::initializer_list<std::string_view> skip = {}) {
    // The values are raw JSON text, so strings carry their own quotes while numbers and false
    // stand bare.
    const std::pair<std::string_view, std::string_view> keys[] = {
        {"title", R"("T")"},     {"location", R"("")"},
        {"notes", R"("")"},      {"allDay", "false"},
        {"start", "100"},        {"end", "200"},
        {"repeat", R"("none")"}, {"timeZone", R"("Europe/Berlin")"}};
    // The two keys written first are never skipped, so every later member can begin with a comma.
    // They are not fields of EventInput, and reading must pass over them.
    std::string out = R"({"id":null,"calendarId":"cal")";
    for (const auto& [key, value] : keys) {
        // A name in skip that matches no key has no effect, so a misspelt one leaves the field in
        // place.
        if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
        out += ",\"" + std::string(key) + "\":" + std::string(value);
    }
    // Pasted in unchanged, so a non-empty extra must bring its own leading comma. It may also
    // repeat a key, which is how the duplicate field case is made.
    out += extra;
    out += "}";
    return out;
}

TEST(EventInputJson, ReadsTheSaveObject) {
    const auto input = json::from_text<EventInput>(save_object(R"(,"reminders":[15,4294967295])"));
    ASSERT_TRUE(input) << input.error().message();
    EXPECT_EQ(*input, (EventInput{"T", "", "", false, 100, 200, Repeat::none, "Europe/Berlin",
                                  std::vector<std::uint32_t>{15, 4'294'967'295U}}));

    // A missing list and null both read as no value, while [] reads as a list that is present but
    // empty; the three checks keep that difference.
    EXPECT_EQ(json::from_text<EventInput>(save_object(""))->reminders, std::nullopt);
    EXPECT_EQ(json::from_text<EventInput>(save_object(R"(,"reminders":null)"))->reminders, std::nullopt);
    EXPECT_EQ(json::from_text<EventInput>(save_object(R"(,"reminders":[])"))->reminders,
              std::vector<std::uint32_t>{});

    // Accepted without the shell's keys, with a start before 1970, an end of 0, an empty time
    // zone, the object form of repeat and an unknown key holding an array.
    const auto early = json::from_text<EventInput>(R"({"title":"a","location":"b","notes":"c","allDay":true,)"
                                                   R"("start":-86400,"end":0,"repeat":{"yearly":{}},)"
                                                   R"("timeZone":"","extra":[1,2]})");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->start, -86'400);
    EXPECT_EQ(early->repeat, Repeat::yearly);
}

TEST(EventInputJson, RefusesWhatItCannotRead) {
    struct Case {
        // Owns its text because save_object returns a temporary, which a view would outlive; the
        // errors are literals, so views suffice there.
        std::string text;
        std::string_view error;
    };
    // With title and end both missing, title is the one named. Integer limits are tried one step
    // outside: 4294967296 for u32 and 9223372036854775808 for i64. A number written with a point
    // or exponent is refused even when whole, and the message shows its value, so 1.0 appears as
    // `1` and 1e3 as `1000`.
    const Case cases[] = {
        {save_object("", {"timeZone"}), "missing field `timeZone`"},
        {save_object("", {"end", "title"}), "missing field `title`"},
        {save_object("", {"allDay"}), "missing field `allDay`"},
        {save_object(R"(,"reminders":[15,-5])"), "invalid value: integer `-5`, expected u32"},
        {save_object(R"(,"reminders":[4294967296])"), "invalid value: integer `4294967296`, expected u32"},
        {save_object(R"(,"reminders":["15"])"), "invalid type: string \"15\", expected u32"},
        {save_object(R"(,"reminders":15)"), "invalid type: integer `15`, expected a sequence"},
        {save_object(R"(,"title":"again")"), "duplicate field `title`"},
        {R"({"title":null,"location":"","notes":"","allDay":false,"start":1,"end":2,"repeat":"none",)"
         R"("timeZone":""})",
         "invalid type: null, expected a string"},
        {R"({"title":"","location":"","notes":"","allDay":false,"start":1.0,"end":2,"repeat":"none",)"
         R"("timeZone":""})",
         "invalid type: floating point `1`, expected i64"},
        {R"({"title":"","location":"","notes":"","allDay":false,"start":1e3,"end":2,"repeat":"none",)"
         R"("timeZone":""})",
         "invalid type: floating point `1000`, expected i64"},
        {R"({"title":"","location":"","notes":"","allDay":false,"start":9223372036854775808,"end":2,)"
         R"("repeat":"none","timeZone":""})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"title":"","location":"","notes":"","allDay":0,"start":1,"end":2,"repeat":"none","timeZone":""})",
         "invalid type: integer `0`, expected a boolean"},
        {R"({"title":"","location":"","notes":"","allDay":false,"start":1,"end":2,"repeat":"Weekly",)"
         R"("timeZone":""})",
         "unknown variant `Weekly`, expected one of `none`, `daily`, `weekly`, `monthly`, `yearly`, "
         "`custom`, "
         "`keep`"},
        {R"([1,2])", "invalid type: sequence, expected struct EventInput"},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<EventInput>(c.text);
        // The text is printed on failure because the rows have no names; the first row that reads
        // successfully ends the test.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

} // namespace

} // namespace ical_records_test
