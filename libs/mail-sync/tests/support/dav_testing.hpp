// Test helpers of the CalDAV/CardDAV client: a shorter time limit per request, for servers that stall;
// connections for a host and port sent to a loopback port instead; and the HTTP replies of fakes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_server.hpp"
#include "mail_sync/dav.hpp"
#include "support.hpp"

namespace mail_sync_testing {

void shorten_timeout(mail_sync::dav::DavClient& client, std::chrono::milliseconds timeout);
// Connections for `host`:`port` go to 127.0.0.1:`to_port`, the URL and the TLS name unchanged.
void connect_to(mail_sync::dav::DavClient& client, const std::string& host, std::uint16_t port,
                std::uint16_t to_port);

// "HTTP/1.1 {status}", the header lines (each ending in CRLF), a Content-Length and the body.
std::string http_reply(std::string_view status, std::string_view headers = "", std::string_view body = "");
// A multistatus body of `responses` (each a whole response element) with the prefix d for DAV:.
std::string multistatus(const std::vector<std::string>& responses);

// The request line of each request the server read.
std::vector<std::string> request_lines(const FakeServer& server);

// Tests of the CalDAV/CardDAV client against scripted fakes over https: the test servers' CA trusted
// and one client logged in as DAV_FAKE_USER with DAV_FAKE_PASSWORD.
inline constexpr const char* DAV_FAKE_USER = "ann@example.test";
inline constexpr const char* DAV_FAKE_PASSWORD = "s3cret-pass";
class DavFakeTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The certificate and key named `name` of the test servers.
    ServerTls tls(std::string_view name = "server") const;
    // "https://{host}:{port}" of `server`.
    static std::string base(const FakeServer& server, std::string_view host = "127.0.0.1");
    // `path` on `server` as a parsed URL.
    static mail_sync::dav::Url url(const FakeServer& server, std::string_view path);

    const Peers* p = nullptr;
    std::optional<TrustTestCa> trust;
    std::optional<mail_sync::dav::DavClient> client;
};

} // namespace mail_sync_testing
