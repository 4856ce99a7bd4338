// The IMAP command runner: one command at a time over the owned connection, or several in flight,
// under the cap on what one command's answer may hold. Calls the protocol parser and encoder and
// mail_sync::net.
#include "imap_session.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace mail_sync::imap::detail {
namespace {

using error::ImapError;

// Runs IMAP commands over one connection and matches the server's responses to them. A command is
// tagged and encoded into parts, the first part is sent, and a loop reads until the tagged
// completion, handing untagged data to the caller's callback. `run` does this for a lone command;
// `send_command` and `finish` split it so that several can be in flight, sharing `in_flight_` and
// `early_`. `run` drops completions with another tag, so finish the pipelined commands before
// calling it.
const OnData DROP_DATA;
// Both constants are empty functions, which the loops test before calling: data is dropped, and a
// continuation request with no part left is an error.
const OnContinue NO_SASL;

ImapError too_large() {
    return {ImapError::Kind::parse, "the server's answer is too large"};
}

ImapError unexpected_continuation() {
    return {ImapError::Kind::parse, "the server sent an unexpected continuation request"};
}

// A command's tagged completion: OK gives its status text, NO and BAD their error.
ImapResult<protocol::StatusText> completion(protocol::StatusText& status) {
    if (status.status == protocol::Status::ok) return std::move(status);
    // A status that is neither ok nor no comes out as bad.
    const auto kind = status.status == protocol::Status::no ? ImapError::Kind::no : ImapError::Kind::bad;
    return std::unexpected(ImapError{kind, std::move(status.text)});
}

} // namespace

error::ImapError io_error(const net::IoError& e) {
    switch (e.kind) {
    case net::IoError::Kind::closed:
        return {ImapError::Kind::connection_lost, e.message()};
    case net::IoError::Kind::io:
        return {ImapError::Kind::io, e.message()};
    // The size limits leave the switch for the parse kind below, the same kind that `too_large`
    // gives.
    case net::IoError::Kind::line_too_long:
    case net::IoError::Kind::literal_too_large:
    case net::IoError::Kind::response_too_large:
        break;
    }
    return {ImapError::Kind::parse, e.message()};
}

asio::awaitable<std::expected<protocol::StatusText, error::SyncError>>
command(Session& session, std::string_view name, const std::vector<protocol::Arg>& args,
        const OnData& on_data) {
    auto answer = co_await session.run(name, args, on_data);
    if (!answer) co_return std::unexpected(error::SyncError::from(std::move(answer.error())));
    co_return std::move(*answer);
}

asio::awaitable<std::expected<std::string, error::SyncError>>
send_command(Session& session, std::string_view name, const std::vector<protocol::Arg>& args) {
    auto tag = co_await session.send_command(name, args);
    if (!tag) co_return std::unexpected(error::SyncError::from(std::move(tag.error())));
    co_return std::move(*tag);
}

asio::awaitable<std::expected<protocol::StatusText, error::SyncError>>
finish(Session& session, const std::string& tag, const OnData& on_data) {
    auto answer = co_await session.finish(tag, on_data);
    if (!answer) co_return std::unexpected(error::SyncError::from(std::move(answer.error())));
    co_return std::move(*answer);
}

ImapResult<protocol::Response> parse(std::string_view frame) {
    auto r = protocol::parse_response(frame);
    if (!r) return std::unexpected(ImapError{ImapError::Kind::parse, std::move(r.error().message)});
    return std::move(*r);
}

Session::Session(net::Connection connection, std::size_t max_answer)
    : connection_(std::make_shared<net::Connection>(std::move(connection))), max_answer_(max_answer) {}

// Only the session's own reference changes: a holder of `shared_connection()` keeps the old
// connection. Tags go on counting, so none is used twice.
void Session::replace_connection(net::Connection connection) {
    connection_ = std::make_shared<net::Connection>(std::move(connection));
}

std::string Session::next_tag() {
    return fmt::format("a{}", next_tag_++);
}

// Unlike `next_response`, this counts nothing towards `max_answer_` and leaves the connection open
// after an unreadable frame.
asio::awaitable<ImapResult<protocol::Response>> Session::read() {
    auto frame = co_await connection_->read_response_view();
    if (!frame) co_return std::unexpected(io_error(frame.error()));
    co_return parse(*frame);
}

asio::awaitable<ImapResult<void>> Session::send(std::string bytes) {
    auto sent = co_await connection_->write(std::move(bytes));
    if (!sent) co_return std::unexpected(io_error(sent.error()));
    co_return ImapResult<void>{};
}

// `answer` belongs to the calling loop and grows with each frame, so the cap covers a command's
// whole answer. With a cap of 1000, frames of 600 and 400 bytes pass, and one byte more fails.
asio::awaitable<ImapResult<protocol::Response>> Session::next_response(std::size_t& answer) {
    // Parsed before the next read: the frame lies in the connection's buffer.
    auto ready = connection_->buffered_response_view();
    if (!ready) co_return std::unexpected(io_error(ready.error()));
    std::string_view frame;
    // `ready` has two layers: a failure ended the command above, while an empty inner value means
    // that no response is buffered and a read must wait for one.
    if (*ready) {
        frame = **ready;
    } else {
        auto read = co_await connection_->read_response_view();
        if (!read) co_return std::unexpected(io_error(read.error()));
        frame = *read;
    }
    answer += frame.size();
    if (answer > max_answer_) {
        // The rest of the oversized answer is still unread, and a later command would have to read
        // through it.
        connection_->close();
        co_return std::unexpected(too_large());
    }
    auto response = parse(frame);
    // What follows an unreadable response cannot be trusted to be framed right.
    if (!response) connection_->close();
    co_return response;
}

