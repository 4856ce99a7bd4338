// The update client over one libcurl easy handle per client. The body is held in memory and grows
// only up to the cap, so a refused download never costs more memory than an allowed one.
#include "updates/client.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "updates/build_config.hpp"

namespace tovik_mail_desktop_lib::updates {

// Performs capped, cancellable HTTPS GET requests. make_client sets libcurl up and fills a Handle;
// each get resets that handle, sets every option again and runs the transfer with a Transfer on
// its own stack. The callbacks on_body and on_progress share that Transfer: they collect the body
// and note why they stopped the request. get reads those notes after the transfer, since libcurl's
// result code alone can't tell a cap from a cancel.
struct Client::Handle {
    std::unique_ptr<CURL, void (*)(CURL*)> easy{nullptr, curl_easy_cleanup};
    std::uint64_t timeout_seconds = 0;
    std::string ca_file;
    // Not owned; null means that requests can't be cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

namespace {

// Initialises libcurl once per process, however many threads ask at the same time. The result is
// kept, so a failure is not retried: later calls return false as well.
bool global_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

AppError not_built(std::string_view why) {
    return AppError::internal(fmt::format("Couldn't check for updates: {}", why));
}

// The state of one request, reached by both callbacks through their user pointer. too_large and
// cancelled record the reason for a stop.
struct Transfer {
    CURL* easy = nullptr;
    std::size_t cap = 0;
    std::string body;
    bool too_large = false;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
};

// libcurl reports -1 when no length was declared; the test for more than 0 also keeps a negative
// value from turning into a huge unsigned one.
bool declared_too_large(const Transfer& t) {
    curl_off_t declared = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) return false;
    return declared > 0 && static_cast<std::uint64_t>(declared) > t.cap;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The body never exceeds the cap, so the subtraction can't wrap, whereas adding n to the size
    // first might. With a cap of 10 and 8 bytes held, 2 more are taken and 3 are refused.
    if (declared_too_large(t) || n > t.cap - t.body.size()) {
        t.too_large = true;
        // Any count other than n makes libcurl end the transfer with a write error.
        return 0;
    }
    const std::size_t needed = t.body.size() + n;
    // Capacity doubles to keep copying rare, but stops at the cap: with a cap of 1000, a capacity
    // of 600 and 700 bytes needed, 1000 are reserved rather than 1200.
    if (needed > t.body.capacity()) t.body.reserve(std::min(t.cap, std::max(needed, 2 * t.body.capacity())));
    t.body.append(data, n);
    return n;
}

// Called as soon as the headers are in: a declared length over the cap ends the request before any
// of the body is read. libcurl also calls it at least once a second while it waits, which is when a
// cancel is heard.
int on_progress(void* user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.cancel != nullptr && t.cancel->load()) {
        t.cancelled = true;
        return 1;
    }
    // The total is 0 while no length is known; on_body then enforces the cap on what arrives.
    if (total > 0 && static_cast<std::uint64_t>(total) > t.cap) {
        t.too_large = true;
        return 1;
    }
    return 0;
}

} // namespace

std::expected<Client, AppError> client(std::uint64_t timeout_seconds) {
    return make_client(timeout_seconds, {});
}

std::expected<Client, AppError> make_client(std::uint64_t timeout_seconds, std::string ca_file,
                                            const std::atomic<bool>* cancel) {
    if (!global_ready()) return std::unexpected(not_built("the HTTPS library could not be initialised"));
    // Shared, so copies of a Client use the same easy handle, and the limit of one request at a
    // time covers all copies together.
    auto handle = std::make_shared<Client::Handle>();
    handle->easy.reset(curl_easy_init());
    if (!handle->easy) return std::unexpected(not_built("the HTTPS library could not be initialised"));
    handle->timeout_seconds = timeout_seconds;
    handle->ca_file = std::move(ca_file);
    handle->cancel = cancel;
    return Client(std::move(handle));
}

std::expected<Client::Response, Client::Failure> Client::get(const std::string& url,
                                                             std::size_t max_body) const {
    CURL* c = handle_->easy.get();
    // Clears the options of the previous request, among them the pointers to that call's Transfer
    // and error buffer, which are gone by now.
    curl_easy_reset(c);
    Transfer t;
    t.easy = c;
    t.cap = max_body;
    t.cancel = handle_->cancel;
    char error[CURL_ERROR_SIZE] = {};
    const std::string agent(USER_AGENT);
    // Clamped to one day before the multiplication, so that the milliseconds fit a 32-bit long:
    // 900 s gives 900,000, and the most possible is 86,400,000.
    const auto limit = static_cast<long>(std::min<std::uint64_t>(handle_->timeout_seconds, 86'400) * 1000);
    // The chain stops at the first option that is refused, and then nothing is sent, so a libcurl
    // that can't restrict the protocols to https makes no request. NOPROGRESS must be 0, or
    // on_progress would never run and a cancel would go unheard. NOSIGNAL is needed because
    // requests run on pool threads.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    if (ok && !handle_->ca_file.empty())
        ok = curl_easy_setopt(c, CURLOPT_CAINFO, handle_->ca_file.c_str()) == CURLE_OK;
    if (!ok) return std::unexpected(Failure{Failure::Kind::transport, "the request could not be set up"});

    const CURLcode rc = curl_easy_perform(c);
    // Asked before anything else, since a cancelled transfer also leaves an error in rc. The
    // status comes next, so an error page above the cap is reported by its status and not as too
    // large.
    if (t.cancelled) return std::unexpected(Failure{Failure::Kind::transport, "the program is quitting"});
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599)
        return std::unexpected(
            Failure{Failure::Kind::transport, fmt::format("the server answered with status {}", status)});
    // Must precede the test of rc: a stop by on_body or on_progress also makes rc an error. The
    // second half catches a request that completed although its declared length was over the cap.
    if (t.too_large || (rc == CURLE_OK && declared_too_large(t)))
        return std::unexpected(
            Failure{Failure::Kind::too_large, fmt::format("more than {} bytes", max_body)});
    // The buffer was zeroed, so an empty one means libcurl gave no details and its general text
    // for the code is used.
    if (rc != CURLE_OK)
        return std::unexpected(
            Failure{Failure::Kind::transport, error[0] != '\0' ? error : curl_easy_strerror(rc)});
    return Response{status, std::move(t.body)};
}

} // namespace tovik_mail_desktop_lib::updates
