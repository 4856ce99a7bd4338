// DavClient's transport on libcurl: one easy handle per send, driven by curl_easy_perform on a small
// pool of threads of this file's own, with the result handed back to the caller's executor. Automatic
// redirects are off and only https is allowed to curl at all; the redirect rules, the refused login
// and the body cap are this file's. Calls mail_core's Base64 and lossy UTF-8 decoder.
#include "mail_sync/dav.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "detail/dav_site.hpp"
#include "detail/dav_testing.hpp"
#include "detail/test_trust.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_sync::dav {

using error::SyncError;

struct DavClient::State {
    DavLogin login;
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
    std::optional<std::string> connect_to; // tests only: curl's "HOST:PORT:ADDRESS:PORT"
    // The one HTTPS client of this DavClient: name lookups and TLS sessions shared by its handles.
    std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> share{nullptr, curl_share_cleanup};
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Handles of finished sends, kept for the next ones: each keeps curl's cache of the parsed
    // certificate store, which costs tens of milliseconds to build for every new handle.
    mutable std::mutex idle_mutex;
    mutable std::vector<std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>> idle;
};

namespace {

constexpr std::size_t EXCHANGE_THREADS = 8;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The threads that run the exchanges, for the life of the process.
asio::thread_pool& exchange_pool() {
    static asio::thread_pool pool(EXCHANGE_THREADS);
    return pool;
}

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

std::string without_full_stop(std::string s) {
    while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// What one request brought back.
struct Hop {
    std::uint16_t status = 0;
    Headers headers;
    std::string body;
    bool body_left = false; // a redirect or refusal body that was not read
    bool too_large = false;
    std::optional<HttpFailure> failure;
};

struct Transfer {
    Hop hop;
    const std::atomic<bool>* cancelled = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = static_cast<Transfer*>(user)->hop;
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new reply begins (after a 1xx): only the last one's headers count.
        hop.headers.clear();
        const auto space = line.find(' ');
        hop.status = 0;
        if (space != std::string_view::npos && line.size() >= space + 4) {
            const auto code = line.substr(space + 1, 3);
            if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                hop.status = static_cast<std::uint16_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 +
                                                        (code[2] - '0'));
        }
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!hop.headers.empty()) {
            hop.headers.back().second += ' ';
            hop.headers.back().second += mail_core::text::trim(line);
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        const auto trim_ows = [](std::string_view v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        };
        hop.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_ows(line.substr(colon + 1))));
    }
    return n;
}

