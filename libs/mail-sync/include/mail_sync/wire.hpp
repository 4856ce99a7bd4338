// Framing of what a mail server sends: lines, fixed-size blocks of bytes, and whole responses (a line
// and, while it ends in a literal marker "{n}", the literal's bytes and the line after them). No I/O:
// bytes are appended as they arrive and frames taken out when complete. Every frame is capped, so a
// hostile server can make the reader hold at most the caps' worth of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mail_sync::wire {

// One line, its line end included. IMAP answers that list many UIDs on one line stay far below this.
inline constexpr std::size_t MAX_LINE = 8 * 1024 * 1024;
// One literal; a whole message travels as one, and larger messages are not read anyway.
inline constexpr std::size_t MAX_LITERAL = 100 * 1024 * 1024;
// One response: all its lines and literals together.
inline constexpr std::size_t MAX_RESPONSE = MAX_LITERAL + 2 * MAX_LINE;
// The buffer a framer keeps once it is empty again; a larger one (left by a large literal) is freed.
inline constexpr std::size_t KEPT_BUFFER = 1024 * 1024;

struct Limits {
    std::size_t max_line = MAX_LINE;
    std::size_t max_literal = MAX_LITERAL;
    std::size_t max_response = MAX_RESPONSE;
};

enum class FrameError { line_too_long, literal_too_large, response_too_large };

std::string_view describe(FrameError e);

// The size announced by a literal marker that ends `line` (line end already removed): "{n}" or the
// non-synchronising "{n+}", n decimal digits only. A number too long for 64 bits counts as the
// largest value. None when the line does not end in a marker.
std::optional<std::uint64_t> literal_marker(std::string_view line);

// The line without its line end (LF, or CR LF; any CR before the LF).
std::string_view strip_line_end(std::string_view line);

template <class T>
using Frame = std::expected<std::optional<T>, FrameError>;

class Framer {
public:
    explicit Framer(Limits limits = {});

    void append(std::string_view bytes);
    // Room for `n` more bytes at the end of the buffer, for a read to fill in place; `commit` then
    // adds the bytes it wrote. The room stays valid (also through take_unread) until the next call
    // to space or append.
    std::span<char> space(std::size_t n);
    void commit(std::size_t n);

    // A whole line up to and including its LF; none while the LF has not come.
    Frame<std::string> next_line();
    // Exactly `n` bytes (at most `max_literal`); none while fewer have come.
    Frame<std::string> next_bytes(std::size_t n);
    // A whole response, raw: lines with their line ends and literals in between, as sent.
    Frame<std::string> next_response();
    // The same without a copy: the view points into the framer's buffer and is valid until the next
    // call on the framer. A response is framed where it lies, so its bytes are never held twice.
    // Lines and blocks are not to be taken while a response is in progress.
    Frame<std::string_view> next_response_view();

    // Bytes received but not yet taken as a frame (a partly read response included); they are
    // dropped.
    std::string take_unread();
    std::size_t buffered() const { return end_ - start_; }
    const Limits& limits() const { return limits_; }

private:
    // The length of the line that begins `from` bytes after start_, its LF included.
    std::optional<std::size_t> find_line_end(std::size_t from);
    std::string take(std::size_t n);

    std::string_view received() const { return std::string_view(buffer_.data(), end_); }

    Limits limits_;
    std::string buffer_;    // bytes received, then room for more
    std::size_t start_ = 0; // first unread byte of buffer_
    std::size_t end_ = 0;   // end of the bytes received
    // A response in progress, from start_ on: the bytes framed so far (whole lines and literal bytes),
    // and the literal still owed.
    std::size_t framed_ = 0;
    std::optional<std::size_t> literal_owed_;
    std::size_t scanned_ = 0; // bytes after start_ + framed_ already known to hold no LF
};

} // namespace mail_sync::wire
