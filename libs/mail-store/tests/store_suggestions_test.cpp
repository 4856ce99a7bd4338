// Recipient suggestions from mail: matching, ranking, the user's own and automated addresses,
// letter case, names as shown, which folders count, and the cap.
#include <gtest/gtest.h>

#include <algorithm>

#include "store_message_support.hpp"

namespace store_suggestions_test {

namespace {

using namespace store_testing;

// Fixture that adds a drafts and a junk folder to those of the base class. Tests file received and
// sent messages with the helpers below and then compare the addresses suggested for a typed text.
class Suggestions : public MessageStore {
protected:
    Suggestions() {
        drafts_ = folder("Drafts", FolderRole::drafts);
        junk_ = folder("Junk", FolderRole::junk);
    }

    void heard_from(const std::string& folder, Mailbox from, std::int64_t date = 100) {
        put(folder, mail(std::nullopt, "in", std::move(from), date));
    }
    void wrote_to(std::vector<Mailbox> to, std::vector<Mailbox> cc = {}, std::int64_t date = 100) {
        auto s = mail(std::nullopt, "out", person("ann@example.com"), date);
        s.to = std::move(to);
        s.cc = std::move(cc);
        put(sent_, s);
    }
    // Keeps the order in which the store ranked the suggestions and drops the names.
    std::vector<std::string> addresses(const std::string& text, std::size_t limit = 8) {
        std::vector<std::string> out;
        for (const auto& m : must(store_.suggest_recipients(text, limit))) out.push_back(m.address);
        return out;
    }

    std::string drafts_, junk_;
};

TEST_F(Suggestions, WritingCountsThreeTimesAndNewerContactBreaksTies) {
    // A received message scores 1 and a sent one 3. Here once and copied have 3 each, twice has 1
    // + 1 = 2, and newer and older have 1. Dates decide only between equals: 50 beats 40 and 20
    // beats 10, while the date 600 does not lift twice above 3.
    heard_from(inbox_, person("pat@twice.example"), 500);
    heard_from(inbox_, person("pat@twice.example"), 600);
    wrote_to({person("pat@once.example")}, {}, 50);
    heard_from(inbox_, person("pat@older.example"), 10);
    heard_from(inbox_, person("pat@newer.example"), 20);
    wrote_to({}, {person("pat@copied.example")}, 40); // Cc of sent mail counts like To
    EXPECT_EQ(addresses("pat"),
              (std::vector<std::string>{"pat@once.example", "pat@copied.example", "pat@twice.example",
                                        "pat@newer.example", "pat@older.example"}));
}

TEST_F(Suggestions, TheTextMatchesTheStartOfTheAddressTheNameOrALaterWordOfIt) {
    heard_from(inbox_, person("jdoe@x.example", "Jane Doe"));
    heard_from(inbox_, person("100%_sure@x.example", "Sure Thing"));
    // A decoy for the SQL wildcards. If '%' or '_' in the typed text were not taken literally,
    // "100%" and "100_" would find this address as well.
    heard_from(inbox_, person("100x@x.example", "Hundred"));
    heard_from(inbox_, person("emil@x.example", "Émile Zola"));
    // Typed text is trimmed and its letter case ignored, so "  JANE " finds Jane. Blank text finds
    // nobody instead of everybody.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"jdo", {"jdoe@x.example"}},
        {"  JANE ", {"jdoe@x.example"}},
        {"doe", {"jdoe@x.example"}}, // second word of the name
        {"oe", {}},                  // inside a word
        {"x.example", {}},           // inside the address
        {"100%", {"100%_sure@x.example"}},
        {"100_", {}},
        {"100%_", {"100%_sure@x.example"}},
        {"émile", {}}, // the stored capital É is not folded by SQLite
        {"zola", {"emil@x.example"}},
        {"emil", {"emil@x.example"}},
        {"\t ", {}},
    };
    for (const auto& [text, expected] : cases) {
        auto got = addresses(text);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << text;
    }
}

TEST_F(Suggestions, OwnAutomatedAndAddresslessPeopleAreNeverSuggested) {
    heard_from(inbox_, person("ANN@Example.com", "Me"));
    wrote_to({person("Bob@EXAMPLE.com"), person("noreply@a.example"), person("a-no-reply-b@a.example"),
              person("xdonotreplyx@a.example"), person("mailer-daemon@a.example"), person("a.example")});
    // This address contains "mailer-daemon" without starting with it and is still suggested,
    // whereas "no-reply" in the middle of an address is enough to exclude a-no-reply-b.
    heard_from(inbox_, person("amailer-daemon@a.example"));
    EXPECT_EQ(addresses("a"), std::vector<std::string>{"amailer-daemon@a.example"});
    EXPECT_TRUE(addresses("b").empty());
}

TEST_F(Suggestions, LetterCaseFormsOfOneAddressAreOneSuggestionWithTheirBestName) {
    heard_from(inbox_, person("kim@x.example", "kim"), 100);
    heard_from(archive_, person("Kim@X.example", "\"Kim Lee\""), 200);
    // This spelling has both the highest score, 3 against 1, and the newest date, and it is the
    // one shown for the merged suggestion.
    wrote_to({person("KIM@x.example")}, {}, 300);
    const auto got = must(store_.suggest_recipients("kim", 8));
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].address, "KIM@x.example");
    // In byte order 'k' (0x6B) comes after 'K' (0x4B) and after the double quote (0x22), so "kim"
    // wins over "Kim Lee" although it is the shorter name.
    EXPECT_EQ(got[0].name, "kim"); // the greatest name in byte order
    // Enclosing quotes and outer spaces are removed. A name with nothing left, or one that only
    // repeats the address in another letter case, is shown as none.
    const std::pair<std::optional<std::string>, std::optional<std::string>> names[] = {
        {"'Lee, Kim'", "Lee, Kim"},   {" \"'\" ", std::nullopt}, {"LEE@y.example", std::nullopt},
        {std::nullopt, std::nullopt}, {" Lee ", "Lee"},
    };
    for (const auto& [stored, shown] : names) {
        // The same address is used in every round, so the name from the round before must go or it
        // would compete with the new one.
        db_.must("DELETE FROM messages");
        heard_from(inbox_, person("lee@y.example", stored));
        EXPECT_EQ(must(store_.suggest_recipients("lee", 8)).at(0).name, shown) << stored.value_or("(none)");
    }
}