bool is_redirect(std::uint16_t status) {
    return status >= 300 && status <= 399;
}
bool is_refusal(std::uint16_t status) {
    return status == 401 || status == 403;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = static_cast<Transfer*>(user)->hop;
    const std::size_t n = size * count;
    if (is_redirect(hop.status) || is_refusal(hop.status)) {
        hop.body_left = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (n > MAX_REPLY_BODY - hop.body.size()) {
        hop.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    hop.body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<Transfer*>(user)->cancelled;
    return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

// The trust anchors of every connection: the system bundle (and, in tests only, the throwaway CA of
// the test servers), parsed once per process and shared by every TLS context. Left to itself, curl
// parses the whole bundle again for each new handle, tens of milliseconds that every command paid
// since each builds its own client.
using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

struct TrustStore {
    std::optional<std::string> test_ca;
    Store store{nullptr, X509_STORE_free};
};

Store load_trust(const std::optional<std::string>& test_ca) {
    Store store(X509_STORE_new(), X509_STORE_free);
    if (!store) return store;
    const char* bundle = nullptr;
    if (CURL* probe = curl_easy_init()) {
        char* path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr) bundle = path;
        const std::string copy = bundle != nullptr ? bundle : X509_get_default_cert_file();
        curl_easy_cleanup(probe);
        X509_STORE_load_file(store.get(), copy.c_str());
    }
    if (test_ca) X509_STORE_load_file(store.get(), test_ca->c_str());
    ERR_clear_error();
    return store;
}

// The shared store for this trust configuration; the test CA changes only between tests.
X509_STORE* trust_store(const std::optional<std::string>& test_ca) {
    static std::mutex mutex;
    static std::vector<TrustStore> stores;
    const std::lock_guard lock(mutex);
    for (const auto& t : stores)
        if (t.test_ca == test_ca) return t.store.get();
    auto store = load_trust(test_ca);
    if (!store) return nullptr;
    return stores.emplace_back(TrustStore{test_ca, std::move(store)}).store.get();
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
    // The context takes its own reference; an empty store (none could be made) fails verification.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return store != nullptr ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

HttpFailure failure_of(CURLcode code, const char* buffer, long os_errno) {
    std::string description = buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {HttpFailure::Kind::timeout, without_full_stop(std::move(description))};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {HttpFailure::Kind::connect, error::connect_reason(asio::error::host_not_found)};
    case CURLE_COULDNT_CONNECT:
        if (os_errno != 0)
            return {HttpFailure::Kind::connect, error::connect_reason(std::error_code(
                                                    static_cast<int>(os_errno), std::system_category()))};
        return {HttpFailure::Kind::connect, without_full_stop(std::move(description))};
    // A failed handshake or an untrusted certificate means no usable connection to that server.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {HttpFailure::Kind::connect, "the server's certificate was not accepted (" +
                                                without_full_stop(std::move(description)) + ")"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return {HttpFailure::Kind::connect,
                "the secure connection failed (" + without_full_stop(std::move(description)) + ")"};
    default:
        return {HttpFailure::Kind::other, without_full_stop(std::move(description))};
    }
}

std::string authorization(const DavLogin& login) {
    return "Authorization: Basic " + mail_core::base64::encode(login.username + ':' + login.password);
}

bool has_header(const Headers& headers, std::string_view name) {
    return header(headers, name).has_value();
}

// One request on `easy`, which keeps its connection for the next hop of the same send.
Hop perform(CURL* easy, const DavClient::State& state, const std::optional<std::string>& test_ca,
            const std::string& method, const Url& url, const Headers& headers,
            const std::optional<std::string>& body, const std::atomic<bool>& cancelled) {
    curl_easy_reset(easy);
    Transfer transfer;
    transfer.cancelled = &cancelled;
    char buffer[CURL_ERROR_SIZE] = {};

    HeaderList list(nullptr, curl_slist_free_all);
    const auto add = [&](const std::string& line) {
        if (auto* next = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            list.reset(next);
        }
    };
    add(authorization(state.login));
    for (const auto& [name, value] : headers) add(value.empty() ? name + ';' : name + ": " + value);
    // curl would ask for "100-continue" on large bodies, which some servers sit on for a second.
    if (!has_header(headers, "expect")) add("Expect:");
    // With a body curl would otherwise declare it a form.
    if (body && !has_header(headers, "content-type")) add("Content-Type:");

    const auto target = url.request_target();
    const auto timeout = static_cast<long>(state.timeout.count());
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT.data());
    curl_easy_setopt(easy, CURLOPT_SHARE, state.share.get());
    // No bundle for curl to read: every TLS context gets the shared trust store instead.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, trust_store(test_ca));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, buffer);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    HeaderList connect_to(nullptr, curl_slist_free_all);
    if (state.connect_to) {
        connect_to.reset(curl_slist_append(nullptr, state.connect_to->c_str()));
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
    }

    const auto code = curl_easy_perform(easy);
    auto hop = std::move(transfer.hop);
    if (code == CURLE_OK || hop.body_left || hop.too_large) return hop;
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    hop.failure = failure_of(code, buffer, os_errno);
    return hop;
}

std::expected<void, SyncError> check_request(const std::string& method, const Headers& headers) {
    if (!is_token(method)) return std::unexpected(SyncError::Invalid{"invalid HTTP method"});
    for (const auto& [name, value] : headers) {
        if (!is_token(name)) return std::unexpected(SyncError::Invalid{"invalid HTTP header name"});
        if (!is_header_value(value)) return std::unexpected(SyncError::Invalid{"invalid HTTP header value"});
    }
    return {};
}

// One send's own handle: an idle one of the client, or a new one; given back when the send ends.
class Lease {
public:
    explicit Lease(const DavClient::State& state) : state_(state) {
        const std::lock_guard lock(state_.idle_mutex);
        if (!state_.idle.empty()) {
            easy_ = std::move(state_.idle.back());
            state_.idle.pop_back();
        }
        if (!easy_) easy_.reset(curl_easy_init());
    }
    ~Lease() {
        if (!easy_) return;
        const std::lock_guard lock(state_.idle_mutex);
        state_.idle.push_back(std::move(easy_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* handle() const { return easy_.get(); }

private:
    const DavClient::State& state_;
    Easy easy_{nullptr, curl_easy_cleanup};
};

// The whole send, on a thread of the exchange pool.
Result<DavReply> exchange(const DavClient::State& state, const std::string& method, Url url,
                          const Headers& headers, const std::optional<std::string>& body,
                          const std::atomic<bool>& cancelled) {
    if (auto ok = check_request(method, headers); !ok) return std::unexpected(ok.error());
    Lease lease(state);
    CURL* easy = lease.handle();
    if (easy == nullptr)
        return std::unexpected(SyncError::Protocol{"the HTTPS client could not start a request"});
    const auto test_ca = tls::detail::test_ca_file();
    for (std::size_t made = 0;; ++made) {
        if (made == MAX_REDIRECTS + 1)
            return std::unexpected(SyncError::Protocol{"the server redirected too many times"});
        if (auto ok = check_scheme(url); !ok) return std::unexpected(ok.error());
        auto hop = perform(easy, state, test_ca, method, url, headers, body, cancelled);
        if (hop.failure) return std::unexpected(http_error(url, *hop.failure));
        if (is_redirect(hop.status)) {
            const auto nowhere = SyncError::Protocol{"the server redirected nowhere"};
            const auto location = header(hop.headers, "location");
            if (!location || !is_header_value(*location)) return std::unexpected(nowhere);
            auto next = url.join(*location);
            if (!next) return std::unexpected(nowhere);
            if (next->host() != url.host()) return std::unexpected(detail::another_site(next->host()));
            url = std::move(*next);
            continue;
        }
        if (is_refusal(hop.status)) return std::unexpected(SyncError::Auth{});
        if (hop.too_large) return std::unexpected(SyncError::Protocol{"the server's reply was too large"});
        return DavReply{std::move(url), hop.status, std::move(hop.headers),
                        mail_core::utf8::decode_lossy(hop.body)};
    }
}

// One send handed to the exchange pool. It lives in the awaiting coroutine's frame, which stays
// suspended until the job is done, so the pool may use it through a plain pointer.
struct Job {
    const DavClient::State* state = nullptr;
    std::string method;
    std::optional<Url> url;
    Headers headers;
    std::optional<std::string> body;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::optional<Result<DavReply>> result;
};

// Runs `job` on the exchange pool and resumes the caller on its own executor. A cancellation of the
// caller sets the job's flag, which ends the transfer at curl's next progress call. Only the job's
// pointer passes through Asio's initiation: g++ 12 mishandles richer arguments of its coroutines.
asio::awaitable<void> on_exchange_pool(Job* job) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [job](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected())
                slot.assign([flag = job->cancelled](asio::cancellation_type) { flag->store(true); });
            auto work_guard = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(exchange_pool(), [job, handler = std::move(handler),
                                         work_guard = std::move(work_guard)]() mutable {
                job->result = exchange(*job->state, job->method, std::move(*job->url), job->headers,
                                       job->body, *job->cancelled);
                // Once the handler is posted the caller may finish and take its context down, so this
                // thread keeps nothing that counts as work on it: the guard goes along with the
                // handler, and the post is made through an executor that is not counted.
                const auto executor =
                    asio::prefer(work_guard.get_executor(), asio::execution::outstanding_work.untracked);
                asio::post(executor,
                           [handler = std::move(handler), work_guard = std::move(work_guard)]() mutable {
                               std::move(handler)();
                           });
            });
        },
        asio::use_awaitable);
}

} // namespace

