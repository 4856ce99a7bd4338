// DNS discovery over c-ares. c-ares has no thread of its own here: its sockets are watched from Asio
// (a duplicate of each descriptor, so c-ares keeps sole ownership of its own) on a strand, and its
// timeouts are Asio timers. Calls mail_sync::config for the table and the setting check.
#include "mail_sync/discover.hpp"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>

#include "mail_core/text.hpp"

namespace mail_sync::discover {
namespace {

using config::AuthKind;
using config::Security;
using config::ServerConfig;
using config::ServerSuggestion;

// Each try waits this long; three tries fit into the discovery's limit.
constexpr int TRY_MS = 1500;
constexpr int TRIES = 3;
constexpr std::uint16_t IMAPS_PORT = 993;
constexpr std::uint16_t SUBMISSIONS_PORT = 465;

// Resolver::create runs this for each new resolver. The once_flag lets one call through, and
// callers racing with it wait until the library is ready.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// A target of "." is how SRV says the service is not offered. Records from srv_records have been
// through clean_host, which turns "." into an empty name; the second test covers lists built
// elsewhere.
bool usable(const SrvRecord& r) {
    return !r.target.empty() && r.target != "." && r.port != 0;
}

// c-ares calls this with the Query pointer that run handed over. done is set on failure too, since
// drive waits for it and would otherwise not end. The buffer belongs to c-ares and is valid only
// during this call, so the bytes are copied into the query.
void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* q = static_cast<Resolver::Query*>(arg);
    q->done = true;
    q->ok = status == ARES_SUCCESS && abuf != nullptr && alen > 0;
    if (q->ok) q->answer.assign(reinterpret_cast<const char*>(abuf), static_cast<std::size_t>(alen));
}

std::chrono::milliseconds next_timeout(ares_channel channel) {
    timeval max{1, 0}; // nothing pending: look again soon
    timeval buffer{};
    // c-ares returns the shorter of its own next deadline and max, so a pass of drive sleeps at
    // most one second.
    const timeval* tv = ares_timeout(channel, &max, &buffer);
    // 0 s and 250000 µs give 250 ms. A rest below one millisecond is cut to 0, which makes the
    // timer fire at once and costs only an extra pass.
    return std::chrono::milliseconds(static_cast<long>(tv->tv_sec) * 1000 + tv->tv_usec / 1000);
}

// An empty list counts as done, so drive then returns without waiting.
bool all_done(const std::vector<Resolver::Query*>& queries) {
    for (const auto* q : queries)
        if (!q->done) return false;
    return true;
}

// Waits until one of c-ares' sockets is ready or its next timeout comes, then lets c-ares work.
asio::awaitable<void> drive(ares_channel channel, std::vector<Resolver::Query*> queries) {
    // The timer is cancelled on purpose whenever a socket gets ready. as_tuple hands that back as
    // a value where plain use_awaitable would throw.
    const auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    auto exec = co_await asio::this_coro::executor;
    while (!all_done(queries)) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        // The bits tell which slots are in use and in which direction. Slots without a bit are
        // left unset in the array, so both loops test the bits before they touch sockets[i].
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        // Shared with the wait handlers: clearing the watched descriptors still leaves their
        // handlers queued with an error code, and those may run after this pass has dropped its
        // own pointer.
        auto wake = std::make_shared<asio::steady_timer>(exec, next_timeout(channel));
        std::vector<std::unique_ptr<asio::posix::stream_descriptor>> watched;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool readable = ARES_GETSOCK_READABLE(bits, i);
            const bool writable = ARES_GETSOCK_WRITABLE(bits, i);
            if (!readable && !writable) continue;
            const int fd = ::dup(sockets[i]);
            // A socket that could not be duplicated goes unwatched, but the poll further down
            // still looks at the original, so its answer is picked up when the timer runs out.
            if (fd < 0) continue;
            auto d = std::make_unique<asio::posix::stream_descriptor>(exec, fd);
            const auto ready = [wake](std::error_code ec) {
                if (!ec) wake->cancel();
            };
            if (readable) d->async_wait(asio::posix::stream_descriptor::wait_read, ready);
            if (writable) d->async_wait(asio::posix::stream_descriptor::wait_write, ready);
            watched.push_back(std::move(d));
        }
        co_await wake->async_wait(tuple);
        watched.clear(); // cancels the waits and closes the duplicates
        // A ready socket, a timeout and a cancellation all end the wait alike, because its result
        // is dropped; only this state tells the last one apart. Queries still open are then ended
        // by ares_cancel in run.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            co_return;
        // The handlers only woke the timer and did not note which socket was ready, so each one in
        // use is asked again, with a poll that does not wait.
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            if (!ARES_GETSOCK_READABLE(bits, i) && !ARES_GETSOCK_WRITABLE(bits, i)) continue;
            pollfd p{sockets[i], static_cast<short>(POLLIN | POLLOUT), 0};
            if (::poll(&p, 1, 0) <= 0) continue;
            // Errors and hang-ups count as readable, so that c-ares reads the socket and finds the
            // failure itself. Writable is passed on only where c-ares asked for it, as an idle
            // socket reports POLLOUT nearly all the time.
            const bool in = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool out = (p.revents & POLLOUT) != 0 && ARES_GETSOCK_WRITABLE(bits, i);
            ares_process_fd(channel, in ? sockets[i] : ARES_SOCKET_BAD, out ? sockets[i] : ARES_SOCKET_BAD);
        }
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // timeouts and retries
    }
}

