// Server settings: the check, the JSON forms, the provider table and the redacted credentials.
#include "mail_sync/config.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace config_test {

namespace {

namespace json = mail_core::json;
using namespace mail_sync::config;
using mail_sync::error::SyncError;

// Folds both outcomes into one string, so a single comparison covers acceptance as well as the
// exact wording of a refusal.
std::string check(std::string host, std::uint16_t port = 993) {
    const auto r = ServerConfig{std::move(host), port, Security::Tls}.validate();
    return r ? "ok" : r.error().message();
}

TEST(ServerConfigValidate, Hosts) {
    // 253 bytes is the longest host accepted. It passes here as one label, although the TLS
    // layer's own name check limits a label to 63.
    EXPECT_EQ(check(std::string(253, 'a')), "ok");
    EXPECT_EQ(check(std::string(254, 'a')), "\"" + std::string(254, 'a') + "\" is not a valid server name.");
    EXPECT_EQ(check(""), "\"\" is not a valid server name.");
    for (const char* bad : {" mail.example.com", "-mail.example.com", ".example.com", "mail_1.example.com",
                            "mäil.example.com", "mail example.com", "mail.example.com\n", "[::1]"})
        EXPECT_EQ(check(bad), fmt::format("\"{}\" is not a valid server name.", bad)) << bad;
    // This check is looser than is_server_name in the TLS code, which refuses "a-" and "a..b". An
    // IPv6 address is accepted bare but not in brackets.
    for (const char* good : {"mail.example.com.", "::1", "127.0.0.1", "MAIL.Example.COM", "a-", "a..b"})
        EXPECT_EQ(check(good), "ok") << good;
}

TEST(ServerConfigValidate, Port) {
    EXPECT_EQ(check("mail.example.com", 0), "The port must be between 1 and 65535.");
    // With both values wrong the host is reported, which pins the order of the two checks.
    EXPECT_EQ(check("", 0), "\"\" is not a valid server name.");
    EXPECT_EQ(check("mail.example.com", 65535), "ok");
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((ServerConfig{"h", 0, Security::Tls}.validate().error().is<SyncError::Config>()));
}

// The comparison is on the exact text, so changing the order of fields, the spelling of a variant
// or the spacing fails here.
TEST(ServerConfigJson, WritesInFieldOrder) {
    EXPECT_EQ(json::to_text(ServerConfig{"imap.example.com", 993, Security::Tls}),
              R"({"host":"imap.example.com","port":993,"security":"tls"})");
    const ServerSuggestion s{tls("i", 993), ServerConfig{"s", 587, Security::StartTls}, AuthKind::Microsoft};
    EXPECT_EQ(json::to_text(s),
              R"({"imap":{"host":"i","port":993,"security":"tls"},)"
              R"("smtp":{"host":"s","port":587,"security":"starttls"},"auth":"microsoft"})");
    json::Value v = json::Value::object();
    security_entry(v, "sec", Security::StartTls);
    auth_kind_entry(v, "kind", AuthKind::Google);
    EXPECT_EQ(json::write(v), R"({"sec":"starttls","kind":"google"})");
}

// Reading is free about field order and ignores unknown fields such as "extra", but strict about
// the known ones: each must be present once, with the right type and in range.
TEST(ServerConfigJson, Reading) {
    EXPECT_EQ(
        json::from_text<ServerConfig>(R"({"port":143,"security":"starttls","host":"h","extra":1})").value(),
        (ServerConfig{"h", 143, Security::StartTls}));
    struct Case {
        const char* text;
        const char* error;
    };
    // The port cases sit on either side of the 16-bit range, at -1 and 65536, and a fraction is
    // refused, not rounded. A repeated host is an error even though either value alone would do.
    const Case cases[] = {
        {R"({"host":"h","port":993})", "missing field `security`"},
        {R"({"host":"h","host":"g","port":993,"security":"tls"})", "duplicate field `host`"},
        {R"({"host":"h","port":-1,"security":"tls"})", "invalid value: integer `-1`, expected u16"},
        {R"({"host":"h","port":65536,"security":"tls"})", "invalid value: integer `65536`, expected u16"},
        {R"({"host":"h","port":993.5,"security":"tls"})",
         "invalid type: floating point `993.5`, expected u16"},
        {R"({"host":"h","port":993,"security":"TLS"})",
         "unknown variant `TLS`, expected one of `tls`, `starttls`"},
        {R"({"host":5,"port":993,"security":"tls"})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<ServerConfig>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().text, c.error) << c.text;
    }
    EXPECT_EQ(json::from_text<AuthKind>(R"("password")").value(), AuthKind::Password);
    // Variant names are matched by case: the written form is "google", so "Google" is not read.
    EXPECT_FALSE(json::from_text<AuthKind>(R"("Google")").has_value());
}

TEST(SuggestServers, ProviderTable) {
    // Surrounding spaces and tabs are dropped and the domain is matched without regard to case, so
    // a pasted address still finds its table entry.
    const auto ms = suggest_servers("  Someone@Hotmail.COM \t");
    ASSERT_TRUE(ms);
    EXPECT_EQ(*ms, (ServerSuggestion{tls(MICROSOFT_IMAP_HOST, 993),
                                     ServerConfig{std::string(MICROSOFT_SMTP_HOST), 587, Security::StartTls},
                                     AuthKind::Microsoft}));
    const auto google = suggest_servers("a@googlemail.com");
    ASSERT_TRUE(google);
    EXPECT_EQ(*google,
              (ServerSuggestion{tls(GOOGLE_IMAP_HOST, 993), tls(GOOGLE_SMTP_HOST, 465), AuthKind::Google}));
    const auto icloud = suggest_servers("a@me.com");
    ASSERT_TRUE(icloud);
    EXPECT_EQ(icloud->smtp.port, 587);
    EXPECT_EQ(icloud->smtp.security, Security::StartTls);
    EXPECT_EQ(icloud->auth, AuthKind::Password);
    // These domains are checked only for properties that table entries share, without repeating
    // their host names.
    for (const char* a : {"a@gmail.com", "a@outlook.com", "a@live.com", "a@msn.com", "a@yahoo.com",
                          "a@ymail.com", "a@icloud.com", "a@mac.com", "a@zoho.com", "a@fastmail.com"}) {
        const auto s = suggest_servers(a);
        ASSERT_TRUE(s) << a;
        // Searching backwards from position 0 can only match at the very beginning, so this is a
        // prefix test: the result is 0 exactly when the host begins with "mail.", as a guessed one
        // does.
        EXPECT_NE(s->imap.host.rfind("mail.", 0), 0U) << a; // a table entry, not the guess
        EXPECT_EQ(s->imap.port, 993) << a;
        EXPECT_TRUE(s->imap.validate() && s->smtp.validate()) << a;
    }
}

TEST(SuggestServers, GuessAndRefusals) {
    // A domain outside the table gets "mail." put before its lower-cased form for both servers,
    // with ports 993 and 465 and password login.
    const auto s = suggest_servers("ann@Example.ORG");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (ServerSuggestion{tls("mail.example.org", 993), tls("mail.example.org", 465),
                                    AuthKind::Password}));
    // The table matches whole domains, so a subdomain of a listed provider gets the guess and not
    // the provider's servers.
    EXPECT_EQ(suggest_servers("ann@sub.gmail.com")->imap.host, "mail.sub.gmail.com");
    // No guess is made without a domain to build it from: nothing after the at sign, no at sign at
    // all, or empty input.
    EXPECT_EQ(suggest_servers("ann@"), std::nullopt);
    EXPECT_EQ(suggest_servers("ann.example.org"), std::nullopt);
    EXPECT_EQ(suggest_servers(""), std::nullopt);
}

// Covers the ways a credential can become text: debug_string, fmt, a stream and GoogleTest's
// printer. The user name stays readable, with its quote escaped, while the secret is replaced
// whole.
TEST(Credentials, PrintedFormHidesTheSecret) {
    const auto password = Credentials::password("ann@example.com", "hunter2-Secret");
    const auto token = Credentials::oauth2("a\"b", "ya29.token-value");
    EXPECT_EQ(debug_string(password), R"(Password { username: "ann@example.com", secret: "<redacted>" })");
    EXPECT_EQ(fmt::format("{}", token), R"(OAuth2 { username: "a\"b", secret: "<redacted>" })");
    std::ostringstream out;
    out << password << token;
    // Looks for a fragment of the secret and not the whole of it, so a partly masked value would
    // fail too.
    EXPECT_EQ(out.str().find("hunter2"), std::string::npos);
    EXPECT_EQ(out.str().find("ya29"), std::string::npos);
    // GoogleTest prints values through operator<<, so a failing assertion cannot show the secret either.
    EXPECT_EQ(testing::PrintToString(password).find("hunter2"), std::string::npos);
}

} // namespace

} // namespace config_test
