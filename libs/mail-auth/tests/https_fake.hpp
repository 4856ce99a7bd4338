// A scripted https server for the token request: on 127.0.0.1 at a port of its own it takes one
// connection per scripted reply, reads the request (head and Content-Length body), records it, and
// sends the reply's bytes as written, optionally stalling before the reply or in the middle of it.
// Runs on a thread of its own; destroying it ends everything still waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace auth_testing {

struct Reply {
    std::string bytes;                         // status line, headers and body
    std::chrono::milliseconds stall_before{0}; // after the request, before the reply
    std::chrono::milliseconds stall_inside{0}; // after the head, before the body
};

// "HTTP/1.1 {status}" with a JSON body and its length.
inline std::string json_reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class HttpsFake {
public:
    HttpsFake(const std::string& cert_file, const std::string& key_file, std::vector<Reply> replies)
        : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        tls_.use_certificate_chain_file(cert_file);
        tls_.use_private_key_file(key_file, asio::ssl::context::pem);
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, serve(std::move(replies)), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HttpsFake() {
        io_.stop();
        thread_.join();
    }
    HttpsFake(const HttpsFake&) = delete;
    HttpsFake& operator=(const HttpsFake&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "https://localhost:" + std::to_string(port_) + "/token"; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    asio::awaitable<void> pause(std::chrono::milliseconds time) {
        if (time.count() == 0) co_return;
        asio::steady_timer timer(io_, time);
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<void> serve(std::vector<Reply> replies) {
        const auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
        for (const auto& reply : replies) {
            auto [ec, socket] = co_await acceptor_.async_accept(as_tuple);
            if (ec) co_return;
            asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
            auto [hs] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_tuple);
            if (hs) continue;
            std::string request;
            auto [re, head] =
                co_await asio::async_read_until(stream, asio::dynamic_buffer(request), "\r\n\r\n", as_tuple);
            if (re) continue;
            std::size_t length = 0;
            if (const auto at = request.find("Content-Length: "); at != std::string::npos && at < head)
                length = std::stoul(request.substr(at + 16));
            if (request.size() < head + length)
                co_await asio::async_read(stream, asio::dynamic_buffer(request),
                                          asio::transfer_exactly(head + length - request.size()), as_tuple);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            co_await pause(reply.stall_before);
            const auto split =
                reply.stall_inside.count() > 0 ? reply.bytes.find("\r\n\r\n") + 4 : reply.bytes.size();
            co_await asio::async_write(stream, asio::buffer(reply.bytes.data(), split), as_tuple);
            co_await pause(reply.stall_inside);
            co_await asio::async_write(
                stream, asio::buffer(reply.bytes.data() + split, reply.bytes.size() - split), as_tuple);
            co_await stream.async_shutdown(as_tuple);
        }
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace auth_testing
