// The CalDAV/CardDAV client's pure parts: URL parsing and reference resolution (the RFC 3986 examples
// as a table), the multistatus reader (fixtures, the refused document types and nesting, every fixture
// cut and split at every byte), the XML escapes and the request bodies; the conversions of a
// discovery listing into calendars and address books, and the file names of new resources.
#include <gtest/gtest.h>

#include "mail_sync/dav.hpp"
#include "mail_sync/dav_url.hpp"
#include "mail_sync/dav_xml.hpp"

namespace dav_test {

namespace {

using mail_sync::dav::DavResponse;
using mail_sync::dav::Url;
using mail_sync::error::SyncError;
namespace dav = mail_sync::dav;

TEST(DavUrl, Rfc3986Examples) {
    const auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base.has_value());
    struct Case {
        const char* reference;
        const char* result;
    };
    const Case cases[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"}, // the strict reading
    };
    for (const auto& c : cases) {
        const auto r = base->join(c.reference);
        ASSERT_TRUE(r.has_value()) << c.reference << ": " << r.error();
        EXPECT_EQ(r->text(), c.result) << c.reference;
    }
}

TEST(DavUrl, HostIsLowerCasedAndEscapesStay) {
    const auto u = Url::parse("HTTPS://Mail.Example.TEST:8443/Alice%40Example.test/Cal%2f/x%zz?Q=%41#F");
    ASSERT_TRUE(u.has_value()) << u.error();
    EXPECT_EQ(u->text(), "https://mail.example.test:8443/Alice%40Example.test/Cal%2f/x%zz?Q=%41#F");
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->host(), "mail.example.test");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->path(), "/Alice%40Example.test/Cal%2f/x%zz");
    EXPECT_EQ(u->path_and_query(), "/Alice%40Example.test/Cal%2f/x%zz?Q=%41");
    EXPECT_EQ(u->request_target(), "https://mail.example.test:8443/Alice%40Example.test/Cal%2f/x%zz?Q=%41");

    // Bytes that cannot stand in a URL are escaped; nothing else is.
    const auto raw = u->join("/b\xC3\xBC cher/\"x\"");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->path(), "/b%C3%BC%20cher/%22x%22");
    // A host written in upper case resolves to the same host.
    EXPECT_EQ(u->join("//MAIL.example.test/x")->host(), "mail.example.test");
    // User information never reaches the wire.
    const auto with_user = Url::parse("https://ann:secret@host.test/p#frag");
    ASSERT_TRUE(with_user.has_value());
    EXPECT_EQ(with_user->request_target(), "https://host.test/p");
    EXPECT_EQ(with_user->host(), "host.test");
}

TEST(DavUrl, PortsAndOrigins) {
    const auto a = *Url::parse("https://h.test/x");
    EXPECT_EQ(a.port(), std::nullopt);
    EXPECT_EQ(a.port_or_default(), 443);
    EXPECT_EQ(Url::parse("http://h.test/")->port_or_default(), 80);
    EXPECT_EQ(Url::parse("https://[::1]:8443/")->host(), "[::1]");
    EXPECT_TRUE(a.same_origin(*Url::parse("https://H.TEST:443/other")));
    EXPECT_FALSE(a.same_origin(*Url::parse("https://h.test:8443/x")));
    EXPECT_FALSE(a.same_origin(*Url::parse("http://h.test:443/x")));
    EXPECT_FALSE(a.same_origin(*Url::parse("https://g.test/x")));
    EXPECT_EQ(Url::parse("https://h.test:/x")->port(), std::nullopt);
}

TEST(DavUrl, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"/just/a/path", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://h.test:65536/", "invalid port number"},
        {"https://h.test:8x/", "invalid port number"},
        {"https://h.test:+1/", "invalid port number"},
        {"https:///path", "empty host"},
        {"https://[::1/", "invalid IPv6 address"},
        {"https://h<st/", "invalid domain character"},
        {"https://h st/", "invalid domain character"},
        {"https://b\xC3\xBC.test/", "invalid domain character"},
        {"https://a%zz:1/", "invalid domain character"}, // an escape in a host is "%" and two hex digits
    };
    for (const auto& c : cases) {
        const auto r = Url::parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text << " gave " << r->text();
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(Url::parse("https://h.test/")->join("//:99999/").error(), "invalid port number");
}

