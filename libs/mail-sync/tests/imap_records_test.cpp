// Tests of what the IMAP client makes of fetched records and how it writes UID sets and searches:
// the pure functions beside the connection.
#include <gtest/gtest.h>

#include "mail_sync/imap.hpp"

namespace imap_records_test {

namespace {

using namespace mail_sync::imap;

// The order of the input and its duplicates don't count: {5, 3, 4, 4, 9, 10, 12} is taken as 3, 4,
// 5, 9, 10, 12, and each unbroken run becomes one range, "3:5,9:10,12". An empty list gives no set
// at all instead of an empty string. The cases with 4294967295, the largest UID that fits 32 bits,
// show that a run may end there and that it doesn't wrap round to join a low UID such as 1.
TEST(ImapRecords, UidSets) {
    struct Case {
        std::vector<std::uint32_t> uids;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{7}, "7"},
        {{5, 3, 4, 4, 9, 10, 12}, "3:5,9:10,12"},
        {{8, 9, 10, 12}, "8:10,12"},
        {{4294967295u, 4294967294u}, "4294967294:4294967295"},
        {{4294967295u, 1}, "1,4294967295"},
        {{2, 2, 2}, "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(uid_set(c.uids), c.want);
    EXPECT_EQ(range(6, 6), "6");
    EXPECT_EQ(range(1, 4), "1:4");
}

// The limit is 45 seconds plus one for each full 65,536 bytes, rounded down. So 65,535 bytes add
// nothing, 200,000 / 65,536 = 3.05 adds 3 to make 48, and 10,485,760 / 65,536 = 160 makes 205.
TEST(ImapRecords, TransferTimeout) {
    using std::chrono::seconds;
    EXPECT_EQ(transfer_timeout(0), seconds(45));
    EXPECT_EQ(transfer_timeout(65535), seconds(45));
    EXPECT_EQ(transfer_timeout(65536), seconds(46));
    EXPECT_EQ(transfer_timeout(200000), seconds(48));
    EXPECT_EQ(transfer_timeout(10485760), seconds(205));
}

TEST(ImapRecords, ListAttributes) {
    // These three come back in one fixed spelling whatever the letter case of the input; the last
    // two below come back just as they went in.
    EXPECT_EQ(name_attribute("\\NOSELECT"), "\\Noselect");
    EXPECT_EQ(name_attribute("\\noinferiors"), "\\Noinferiors");
    EXPECT_EQ(name_attribute("\\sent"), "\\Sent");
    EXPECT_EQ(name_attribute("\\HasNoChildren"), "\\HasNoChildren");
    EXPECT_EQ(name_attribute("\\Important"), "\\Important");
}

TEST(ImapRecords, SearchQuoting) {
    EXPECT_EQ(quote_search(""), "\"\"");
    EXPECT_EQ(quote_search("<a@b>"), "\"<a@b>\"");
    // The input is the four characters a, \, ", b. The backslash and the quote each gain a
    // backslash, so neither can end the quoted string early.
    EXPECT_EQ(quote_search("a\\\"b"), "\"a\\\\\\\"b\"");
    EXPECT_EQ(quote_search("\xC3\xA9t\xC3\xA9"), "\"\xC3\xA9t\xC3\xA9\"");
    // A quoted string in IMAP can't hold CR or LF, so either one alone is enough to be refused;
    // there is no escape for them.
    for (const auto text : {"a\rb", "a\nb", "\r\n"}) {
        const auto r = quote_search(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), mail_sync::error::SyncError(mail_sync::error::SyncError::Invalid{
                                 "search text can't contain line breaks"}));
    }
}

TEST(ImapRecords, BareMessageId) {
    // Blanks and angle brackets are stripped from both ends, even when doubled or mixed as in "<
    // a@b >". A blank inside stays, and the result may be empty, so callers have to expect "".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<a@b>", "a@b"},   {" <a@b> ", "a@b"}, {"a@b", "a@b"}, {"<<a@b>>", "a@b"},
        {"< a@b >", "a@b"}, {"<>", ""},         {"  ", ""},     {"<a b@c>", "a b@c"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(bare_message_id(in), out) << in;
}

TEST(ImapRecords, FlagsAreTheExactSystemNames) {
    Fetched item;
    EXPECT_EQ(Flags::from_fetch(item), Flags{});
    item.flags = {"\\Seen", "\\Recent"};
    EXPECT_EQ(Flags::from_fetch(item), (Flags{.seen = true}));
    // Letter case counts here, unlike in name_attribute: "\\seen" leaves seen false. Names without
    // a field in Flags, such as "$Forwarded", are passed over.
    item.flags = {"\\seen", "\\*", "$Forwarded", "\\Answered", "\\Flagged", "\\Draft", "\\Deleted"};
    EXPECT_EQ(Flags::from_fetch(item),
              (Flags{.seen = false, .flagged = true, .answered = true, .draft = true, .deleted = true}));
}

// Size and flags keep their defaults unless a test sets them afterwards.
Fetched item(std::optional<std::uint32_t> uid, std::optional<std::string> header,
             std::optional<std::int64_t> internal = std::nullopt) {
    Fetched f;
    f.uid = uid;
    f.header = std::move(header);
    f.internal_date = internal;
    return f;
}

TEST(ImapRecords, RemoteMessages) {
    const std::int64_t internal = 1765792800; // 2025-12-15 10:00:00 UTC
    const auto dated = [](const char* date) {
        return std::string("From: a@example.test\r\nSubject: hi\r\nDate: ") + date + "\r\n\r\n";
    };
    std::vector<Fetched> items = {
        item(1, dated("Tue, 16 Dec 2025 10:00:00 +0000"), internal),        // 86,400 s later: kept
        item(2, dated("Tue, 16 Dec 2025 10:00:01 +0000"), internal),        // 86,401 s later: INTERNALDATE
        item(3, dated("Mon, 01 Jan 2001 00:00:00 +0000"), internal),        // earlier by any amount: kept
        item(4, "From: a@example.test\r\nSubject: none\r\n\r\n", internal), // no Date: INTERNALDATE
        item(5, dated("Tue, 16 Dec 2025 10:00:01 +0000")),                  // no INTERNALDATE: Date header
        item(6, std::nullopt, internal),                                    // no header: placeholder
        item(7, "", internal),                                              // empty header: placeholder
        item(std::nullopt, dated("Tue, 16 Dec 2025 10:00:00 +0000"), internal),
    };
    // Only the first item gets a size and flags; the others show the defaults, as the size of 0
    // for UID 6 does below.
    items[0].size = 4286;
    items[0].flags = {"\\Seen"};
    const auto got = collect_remote_messages(items);
    // Eight items give seven messages, since the one without a UID is left out. It stands last, so
    // got[i] holds UID i + 1.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].uid, 1u);
    EXPECT_EQ(got[0].size, 4286u);
    EXPECT_TRUE(got[0].flags.seen);
    EXPECT_EQ(got[0].summary.subject, "hi");
    EXPECT_EQ(got[0].summary.date, internal + 86400);
    EXPECT_EQ(got[1].summary.date, internal);
    EXPECT_EQ(got[2].summary.date, 978307200);
    EXPECT_EQ(got[3].summary.date, internal);
    EXPECT_EQ(got[4].summary.date, internal + 86401);
    // A placeholder keeps the UID and takes its date from INTERNALDATE, so the message still has
    // its place in a list.
    EXPECT_EQ(got[5].summary, unreadable_summary(internal));
    EXPECT_EQ(got[5].size, 0u);
    EXPECT_EQ(got[6].summary.subject, "(This message's details could not be read)");
    EXPECT_EQ(got[6].uid, 7u);
    // A missing Date doesn't make a placeholder: the fourth message has a readable header and only
    // borrows its date.
    std::vector<bool> placeholders;
    for (const auto& m : got) placeholders.push_back(m.placeholder);
    EXPECT_EQ(placeholders, (std::vector<bool>{false, false, false, false, false, true, true}));

    // Flags need a UID but no header, so UIDs 6 and 7 are reported here like the rest.
    const auto flags = collect_fetched_flags(items);
    ASSERT_EQ(flags.size(), 7u);
    EXPECT_EQ(flags[0], (std::pair<std::uint32_t, Flags>{1, Flags{.seen = true}}));
    EXPECT_EQ(flags[6].first, 7u);
}

TEST(ImapRecords, PlaceholderSummary) {
    const auto s = unreadable_summary(std::nullopt);
    EXPECT_EQ(s.subject, "(This message's details could not be read)");
    EXPECT_EQ(s.date, std::nullopt);
    EXPECT_EQ(s.message_id, std::nullopt);
    EXPECT_TRUE(s.to.empty() && s.cc.empty() && s.reply_to.empty() && s.references.empty());
    EXPECT_TRUE(s.preview.empty());
    EXPECT_FALSE(s.has_html || s.bulk);
    EXPECT_EQ(unreadable_summary(5).date, 5);
}

} // namespace

} // namespace imap_records_test
