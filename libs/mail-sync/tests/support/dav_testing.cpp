// The CalDAV/CardDAV client's test hooks, reached through mail_sync's private header, and replies.
#include "dav_testing.hpp"

#include <fmt/format.h>

#include "detail/dav_testing.hpp"

namespace mail_sync_testing {

void shorten_timeout(mail_sync::dav::DavClient& client, std::chrono::milliseconds timeout) {
    mail_sync::dav::detail::Testing::set_timeout(client, timeout);
}

void connect_to(mail_sync::dav::DavClient& client, const std::string& host, std::uint16_t port,
                std::uint16_t to_port) {
    mail_sync::dav::detail::Testing::connect_to(client, host, port, "127.0.0.1", to_port);
}

std::string http_reply(std::string_view status, std::string_view headers, std::string_view body) {
    // The caller's headers run straight into Content-Length, which counts the bytes of the body:
    // "hi" gives 2.
    return fmt::format("HTTP/1.1 {}\r\n{}Content-Length: {}\r\n\r\n{}", status, headers, body.size(), body);
}

std::string multistatus(const std::vector<std::string>& responses) {
    // Only the prefix d is bound here, so a response element that uses another prefix must declare
    // it itself.
    std::string out = "<d:multistatus xmlns:d=\"DAV:\">";
    for (const auto& r : responses) out += r;
    return out + "</d:multistatus>";
}

std::vector<std::string> request_lines(const FakeServer& server) {
    std::vector<std::string> out;
    // Without a CRLF, find gives npos and substr keeps the whole request.
    for (const auto& r : server.requests()) out.push_back(r.substr(0, r.find("\r\n")));
    return out;
}

void DavFakeTest::SetUp() {
    p = peers();
    // A fatal failure here makes GoogleTest skip the test body, so tests can use p and client
    // unchecked.
    ASSERT_NE(p, nullptr) << peers_problem();
    trust.emplace(p->get("CA_FILE"));
    auto c = mail_sync::dav::DavClient::create(mail_sync::dav::DavLogin{DAV_FAKE_USER, DAV_FAKE_PASSWORD});
    ASSERT_TRUE(c.has_value());
    client.emplace(std::move(*c));
}

// Reads TLS_DIR through p, so it works only after SetUp has run.
ServerTls DavFakeTest::tls(std::string_view name) const {
    return {fmt::format("{}/{}.crt", p->get("TLS_DIR"), name),
            fmt::format("{}/{}.key", p->get("TLS_DIR"), name)};
}

// The port is the fake's own, whatever host is named; connect_to can route a made-up host there.
std::string DavFakeTest::base(const FakeServer& server, std::string_view host) {
    return fmt::format("https://{}:{}", host, server.port());
}

mail_sync::dav::Url DavFakeTest::url(const FakeServer& server, std::string_view path) {
    // The path is appended as it stands and needs its leading slash, or it would run into the port
    // number.
    auto u = mail_sync::dav::Url::parse(base(server) + std::string(path));
    EXPECT_TRUE(u.has_value()) << path;
    return std::move(*u);
}

} // namespace mail_sync_testing