TEST(DavUrl, CanonicalHrefs) {
    const auto base = *Url::parse("https://dav.test/alice%40example.test/cal/");
    struct Case {
        const char* href;
        std::optional<std::string> canonical;
    };
    const Case cases[] = {
        {"/alice%40example.test/cal/a.ics", "/alice%40example.test/cal/a.ics"},
        {"a.ics", "/alice%40example.test/cal/a.ics"},
        {"https://DAV.test:443/alice%40example.test/cal/a.ics#x", "/alice%40example.test/cal/a.ics"},
        {"//dav.test/x?y=1", "/x?y=1"},
        {"", "/alice%40example.test/cal/"},
        {"../other/%7E b", "/alice%40example.test/other/%7E%20b"},
        {"https://dav.test:8443/a.ics", std::nullopt},
        {"https://other.test/alice%40example.test/cal/a.ics", std::nullopt},
        {"http://dav.test/a.ics", std::nullopt},
        {"https://dav.test:99999/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dav::canonical_href(base, c.href), c.canonical) << c.href;
}

// Multistatus fixtures and what they give.
struct Reply {
    const char* name;
    std::string body;
    std::expected<std::vector<DavResponse>, SyncError> result;
};

DavResponse response(std::string href) {
    DavResponse r;
    r.href = std::move(href);
    return r;
}

SyncError unreadable(std::string why) {
    return SyncError::Protocol{"unreadable reply from the server: " + why};
}

std::vector<Reply> replies() {
    std::vector<Reply> out;
    {
        // A member listing as Radicale writes it: the collection, two members, a sub-collection.
        auto collection = response("/alice%40example.test/books/");
        collection.is_addressbook = true;
        collection.etag = "\"c-1\"";
        auto a = response("/alice%40example.test/books/a.vcf");
        a.etag = "\"e&1\"";
        auto b = response("/alice%40example.test/books/b.vcf"); // its etag propstat says 404
        auto sub = response("/alice%40example.test/books/old/");
        out.push_back(
            {"listing",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<multistatus xmlns=\"DAV:\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\">\n"
             "<response><href>/alice%40example.test/books/</href><propstat><prop>"
             "<resourcetype><collection /><CR:addressbook /></resourcetype><getetag>\"c-1\"</getetag>"
             "</prop><status>HTTP/1.1 200 OK</status></propstat></response>\n"
             "<response><href> /alice%40example.test/books/a.vcf\n</href><propstat><prop>"
             "<getetag>\"e&amp;1\"</getetag><resourcetype/></prop></propstat></response>\n"
             "<response><href>/alice%40example.test/books/b.vcf</href><propstat><prop><getetag/>"
             "</prop><status>HTTP/1.1 404 Not Found</status></propstat></response>\n"
             "<response><href>/alice%40example.test/books/old/</href><propstat><prop>"
             "<resourcetype><collection/></resourcetype></prop></propstat></response>\n"
             "</multistatus>\n",
             std::vector{collection, a, b, sub}});
    }
    {
        // Calendar data: references as XML resolves them, CDATA as written, raw CR LF as LF; prefixes
        // in any case and a default namespace; the response's own 404 status.
        auto one = response("/cal/1.ics");
        one.etag = "\"1\"";
        one.data = "A\r\nB\rC\u00e9<&>\n D ";
        auto two = response("/cal/2.ics");
        two.data = "<x>&amp;</x>\nline";
        auto gone = response("/cal/3.ics");
        gone.not_found = true;
        auto near = response("/cal/4.ics");
        out.push_back(
            {"multiget",
             "<D:MULTISTATUS xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'>"
             "<D:Response><D:HREF>/cal/1.ics</D:HREF><D:propstat><D:prop>"
             "<D:getetag>\"1\"</D:getetag><C:Calendar-Data>A&#13;&#10;B&#x0D;C&#233;&lt;&amp;&gt;\r\n"
             " D </C:Calendar-Data></D:prop></D:propstat></D:Response>"
             "<response xmlns='DAV:'><href>/cal/2.ics</href><propstat><prop>"
             "<calendar-data><![CDATA[<x>&amp;</x>]]>\r\nline</calendar-data>"
             "</prop></propstat></response>"
             "<D:response><D:href>/cal/3.ics</D:href><D:status>HTTP/1.1 404 Not Found</D:status>"
             "</D:response>"
             "<D:response><D:href>/cal/4.ics</D:href><D:status>404 Not Found</D:status></D:response>"
             "</D:MULTISTATUS>",
             std::vector{one, two, gone, near}});
    }
    {
        // Discovery: principal, home sets (the second of two), the collection listing with components.
        auto root = response("/");
        root.principal = "/alice%40example.test/";
        auto home = response("/alice%40example.test/");
        home.addressbook_home = "/b/";
        home.calendar_home = "/c2/";
        auto cal = response("/c2/work/");
        cal.is_calendar = true;
        cal.display_name = "Work & play";
        cal.color = "#ff0000ff";
        cal.components = {"VEVENT", "VTODO"};
        auto empty_principal = response("");
        empty_principal.principal = "";
        out.push_back(
            {"discovery",
             "<d:multistatus xmlns:d=\"DAV:\">"
             "<d:response><d:href>/</d:href><d:propstat><d:prop><d:current-user-principal>"
             "<d:href>/alice%40example.test/</d:href></d:current-user-principal></d:prop></d:propstat>"
             "</d:response>"
             "<d:response><d:href>/alice%40example.test/</d:href><d:propstat><d:prop>"
             "<card:addressbook-home-set xmlns:card='x'><d:href>/b/</d:href></card:addressbook-home-set>"
             "<cal:calendar-home-set xmlns:cal='y'><d:href>/c1/</d:href><d:href>/c2/</d:href>"
             "</cal:calendar-home-set></d:prop></d:propstat></d:response>"
             "<d:response><d:href>/c2/work/</d:href><d:propstat><d:prop><d:resourcetype>"
             "<d:collection/><cal:calendar xmlns:cal='y'/></d:resourcetype>"
             "<d:displayname> Work &amp; play </d:displayname><a:calendar-color xmlns:a='z'>#ff0000ff"
             "</a:calendar-color><d:getetag>  </d:getetag><d:getetag>\"bad\u00e9\"</d:getetag>"
             "<cal:supported-calendar-component-set xmlns:cal='y'><cal:comp name=\"vevent\"/>"
             "<cal:comp name='VJOURNAL'></cal:comp><cal:comp/><cal:comp name='vtodo' /></cal:supported-"
             "calendar-component-set></d:prop></d:propstat></d:response>"
             "<d:response><d:current-user-principal><d:href/></d:current-user-principal>"
             "<d:current-user-principal><d:href></d:href></d:current-user-principal></d:response>"
             "<d:response><d:href>/unfinished/</d:href>"
             "<d:response><d:href/></d:response></d:response>"
             "<d:href>/outside/</d:href></d:multistatus>",
             std::vector{root, home, cal, empty_principal, response("")}});
    }
    out.push_back({"empty", "", std::vector<DavResponse>{}});
    out.push_back({"no markup", "  not xml at all &amp; ", std::vector<DavResponse>{}});
    out.push_back({"doctype",
                   "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                   "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]><m><response><href>&b;</href></response></m>",
                   std::unexpected(unreadable("the reply declares a document type"))});
    out.push_back({"external entity", "<!DOCTYPE m SYSTEM \"file:///etc/passwd\"><m/>",
                   std::unexpected(unreadable("the reply declares a document type"))});
    out.push_back({"undefined entity", "<m><response><href>&nbsp;</href></response></m>",
                   std::unexpected(unreadable("undefined entity at line 1"))});
    out.push_back(
        {"mismatched tag", "<m><response></m>", std::unexpected(unreadable("mismatched tag at line 1"))});
    out.push_back(
        {"unfinished", "<m><response><href>x", std::unexpected(unreadable("no element found at line 1"))});
    return out;
}

void expect_result(const std::expected<std::vector<DavResponse>, SyncError>& got,
                   const std::expected<std::vector<DavResponse>, SyncError>& want, const std::string& what) {
    if (!want) {
        ASSERT_FALSE(got.has_value()) << what;
        EXPECT_EQ(got.error(), want.error()) << what << ": " << got.error();
        return;
    }
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error();
    EXPECT_EQ(*got, *want) << what;
}

TEST(DavMultistatus, Fixtures) {
    for (const auto& f : replies()) expect_result(dav::parse_multistatus(f.body), f.result, f.name);
}

bool is_unreadable(const SyncError& e) {
    return e.message().starts_with("the mail server reported an error: unreadable reply from the server: ");
}

TEST(DavMultistatus, SplitAtEveryByte) {
    // Where the bytes are split changes nothing but, for a broken reply, the reader's wording.
    for (const auto& f : replies()) {
        for (std::size_t cut = 1; cut < f.body.size(); ++cut) {
            const auto got = dav::detail::parse_multistatus_split(f.body, cut);
            const auto what = std::string(f.name) + " split at " + std::to_string(cut);
            if (f.result) {
                expect_result(got, f.result, what);
            } else {
                ASSERT_FALSE(got.has_value()) << what;
                EXPECT_TRUE(is_unreadable(got.error())) << what << ": " << got.error();
            }
        }
    }
}

TEST(DavMultistatus, CutAtEveryByte) {
    // A reply cut short is unreadable, or (before any markup, or once only trailing text is missing)
    // gives the responses completed so far; never anything else.
    for (const auto& f : replies()) {
        for (std::size_t cut = 0; cut < f.body.size(); ++cut) {
            const auto got = dav::parse_multistatus(std::string_view(f.body).substr(0, cut));
            if (!got) {
                EXPECT_TRUE(is_unreadable(got.error())) << f.name << " cut " << cut << ": " << got.error();
                continue;
            }
            if (!f.result) {
                EXPECT_EQ(*got, std::vector<DavResponse>{}) << f.name << " cut " << cut;
                continue;
            }
            ASSERT_LE(got->size(), f.result->size()) << f.name << " cut " << cut;
            EXPECT_TRUE(std::equal(got->begin(), got->end(), f.result->begin())) << f.name << " cut " << cut;
        }
    }
}

TEST(DavMultistatus, NestingCap) {
    const auto nested = [](std::size_t depth, std::string_view inner) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += "<a>";
        s += inner;
        for (std::size_t i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    EXPECT_TRUE(dav::parse_multistatus(nested(dav::MAX_XML_DEPTH, "")).has_value());
    EXPECT_TRUE(dav::parse_multistatus(nested(dav::MAX_XML_DEPTH - 1, "<b/>")).has_value());
    const auto deep = unreadable("elements are nested more than 256 deep");
    EXPECT_EQ(dav::parse_multistatus(nested(dav::MAX_XML_DEPTH + 1, "")).error(), deep);
    EXPECT_EQ(dav::parse_multistatus(nested(dav::MAX_XML_DEPTH, "<b/>")).error(), deep);
    EXPECT_EQ(dav::parse_multistatus(nested(100'000, "")).error(), deep);
}

TEST(DavMultistatus, InvalidUtf8IsUnreadable) {
    const auto r = dav::parse_multistatus("<m><response><href>\xFF</href></response></m>");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().find("unreadable reply") != std::string::npos);
    // A declared encoding does not change how the bytes are read.
    const auto latin = dav::parse_multistatus(
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><m><response><href>\xC3\xA9</href></response></m>");
    ASSERT_TRUE(latin.has_value()) << latin.error();
    EXPECT_EQ(latin->at(0).href, "\xC3\xA9");
}

TEST(DavXml, Escapes) {
    EXPECT_EQ(dav::escape_xml("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d\"e'f");
    EXPECT_EQ(dav::escape_xml("&lt;"), "&amp;lt;");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"&lt;&gt;&quot;&apos;&#13;&#10;&amp;", "<>\"'\r\n&"},
        {"&amp;lt;", "&lt;"}, // decoded once, not twice
        {"&#x0D;&#233;&nbsp;&", "&#x0D;&#233;&nbsp;&"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(dav::unescape_xml(c.in), c.out) << c.in;
    for (const std::string s : {"a&b", "<&lt;>", "x"}) EXPECT_EQ(dav::unescape_xml(dav::escape_xml(s)), s);
}

TEST(DavXml, RequestBodies) {
    EXPECT_EQ(dav::MEMBER_LISTING_BODY.size(), 124u);
    EXPECT_EQ(dav::ADDRESSBOOK_MULTIGET_OPEN.size(), 164u);
    EXPECT_EQ(dav::ADDRESSBOOK_MULTIGET_CLOSE.size(), 25u);
    EXPECT_EQ(dav::CALENDAR_MULTIGET_OPEN.size(), 161u);
    EXPECT_EQ(dav::CALENDAR_MULTIGET_CLOSE.size(), 22u);
    EXPECT_EQ(dav::PRINCIPAL_BODY.size(), 122u);
    EXPECT_EQ(dav::HOME_SETS_BODY.size(), 233u);
    EXPECT_EQ(dav::COLLECTION_LISTING_BODY.size(), 264u);
    // Each is a well-formed document by itself (the multiget ones with hrefs between the parts).
    for (const auto body :
         {dav::MEMBER_LISTING_BODY, dav::PRINCIPAL_BODY, dav::HOME_SETS_BODY, dav::COLLECTION_LISTING_BODY})
        EXPECT_TRUE(dav::parse_multistatus(body).has_value()) << body;
    for (const auto& [open, close] :
         {std::pair{dav::ADDRESSBOOK_MULTIGET_OPEN, dav::ADDRESSBOOK_MULTIGET_CLOSE},
          std::pair{dav::CALENDAR_MULTIGET_OPEN, dav::CALENDAR_MULTIGET_CLOSE}})
        EXPECT_TRUE(dav::parse_multistatus(std::string(open) + "<d:href>/a</d:href>" + std::string(close)));
}

DavResponse collection(std::string href, bool calendar, bool book, std::vector<std::string> components = {}) {
    DavResponse r;
    r.href = std::move(href);
    r.is_calendar = calendar;
    r.is_addressbook = book;
    r.components = std::move(components);
    return r;
}

TEST(DavDiscovery, ListingConversions) {
    auto home = collection("/home/", false, false);
    auto work = collection("work/", true, false, {"VEVENT", "VTODO"});
    work.display_name = "Work";
    work.color = "#FF0000FF";
    auto tasks = collection("/home/tasks/", true, false, {"VTODO"});
    auto plain = collection("/home/plain/", true, false);
    auto journal = collection("/home/journal/", true, false, {"VJOURNAL"});
    auto both = collection("https://DAV.test:8443/home/both/", true, true, {"VEVENT"});
    both.display_name = "Both";
    auto elsewhere = collection("https://other.test/home/cal/", true, true);
    auto broken = collection("https://[::1/", true, true);
    auto port = collection("//dav.test:99999/x/", true, true);
    auto friends = collection("/home/friends/", false, true);
    friends.display_name = "Friends";
    const dav::Listing listing{*Url::parse("https://dav.test/home/"),
                               {home, work, tasks, plain, journal, both, elsewhere, broken, port, friends}};

    const auto calendars = dav::calendar_collections(listing);
    EXPECT_EQ(calendars, (std::vector<dav::CalendarCollection>{
                             {*Url::parse("https://dav.test/home/work/"), "Work", "#FF0000FF"},
                             {*Url::parse("https://dav.test/home/plain/"), std::nullopt, std::nullopt},
                             {*Url::parse("https://dav.test:8443/home/both/"), "Both", std::nullopt},
                         }));
    const auto books = dav::address_books(listing);
    EXPECT_EQ(books,
              (std::vector<dav::AddressBook>{{*Url::parse("https://dav.test:8443/home/both/"), "Both"},
                                             {*Url::parse("https://dav.test/home/friends/"), "Friends"}}));
    // Only the home itself: nothing, and no error.
    EXPECT_TRUE(dav::calendar_collections({listing.first, {home}}).empty());
    EXPECT_TRUE(dav::address_books({listing.first, {}}).empty());
}

TEST(DavResources, SafeNames) {
    const std::string allowed150 = std::string(50, 'a') + std::string(50, '-') + std::string(50, '9');
    std::string mixed, kept; // 90 allowed among 150
    for (int i = 0; i < 60; ++i) {
        mixed += i % 2 == 0 ? "k/" : "_";
        kept += i % 2 == 0 ? "k" : "_";
    }
    for (int i = 0; i < 30; ++i) {
        mixed += "7@";
        kept += "7";
    }
    const struct {
        std::string uid;
        std::string stem;
    } cases[] = {
        {"ab/c d@e9", "abcde9"},
        {"Event_1.2-3", "Event_1.2-3"},
        {"", "contact"},
        {"/ @:?#", "contact"},
        {"\xC3\xA9t\xC3\xA9", "t"},
        {"\xD0\xB6\xD0\xB8\xE6\x97\xA5", "contact"}, // letters, none of them ASCII
        {allowed150, allowed150.substr(0, dav::MAX_NAME_STEM)},
        {mixed, kept},
    };
    ASSERT_EQ(mixed.size(), 150u);
    ASSERT_EQ(kept.size(), 90u);
    for (const auto& c : cases) EXPECT_EQ(dav::safe_name(c.uid), c.stem) << c.uid;
}

} // namespace

namespace {

TEST(DavResources, NewResourceUrlsAndRefusedStatuses) {
    const auto book = *mail_sync::dav::Url::parse("https://h.example/ann/book");
    const auto url = mail_sync::dav::new_resource_url(book, "a b/c@d", mail_sync::dav::ResourceKind::Contact);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text(), "https://h.example/ann/book/abcd.vcf");

    using mail_sync::error::SyncError;
    const std::pair<SyncError, std::optional<std::uint16_t>> cases[] = {
        {SyncError::Refused{"the server didn't save the contact (412 Precondition Failed): "}, 412},
        {SyncError::Refused{"the server didn't delete the event (507 Insufficient Storage)"}, 507},
        {SyncError::Refused{"the server didn't save the contact (<unknown status code>)"}, std::nullopt},
        {SyncError::Refused{"the server refused (412)"}, std::nullopt},
        {SyncError::Protocol{"the server didn't save the contact (412 Precondition Failed)"}, std::nullopt},
    };
    for (const auto& [e, status] : cases) EXPECT_EQ(mail_sync::dav::refused_status(e), status) << e.message();
}

} // namespace

} // namespace dav_test
