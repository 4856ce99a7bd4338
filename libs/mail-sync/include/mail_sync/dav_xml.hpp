// The XML of the CalDAV/CardDAV client: every request body it sends, the reader of WebDAV multistatus
// replies (DavResponse) and the resources of a multiget report (RemoteCard), and the XML escapes.
// Elements are known by the part of their name after the first colon, in ASCII lower case; namespaces
// are never resolved. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mail_sync/error.hpp"

namespace mail_sync::dav {

// Elements nested deeper than this end the reading of a reply.
inline constexpr std::size_t MAX_XML_DEPTH = 256;

// The request bodies, each one line, sent exactly as they stand.
inline constexpr std::string_view MEMBER_LISTING_BODY =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/><d:resourcetype/></d:prop></d:propfind>)";
inline constexpr std::string_view ADDRESSBOOK_MULTIGET_OPEN =
    R"(<?xml version="1.0" encoding="utf-8"?><c:addressbook-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><d:getetag/><c:address-data/></d:prop>)";
inline constexpr std::string_view ADDRESSBOOK_MULTIGET_CLOSE = "</c:addressbook-multiget>";
inline constexpr std::string_view CALENDAR_MULTIGET_OPEN =
    R"(<?xml version="1.0" encoding="utf-8"?><c:calendar-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/><c:calendar-data/></d:prop>)";
inline constexpr std::string_view CALENDAR_MULTIGET_CLOSE = "</c:calendar-multiget>";
inline constexpr std::string_view PRINCIPAL_BODY =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)";
inline constexpr std::string_view HOME_SETS_BODY =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav" xmlns:cal="urn:ietf:params:xml:ns:caldav"><d:prop><card:addressbook-home-set/><cal:calendar-home-set/></d:prop></d:propfind>)";
// The calendar-colour property lives in Apple's iCal namespace, which CalDAV servers use for it.
inline constexpr std::string_view COLLECTION_LISTING_BODY =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:" xmlns:cal="urn:ietf:params:xml:ns:caldav" xmlns:a="http://apple.com/ns/ical/"><d:prop><d:resourcetype/><d:displayname/><a:calendar-color/><cal:supported-calendar-component-set/></d:prop></d:propfind>)";

// One `response` element of a multistatus reply. Texts are trimmed of white space; hrefs are the
// server's text, never resolved or percent-decoded here.
struct DavResponse {
    std::string href;                            // the last href directly inside the response
    std::optional<std::string> etag;             // absent when empty or not usable as a header value
    std::optional<std::string> display_name;     // absent when empty
    std::optional<std::string> color;            // absent when empty
    std::optional<std::string> principal;        // present, maybe empty, once such an href closes
    std::optional<std::string> addressbook_home; // the last one
    std::optional<std::string> calendar_home;    // the last one
    std::optional<std::string> data;             // calendar-data or address-data, untrimmed
    std::vector<std::string> components;         // comp names in ASCII upper case, in order
    bool is_addressbook = false;
    bool is_calendar = false;
    bool not_found = false; // the response's own status contains " 404"

    bool operator==(const DavResponse&) const = default;
};

// One resource fetched by a multiget report.
struct RemoteCard {
    std::string href;
    std::optional<std::string> etag;
    std::string data;
    bool operator==(const RemoteCard&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DavResponse& r);
std::ostream& operator<<(std::ostream& out, const RemoteCard& c);

// The responses of a 207 body in document order. A body without markup gives none. A document type
// or entity declaration, nesting past MAX_XML_DEPTH and anything that is not well-formed XML give
// SyncError::Protocol "unreadable reply from the server: {}". References are resolved as XML says:
// the five predefined entities and every numeric character reference; line ends arrive as LF.
std::expected<std::vector<DavResponse>, error::SyncError> parse_multistatus(std::string_view body);

namespace detail {
// The same reading with the body handed to the XML reader in two pieces, cut at byte `cut`: no result
// may depend on where the bytes of a reply were split.
std::expected<std::vector<DavResponse>, error::SyncError> parse_multistatus_split(std::string_view body,
                                                                                  std::size_t cut);
} // namespace detail

// "&" "<" ">" as "&amp;" "&lt;" "&gt;" (quotes stay).
std::string escape_xml(std::string_view text);
// "&lt;" "&gt;" "&quot;" "&apos;" "&#13;" "&#10;" and last "&amp;" decoded; nothing else.
std::string unescape_xml(std::string_view text);

// True when every byte is visible ASCII (32 to 126) or a tab: usable as an HTTP header value.
bool is_header_value(std::string_view value);

} // namespace mail_sync::dav
