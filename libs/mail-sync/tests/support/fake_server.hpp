// A scriptable fake mail server for protocol tests: it listens on 127.0.0.1 on a port of its own,
// takes one connection, and plays a script (send these bytes, expect this line, read one HTTP request,
// switch to TLS, pause, close, take the next connection), recording every byte the client sent so a
// test can check the transcript and that the client sent nothing more. It runs on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace mail_sync_testing {

// The certificate the fake presents when it speaks TLS.
struct ServerTls {
    std::string cert_file;
    std::string key_file;
};

class Script {
public:
    struct Send {
        std::string bytes;
    };
    struct Expect {
        std::optional<std::string> line; // none: record whatever line comes
    };
    struct StartTls {
        ServerTls tls;
    };
    struct Pause {
        std::chrono::milliseconds time;
    };
    struct Close {};
    struct ReadRequest {};
    struct Accept {};
    using Step = std::variant<Send, Expect, StartTls, Pause, Close, ReadRequest, Accept>;

    Script& send(std::string bytes);
    // Reads one line from the client (line end included) and notes a problem when it differs.
    Script& expect(std::string line);
    Script& read_line();
    Script& start_tls(ServerTls tls);
    Script& pause(std::chrono::milliseconds time);
    Script& close();
    // Reads one HTTP request: its head up to the empty line and a body of its Content-Length.
    Script& read_request();
    // Ends the connection and takes the next one (with the handshake again under implicit TLS).
    Script& accept();
    // The steps of `more` after these.
    Script& then(const Script& more);

    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

class FakeServer {
public:
    // `implicit_tls`: the handshake comes first, before the script.
    explicit FakeServer(Script script, std::optional<ServerTls> implicit_tls = std::nullopt);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Waits until the connection has ended (script closed it, or the client did). True if it has.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The lines the script read, in order.
    std::vector<std::string> lines() const;
    // The HTTP requests the script read, each whole (head and body), in order.
    std::vector<std::string> requests() const;
    // True once a client has connected.
    bool connected() const;
    // What the client sent after the script's last step, until it closed the connection.
    std::string trailing() const;
    // Lines that were not the expected ones, failed handshakes, a client that closed too early.
    std::vector<std::string> problems() const;

    struct State;

private:
    std::unique_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace mail_sync_testing
