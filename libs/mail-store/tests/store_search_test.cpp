// Full-text search: the MATCH string made from the user's text, and searches through the message
// list — diacritics, prefixes, every indexed column, and hostile text (quotes, operators, column
// filters, stars, carets) that must neither fail nor change what is matched.
#include "mail_store/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store_message_support.hpp"

namespace store_search_test {

namespace {

using namespace store_testing;
using mail_store::search::fts_query;
using mail_store::search::FtsOutcome;
using mail_store::search::FtsQuery;

FtsQuery match(std::string expression) {
    return FtsQuery{FtsOutcome::match, std::move(expression)};
}

TEST(FtsQuery, EveryWordBecomesAQuotedPrefixPhrase) {
    const FtsQuery none{};
    const FtsQuery nothing{FtsOutcome::no_match, {}};
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "w" + std::to_string(i) + " ";
    std::string sixteen;
    for (int i = 1; i <= 16; ++i) sixteen += (i > 1 ? " \"w" : "\"w") + std::to_string(i) + "\"*";

    const std::pair<std::optional<std::string>, FtsQuery> cases[] = {
        {std::nullopt, none},
        {"", none},
        {" \t\u00a0\u3000\n", none},
        {"?! -- ...", nothing},
        {"\"\"", nothing},
        {"hello", match("\"hello\"*")},
        {"  two\u2003words  ", match("\"two\"* \"words\"*")},
        {"say\"cheese\"", match("\"saycheese\"*")},
        {"a\x01"
         "b\u0080c",
         match("\"abc\"*")},
        {"a\u0085b", match("\"a\"* \"b\"*")},
        // Removing the control must not join the two stray bytes into U+009C.
        {"a\xc2\x01\x9c"
         "b",
         match("\"a\ufffd\ufffd"
               "b\"*")},
        {"\xff\xfe", nothing},
        {"NEAR(a b) OR c*", match("\"NEAR(a\"* \"b)\"* \"OR\"* \"c*\"*")},
        {"subject:secret ^start -x", match("\"subject:secret\"* \"^start\"* \"-x\"*")},
        {"... café ... 42", match("\"café\"* \"42\"*")},
        {"\u0661\u0662 \u00bd", match("\"\u0661\u0662\"* \"\u00bd\"*")},
        {"\u05e9\u05dc\u05d5\u05dd", match("\"\u05e9\u05dc\u05d5\u05dd\"*")},
        {twenty, match(sixteen)},
        {"!! " + twenty, match(sixteen)},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(fts_query(text), expected)
            << text.value_or("(none)") << " -> " << fts_query(text).expression;
}

class Search : public MessageStore {
protected:
    Search() {
        auto with_to = [](MessageSummary s, Mailbox to) {
            s.to = {std::move(to)};
            return s;
        };
        cafe_ = put(inbox_, mail(std::nullopt, "Café au lait", person("barista@example.org", "Zoë Brandt")));
        cafeteria_ = put(inbox_, mail(std::nullopt, "cafeteria menu"));
        resume_ = put(archive_,
                      with_to(mail(std::nullopt, "Application"), person("hr@example.org", "Jürgen Ötzi")));
        operators_ = put(inbox_, mail(std::nullopt, "NEAR misses AND OR NOT"));
        other_ = put(other_inbox_, mail(std::nullopt, "quarterly subject"));
        must(store_.set_body(resume_, "raw", std::string("Please find my résumé attached"), ""));
    }

    std::vector<std::string> found(const std::string& text) {
        auto q = query();
        q.search = text;
        auto page = store_.list_messages(q);
        auto threads = store_.list_threads(q);
        EXPECT_TRUE(page.has_value()) << text << ": " << (page ? "" : page.error().message());
        EXPECT_TRUE(threads.has_value()) << text << ": " << (threads ? "" : threads.error().message());
        if (!page || !threads) return {"(error)"};
        EXPECT_EQ(page->total, page->items.size()) << text;
        auto hits = ids(page->items);
        auto thread_hits = ids(threads->items);
        std::sort(hits.begin(), hits.end());
        std::sort(thread_hits.begin(), thread_hits.end());
        EXPECT_EQ(hits, thread_hits) << text;
        return hits;
    }
    std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    std::string cafe_, cafeteria_, resume_, operators_, other_;
};

TEST_F(Search, WordsMatchAsPrefixesInEveryColumnWithoutRegardToDiacritics) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"cafe", {cafe_, cafeteria_}},   // subject, prefix, diacritic removed
        {"CAFÉ", {cafe_, cafeteria_}},   // case and diacritic folded
        {"café lait", {cafe_}},          // all words must match
        {"zoe", {cafe_}},                // sender name
        {"barista@example", {cafe_}},    // sender address
        {"jurgen otzi", {resume_}},      // recipient names
        {"resume", {resume_}},           // body text
        {"preview quarterly", {other_}}, // preview
        {"cafeterias", {}},
        {"au lait café zoë", {cafe_}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(found(text), sorted(expected)) << text;
}

TEST_F(Search, HostileTextNeitherFailsNorMatchesMore) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"\"", {}},
        {"*", {}},
        {"NEAR", {operators_}},
        {"NEAR(cafe lait)", {}},
        {"near/2", {}},
        {"cafe OR quarterly", {}},
        {"NOT cafe", {}},
        {"AND", {operators_}},
        {"subject:cafe", {}},
        {"{subject sender}:cafe", {}},
        {"- cafe", {cafe_, cafeteria_}},
        {"^cafe", {cafe_, cafeteria_}},
        {"cafe*", {cafe_, cafeteria_}},
        {"\"cafe\" OR \"quarterly\"", {}},
        {"caf\"e", {cafe_, cafeteria_}},
        {"quarterly\") OR (\"cafe", {}},
        {"'; DROP TABLE messages; --", {}},
        {"%", {}},
        {"\xff\xfe", {}},
        {std::string("caf\0e", 5), {cafe_, cafeteria_}},
    };
    for (const auto& [text, expected] : cases) {
        auto q = query();
        q.search = text;
        const auto outcome = fts_query(text).outcome;
        if (outcome == FtsOutcome::no_match) {
            // Nothing usable: an empty page without asking the database.
            EXPECT_EQ(must(store_.list_messages(q)), mail_store::messages::MessagePage{}) << text;
            continue;
        }
        EXPECT_EQ(found(text), sorted(expected)) << text;
    }
    EXPECT_EQ(db_.count("messages"), 5);
}