asio::awaitable<ImapResult<std::string>> Session::send_command(std::string_view name,
                                                               const std::vector<protocol::Arg>& args) {
    auto tag = next_tag();
    auto command = protocol::encode(tag, name, args);
    if (!command) co_return std::unexpected(std::move(command.error()));
    // Each further part would wait for a continuation request, which `finish` treats as an error,
    // so only a one-part command may go out. A refusal uses up the tag but sends nothing.
    if (command->parts.size() != 1)
        co_return std::unexpected(
            ImapError{ImapError::Kind::validate, "a command with a literal can't be pipelined"});
    if (auto sent = co_await send(std::move(command->parts.front())); !sent)
        co_return std::unexpected(sent.error());
    in_flight_.push_back(tag);
    co_return tag;
}

// Looks in `early_` before reading. With a1 and a2 in flight, a2's completion may arrive while
// `finish` reads for a1; it is stored, and `finish` for a2 returns it without touching the
// connection. Untagged data goes to the `on_data` of whichever `finish` is reading, whatever
// command caused it.
asio::awaitable<ImapResult<protocol::StatusText>> Session::finish(const std::string& tag,
                                                                  const OnData& on_data) {
    const auto completed = [&](protocol::Tagged& tagged) {
        std::erase(in_flight_, tag);
        return completion(tagged.status);
    };
    if (const auto early = std::ranges::find(early_, tag, &protocol::Tagged::tag); early != early_.end()) {
        // Moved out first, since erasing the element invalidates the iterator.
        auto tagged = std::move(*early);
        early_.erase(early);
        co_return completed(tagged);
    }
    std::size_t answer = 0;
    for (;;) {
        auto response = co_await next_response(answer);
        if (!response) co_return std::unexpected(std::move(response.error()));
        if (auto* tagged = std::get_if<protocol::Tagged>(&*response)) {
            if (tagged->tag == tag) co_return completed(*tagged);
            // Only a tag still in flight has a `finish` to come that will collect it; a completion
            // with another tag is dropped.
            if (std::ranges::find(in_flight_, tagged->tag) != in_flight_.end())
                early_.push_back(std::move(*tagged));
            continue;
        }
        if (std::holds_alternative<protocol::Continuation>(*response)) {
            connection_->close();
            co_return std::unexpected(unexpected_continuation());
        }
        if (on_data) on_data(*response);
    }
}

asio::awaitable<ImapResult<protocol::StatusText>> Session::run(std::string_view name,
                                                               const std::vector<protocol::Arg>& args) {
    // This overload is no coroutine and returns before the command has run, so the callbacks it
    // passes by reference must be namespace constants, not locals.
    return run(name, args, DROP_DATA, NO_SASL);
}

asio::awaitable<ImapResult<protocol::StatusText>>
Session::run(std::string_view name, const std::vector<protocol::Arg>& args, const OnData& on_data) {
    return run(name, args, on_data, NO_SASL);
}

// `next_part` marks the first part not yet sent. For a command of two parts, part 0 goes at once,
// the first continuation request releases part 1, and a second one is put to `on_continue`.
asio::awaitable<ImapResult<protocol::StatusText>> Session::run(std::string_view name,
                                                               const std::vector<protocol::Arg>& args,
                                                               const OnData& on_data,
                                                               const OnContinue& on_continue) {
    const auto tag = next_tag();
    auto command = protocol::encode(tag, name, args);
    if (!command) co_return std::unexpected(std::move(command.error()));
    auto& parts = command->parts;
    std::size_t next_part = 0;
    if (auto sent = co_await send(std::move(parts[next_part++])); !sent)
        co_return std::unexpected(sent.error());
    std::size_t answer = 0;
    for (;;) {
        auto response = co_await next_response(answer);
        if (!response) co_return std::unexpected(std::move(response.error()));
        if (auto* tagged = std::get_if<protocol::Tagged>(&*response)) {
            if (tagged->tag != tag) continue; // not ours: nothing else is in flight
            co_return completion(tagged->status);
        }
        if (auto* more = std::get_if<protocol::Continuation>(&*response)) {
            std::optional<std::string> line;
            // Remaining parts come before the callback. They are sent as encoded, while the
            // callback's line gets its line end here; an empty string from it still counts as a
            // line.
            if (next_part < parts.size())
                line = std::move(parts[next_part++]);
            else if (on_continue)
                if (auto answer_line = on_continue(more->text)) line = std::move(*answer_line) + "\r\n";
            if (!line) {
                connection_->close();
                co_return std::unexpected(unexpected_continuation());
            }
            if (auto sent = co_await send(std::move(*line)); !sent) co_return std::unexpected(sent.error());
            continue;
        }
        if (on_data) on_data(*response);
    }
}

} // namespace mail_sync::imap::detail