std::optional<std::string_view> header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (mail_core::text::iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::string debug_string(const DavLogin& login) {
    return fmt::format("DavLogin {{ username: \"{}\", .. }}", login.username);
}

std::ostream& operator<<(std::ostream& out, const DavLogin& login) {
    return out << debug_string(login);
}

std::expected<void, SyncError> check_scheme(const Url& url) {
    if (url.scheme() == "https") return {};
    return std::unexpected(SyncError::Config{fmt::format(
        "{} isn't a secure (https) address, so Tovik Mail won't send your password to it.", url.text())});
}

SyncError http_error(const Url& url, const HttpFailure& failure) {
    const auto host = url.host().value_or("");
    switch (failure.kind) {
    case HttpFailure::Kind::timeout:
        return SyncError::Timeout{host};
    case HttpFailure::Kind::connect:
        return SyncError::Connect{host, url.port_or_default(), failure.description};
    case HttpFailure::Kind::other:
        break;
    }
    return SyncError::Protocol{failure.description};
}

DavClient::DavClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
DavClient::DavClient(DavClient&&) noexcept = default;
DavClient& DavClient::operator=(DavClient&&) noexcept = default;
DavClient::~DavClient() = default;

Result<DavClient> DavClient::create(DavLogin login) {
    if (!curl_ready()) return std::unexpected(SyncError::Config{"the HTTPS library could not be set up"});
    auto state = std::make_unique<State>();
    state->login = std::move(login);
    state->share.reset(curl_share_init());
    if (!state->share) return std::unexpected(SyncError::Config{"the HTTPS client could not be set up"});
    auto* share = state->share.get();
    const auto lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<State*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    };
    const auto unlock = [](CURL*, curl_lock_data data, void* user) {
        static_cast<State*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    };
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +lock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +unlock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, state.get()) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        return std::unexpected(SyncError::Config{"the HTTPS client could not be set up"});
    return DavClient(std::move(state));
}

asio::awaitable<Result<DavReply>> DavClient::send(std::string method, Url url, Headers headers,
                                                  std::optional<std::string> body) const {
    Job job;
    job.state = state_.get();
    job.method = std::move(method);
    job.url = std::move(url);
    job.headers = std::move(headers);
    job.body = std::move(body);
    co_await on_exchange_pool(&job);
    co_return std::move(*job.result);
}

namespace detail {
SyncError another_site(const std::optional<std::string>& host) {
    return SyncError::Config{
        fmt::format("the server sent Tovik Mail to another site ({}); not following it with your password",
                    host.value_or(""))};
}

void Testing::set_timeout(DavClient& client, std::chrono::milliseconds timeout) {
    client.state_->timeout = timeout;
}

void Testing::connect_to(DavClient& client, const std::string& host, std::uint16_t port,
                         const std::string& address, std::uint16_t to_port) {
    client.state_->connect_to = fmt::format("{}:{}:{}:{}", host, port, address, to_port);
}
} // namespace detail

} // namespace mail_sync::dav
