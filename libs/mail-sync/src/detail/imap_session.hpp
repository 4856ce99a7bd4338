// The IMAP command runner inside mail_sync: tags, sends a command part by part (each part after a
// synchronising literal only once the server's "+" came), hands the untagged responses that arrive
// meanwhile to the caller, and ends at the command's tagged completion; or keeps several commands
// without literals in flight and finishes them in order. Used by the imap_* sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "mail_sync/error.hpp"
#include "mail_sync/imap_protocol.hpp"
#include "mail_sync/net.hpp"

namespace mail_sync::imap::detail {

template <class T>
using ImapResult = std::expected<T, error::ImapError>;

// Untagged data of the running command: SELECT's counts, FETCH records, also unsolicited ones.
using OnData = std::function<void(protocol::Response&)>;
// The line to send for a continuation request once every part of the command has gone (SASL);
// none when the request is unexpected.
using OnContinue = std::function<std::optional<std::string>(std::string_view text)>;

error::ImapError io_error(const net::IoError& e);

class Session {
public:
    Session(net::Connection connection, std::size_t max_answer);

    // Runs one command to its tagged completion: OK gives the completion's status text, NO and BAD
    // their ImapError. A command refused by the encoder sends nothing. The arguments and callbacks are
    // the caller's and must outlive the call; callers name them (g++ 12 mishandles non-trivial
    // temporaries inside a co_await expression).
    asio::awaitable<ImapResult<protocol::StatusText>> run(std::string_view name,
                                                          const std::vector<protocol::Arg>& args,
                                                          const OnData& on_data,
                                                          const OnContinue& on_continue);
    asio::awaitable<ImapResult<protocol::StatusText>>
    run(std::string_view name, const std::vector<protocol::Arg>& args, const OnData& on_data);
    asio::awaitable<ImapResult<protocol::StatusText>> run(std::string_view name,
                                                          const std::vector<protocol::Arg>& args);

    // Pipelining, for commands that need no continuation: `send_command` sends one and gives its tag
    // without waiting for the answers of those sent before it; `finish` then reads to the tagged
    // completion of `tag`, handing the untagged data that arrives meanwhile to `on_data`. Completions
    // are taken in the order sent; one that overtakes another is kept for its own `finish`. A command
    // that would need a continuation (a synchronising literal) is refused and nothing is sent.
    asio::awaitable<ImapResult<std::string>> send_command(std::string_view name,
                                                          const std::vector<protocol::Arg>& args);
    asio::awaitable<ImapResult<protocol::StatusText>> finish(const std::string& tag, const OnData& on_data);

    // One response, parsed.
    asio::awaitable<ImapResult<protocol::Response>> read();
    asio::awaitable<ImapResult<void>> send(std::string bytes);

    std::string next_tag();
    net::Connection& connection() { return *connection_; }
    // For a read that may outlive one wait (IDLE): the connection stays alive while it runs.
    const std::shared_ptr<net::Connection>& shared_connection() const { return connection_; }
    // After STARTTLS: the same session over the new stream.
    void replace_connection(net::Connection connection);

private:
    // The next response of a command whose answer has `answer` bytes so far (counted on), parsed; an
    // answer past the cap or an unreadable response closes the connection.
    asio::awaitable<ImapResult<protocol::Response>> next_response(std::size_t& answer);

    std::shared_ptr<net::Connection> connection_;
    std::size_t max_answer_;
    std::uint64_t next_tag_ = 1;
    // Sent with send_command and not finished yet, oldest first; and completions that came early.
    std::vector<std::string> in_flight_;
    std::vector<protocol::Tagged> early_;
};

// Session::run under its SyncError: the library error converted.
asio::awaitable<std::expected<protocol::StatusText, error::SyncError>>
command(Session& session, std::string_view name, const std::vector<protocol::Arg>& args,
        const OnData& on_data);

// Session::send_command and Session::finish under SyncError.
asio::awaitable<std::expected<std::string, error::SyncError>>
send_command(Session& session, std::string_view name, const std::vector<protocol::Arg>& args);
asio::awaitable<std::expected<protocol::StatusText, error::SyncError>>
finish(Session& session, const std::string& tag, const OnData& on_data);

// One frame into a response; an unreadable one is ImapError::Kind::parse.
ImapResult<protocol::Response> parse(std::string_view frame);

} // namespace mail_sync::imap::detail
