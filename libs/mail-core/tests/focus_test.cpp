// Focused/Other rules.
#include "mail_core/focus.hpp"

#include <gtest/gtest.h>

namespace focus_test {

namespace {

namespace json = mail_core::json;
using namespace mail_core::focus;

// One signal is enough for true: either flag, a precedence of bulk, list or junk, or an
// auto_submitted value that is neither blank nor "no". The two texts are judged in opposite ways.
// Precedence must be one of the listed words as a whole, so "bulk-mail" and "bulk (comment)" fail,
// while auto_submitted counts unless it is exactly "no", so "nonsense" and "no-thanks" pass. Both
// ignore case and surrounding white space.
TEST(BulkHeaders, ListHeadersPrecedenceAndAutoSubmitted) {
    struct Case {
        bool unsubscribe, list_id;
        std::optional<std::string_view> precedence, auto_submitted;
        bool bulk;
    };
    const Case cases[] = {
        {false, false, std::nullopt, std::nullopt, false},
        {true, false, std::nullopt, std::nullopt, true},
        {false, true, std::nullopt, std::nullopt, true},
        {false, false, " BULK\t", std::nullopt, true},
        {false, false, "list", std::nullopt, true},
        {false, false, "junk", std::nullopt, true},
        {false, false, "first-class", std::nullopt, false},
        {false, false, "bulk (comment)", std::nullopt, false},
        {false, false, "", std::nullopt, false},
        {false, false, std::nullopt, "auto-generated", true},
        {false, false, std::nullopt, " No ", false},
        {false, false, std::nullopt, "  ", false},
        {false, false, "first-class", "auto-replied", true},
        {false, false, "bulk-mail", std::nullopt, false},
        {false, false, std::nullopt, "no", false},
        {false, false, std::nullopt, "auto-replied", true},
        {false, false, std::nullopt, "nonsense", true},
        {false, false, std::nullopt, "no-thanks", true},
        {false, false, "\u00a0list\u3000", std::nullopt, true},
    };
    // An absent value prints as "-", which keeps it apart from an empty one in the failure
    // message.
    for (const auto& c : cases)
        EXPECT_EQ(bulk_headers(c.unsubscribe, c.list_id, c.precedence, c.auto_submitted), c.bulk)
            << c.precedence.value_or("-") << " / " << c.auto_submitted.value_or("-");
}

// A Focus can be read from its bare name or from an object with the name as key and null as value,
// but it is written as the bare name.
TEST(FocusJson, NamesAndTheUnitObjectForm) {
    EXPECT_EQ(json::from_text<Focus>("\"focused\""), Focus::focused);
    EXPECT_EQ(json::from_text<Focus>("\"other\""), Focus::other);
    EXPECT_EQ(json::from_text<Focus>(R"({"other":null})"), Focus::other);
    EXPECT_EQ(json::to_text(Focus::focused), "\"focused\"");
    // Names are case-sensitive, and the object form is refused for a payload other than null or an
    // unknown key. A bare null is no Focus either; it has a meaning only for the optional type
    // below.
    for (const char* bad : {"\"Focused\"", "\"\"", "0", "null", R"({"other":1})", R"({"x":null})", "[]"})
        EXPECT_FALSE(json::from_text<Focus>(bad).has_value()) << bad;
    // value() unwraps the parse result first, so a failed parse can't pass for an empty optional.
    EXPECT_EQ(json::from_text<std::optional<Focus>>("null").value(), std::nullopt);
}

// Matching starts at the first character after trimming, so "my-noreply@x" is not automated. Some
// words may be followed by more text, as in "noreply-billing" or "marketing.team". Others must run
// straight into the "@": "news@" matches but "newsroom@" doesn't, and "updates@" matches but
// "updates.team@" doesn't.
TEST(AutomatedAddress, PrefixesOnTheTrimmedLowerCasedAddress) {
    struct Case {
        std::string_view address;
        bool automated;
    };
    const Case cases[] = {
        {" NoReply@shop.example ", true},
        {"noreply-billing@shop.example", true},
        {"no_reply@x", true},
        {"DO-NOT-REPLY@x", true},
        {"do_not_reply@x", true},
        {"donotreply@x", true},
        {"notifications@github.example", true},
        {"newsletter@x", true},
        {"mailer-daemon@x", true},
        {"postmaster-1@x", true},
        {"bounces+abc@x", true},
        {"marketing.team@x", true},
        {"news@paper.example", true},
        {"newsroom@paper.example", false},
        {"news", false},
        {"alerts@x", true},
        {"alert@x", true},
        {"alertsystem@x", false},
        {"updates@x", true},
        {"updates.team@x", false},
        {"digest@x", true},
        {"anna@x", false},
        {"reply@x", false},
        {"my-noreply@x", false},
        {"Ñoreply@x", false},
        {"\u00a0noreply@x\u2003", true},
        {"", false},
        {"no", false},
    };
    for (const auto& c : cases) EXPECT_EQ(automated_address(c.address), c.automated) << c.address;
}

// The first input that decides wins. An explicit rule beats everything, a known sender beats both
// the bulk flag and an automated address, and a sender with nothing against it ends up focused,
// even when the address is empty.
TEST(Classify, RuleThenKnownSenderThenBulkThenAutomated) {
    struct Case {
        std::optional<Focus> rule;
        bool known, bulk;
        std::string_view sender;
        Focus focus;
    };
    // The two "updates" rows differ only in the address and follow the automated_address table
    // above: "updates@x" is automated and goes to other, "updates.team@x" isn't and stays focused.
    const Case cases[] = {
        {Focus::other, true, false, "anna@x", Focus::other},
        {Focus::focused, false, true, "noreply@x", Focus::focused},
        {std::nullopt, true, true, "noreply@x", Focus::focused},
        {std::nullopt, false, true, "anna@x", Focus::other},
        {std::nullopt, false, false, "updates@x", Focus::other},
        {std::nullopt, false, false, "updates.team@x", Focus::focused},
        {std::nullopt, false, false, "anna@x", Focus::focused},
        {std::nullopt, false, false, "", Focus::focused},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.rule, c.known, c.bulk, c.sender), c.focus) << c.sender;
}

TEST(RuleKey, SenderAndDomainForms) {
    struct Case {
        std::string_view address;
        bool whole_domain;
        std::optional<std::string> key;
    };
    // Letters outside ASCII keep their case, hence "Östen" from "ÖSTEN". An empty part before the
    // "@" is accepted, an empty domain is not, and trimming comes first, so "trailing@ " has no
    // domain.
    const Case cases[] = {
        {"  Anna.Berg@Example.COM\t", false, "anna.berg@example.com"},
        {"  Anna.Berg@Example.COM\t", true, "@example.com"},
        {"a@b@Sub.Example", true, "@sub.example"},
        {"a@b@Sub.Example", false, "a@b@sub.example"},
        {"@example.com", false, "@example.com"},
        {"user@localhost", true, "@localhost"},
        {"ÖSTEN@Example.org", false, "Östen@example.org"},
        {"ÖSTEN@ÄRGER.de", true, "@Ärger.de"},
        {"no-at-sign", false, std::nullopt},
        {"trailing@", false, std::nullopt},
        {"trailing@ ", true, std::nullopt},
        {"", false, std::nullopt},
        {"   ", true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rule_key(c.address, c.whole_domain), c.key) << c.address;
}

} // namespace

} // namespace focus_test