TEST_F(Suggestions, DraftsJunkAndSentSendersDoNotCountButTheTrashDoes) {
    heard_from(drafts_, person("sam@drafts.example"));
    heard_from(junk_, person("sam@junk.example"));
    // A message in the sent folder counts for its recipients and not for its sender.
    heard_from(sent_, person("sam@sent.example"));
    heard_from(trash_, person("sam@trash.example"));
    EXPECT_EQ(addresses("sam"), std::vector<std::string>{"sam@trash.example"});
}

TEST_F(Suggestions, AtMostEightLeaveTheStore) {
    // All twelve score the same, so the date i ranks them and user11 comes first.
    for (int i = 0; i < 12; ++i) heard_from(inbox_, person("user" + std::to_string(i) + "@x.example"), i);
    // Twelve people match and twenty are asked for, yet eight come back. Smaller limits, zero
    // included, are kept as given.
    EXPECT_EQ(addresses("user", 20).size(), 8U);
    EXPECT_EQ(addresses("user", 3),
              (std::vector<std::string>{"user11@x.example", "user10@x.example", "user9@x.example"}));
    EXPECT_TRUE(addresses("user", 0).empty());
}

TEST_F(Suggestions, BlankTextIsAnsweredWithoutTheDatabase) {
    // With the table renamed, a query for suggestions must fail. The blank text, which includes an
    // ideographic space, still succeeds, so no query was made; the "a" below proves that the
    // renaming takes effect.
    db_.must("ALTER TABLE correspondents RENAME TO correspondents_away");
    EXPECT_TRUE(must(store_.suggest_recipients(" \u3000", 8)).empty());
    EXPECT_FALSE(store_.suggest_recipients("a", 8).has_value());
}

} // namespace

} // namespace store_suggestions_test
