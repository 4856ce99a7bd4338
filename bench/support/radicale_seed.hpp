// Seeding the Radicale of tests/peers for the DAV benchmarks: a collection of the first DAV user's,
// made over the protocol and filled by writing its files straight into Radicale's storage (uploads
// would take minutes), then listed once so that Radicale has built its cache before anything is timed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mail_sync/dav.hpp"
#include "support.hpp"

namespace tovik_bench {

enum class Collection { calendar, address_book };

// A DAV client logged in as the first DAV user.
inline auto radicale_client(const mail_sync_testing::Peers& p) {
    return mail_sync::dav::DavClient::create(
        mail_sync::dav::DavLogin{p.get("DAV_USER1"), p.get("DAV_PASS1")});
}

// The URL of the collection `name` of the first DAV user, at the peers' DAV port.
inline std::string collection_url(const mail_sync_testing::Peers& p, std::string_view name) {
    return fmt::format("https://localhost:{}/alice%40example.test/{}/", p.port("DAV_PORT"), name);
}

// Makes the collection `name` of `kind` and writes `count` resources into it, the i-th named
// e<i>.ics (c<i>.vcf in an address book) with the text `text(i)`. False when it could not be made.
template <class Text>
bool seed_collection(const mail_sync_testing::Peers& p, const mail_sync::dav::DavClient& client,
                     Collection kind, std::string_view name, std::size_t count, Text text) {
    namespace dav = mail_sync::dav;
    const auto base = fmt::format("https://localhost:{}", p.port("DAV_PORT"));
    const auto url = dav::Url::parse(collection_url(p, name));
    if (!url) return false;
    // Radicale makes the user's home at the first login.
    (void)mail_sync_testing::run(client.send("PROPFIND", *dav::Url::parse(base + "/"), {{"Depth", "0"}}, ""));
    const std::string mkcol =
        R"(<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" )"
        R"(xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype>)"
        R"(<d:collection/><c:addressbook/></d:resourcetype></d:prop></d:set></d:mkcol>)";
    const auto made = kind == Collection::calendar
                          ? mail_sync_testing::run(client.send("MKCALENDAR", *url, {}, std::nullopt))
                          : mail_sync_testing::run(client.send(
                                "MKCOL", *url, {{"Content-Type", "application/xml; charset=utf-8"}}, mkcol));
    const auto folder = std::filesystem::path(p.get("DAV_STORAGE")) / "collection-root" / p.get("DAV_USER1") /
                        std::string(name);
    if (!made || made->status != 201 || !std::filesystem::is_directory(folder)) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto file =
            kind == Collection::calendar ? fmt::format("e{}.ics", i) : fmt::format("c{}.vcf", i);
        std::ofstream(folder / file) << text(i);
    }
    (void)mail_sync_testing::run(client.list_resources(*url));
    return true;
}

} // namespace tovik_bench