// The result is dereferenced unchecked, so this may only be called with an address that
// suggest_servers has an answer for. from_records passes two fixed ones.
ServerSuggestion table_entry(std::string_view address_at_provider) {
    return *config::suggest_servers(address_at_provider);
}

} // namespace

// Owns the c-ares channel; null until ares_init_options has filled it. ares_destroy still calls
// the callbacks of pending queries, so a Query must not be gone while the channel holds it.
struct Resolver::Channel {
    ares_channel channel = nullptr;
    ~Channel() {
        if (channel != nullptr) ares_destroy(channel);
    }
};

Resolver::Resolver(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Channel to
// delete it.
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
Resolver::~Resolver() = default;

std::expected<Resolver, std::string> Resolver::create(const std::optional<std::string>& dns_server) {
    init_library();
    auto c = std::make_unique<Channel>();
    ares_options options{};
    options.timeout = TRY_MS;
    options.tries = TRIES;
    // The two flags name the fields c-ares reads from options; the others keep its defaults,
    // including the system's name servers.
    const int status = ares_init_options(&c->channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    if (status != ARES_SUCCESS) {
        // Keeps ~Channel from destroying a channel that was not set up.
        c->channel = nullptr;
        return std::unexpected(std::string(ares_strerror(status)));
    }
    // Replaces the servers of the system configuration. The text may list several, separated by
    // commas, each with an optional port. On failure the unique_ptr destroys the channel.
    if (dns_server) {
        const int set = ares_set_servers_ports_csv(c->channel, dns_server->c_str());
        if (set != ARES_SUCCESS) return std::unexpected(std::string(ares_strerror(set)));
    }
    return Resolver(std::move(c));
}

// Sends all queries at once and returns when each has an answer or a failure, or when the caller
// cancels. The caller owns the queries and keeps them alive until then; results are read from
// their ok and answer.
asio::awaitable<void> Resolver::run(std::vector<Query*> queries) {
    ares_channel channel = channel_->channel;
    for (auto* q : queries) {
        // Reset before sending: ares_query may call on_answer before it returns, and a later reset
        // would wipe that result.
        q->done = false;
        q->ok = false;
        ares_query(channel, q->name.c_str(), ns_c_in, q->type, on_answer, q);
    }
    // One strand for every handler that touches the channel: c-ares is not thread-safe.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand, drive(channel, queries), asio::use_awaitable);
    // Given up (or finished): no callback may run into queries that are about to go away.
    ares_cancel(channel);
}

// An answer that cannot be parsed gives an empty list, the same as one without records. The list
// c-ares allocates is freed here, after clean_host has copied the names.
std::vector<SrvRecord> srv_records(std::string_view answer) {
    std::vector<SrvRecord> out;
    ares_srv_reply* reply = nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(answer.data());
    if (ares_parse_srv_reply(data, static_cast<int>(answer.size()), &reply) != ARES_SUCCESS) return out;
    for (auto* r = reply; r != nullptr; r = r->next)
        out.push_back(
            SrvRecord{clean_host(r->host != nullptr ? r->host : ""), r->priority, r->weight, r->port});
    ares_free_data(reply);
    return out;
}

// Picks the exchange with the lowest preference number, and among equals the first by name, so the
// order of the answer does not matter. With 10 b.example, 5 z.example and 5 a.example, best goes
// from b to z to a.
std::optional<std::string> chosen_exchange(std::string_view answer) {
    ares_mx_reply* reply = nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(answer.data());
    if (ares_parse_mx_reply(data, static_cast<int>(answer.size()), &reply) != ARES_SUCCESS)
        return std::nullopt;
    std::optional<std::pair<std::uint16_t, std::string>> best;
    for (auto* r = reply; r != nullptr; r = r->next) {
        auto host = clean_host(r->host != nullptr ? r->host : "");
        if (host.empty()) continue; // the null MX: no mail accepted here
        if (!best || r->priority < best->first || (r->priority == best->first && host < best->second))
            best.emplace(r->priority, std::move(host));
    }
    ares_free_data(reply);
    if (!best) return std::nullopt;
    return std::move(best->second);
}

// The name is queried as given, without the final full stop that lookup adds. A failed query and
// an empty answer both give an empty list.
asio::awaitable<std::vector<SrvRecord>> srv(Resolver& resolver, std::string name) {
    Resolver::Query q(std::move(name), ns_t_srv);
    std::vector<Resolver::Query*> queries{&q}; // named: g++ 12 mishandles a braced list in co_await
    co_await resolver.run(std::move(queries));
    co_return q.ok ? srv_records(q.answer) : std::vector<SrvRecord>{};
}

asio::awaitable<std::optional<std::string>> mx(Resolver& resolver, std::string name) {
    Resolver::Query q(std::move(name), ns_t_mx);
    std::vector<Resolver::Query*> queries{&q};
    co_await resolver.run(std::move(queries));
    co_return q.ok ? chosen_exchange(q.answer) : std::nullopt;
}

// The four queries share one channel and run side by side, so the wait is that of the slowest and
// not the sum. No resolver means no result, and discover_servers then keeps its guess.
asio::awaitable<std::optional<ServerSuggestion>> lookup(std::string domain, Options options) {
    auto resolver = Resolver::create(options.dns_server);
    if (!resolver) co_return std::nullopt;
    // Fully qualified (a final full stop), so no search domain is ever appended.
    Resolver::Query imaps(fmt::format("_imaps._tcp.{}.", domain), ns_t_srv);
    Resolver::Query submissions(fmt::format("_submissions._tcp.{}.", domain), ns_t_srv);
    Resolver::Query submission(fmt::format("_submission._tcp.{}.", domain), ns_t_srv);
    Resolver::Query exchange(fmt::format("{}.", domain), ns_t_mx);
    std::vector<Resolver::Query*> queries{&imaps, &submissions, &submission, &exchange};
    co_await resolver->run(std::move(queries));
    const auto records = [](const Resolver::Query& q) {
        return q.ok ? srv_records(q.answer) : std::vector<SrvRecord>{};
    };
    co_return from_records(records(imaps), records(submissions), records(submission),
                           exchange.ok ? chosen_exchange(exchange.answer) : std::nullopt);
}

asio::awaitable<std::optional<ServerSuggestion>> discover_servers(std::string address, Options options) {
    auto guess = config::suggest_servers(address);
    if (!guess) co_return std::nullopt;
    const auto trimmed = mail_core::text::trim(address);
    const auto domain = mail_core::text::ascii_lower(trimmed.substr(trimmed.rfind('@') + 1));
    // Only a password login at "mail." plus the domain goes on to DNS; any other suggestion is
    // returned at once, without network traffic.
    if (guess->auth != AuthKind::Password || guess->imap.host != fmt::format("mail.{}", domain))
        co_return guess;

    using namespace asio::experimental::awaitable_operators;
    // Reads the limit before options is moved into lookup below.
    asio::steady_timer timer(co_await asio::this_coro::executor, options.limit);
    auto found_by_dns = lookup(domain, std::move(options));
    auto out_of_time = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // Neither side starts before this line. The first to finish cancels the other and the operator
    // waits for it to end, which is why drive has to notice a cancellation. Index 0 is the lookup,
    // 1 the timer.
    auto first = co_await (std::move(found_by_dns) || std::move(out_of_time));
    if (first.index() == 0) {
        auto& found = std::get<0>(first);
        // DNS can hold anything, so both servers must pass the setting check; otherwise the guess
        // stands.
        if (found && found->imap.validate() && found->smtp.validate()) co_return std::move(*found);
    }
    co_return guess;
}

// An IMAP SRV record decides first; without one the submission records are not used and the mail
// exchanger is the only hint left. For sending, implicit TLS comes before STARTTLS, and with
// neither the IMAP host is taken: imap.example.org:993 alone gives SMTP at imap.example.org:465.
std::optional<ServerSuggestion> from_records(const std::vector<SrvRecord>& imaps,
                                             const std::vector<SrvRecord>& submissions,
                                             const std::vector<SrvRecord>& submission,
                                             const std::optional<std::string>& exchange) {
    if (const auto imap = best_srv(imaps)) {
        ServerSuggestion s{
            ServerConfig{clean_host(imap->target), imap->port, Security::Tls}, {}, AuthKind::Password};
        if (const auto tls = best_srv(submissions))
            s.smtp = ServerConfig{clean_host(tls->target), tls->port, Security::Tls};
        else if (const auto starttls = best_srv(submission))
            s.smtp = ServerConfig{clean_host(starttls->target), starttls->port, Security::StartTls};
        else
            s.smtp = ServerConfig{s.imap.host, SUBMISSIONS_PORT, Security::Tls};
        return s;
    }
    if (!exchange) return std::nullopt;
    const auto host = clean_host(*exchange);
    switch (provider_from_mx(host)) {
    case MxProvider::Google:
        // The address only selects the provider's row in the table; nothing is sent to it.
        return table_entry("postmaster@gmail.com");
    case MxProvider::Microsoft:
        return table_entry("postmaster@outlook.com");
    case MxProvider::Other:
        break;
    }
    // An unknown exchanger is itself taken as the host of both services: mx1.example.org gives
    // port 993 for IMAP and 465 for SMTP.
    return ServerSuggestion{ServerConfig{host, IMAPS_PORT, Security::Tls},
                            ServerConfig{host, SUBMISSIONS_PORT, Security::Tls}, AuthKind::Password};
}

// Lowest priority wins, then highest weight, then the earlier record. Weight is not used for a
// random draw, so equal input gives an equal choice: of (10, 5), (10, 60) and (20, 90) it is the
// second.
std::optional<SrvRecord> best_srv(const std::vector<SrvRecord>& records) {
    const SrvRecord* best = nullptr;
    for (const auto& r : records) {
        if (!usable(r)) continue;
        if (best == nullptr || r.priority < best->priority ||
            (r.priority == best->priority && r.weight > best->weight))
            best = &r;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

// The leading dot in each suffix demands a whole label: "aspmx.l.google.com" matches,
// "notgoogle.com" does not.
MxProvider provider_from_mx(std::string_view host) {
    const auto h = clean_host(host);
    // Google's mail exchangers and its older consumer mail domain; Microsoft's consumer and hosted mail.
    for (const std::string_view google : {".google.com", ".googlemail.com"})
        if (h.ends_with(google)) return MxProvider::Google;
    for (const std::string_view microsoft : {".outlook.com", ".office365.com"})
        if (h.ends_with(microsoft)) return MxProvider::Microsoft;
    return MxProvider::Other;
}

// Brings names to one form for comparing and for settings: "MX.Example.ORG." becomes
// "mx.example.org", and the root name "." becomes empty.
std::string clean_host(std::string_view name) {
    while (name.ends_with('.')) name.remove_suffix(1);
    return mail_core::text::ascii_lower(name);
}

} // namespace mail_sync::discover
