// Full-text search: the MATCH string made from the user's text, and searches through the message
// list — diacritics, prefixes, every indexed column, and hostile text (quotes, operators, column
// filters, stars, carets) that must neither fail nor change what is matched; and the merge steps of
// the full-text index, after which every search finds what it found before, and later edits and
// deletions as well.
#include "mail_store/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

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

// Messages stored as the synchronisation stores them, each from its headers and later again with its
// body, one transaction each: the index is left in many small segments full of deleted rows.
class SearchIndexMerge : public MessageStore {
protected:
    static constexpr int MESSAGES = 120;

    SearchIndexMerge() {
        for (int i = 0; i < MESSAGES; ++i) {
            auto s = mail("<m" + std::to_string(i) + "@example.org>",
                          (i % 3 == 0 ? "budget " : "minutes ") + std::to_string(i), std::nullopt,
                          1700000000 + (i % 40) * 60);
            // Every fourth message answers the one before it, so conversations have several members.
            if (i % 4 == 3) s = reply(std::move(s), {"<m" + std::to_string(i - 1) + "@example.org>"});
            ids_.push_back(put(i % 2 == 0 ? inbox_ : archive_, s, i % 5 == 0));
        }
        for (int i = 0; i < MESSAGES; ++i)
            must(store_.set_body(ids_[static_cast<std::size_t>(i)], "raw", body(i), ""));
    }

    static std::string body(int i) {
        return "common words and the unique marker word" + std::to_string(i) + (i % 7 == 0 ? " rarely" : "");
    }

    std::int64_t segments() {
        return db_.integer("SELECT count(DISTINCT segid) FROM messages_fts_idx").value_or(-1);
    }

    // Everything a search shows: both lists in full, in their order, with their totals and members.
    std::vector<std::string> shown(const std::string& text) {
        std::vector<std::string> out;
        auto q = query(ListFilter::all, 200);
        q.search = text;
        const auto messages = must(store_.list_messages(q));
        out.push_back("messages " + std::to_string(messages.total));
        for (const auto& item : messages.items) out.push_back(item.id);
        const auto threads = must(store_.list_threads(q));
        out.push_back("conversations " + std::to_string(threads.total));
        for (const auto& item : threads.items) {
            auto members = item.thread_ids;
            std::sort(members.begin() + 1, members.end());
            for (const auto& id : members) out.push_back(item.id + " " + id);
        }
        return out;
    }

    std::map<std::string, std::vector<std::string>> shown_for_every_search() {
        std::map<std::string, std::vector<std::string>> out;
        for (const char* text : {"common", "budget", "minutes", "word7", "word1", "rarely", "budget rarely",
                                 "preview minutes", "carol", "nowhere"})
            out[text] = shown(text);
        return out;
    }

    std::vector<std::string> listed_for(const std::string& text) {
        auto q = query(ListFilter::all, 200);
        q.search = text;
        return listed(q);
    }

    // Merge steps until one finds nothing to do; the number of steps that did work.
    int merge_all(std::uint32_t pages = mail_store::search::MERGE_STEP_PAGES) {
        int steps = 0;
        while (must(store_.merge_search_index(pages))) {
            ++steps;
            EXPECT_LT(steps, 10000) << "the merge never ends";
            if (steps >= 10000) break;
        }
        return steps;
    }

    std::vector<std::string> ids_;
};

TEST_F(SearchIndexMerge, MergingKeepsEverySearchResultAndLeavesFewerSegments) {
    const auto before = shown_for_every_search();
    ASSERT_EQ(before.at("common").front(), "messages " + std::to_string(MESSAGES));
    const auto segments_before = segments();
    ASSERT_GT(segments_before, 2);

    EXPECT_FALSE(must(store_.merge_search_index(0)));
    // One page a step: many small steps, each one bounded, and the same end.
    EXPECT_GT(merge_all(1), 1);
    EXPECT_LT(segments(), segments_before);
    EXPECT_EQ(shown_for_every_search(), before);
    // Nothing left: a further step does nothing and says so.
    EXPECT_FALSE(must(store_.merge_search_index()));
    EXPECT_EQ(shown_for_every_search(), before);
}

