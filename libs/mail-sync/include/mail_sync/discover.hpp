// Server discovery for a new account whose domain the provider table does not know: the domain's mail
// service records (DNS SRV, RFC 6186 and RFC 8314) and its mail exchanger (MX), turned into a server
// suggestion. DNS goes through c-ares, driven from Asio; every problem falls back to the table's guess.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail_sync/config.hpp"
#include "mail_sync/net.hpp"

namespace mail_sync::discover {

struct SrvRecord {
    std::string target; // cleaned with clean_host
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    bool operator==(const SrvRecord&) const = default;
};

enum class MxProvider { Google, Microsoft, Other };

struct Options {
    // Where the queries go, as "address:port"; none for the system's DNS configuration. Tests point it at
    // their own DNS server.
    std::optional<std::string> dns_server;
    // All queries of one discovery together.
    net::Duration limit = net::TimeLimits{}.discovery;
};

// A c-ares channel. Queries run on it one batch at a time.
class Resolver {
public:
    // From the system's configuration, or with `dns_server` as the only server.
    static std::expected<Resolver, std::string>
    create(const std::optional<std::string>& dns_server = std::nullopt);
    Resolver(Resolver&&) noexcept;
    Resolver& operator=(Resolver&&) noexcept;
    ~Resolver();

    struct Query {
        Query(std::string query_name, int query_type) : name(std::move(query_name)), type(query_type) {}
        std::string name;
        int type = 0;       // ns_t_srv, ns_t_mx
        bool done = false;  // answered or failed
        bool ok = false;    // answered
        std::string answer; // the DNS message, when ok
    };
    // Sends every query and waits until each has its answer or its error. Cancelling it cancels the
    // queries still open.
    asio::awaitable<void> run(std::vector<Query*> queries);

    struct Channel;

private:
    explicit Resolver(std::unique_ptr<Channel> channel);
    std::unique_ptr<Channel> channel_;
};

// The SRV records of `name` (fully qualified), in the order of the answer; empty on any error.
asio::awaitable<std::vector<SrvRecord>> srv(Resolver& resolver, std::string name);
// The chosen exchange of `name`'s MX records: lowest preference, then bytewise first; none on any
// error or when only a null MX is left.
asio::awaitable<std::optional<std::string>> mx(Resolver& resolver, std::string name);

// The SRV and MX answers of a DNS message (as Resolver::run gives them).
std::vector<SrvRecord> srv_records(std::string_view answer);
std::optional<std::string> chosen_exchange(std::string_view answer);

// Suggestion from DNS alone for `domain` (lower case): the IMAPS, submissions and submission SRV
// records and the MX, asked together. No time limit of its own.
asio::awaitable<std::optional<config::ServerSuggestion>> lookup(std::string domain, Options options = {});

// The provider table's suggestion, improved from DNS (within the limit) when the table only guessed.
// None for an address that is not valid.
asio::awaitable<std::optional<config::ServerSuggestion>> discover_servers(std::string address,
                                                                          Options options = {});

std::optional<config::ServerSuggestion> from_records(const std::vector<SrvRecord>& imaps,
                                                     const std::vector<SrvRecord>& submissions,
                                                     const std::vector<SrvRecord>& submission,
                                                     const std::optional<std::string>& exchange);
std::optional<SrvRecord> best_srv(const std::vector<SrvRecord>& records);
MxProvider provider_from_mx(std::string_view host);
// Trailing full stops removed, ASCII letters lower-cased.
std::string clean_host(std::string_view name);

} // namespace mail_sync::discover
