// The token request over libcurl. The request body holds the code, the verifier, a refresh token or
// the client secret, so nothing of it, nor of the answer, is ever written anywhere.
#include "detail/https.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace mail_auth::detail::https {
namespace {

// Sends one form body and collects the reply in memory. The transfer runs in the calling thread,
// with libcurl handing each chunk to a callback that fills a sink on the caller's stack. Setup
// failures, a missing status and a broken-off body are told apart, so the caller can still act on
// a status whose body was lost.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl's global setup runs once for all request threads; a failed result is kept and not tried
// again.
bool global_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

struct Sink {
    std::string body;
    bool too_large = false;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer. A body of exactly
// MAX_BODY bytes is still accepted; one byte more sets the flag.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > MAX_BODY) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

} // namespace

std::expected<Answer, AuthError> post_form(const std::string& url, const std::string& body,
                                           const Options& options) {
    if (!global_ready()) return std::unexpected(AuthError::Callback{});
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(AuthError::Callback{});
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
    if (!headers) return std::unexpected(AuthError::Callback{});
    Sink sink;
    CURL* c = curl.get();
    // The chain stops at the first option refused. libcurl keeps only pointers to the body, the
    // header list and the sink, so all three must outlive curl_easy_perform. NOSIGNAL matters
    // because requests run on secondary threads, where signal-based timeouts are unsuitable.
    bool ok =
        curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count())) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (ok && !options.ca_file.empty())
        ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK;
    if (!ok) return std::unexpected(AuthError::Callback{});

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // The status is checked before rc: a timeout halfway through a 503 body still yields 503 with
    // body_complete false, while a refused connection leaves 0.
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0)
        return std::unexpected(AuthError::Unavailable{});
    return Answer{status, rc == CURLE_OK && !sink.too_large, std::move(sink.body)};
}

} // namespace mail_auth::detail::https