TEST_F(SearchIndexMerge, MessagesEditedOrDeletedAfterAMergeAreFoundAsTheyAreNow) {
    merge_all();
    const auto edited = ids_[97], deleted = ids_[14], kept = ids_[21];
    ASSERT_EQ(listed_for("word97"), std::vector<std::string>{edited});

    must(store_.set_body(edited, "raw", std::string("a new text with another marker"), ""));
    must(store_.delete_messages(std::vector<std::string>{deleted}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before the next merge" : "after the next merge");
        EXPECT_EQ(listed_for("word97"), std::vector<std::string>{}) << "the old body is no longer found";
        EXPECT_EQ(listed_for("another marker"), std::vector<std::string>{edited});
        EXPECT_EQ(listed_for("minutes 97"), std::vector<std::string>{edited})
            << "its headers are still found";
        EXPECT_EQ(listed_for("word14"), std::vector<std::string>{});
        EXPECT_EQ(listed_for("word21"), std::vector<std::string>{kept});
        EXPECT_EQ(shown("common").front(), "messages " + std::to_string(MESSAGES - 2));
        EXPECT_EQ(shown("rarely").front(), "messages 17") << "the deleted message took its word with it";
        merge_all();
    }
}

// A search that matches more messages than a page's sort would take (thousands), over every message:
// its conversations are counted apart from the page, and the count must follow every change, made
// through the store or by another connection to the file.
class ManyMatches : public MessageStore {
protected:
    static constexpr std::uint32_t MESSAGES = 5400;

    ManyMatches() {
        std::vector<mail_store::messages::SyncedMessage> batch;
        std::uint32_t uid = 0;
        for (std::uint32_t i = 0; i < MESSAGES; ++i) {
            // Conversations of 1 to 4 messages; every 9th message lacks the common word.
            const std::uint32_t size = 1 + (i / 4) % 4;
            const std::uint32_t root = i - i % size;
            auto s =
                mail("<c" + std::to_string(i) + "@example.org>",
                     (i % 9 == 0 ? "other " : "common ") + std::to_string(i), std::nullopt, 1700000000 + i);
            if (root != i) s = reply(std::move(s), {"<c" + std::to_string(root) + "@example.org>"});
            batch.push_back({++uid, std::move(s), false, false, false, 1000});
            if (batch.size() == 500 || i + 1 == MESSAGES) {
                for (auto& id : must(store_.upsert_messages(archive_, batch)))
                    ids_.push_back(must(std::move(id)));
                batch.clear();
            }
        }
    }

    // The conversations of the messages the word matches, as the conversation list defines them.
    std::int64_t expected_conversations() {
        return db_
            .integer("SELECT count(DISTINCT account_id || char(0) || coalesce(thread_key, id)) FROM messages "
                     "WHERE seq IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH '\"common\"*')")
            .value_or(-1);
    }

    // Asked three times: the first request after a change counts without the conversation map, the
    // second reads it, the third uses it as it is; all three must agree.
    std::uint64_t listed_conversations() {
        auto q = query();
        q.search = "common";
        const auto first = must(store_.list_threads(q)).total;
        EXPECT_EQ(must(store_.list_threads(q)).total, first) << "with the map just read";
        EXPECT_EQ(must(store_.list_threads(q)).total, first) << "with the map kept";
        return first;
    }

    std::vector<std::string> ids_;
};

TEST_F(ManyMatches, ConversationCountFollowsEveryChange) {
    const auto expected = expected_conversations();
    ASSERT_GT(db_.integer("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH '\"common\"*'"), 4000);
    EXPECT_EQ(listed_conversations(), static_cast<std::uint64_t>(expected));

    // Through the store: a deleted message, a message whose new body no longer has the word.
    must(store_.delete_messages(std::vector<std::string>{ids_[1], ids_[2], ids_[3]}));
    must(store_.set_body(ids_[4], "raw", std::string("nothing here"), ""));
    must(store_.upsert_message(inbox_, 90000, mail("<c4@example.org>", "changed", std::nullopt), false, false,
                               false, 1000));
    EXPECT_EQ(listed_conversations(), static_cast<std::uint64_t>(expected_conversations()));
    // A message of a conversation of its own that the server now reports as a reply moves into
    // that conversation, and its own conversation is gone.
    must(store_.upsert_message(
        archive_, 17,
        reply(mail("<c16@example.org>", "common 16", std::nullopt, 1700000016), {"<c100@example.org>"}),
        false, false, false, 1000));
    EXPECT_EQ(listed_conversations(), static_cast<std::uint64_t>(expected_conversations()));

    // Writes that move no message to another conversation keep the map; one that does, followed by
    // such writes, must still be seen.
    must(store_.set_flags(std::vector<std::string>{ids_[20], ids_[21]}, true, true, std::nullopt));
    must(store_.move_local(std::vector<std::string>{ids_[22]}, inbox_));
    EXPECT_EQ(listed_conversations(), static_cast<std::uint64_t>(expected_conversations()));
    must(store_.delete_messages(std::vector<std::string>{ids_[24], ids_[25], ids_[26], ids_[27]}));
    must(store_.set_flags(std::vector<std::string>{ids_[28]}, false, std::nullopt, std::nullopt));
    must(store_.set_body(ids_[29], "raw", std::string("common words"), "a preview"));
    must(store_.set_bulk_by_uid(archive_, std::vector<std::pair<std::uint32_t, bool>>{{31, true}}));
    EXPECT_EQ(listed_conversations(), static_cast<std::uint64_t>(expected_conversations()));

    // By another connection: conversations split when messages lose their thread key, and a message
    // without one joins the conversation whose key is its id.
    db_.must("UPDATE messages SET thread_key = NULL WHERE seq % 5 = 0");
    EXPECT_EQ(listed_conversations(), static_cast<std::uint64_t>(expected_conversations()));
    db_.must(
        "UPDATE messages SET thread_key = (SELECT id FROM messages WHERE seq = 10) WHERE seq IN (11, 12)");
    EXPECT_EQ(listed_conversations(), static_cast<std::uint64_t>(expected_conversations()));
    EXPECT_NE(expected_conversations(), expected);
}

} // namespace

} // namespace store_search_test
