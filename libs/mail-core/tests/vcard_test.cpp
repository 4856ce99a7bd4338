// Contact cards: reading, writing with carried-over lines, structured values, and the JSON form.
#include "mail_core/vcard.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vcard_test {

namespace {

using namespace mail_core::vcard;
namespace json = mail_core::json;

// Binary mode keeps the file's \r\n as it is. If the file can't be opened, the result is an empty
// string, which `parse` refuses, so the tests stop at their first assertion.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(TOVIK_TEST_DATA) + "/vcard/" + std::string(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps property lines in a minimal card. The body must end with a line break, or the END line
// would run into its last property.
std::string card_text(std::string_view body) {
    std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    out += body;
    out += "END:VCARD\r\n";
    return out;
}

TEST(VcardParse, ReadsTheExampleCardsOfBothVersions) {
    const auto dawson = parse(fixture("rfc2426.vcf"));
    ASSERT_TRUE(dawson);
    // The fields are given by position: uid, name, addresses, telephone numbers, organization,
    // title, notes. Comparing the whole record also proves that the fields left empty here stay
    // empty.
    EXPECT_EQ(*dawson, (ContactCard{"",
                                    "Frank Dawson",
                                    {"Frank_Dawson@Lotus.com", "fdawson@earthlink.net"},
                                    {"+1-919-676-9515", "+1-919-676-9564"},
                                    "Lotus Development Corporation",
                                    "",
                                    ""}));

    const auto perreault = parse(fixture("rfc6350.vcf"));
    ASSERT_TRUE(perreault);
    EXPECT_EQ(*perreault, (ContactCard{"",
                                       "Simon Perreault",
                                       {"simon.perreault@viagenie.ca"},
                                       {"+1-418-656-9254;ext=102", "+1-418-262-6501"},
                                       "Viagenie",
                                       "",
                                       ""}));
}

TEST(VcardParse, ReadsGroupedPropertiesAndLowerCaseTypes) {
    const auto card = parse(fixture("grouped.vcf"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, "Dr. Johnny Q. Appleseed Jr.");
    EXPECT_EQ(card->emails, (std::vector<std::string>{"johnny@home.example.com", "johnny@work.example.com"}));
    // Exactly one number is expected, so the full list is compared and not just its first entry.
    EXPECT_EQ(card->phones, (std::vector<std::string>{"+1 555 0100"}));
    EXPECT_EQ(card->notes, "First line\nsecond line, with comma");
}

TEST(VcardParse, BareLineFeedsReadLikeCrLf) {
    for (const char* name : {"rfc2426.vcf", "rfc6350.vcf", "grouped.vcf"}) {
        std::string text = fixture(name);
        std::string lf;
        // Drops each carriage return, which leaves the same card with bare line feeds.
        for (char c : text)
            if (c != '\r') lf.push_back(c);
        EXPECT_EQ(parse(text), parse(lf)) << name;
    }
}

TEST(VcardParse, FindsTheFirstCardOnly) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // Properties before BEGIN are ignored, and an END before any BEGIN stops the reading, so
    // "Late" isn't found. A missing END is tolerated, as is a second BEGIN in a row. BEGIN, END
    // and property names match in any case and with blanks around them. A card with nothing but
    // VERSION counts as no card.
    const Case cases[] = {
        {"BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n", "One"},
        {"FN:Outside\r\nEMAIL:out@example.com\r\nBEGIN:VCARD\r\nFN:Inside\r\nEND:VCARD\r\n", "Inside"},
        {"END:VCARD\r\nBEGIN:VCARD\r\nFN:Late\r\nEND:VCARD\r\n", std::nullopt},
        {"begin: vCard \r\nfn:Mixed\r\nend : VCARD\r\nFN:After\r\n", "Mixed"},
        {"BEGIN:VCARD\r\nFN:No end\r\n", "No end"},
        {"BEGIN:VCARD\r\nBEGIN:VCARD\r\nFN:Twice\r\nEND:VCARD\r\n", "Twice"},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n", std::nullopt},
        {"no card here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto card = parse(c.text);
        // Keeps a missing card apart from a card with an empty name.
        EXPECT_EQ(card ? std::optional<std::string>(card->name) : std::nullopt, c.name) << c.text;
    }
}

TEST(VcardParse, NameComesFromFnOrElseFromN) {
    struct Case {
        std::string body, name;
    };
    // FN wins over N in whichever order they come, and the last FN wins over earlier ones, but an
    // empty FN lets N through. From N the name is put together as prefix, given name, family name,
    // so "Doe;John;;Dr;" reads "Dr John Doe". The TEL lines make a card without a usable name
    // still count as one.
    const Case cases[] = {
        {"N:Doe;John;;Dr;\r\n", "Dr John Doe"},
        {"N:Doe;John;;Dr;\r\nFN:  Johnny \t Doe \r\n", "Johnny Doe"},
        {"FN:Johnny\r\nN:Doe;John;;;\r\n", "Johnny"},
        {"FN:\r\nN:Doe\r\nTEL:1\r\n", "Doe"},
        {"N:;;;;\r\nTEL:1\r\n", ""},
        {"FN:First\r\nFN:Second\r\n", "Second"},
        {"FN:Smith\\, Anna\r\n", "Smith, Anna"},
    };
    for (const auto& c : cases) {
        const auto card = parse(card_text(c.body));
        ASSERT_TRUE(card) << c.body;
        EXPECT_EQ(card->name, c.name) << c.body;
    }
}

TEST(VcardParse, OrdersAndFiltersAddresses) {
    const auto card = parse(card_text("EMAIL:a@x.org\r\n"
                                      "EMAIL;TYPE=PREF:b@x.org\r\n"
                                      "EMAIL:c@x.org\r\n"
                                      "EMAIL;PREF=1:d@x.org\r\n"
                                      "EMAIL:mailto:mailto:e@x.org\r\n"
                                      "EMAIL:MAILTO:f@x.org\r\n"
                                      "EMAIL:no-at-sign\r\n"
                                      "EMAIL:A@X.ORG\r\n"
                                      "EMAIL;TYPE=INTERNET,pref:  g@x.org  \r\n"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->emails, (std::vector<std::string>{"g@x.org", "d@x.org", "b@x.org", "a@x.org", "c@x.org",
                                                      "e@x.org", "MAILTO:f@x.org"}));
}

// The "tel:" prefix is removed only at the very start of the value, before trimming, so the one
// behind a blank stays part of the number. Runs of blanks are then reduced to one, which makes
// "+49  30 1234" a duplicate, while "+4930 1234" has its blanks elsewhere and is kept. Empty
// numbers are dropped.
TEST(VcardParse, CollectsTelephoneNumbers) {
    const auto card = parse(card_text("TEL:tel:+49 30 1234\r\n"
                                      "TEL: tel:+49 30 9999\r\n"
                                      "TEL:+49 30 1234\r\n"
                                      "TEL:+49  30 1234\r\n"
                                      "TEL:+4930 1234\r\n"
                                      "TEL:tel:\r\n"
                                      "TEL: \r\n"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, "");
    EXPECT_EQ(card->phones, (std::vector<std::string>{"+49 30 1234", "tel:+49 30 9999", "+4930 1234"}));
}

TEST(VcardParse, ReadsTheOtherFields) {
    // Of ORG the first component is kept, and its escaped semicolon doesn't end it. The folded
    // TITLE has two blanks between its words after unfolding, which are reduced to one. NOTE is
    // trimmed at the ends but keeps its line break. ADR has no field in the record.
    const auto card = parse(card_text("UID: urn:uuid:1\\,2 \r\n"
                                      "FN:Ann\r\n"
                                      "ORG:Acme\\; Sons;Research;Lab\r\n"
                                      "TITLE:  Chief \r\n  Tester\r\n"
                                      "NOTE:  line one\\nline two  \r\n"
                                      "ADR:;;Street;City\r\n"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->uid, "urn:uuid:1,2");
    EXPECT_EQ(card->organization, "Acme; Sons");
    EXPECT_EQ(card->title, "Chief Tester");
    EXPECT_EQ(card->notes, "line one\nline two");
}

TEST(VcardParse, ReadsTextsUpToTheSizeCap) {
    const std::string head = card_text("FN:Big\r\n");
    // Line feeds after the END line fill the text up to the limit without changing the card, so
    // size alone makes the difference. The limit itself is still accepted; one byte more is
    // refused.
    std::string text = head + std::string(MAX_CARD_BYTES - head.size(), '\n');
    ASSERT_EQ(text.size(), MAX_CARD_BYTES);
    EXPECT_TRUE(parse(text));
    text.push_back('\n');
    EXPECT_FALSE(parse(text));
}

TEST(VcardParse, SurvivesEveryCut) {
    for (const char* name : {"rfc2426.vcf", "rfc6350.vcf", "grouped.vcf"}) {
        const std::string text = fixture(name);
        const auto whole = parse(text);
        ASSERT_TRUE(whole) << name;
        // Once the first card's END line is complete, nothing after it counts.
        const std::size_t card_end = text.find('\n', text.find("\nEND:")) + 1;
        // For cuts before the end of the card the result isn't compared, because a shorter card
        // may rightly have fewer fields. Those rounds only require that `parse` returns.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            const auto part = parse(std::string_view(text).substr(0, n));
            if (n >= card_end) {
                EXPECT_EQ(part, whole) << name << " cut at " << n;
            }
        }
    }
}

TEST(Components, SplitsAtUnescapedSemicolons) {
    struct Case {
        std::string_view raw;
        std::vector<std::string> parts;
    };
    // Splitting comes before unescaping, so "\\;" stays inside its part, while a doubled backslash
    // is complete in itself and leaves the semicolon after it a separator. Parts are trimmed after
    // unescaping, which is why "\\n" ends up empty. There is one part more than there are
    // separators, even for an empty text.
    const Case cases[] = {
        {"Doe;John\\;Jr;;", {"Doe", "John;Jr", "", ""}}, {"", {""}},     {"a;", {"a", ""}},
        {" a ; b\\,c ;\\n", {"a", "b,c", ""}},           {"x\\", {"x"}}, {"x\\\\;y", {"x\\", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(components(c.raw), c.parts) << c.raw;
}

TEST(Clean, JoinsWordsWithSingleBlanks) {
    EXPECT_EQ(clean("a\t  b\r\nc"), "a b c");
    // The blank at the end is U+2003, so the Unicode white space counts, not just the ASCII one.
    EXPECT_EQ(clean("  lead and trail \xE2\x80\x83"), "lead and trail");
    EXPECT_EQ(clean("\xC2\xA0 \t\n"), "");
    EXPECT_EQ(clean("one"), "one");
}

TEST(Write, WritesTheRecordsLines) {
    // Values are tidied as they are written. The name's last word becomes the family name and the
    // words before it the given name, so N reads "Schmidt;Anna Maria". The blank second number and
    // the blank title produce no line. The line feed in the notes becomes the two characters \n,
    // and the semicolon in the uid is escaped.
    const ContactCard card{"u;1",
                           "  Anna  Maria Schmidt ",
                           {"anna@example.com", " second@example.com "},
                           {" +49  30 1 ", "  "},
                           "Acme, Inc.",
                           " ",
                           "Line one\nLine two"};
    EXPECT_EQ(write(card), "BEGIN:VCARD\r\n"
                           "VERSION:3.0\r\n"
                           "PRODID:-//Tovik Digital//Tovik Mail//EN\r\n"
                           "UID:u\\;1\r\n"
                           "FN:Anna Maria Schmidt\r\n"
                           "N:Schmidt;Anna Maria;;;\r\n"
                           "EMAIL;TYPE=INTERNET,PREF:anna@example.com\r\n"
                           "EMAIL;TYPE=INTERNET:second@example.com\r\n"
                           "TEL:+49 30 1\r\n"
                           "ORG:Acme\\, Inc.\r\n"
                           "NOTE:Line one\\nLine two\r\n"
                           "END:VCARD\r\n");
}

TEST(Write, FallsBackToTheAddressForTheName) {
    struct Case {
        ContactCard card;
        std::string_view fn, n;
    };
    // Without a name the first address serves as FN and as the given name; with neither, both
    // lines are still written, but empty. A single word is a given name. "Team @ Work" isn't split
    // at its last blank as "Anna Maria Schmidt" would be, and goes whole into the given name.
    const Case cases[] = {
        {{"", "", {"first@example.com", "b@example.com"}, {}, "", "", ""},
         "FN:first@example.com\r\n",
         "N:;first@example.com;;;\r\n"},
        {{"", "", {}, {"1"}, "", "", ""}, "FN:\r\n", "N:;;;;\r\n"},
        {{"", "Cher", {}, {}, "", "", ""}, "FN:Cher\r\n", "N:;Cher;;;\r\n"},
        {{"", "Team @ Work", {}, {}, "", "", ""}, "FN:Team @ Work\r\n", "N:;Team @ Work;;;\r\n"},
    };
    for (const auto& c : cases) {
        const std::string out = write(c.card);
        // The line break in front makes sure that a whole line matches: "N:" must not be found
        // inside "FN:" or another property.
        EXPECT_NE(out.find(std::string("\r\n") + std::string(c.fn)), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("\r\n") + std::string(c.n)), std::string::npos) << out;
    }
}

// The entry without "@" isn't written, so the preference mark belongs to the first address that
// is, not to the first in the list.
TEST(Write, MarksTheFirstWrittenAddressPreferred) {
    const std::string out =
        write({"", "X", {"not-an-address", "b@example.com", "c@example.com"}, {}, "", "", ""});
    EXPECT_EQ(out.find("not-an-address"), std::string::npos);
    EXPECT_NE(out.find("\r\nEMAIL;TYPE=INTERNET,PREF:b@example.com\r\nEMAIL;TYPE=INTERNET:c@example.com\r\n"),
              std::string::npos);
}

TEST(Write, CarriesOverWhatTheRecordDoesNotManage) {
    // Lines for properties the record manages are replaced by its own values, so the old address
    // and number disappear along with VERSION and REV. Unknown properties are copied with their
    // parameters and group, like X-ABLabel. Text outside the first card, lines that don't split
    // and the nested BEGIN and END lines are left out.
    const std::string previous = "X-BEFORE:dropped\r\n"
                                 "BEGIN:VCARD\r\n"
                                 "VERSION:3.0\r\n"
                                 "REV:2020-01-01\r\n"
                                 "EMAIL:old@example.com\r\n"
                                 "ADR;TYPE=home:;;Main St 1;Town\r\n"
                                 "X-CUSTOM;X-P=\"a:b\":value\r\n"
                                 "item1.X-ABLabel:Work\r\n"
                                 "item1.TEL:+1 555\r\n"
                                 "no split here\r\n"
                                 "BEGIN:AGENT\r\n"
                                 "END:AGENT\r\n"
                                 "END:VCARD\r\n"
                                 "BEGIN:VCARD\r\n"
                                 "X-SECOND:gone\r\n"
                                 "END:VCARD\r\n";
    // The record has no address and no number, so none may appear in the output, although the
    // earlier card had one of each.
    const std::string out = write({"1", "Ann", {}, {}, "", "", ""}, previous);
    EXPECT_EQ(out, "BEGIN:VCARD\r\n"
                   "VERSION:3.0\r\n"
                   "PRODID:-//Tovik Digital//Tovik Mail//EN\r\n"
                   "UID:1\r\n"
                   "FN:Ann\r\n"
                   "N:;Ann;;;\r\n"
                   "ADR;TYPE=home:;;Main St 1;Town\r\n"
                   "X-CUSTOM;X-P=\"a:b\":value\r\n"
                   "item1.X-ABLabel:Work\r\n"
                   "END:VCARD\r\n");
}

TEST(Write, KeepsTheLabelsOfKeptAndEditedValues) {
    // The labels are found by value: 0100, 0300 and 0600 keep their own. 0299 takes over the label
    // of the vanished 0200, and 0400 that of 0900. For 0500 no earlier number is left, so it
    // becomes a plain TEL line.
    const std::string previous = "BEGIN:VCARD\r\n"
                                 "VERSION:3.0\r\n"
                                 "UID:1\r\n"
                                 "FN:Ann\r\n"
                                 "EMAIL;TYPE=INTERNET,WORK,PREF:ann@work.example\r\n"
                                 "EMAIL;TYPE=INTERNET,HOME:ann@home.example\r\n"
                                 "EMAIL;TYPE=work;PREF=1:third@example.com\r\n"
                                 "TEL;TYPE=CELL:+1 555 0100\r\n"
                                 "TEL;TYPE=WORK,VOICE:+1 555 0200\r\n"
                                 "item1.TEL:+1 555 0300\r\n"
                                 "TEL;TYPE=FAX:+1 555 0900\r\n"
                                 "TEL;VALUE=uri;TYPE=home:tel:+1 555 0600\r\n"
                                 "item1.X-ABLabel:Lab\r\n"
                                 "END:VCARD\r\n";
    // The addresses in another order (the preference moves with the first), the work and fax numbers
    // edited and a new number added; a number written as a URI comes back as the text it is now.
    const ContactCard card{
        "1",
        "Ann",
        {"ann@home.example", "ANN@work.example", "third@example.com"},
        {"+1 555 0100", "+1 555 0299", "+1 555 0300", "+1 555 0400", "+1 555 0600", "+1 555 0500"},
        "",
        "",
        ""};
    const std::string out = write(card, previous);
    EXPECT_NE(out.find("\r\nEMAIL;TYPE=INTERNET,HOME,PREF:ann@home.example\r\n"
                       "EMAIL;TYPE=INTERNET,WORK:ANN@work.example\r\n"
                       "EMAIL;TYPE=work:third@example.com\r\n"
                       "TEL;TYPE=CELL:+1 555 0100\r\n"
                       "TEL;TYPE=WORK,VOICE:+1 555 0299\r\n"
                       "item1.TEL:+1 555 0300\r\n"
                       "TEL;TYPE=FAX:+1 555 0400\r\n"
                       "TEL;TYPE=home:+1 555 0600\r\n"
                       "TEL:+1 555 0500\r\n"
                       "item1.X-ABLabel:Lab\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("0900"), std::string::npos);
    // What was written has to read back as the same record, in the same order; the preferred
    // address is already in front, so moving it there changes nothing.
    EXPECT_EQ(parse(out), card);
    // Writing the record over its own output must change nothing, or repeated saves would slowly
    // alter the card.
    EXPECT_EQ(write(card, out), out);
    // Without an earlier text, or for a value it never had, the record's own parameters.
    EXPECT_NE(write(card).find("\r\nEMAIL;TYPE=INTERNET,PREF:ann@home.example\r\n"), std::string::npos);
}

TEST(Write, RefoldsCarriedLinesAndRoundTrips) {
    const std::string previous = fixture("grouped.vcf");
    const auto card = parse(previous);
    ASSERT_TRUE(card);
    const std::string out = write(*card, previous);
    // The 75-octet limit must hold for the carried-over lines too, which are joined when read and
    // so need to be folded again.
    for (std::size_t start = 0; start < out.size();) {
        const auto end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 75U);
        start = end + 2;
    }
    // Searched in the unfolded text, because the long line may be broken inside the part that is
    // looked for.
    EXPECT_NE(unfold(out).find("\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ"), std::string::npos);
    EXPECT_NE(out.find("\r\nitem4.X-ABLabel:mobile\r\n"), std::string::npos);
    EXPECT_EQ(out.find("REV:"), std::string::npos);
    EXPECT_EQ(out.find("Example Phone"), std::string::npos);
    // The carried-over lines must not disturb the fields: the record read from the new text equals
    // the one it was written from.
    EXPECT_EQ(parse(out), card);
    EXPECT_EQ(write(*parse(out), out), out);
}

// Empty fields are written too, as "" or [], because the reader insists on all seven. The array
// shape holds the values in field order, and an unknown key in the object is skipped.
TEST(Json, WritesAllSevenKeysAndReadsBothShapes) {
    const ContactCard card{"u", "Ann", {"a@example.com"}, {}, "", "Boss", "n"};
    const std::string text = json::to_text(card);
    EXPECT_EQ(text, R"({"uid":"u","name":"Ann","emails":["a@example.com"],"phones":[],)"
                    R"("organization":"","title":"Boss","notes":"n"})");
    EXPECT_EQ(json::from_text<ContactCard>(text), card);
    EXPECT_EQ(json::from_text<ContactCard>(R"(["u","Ann",["a@example.com"],[],"","Boss","n"])"), card);
    EXPECT_EQ(json::from_text<ContactCard>(R"({"x":1,"uid":"u","name":"Ann","emails":["a@example.com"],)"
                                           R"("phones":[],"organization":"","title":"Boss","notes":"n"})"),
              card);
}

TEST(Json, RefusesIncompleteOrMistypedCards) {
    struct Case {
        std::string_view text, error;
    };
    // Unlike the automatic reply's settings, a card has no defaults, so a missing key or a short
    // array is an error. So is a repeated key, and `null` isn't taken for an empty string. A
    // single address outside a list is refused instead of being wrapped in one.
    const Case cases[] = {
        {R"({"uid":"u","name":"A","emails":[],"phones":[],"organization":"","title":""})",
         "missing field `notes`"},
        {R"({"uid":"u","uid":"v","name":"A","emails":[],"phones":[],"organization":"","title":"","notes":""})",
         "duplicate field `uid`"},
        {R"(["u","A",[],[],"",""])", "invalid length 6, expected struct ContactCard with 7 elements"},
        {R"("card")", "invalid type: string \"card\", expected struct ContactCard"},
        {R"({"uid":null,"name":"A","emails":[],"phones":[],"organization":"","title":"","notes":""})",
         "invalid type: null, expected a string"},
        {R"({"uid":"","name":"A","emails":"a@b","phones":[],"organization":"","title":"","notes":""})",
         "invalid type: string \"a@b\", expected a sequence"},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<ContactCard>(c.text);
        // Stops the test if the card was accepted, since there would be no error to take the
        // message from.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

} // namespace

} // namespace vcard_test
