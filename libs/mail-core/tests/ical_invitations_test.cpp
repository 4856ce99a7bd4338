// Invitations and replies: reading the iTIP examples of RFC 5546 and RFC 6047 and a recurring
// invitation with a time zone, an override and an alarm; the REPLY and calendar copy written for the
// user; applying a received reply; and the small helpers they share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail_core/ical_invitations.hpp"
#include "mail_core/vcard.hpp"

namespace ical_invitations_test {

namespace {

using namespace mail_core::ical;
namespace vcard = mail_core::vcard;

// Reads in binary so that the CR LF line ends arrive unchanged. A file that cannot be opened
// leaves the stream empty, so the one check covers missing and empty files; throwing keeps a test
// from passing on no data.
std::string fixture(std::string_view name) {
    std::ifstream in(std::filesystem::path(TOVIK_TEST_DATA) / "ical" / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().empty()) throw std::runtime_error("missing fixture " + std::string(name));
    return s.str();
}

// The head goes before the body, which is where METHOD belongs. Both must bring complete lines
// with their CR LF, as nothing is added between the parts.
std::string calendar(std::string_view body, std::string_view head = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + std::string(head) + std::string(body) + "END:VCALENDAR\r\n";
}

std::string event(std::string_view lines) {
    return "BEGIN:VEVENT\r\n" + std::string(lines) + "END:VEVENT\r\n";
}

// The smallest event the tests use as a readable invitation: a UID and a start, plus an end one
// hour later. Tests append further properties to it before passing it to event.
const std::string TIMED = "UID:u1\r\nDTSTART:20250106T090000Z\r\nDTEND:20250106T100000Z\r\n";

// The logical lines of a written text, after checking that it is folded and ends lines with CR LF.
std::vector<std::string> lines_of(const std::string& text) {
    EXPECT_TRUE(text.ends_with("\r\n"));
    // Measures the raw text before unfolding, because the breaks of folded lines are gone
    // afterwards.
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 75U);
        start = end + 2;
    }
    // Kept in a variable for the length of the loop; the lines are copied into the result.
    const std::string unfolded = vcard::unfold(text);
    std::vector<std::string> out;
    for (const auto line : vcard::lines(unfolded))
        if (!line.empty()) out.emplace_back(line);
    return out;
}

// The user's address is given with spaces around it and a capital letter, as it may come from
// account settings or a header, and is compared without regard to either.
TEST(Invitation, ReadsTheRfcRequests) {
    const auto request = invitation(fixture("rfc5546_request.ics"), " B@example.com ");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "REQUEST");
    EXPECT_EQ(request->sequence, 0U);
    EXPECT_EQ(request->event.uid, "calsrv.example.com-873970198738777@example.com");
    EXPECT_EQ(request->event.title, "Conference");
    // This is 20:00 UTC on 1 July 1997.
    EXPECT_EQ(request->event.start, 867'787'200);
    // The example's DTEND has one digit too many: the end falls back to the start.
    EXPECT_EQ(request->event.end, 867'787'200);
    EXPECT_EQ(request->event.organizer, (Person{"a@example.com", std::nullopt, std::nullopt}));
    ASSERT_EQ(request->event.attendees.size(), 6U);
    EXPECT_EQ(request->event.attendees[0], (Person{"a@example.com", "A", "accepted"}));
    EXPECT_EQ(request->event.attendees[4], (Person{"conf_big@example.com", std::nullopt, std::nullopt}));
    EXPECT_EQ(request->my_status, std::nullopt);
    // Attendees with a status exist here too, but a replier is named for replies, not for a
    // request.
    EXPECT_EQ(request->replier, std::nullopt);
    EXPECT_EQ(invitation(fixture("rfc5546_request.ics"), "a@example.com")->my_status, "accepted");

    const auto imip = invitation(fixture("rfc6047_request.ics"), "foo2@example.com");
    ASSERT_TRUE(imip);
    EXPECT_EQ(imip->method, "REQUEST");
    EXPECT_EQ(imip->event.title, "Phone Conference");
    EXPECT_EQ(imip->event.end - imip->event.start, 1'800);
    EXPECT_EQ(imip->event.attendees.size(), 2U);
    EXPECT_EQ(imip->my_status, std::nullopt);

    const auto recurring = invitation(fixture("recurring_invitation.ics"), "jane.doe@example.com");
    ASSERT_TRUE(recurring);
    EXPECT_EQ(recurring->event.title, "Weekly review");
    EXPECT_EQ(recurring->event.recurrence_id, std::nullopt);
    EXPECT_EQ(recurring->event.repeat, Repeat::custom);
    EXPECT_EQ(recurring->sequence, 2U);
    EXPECT_EQ(recurring->my_status, "needs-action");
    EXPECT_EQ(recurring->event.reminders, (std::vector<std::uint32_t>{15}));
}

