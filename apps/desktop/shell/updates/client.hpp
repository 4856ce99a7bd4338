// The HTTPS client of the self-update, over libcurl: https only (every redirect too, at most 10 in a
// row), one total time limit per request from connecting until the body has been read, the
// User-Agent "TovikMail/<version>", and a cap on the body that refuses a declared or a received
// length above it. `get` blocks: callers run it on the runtime's blocking pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::updates {

class Client {
public:
    struct Response {
        long status = 0;
        std::string body;
    };
    struct Failure {
        enum class Kind {
            transport, // not sent or not completed, or a status from 400 to 599
            too_large, // more than the cap was declared or arrived
        };
        Kind kind = Kind::transport;
        std::string description;
    };

    // One request at a time per client.
    std::expected<Response, Failure> get(const std::string& url, std::size_t max_body) const;

    struct Handle;

private:
    friend std::expected<Client, AppError> make_client(std::uint64_t timeout_seconds, std::string ca_file,
                                                       const std::atomic<bool>* cancel);
    explicit Client(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
    std::shared_ptr<Handle> handle_;
};

// A client whose requests end after `timeout_seconds`; "internal", "Couldn't check for updates: {}"
// when libcurl cannot set one up.
std::expected<Client, AppError> client(std::uint64_t timeout_seconds);
// The same, trusting only the certificates of `ca_file` when it is not empty (tests). A request ends
// within about a second, failed, once `cancel` (when given; it must outlive the client) holds true.
std::expected<Client, AppError> make_client(std::uint64_t timeout_seconds, std::string ca_file,
                                            const std::atomic<bool>* cancel = nullptr);

} // namespace tovik_mail_desktop_lib::updates