TEST_F(Search, WhiteSpaceListsEverythingAndPunctuationNothing) {
    auto q = query();
    q.search = " \t ";
    EXPECT_EQ(must(store_.list_messages(q)).total, 5U);
    q.search = "?!";
    const auto page = must(store_.list_messages(q));
    EXPECT_TRUE(page.items.empty());
    EXPECT_EQ(page.total, 0U);
    EXPECT_EQ(must(store_.list_threads(q)), mail_store::messages::MessagePage{});
}

TEST_F(Search, OnlyTheFirstSixteenUsableWordsCount) {
    std::string text = "cafe";
    for (int i = 0; i < 15; ++i) text += " lait";
    EXPECT_EQ(found(text + " nowhere"), std::vector<std::string>{cafe_});
    EXPECT_EQ(found("nowhere " + text), std::vector<std::string>{});
}

TEST_F(Search, SearchCombinesWithTheOtherConditions) {
    auto q = query();
    q.search = "cafe";
    q.folder_id = inbox_;
    q.filter = ListFilter::unread;
    must(store_.set_flags(std::vector<std::string>{cafeteria_}, true, std::nullopt, std::nullopt));
    EXPECT_EQ(listed(q), std::vector<std::string>{cafe_});
    q.account_id = other_account_;
    EXPECT_EQ(listed(q), std::vector<std::string>{});
}

} // namespace

} // namespace store_search_test