TEST(Invitation, GivesNothingForAnEventWithoutStart) {
    // The minimal REPLY and CANCEL of the RFC carry no DTSTART.
    EXPECT_EQ(invitation(fixture("rfc5546_reply.ics"), "a@example.com"), std::nullopt);
    EXPECT_EQ(invitation(fixture("rfc5546_cancel.ics"), "b@example.com"), std::nullopt);
    // With a start, the cancellation reads; its first ATTENDEE, with a semicolon for the colon after
    // its parameters, still names a@example.com.
    auto cancel = fixture("rfc5546_cancel.ics");
    // Replacing zero characters inserts the start in front of the UID line, inside the event.
    cancel.replace(cancel.find("UID:"), 0, "DTSTART:19970701T200000Z\r\n");
    const auto read = invitation(cancel, "b@example.com");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->method, "CANCEL");
    EXPECT_EQ(read->sequence, 1U);
    ASSERT_EQ(read->event.attendees.size(), 4U);
    EXPECT_EQ(read->event.attendees[0].email, "a@example.com");
}

// The method is trimmed and put in capitals, and the first one in the calendar counts. A missing
// METHOD reads as PUBLISH, but one that is present with no value stays empty. The method of a
// second calendar in the same text does not apply to the event of the first.
TEST(Invitation, ReadsTheMethod) {
    struct Case {
        std::string text;
        std::string method;
    };
    const Case cases[] = {
        {calendar(event(TIMED), "METHOD: request \r\n"), "REQUEST"},
        {calendar(event(TIMED)), "PUBLISH"},
        {calendar(event(TIMED), "METHOD:\r\n"), ""},
        {calendar(event(TIMED)) + calendar("", "METHOD:CANCEL\r\n"), "PUBLISH"},
        {calendar(event(TIMED), "METHOD:COUNTER\r\nMETHOD:REPLY\r\n"), "COUNTER"},
    };
    for (const auto& c : cases) EXPECT_EQ(invitation(c.text, "x@y")->method, c.method) << c.text;
}

