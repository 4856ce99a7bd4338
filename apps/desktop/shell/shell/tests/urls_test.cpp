/*
 * Checks the two address tests against literal URLs: is_app_url looks at the scheme alone, while
 * is_own_origin also compares the host and so is the stricter of the two.
 */
#include "shell/urls.hpp"

#include <gtest/gtest.h>

using namespace tovik_mail_desktop_lib;

TEST(Urls, OnlyTheInterfacesOwnAddressesAreAppUrls) {
    struct Case {
        const char* url;
        bool app;
    };
    for (const Case& c :
         {Case{"tovik://app/index.html", true}, Case{"about:blank", true},
          Case{"http://tovik.localhost/index.html", false}, Case{"https://tovik.localhost/", false},
          Case{"https://example.org/", false}, Case{"http://localhost/", false},
          Case{"ftp://example.org/f", false}, Case{"file:///etc/passwd", false},
          Case{"mailto:a@b.org", false}, Case{"javascript:alert(1)", false}}) {
        // Every address here must parse, so a false answer comes from its scheme and not from a
        // failed parse.
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_app_url(*url), c.app) << c.url;
    }
    EXPECT_FALSE(parse_url("no scheme here"));
}

TEST(Urls, OwnOriginIsTheCustomSchemeAndItsHost) {
    EXPECT_TRUE(is_own_origin("tovik://app/index.html"));
    EXPECT_TRUE(is_own_origin("tovik://app/assets/x.js"));
    EXPECT_FALSE(is_own_origin("tovik://elsewhere/index.html"));
    // Passes is_app_url, but its scheme is not the custom one.
    EXPECT_FALSE(is_own_origin("about:blank"));
    EXPECT_FALSE(is_own_origin("https://app/index.html"));
}