// The event without a RECURRENCE-ID is preferred even when an override stands before it. An
// override on its own is used as it is, so an invitation to a single instance can be read.
TEST(Invitation, ChoosesTheEventAndReadsItsSequence) {
    const auto override_event = event("UID:u1\r\nRECURRENCE-ID;TZID=Europe/Berlin:20250113T100000\r\n"
                                      "DTSTART:20250113T120000Z\r\nSUMMARY:Instance\r\n");
    const auto both = invitation(calendar(override_event + event(TIMED + "SUMMARY:Master\r\n")), "x@y");
    EXPECT_EQ(both->event.title, "Master");
    EXPECT_EQ(both->event.recurrence_id, std::nullopt);
    const auto single = invitation(calendar(override_event), "x@y");
    EXPECT_EQ(single->event.title, "Instance");
    // 10:00 in Berlin on 13 January 2025 is 09:00 UTC. The value comes from RECURRENCE-ID, the
    // instance's place in the series, and not from the moved start at 12:00 UTC.
    EXPECT_EQ(single->event.recurrence_id, 1'736'758'800);
    // An event must have a UID with some text in it; a missing one and one of just a space both
    // give no invitation.
    EXPECT_EQ(invitation(calendar(event("DTSTART:20250106T090000Z\r\n")), "x@y"), std::nullopt);
    EXPECT_EQ(invitation(calendar(event("UID: \r\nDTSTART:20250106T090000Z\r\n")), "x@y"), std::nullopt);
    EXPECT_EQ(invitation(calendar(""), "x@y"), std::nullopt);

    struct Case {
        const char* sequence;
        std::uint32_t value;
    };
    // A plus sign, leading zeros and spaces around the number are accepted. Anything else that
    // does not fit an unsigned 32-bit number, such as -1 or 4294967296, reads as 0 and does not
    // fail the whole invitation.
    const Case cases[] = {{"+3", 3},         {"007", 7}, {"-1", 0}, {"4294967295", 4'294'967'295},
                          {"4294967296", 0}, {"x", 0},   {"", 0},   {" 12 ", 12}};
    for (const auto& c : cases)
        EXPECT_EQ(invitation(calendar(event(TIMED + "SEQUENCE:" + c.sequence + "\r\n")), "x@y")->sequence,
                  c.value)
            << c.sequence;
}

// The user's status comes from the first attendee line with the user's address, even if that line
// has no PARTSTAT. The replier is the first attendee that has both an address and a status.
TEST(Invitation, FindsTheUsersStatusAndTheReplier) {
    const auto twice =
        invitation(calendar(event(TIMED + "ATTENDEE:mailto:me@example.com\r\n"
                                          "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n")),
                   "me@example.com");
    // The second line says accepted, but the first one decides and has no status.
    EXPECT_EQ(twice->my_status, std::nullopt);
    const auto mixed_case = invitation(
        calendar(event(TIMED + "ATTENDEE;PARTSTAT=DECLINED:MAILTO:Me@Example.COM\r\n")), "me@example.com");
    EXPECT_EQ(mixed_case->my_status, "declined");

    const auto text =
        calendar(event(TIMED + "ATTENDEE:nobody\r\nATTENDEE;PARTSTAT=Tentative;CN=Ann:mailto:ann@x.org\r\n"
                               "ATTENDEE;PARTSTAT=ACCEPTED:mailto:bob@x.org\r\n"),
                 "METHOD:REPLY\r\n");
    // The line "nobody" holds no mail address and is passed over; Ann comes before Bob. Her status
    // is given in lower case, whatever the case in the text.
    EXPECT_EQ(invitation(text, "")->replier, (Person{"ann@x.org", "Ann", "tentative"}));
    EXPECT_EQ(invitation(calendar(event(TIMED), "METHOD:REPLY\r\n"), "")->replier, std::nullopt);
}

// Addresses are trimmed and compared without case for ASCII letters alone, so an accented letter
// must match byte for byte. same_address expects a bare address, while is_me takes a whole
// property line and removes the mailto prefix itself.
TEST(Helpers, CompareAddresses) {
    EXPECT_TRUE(same_address(" Me@Example.com\t", "me@EXAMPLE.COM"));
    EXPECT_FALSE(same_address("mailto:me@example.com", "me@example.com"));
    EXPECT_FALSE(same_address("\xc3\xa9@example.com", "\xc3\x89@example.com"));
    EXPECT_TRUE(same_address("\xc3\xa9@example.com", "\xc3\xa9@EXAMPLE.com"));

    EXPECT_TRUE(is_me("ATTENDEE;CN=Me:MAILTO:Me@Example.com", "me@example.com"));
    // A group name before the property name does not hide the attendee.
    EXPECT_TRUE(is_me("group.attendee:mailto:me@example.com", "me@example.com"));
    EXPECT_FALSE(is_me("ORGANIZER:mailto:me@example.com", "me@example.com"));
    // The text after mailto equals the given address, but without an @ it does not count as one.
    EXPECT_FALSE(is_me("ATTENDEE:mailto:me", "me"));
    EXPECT_FALSE(is_me("ATTENDEE mailto", "me@example.com"));
}

TEST(Helpers, QuoteAndRewriteParameters) {
    struct Quote {
        std::string_view value;
        std::string_view written;
    };
    // Quotes are put around a value if it holds a comma, colon or semicolon, which would otherwise
    // end the value. Double quotes and control characters inside are removed, as a quoted
    // parameter value has no plain way to carry them.
    const Quote quotes[] = {
        {"Jane", "Jane"},         {"Doe, Jane", "\"Doe, Jane\""}, {"a:b", "\"a:b\""}, {"a;b", "\"a;b\""},
        {"Say \"hi\"", "Say hi"}, {"tab\there", "tabhere"},       {"", ""},           {"\"\"", ""},
    };
    for (const auto& q : quotes) EXPECT_EQ(quote_param(q.value), q.written) << q.value;

    struct Line {
        std::string_view line;
        Answer answer;
        std::optional<std::string> written;
    };
    // The new PARTSTAT comes first and replaces the old one. RSVP is dropped, and so are
    // parameters without a value and the group prefix; names are put in capitals. The part after
    // the colon is copied as it stands, including its spaces and the case of the address. A line
    // without a colon cannot be answered.
    const Line lines[] = {
        {"ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=Jane Doe:mailto:jane@example.com",
         Answer::accepted,
         "ATTENDEE;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT;CN=Jane Doe:mailto:jane@example.com"},
        {"a.attendee;cn=\"Doe, Jane\":MAILTO:Jane@X", Answer::tentative,
         "ATTENDEE;PARTSTAT=TENTATIVE;CN=\"Doe, Jane\":MAILTO:Jane@X"},
        {"ATTENDEE;DELEGATED-FROM=\"mailto:a@x\",\"mailto:b@x\":mailto:c@x", Answer::declined,
         "ATTENDEE;PARTSTAT=DECLINED;DELEGATED-FROM=\"mailto:a@x,mailto:b@x\":mailto:c@x"},
        {"ATTENDEE;NOVALUE;X=1: mailto:c@x ", Answer::accepted,
         "ATTENDEE;PARTSTAT=ACCEPTED;X=1: mailto:c@x "},
        {"ATTENDEE without colon", Answer::accepted, std::nullopt},
    };
    for (const auto& l : lines) EXPECT_EQ(answered_line(l.line, l.answer), l.written) << l.line;

    // Builds the line for a user who is not listed. The address is trimmed, the name goes through
    // the same quoting as above, and a blank name is treated like none, so no empty CN is written.
    EXPECT_EQ(my_attendee(" me@example.com ", "Doe, Jane", Answer::accepted),
              "ATTENDEE;PARTSTAT=ACCEPTED;CN=\"Doe, Jane\":mailto:me@example.com");
    EXPECT_EQ(my_attendee("me@example.com", "Jane \"J\" Doe", Answer::tentative),
              "ATTENDEE;PARTSTAT=TENTATIVE;CN=Jane J Doe:mailto:me@example.com");
    EXPECT_EQ(my_attendee("me@example.com", "  ", Answer::declined),
              "ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com");
    EXPECT_EQ(my_attendee("me@example.com", std::nullopt, Answer::declined),
              "ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com");
}

constexpr std::int64_t NOW = 1'740'830'400; // 2025-03-01 12:00 UTC

// The reply has one event for the series and one for the override, each with the user as its sole
// attendee. The zone block comes along because the times still refer to it, while the repeat rule
// and the alarm of the invitation are left out.
TEST(Reply, AnswersEveryEventOfTheInvitation) {
    const auto text =
        reply(fixture("recurring_invitation.ics"), "jane.doe@example.com", "Jane Doe", Answer::accepted, NOW);
    ASSERT_TRUE(text);
    // SEQUENCE stays at 2, since it tells the organizer which version was answered; raising it is
    // up to the organizer. DTSTAMP is the time of the answer, taken from NOW.
    EXPECT_EQ(lines_of(*text),
              (std::vector<std::string>{
                  "BEGIN:VCALENDAR",
                  "VERSION:2.0",
                  "PRODID:-//Tovik Digital//Tovik Mail//EN",
                  "METHOD:REPLY",
                  "BEGIN:VTIMEZONE",
                  "TZID:Europe/Berlin",
                  "BEGIN:DAYLIGHT",
                  "DTSTART:20250330T020000",
                  "TZOFFSETFROM:+0100",
                  "TZOFFSETTO:+0200",
                  "TZNAME:CEST",
                  "END:DAYLIGHT",
                  "BEGIN:STANDARD",
                  "DTSTART:20251026T030000",
                  "TZOFFSETFROM:+0200",
                  "TZOFFSETTO:+0100",
                  "TZNAME:CET",
                  "END:STANDARD",
                  "END:VTIMEZONE",
                  "BEGIN:VEVENT",
                  "UID:weekly-review-7f3a@example.com",
                  "SEQUENCE:2",
                  "DTSTART;TZID=Europe/Berlin:20250303T100000",
                  "DTEND;TZID=Europe/Berlin:20250303T110000",
                  "SUMMARY:Weekly review",
                  "ORGANIZER;CN=\"Boss, The\":mailto:boss@example.com",
                  "ATTENDEE;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT;CN=Jane Doe:MAILTO:Jane.Doe@Example.com",
                  "DTSTAMP:20250301T120000Z",
                  "END:VEVENT",
                  "BEGIN:VEVENT",
                  "UID:weekly-review-7f3a@example.com",
                  "RECURRENCE-ID;TZID=Europe/Berlin:20250310T100000",
                  "SEQUENCE:2",
                  "DTSTART;TZID=Europe/Berlin:20250311T140000",
                  "DTEND;TZID=Europe/Berlin:20250311T150000",
                  "SUMMARY:Weekly review (moved)",
                  "ORGANIZER;CN=\"Boss, The\":mailto:boss@example.com",
                  "ATTENDEE;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT;CN=Jane Doe:mailto:jane.doe@example.com",
                  "DTSTAMP:20250301T120000Z",
                  "END:VEVENT",
                  "END:VCALENDAR",
              }));
    // What the organizer receives reads as the user's reply.
    const auto read = invitation(*text, "");
    // Feeding the reply back into the reader ties both directions together: the address keeps the
    // capitals of the invitation, and the name and status come from the rewritten attendee line.
    EXPECT_EQ(read->method, "REPLY");
    EXPECT_EQ(read->replier, (Person{"Jane.Doe@Example.com", "Jane Doe", "accepted"}));
}

// Covers a user who is not on the list and one who is on it twice.
TEST(Reply, AddsOrPicksTheUsersAttendeeLine) {
    const auto absent =
        lines_of(*reply(fixture("rfc5546_request.ics"), "z@example.com", "Zed, Z", Answer::declined, NOW));
    EXPECT_EQ(std::count(absent.begin(), absent.end(),
                         "ATTENDEE;PARTSTAT=DECLINED;CN=\"Zed, Z\":mailto:z@example.com"),
              1);
    // The other attendees of the invitation are not repeated; the answer speaks for the user
    // alone.
    EXPECT_EQ(std::count_if(absent.begin(), absent.end(),
                            [](const std::string& l) { return l.starts_with("ATTENDEE"); }),
              1);
    // The end with one digit too many is copied as text. The reply does not pass it through a
    // parsed time, which would change or lose it.
    EXPECT_EQ(std::count(absent.begin(), absent.end(), "DTEND:19970701T2100000Z"), 1);
    EXPECT_EQ(std::count(absent.begin(), absent.end(), "STATUS:CONFIRMED"), 0);

    const auto twice = lines_of(*reply(calendar(event(TIMED + "ATTENDEE;CN=First:mailto:me@x.org\r\n"
                                                              "ATTENDEE;CN=Second:mailto:me@x.org\r\n")),
                                       "me@x.org", std::nullopt, Answer::tentative, NOW));
    std::vector<std::string> attendees;
    for (const auto& l : twice)
        if (l.starts_with("ATTENDEE")) attendees.push_back(l);
    // Of two lines for the same address, the reply answers the last. That differs from my_status,
    // which is read from the first.
    EXPECT_EQ(attendees, (std::vector<std::string>{"ATTENDEE;PARTSTAT=TENTATIVE;CN=Second:mailto:me@x.org"}));
    // Without an event there is nothing to answer, and an event without a calendar around it is
    // not accepted either.
    EXPECT_EQ(reply(calendar(""), "me@x.org", std::nullopt, Answer::accepted, NOW), std::nullopt);
    EXPECT_EQ(reply(event(TIMED), "me@x.org", std::nullopt, Answer::accepted, NOW), std::nullopt);
}

// The copy for the user's own calendar differs from the invitation in two ways: METHOD is gone,
// and the user's attendee lines carry the answer. The expected lines are therefore made from the
// original itself.
TEST(CalendarCopy, KeepsTheInvitationWithTheUsersAnswer) {
    const auto original = fixture("recurring_invitation.ics");
    const auto copy = lines_of(*calendar_copy(original, "jane.doe@example.com", "Jane", Answer::tentative));
    std::vector<std::string> expected;
    const std::string unfolded = vcard::unfold(original);
    for (const auto line : vcard::lines(unfolded)) {
        if (line.empty() || line == "METHOD:REQUEST") continue;
        std::string l(line);
        // The test takes the attendee lines with this start as the user's. They keep their CN of
        // Jane Doe: the name passed to calendar_copy is for a line that has to be added.
        if (l.starts_with("ATTENDEE;ROLE=REQ-PARTICIPANT")) l = *answered_line(l, Answer::tentative);
        expected.push_back(l);
    }
    EXPECT_EQ(copy, expected);

    // Where the user has no line, one goes right before END:VEVENT, in every event.
    const auto text = calendar(event(TIMED + "ATTENDEE:mailto:other@x.org\r\n") +
                                   "BEGIN:VEVENT\r\nUID:u1\r\nRECURRENCE-ID:20250113T090000Z\r\n"
                                   "DTSTART:20250113T100000Z\r\n\r\n  \r\nEND:VEVENT  \r\n",
                               "METHOD:REQUEST\r\nX-LONG:" + std::string(100, 'x') + "\r\n");
    // The second event ends with blank lines and spaces after END:VEVENT, and its end must still
    // be recognised for the new line to be placed.
    const auto added = lines_of(*calendar_copy(text, "me@x.org", std::nullopt, Answer::accepted));
    EXPECT_EQ(std::count(added.begin(), added.end(), "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@x.org"), 2);
    // The check goes by the start of the line, so that spaces after END:VEVENT do not matter. The
    // index minus one is valid because a calendar does not begin with END:VEVENT.
    for (std::size_t i = 0; i < added.size(); ++i)
        if (added[i].starts_with("END:VEVENT")) {
            EXPECT_EQ(added[i - 1], "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@x.org");
        }
    EXPECT_EQ(std::count(added.begin(), added.end(), "METHOD:REQUEST"), 0);
    // At 107 octets this line has to be folded again on writing, and must come back whole after
    // unfolding.
    EXPECT_EQ(std::count(added.begin(), added.end(), "X-LONG:" + std::string(100, 'x')), 1);
    EXPECT_EQ(calendar_copy(calendar(""), "me@x.org", std::nullopt, Answer::accepted), std::nullopt);
}

// A reply changes the attendee line of its sender in the stored event and adds nothing, so the
// number of lines stays the same. The result is a text only if something changed.
TEST(ApplyReply, RecordsTheRepliersStatusOnce) {
    // The RFC's minimal reply has no DTSTART and gives no invitation, so it applies nothing; the same
    // reply with the start most programs send does.
    const auto stored = fixture("rfc5546_request.ics");
    EXPECT_EQ(apply_reply(stored, fixture("rfc5546_reply.ics")), std::nullopt);
    auto with_start = fixture("rfc5546_reply.ics");
    with_start.replace(with_start.find("UID:"), 0, "DTSTART:19970701T200000Z\r\n");
    const auto applied = apply_reply(stored, with_start);
    ASSERT_TRUE(applied);
    const auto lines = lines_of(*applied);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ATTENDEE;PARTSTAT=ACCEPTED;CUTYPE=INDIVIDUAL;CN=B:mailto:b@example.com"),
              1);
    EXPECT_EQ(lines.size(), lines_of(stored).size());
    EXPECT_EQ(invitation(*applied, "b@example.com")->my_status, "accepted");
    // Applying the same reply again changes nothing and gives no text, so a caller can tell that
    // there is nothing to store.
    EXPECT_EQ(apply_reply(*applied, with_start), std::nullopt);

    // A reply written Tentative is stored in capitals, at every depth the replier is listed.
    const auto tentative = calendar(
        event(TIMED + "ATTENDEE;PARTSTAT=Tentative:mailto:jane.doe@example.com\r\n"), "METHOD:REPLY\r\n");
    const auto recurring = lines_of(*apply_reply(fixture("recurring_invitation.ics"), tentative));
    // Three lines name this attendee: the series writes the address with capitals, the override in
    // lower case, and the third has no other parameters. Each is rewritten and keeps its own
    // spelling and parameters.
    EXPECT_EQ(std::count(recurring.begin(), recurring.end(),
                         "ATTENDEE;PARTSTAT=TENTATIVE:mailto:jane.doe@example.com"),
              1);
    EXPECT_EQ(std::count(
                  recurring.begin(), recurring.end(),
                  "ATTENDEE;PARTSTAT=TENTATIVE;ROLE=REQ-PARTICIPANT;CN=Jane Doe:MAILTO:Jane.Doe@Example.com"),
              1);
    EXPECT_EQ(std::count(
                  recurring.begin(), recurring.end(),
                  "ATTENDEE;PARTSTAT=TENTATIVE;ROLE=REQ-PARTICIPANT;CN=Jane Doe:mailto:jane.doe@example.com"),
              1);

    // Three cases that change nothing: a text that is a request and not a reply, a reply whose
    // attendee has no status, and a reply from someone the stored event does not list, who is not
    // added.
    EXPECT_EQ(apply_reply(stored, fixture("rfc6047_request.ics")), std::nullopt);
    EXPECT_EQ(
        apply_reply(stored, calendar(event(TIMED + "ATTENDEE:mailto:b@example.com\r\n"), "METHOD:REPLY\r\n")),
        std::nullopt);
    EXPECT_EQ(
        apply_reply(stored, calendar(event(TIMED + "ATTENDEE;PARTSTAT=ACCEPTED:mailto:z@example.com\r\n"),
                                     "METHOD:REPLY\r\n")),
        std::nullopt);
}

// Cuts each text at every position, so lines, CR LF pairs, parameters and components end halfway.
// The results do not matter; the test passes when no call crashes or throws.
TEST(Invitations, SurviveEveryFixtureCutAtEachByte) {
    for (const auto* name : {"rfc5546_request.ics", "rfc5546_reply.ics", "rfc5546_cancel.ics",
                             "rfc6047_request.ics", "recurring_invitation.ics"}) {
        const std::string text = fixture(name);
        // Runs from the empty text up to and including the whole one.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            // A view into the full text, with no terminator at the cut, so the readers have to go
            // by its length.
            const std::string_view cut(text.data(), n);
            (void)invitation(cut, "b@example.com");
            (void)reply(cut, "b@example.com", "B", Answer::accepted, NOW);
            (void)calendar_copy(cut, "b@example.com", std::nullopt, Answer::declined);
            (void)apply_reply(text, cut);
        }
    }
}

} // namespace

} // namespace ical_invitations_test
