// Line and literal framing over a byte buffer. Pure; no I/O and no allocation beyond the caps. A
// response is framed where it lies in the buffer and handed out as a view or one copy.
#include "mail_sync/wire.hpp"

#include <algorithm>
#include <limits>

namespace mail_sync::wire {
namespace {

// A plain comparison that does not depend on the locale and takes any char value, so a byte above
// 127 counts as no digit even where char is signed.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::string_view describe(FrameError e) {
    switch (e) {
    case FrameError::line_too_long:
        return "the server sent a line that is too long";
    case FrameError::literal_too_large:
        return "the server announced a literal that is too large";
    case FrameError::response_too_large:
        return "the server sent a response that is too large";
    }
    return "the server's response could not be read";
}

// Expects the line without its line end, since the closing brace must be the last character. The
// last opening brace counts: "a {3} {5}" gives 5, and "{12+}" gives 12 like "{12}". An empty or
// non-digit count means no marker, not an error.
std::optional<std::uint64_t> literal_marker(std::string_view line) {
    if (!line.ends_with('}')) return std::nullopt;
    line.remove_suffix(1);
    if (line.ends_with('+')) line.remove_suffix(1);
    const auto open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    const auto digits = line.substr(open + 1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // The count stops at the largest 64-bit value instead of wrapping. At
        // 18446744073709551616, n is 1844674407370955161 before the last digit, one above the
        // limit for d = 6, so it saturates. A wrapped count would be 0 and pass the literal cap.
        n = (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                ? std::numeric_limits<std::uint64_t>::max()
                : n * 10 + d;
    }
    return n;
}

std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

Framer::Framer(Limits limits) : limits_(limits) {}

// The bytes must not lie in this buffer, because making room can move or reallocate it before they
// are copied.
void Framer::append(std::string_view bytes) {
    const auto room = space(bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    commit(bytes.size());
}

std::span<char> Framer::space(std::size_t n) {
    // Drop what has been consumed before growing, so the buffer holds only unread bytes.
    if (start_ > 0 && (start_ == end_ || start_ >= end_ / 2)) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == 0 && buffer_.size() > KEPT_BUFFER) std::string().swap(buffer_);
    if (buffer_.size() - end_ < n) buffer_.resize(std::max(end_ + n, 2 * buffer_.size()));
    return {buffer_.data() + end_, n};
}

void Framer::commit(std::size_t n) {
    // Keeps end_ within the buffer, which the unsigned subtraction in space relies on.
    end_ = std::min(end_ + n, buffer_.size());
}

std::optional<std::size_t> Framer::find_line_end(std::size_t from) {
    // Resumes after the bytes already searched, so a long line arriving in small pieces is not
    // scanned again from its beginning. The result counts from start_ + from and includes the
    // newline: start_ 10, from 5 and a newline at 20 give 6.
    const auto at = received().find('\n', start_ + from + scanned_);
    if (at == std::string::npos) {
        scanned_ = end_ - start_ - from;
        return std::nullopt;
    }
    scanned_ = 0;
    return at - start_ - from + 1;
}

std::string Framer::take(std::size_t n) {
    std::string out(received().substr(start_, n));
    start_ += n;
    scanned_ = 0;
    return out;
}

Frame<std::string> Framer::next_line() {
    const auto length = find_line_end(0);
    if (!length) {
        // A line without its end is refused once it passes the cap, so a peer that sends no
        // newline cannot make the buffer grow on and on.
        if (buffered() > limits_.max_line) return std::unexpected(FrameError::line_too_long);
        return std::nullopt;
    }
    if (*length > limits_.max_line) return std::unexpected(FrameError::line_too_long);
    return take(*length);
}

Frame<std::string> Framer::next_bytes(std::size_t n) {
    if (n > limits_.max_literal) return std::unexpected(FrameError::literal_too_large);
    if (buffered() < n) return std::nullopt;
    return take(n);
}

Frame<std::string> Framer::next_response() {
    auto view = next_response_view();
    if (!view) return std::unexpected(view.error());
    if (!*view) return std::nullopt;
    return std::string(**view);
}

Frame<std::string_view> Framer::next_response_view() {
    for (;;) {
        // Tests that a literal is pending, not that its size is above zero: "{0}" passes straight
        // through and the rest of the line follows.
        if (literal_owed_) {
            const auto n = std::min(buffered() - framed_, *literal_owed_);
            framed_ += n;
            *literal_owed_ -= n;
            if (*literal_owed_ > 0) return std::nullopt;
            literal_owed_.reset();
        }
        const auto length = find_line_end(framed_);
        if (!length) {
            const auto partial = buffered() - framed_;
            if (partial > limits_.max_line) return std::unexpected(FrameError::line_too_long);
            if (framed_ + partial > limits_.max_response)
                return std::unexpected(FrameError::response_too_large);
            return std::nullopt;
        }
        if (*length > limits_.max_line) return std::unexpected(FrameError::line_too_long);
        if (framed_ + *length > limits_.max_response) return std::unexpected(FrameError::response_too_large);
        const auto marker = literal_marker(strip_line_end(received().substr(start_ + framed_, *length)));
        framed_ += *length;
        if (!marker) {
            const auto done = received().substr(start_, framed_);
            start_ += framed_;
            framed_ = 0;
            return done;
        }
        if (*marker > limits_.max_literal) return std::unexpected(FrameError::literal_too_large);
        const auto size = static_cast<std::size_t>(*marker);
        // The announced size counts before its bytes arrive, so an oversized response is refused
        // without buffering the literal.
        if (framed_ + size > limits_.max_response) return std::unexpected(FrameError::response_too_large);
        literal_owed_ = size;
    }
}

std::string Framer::take_unread() {
    // The buffer itself stays: a read in progress may still be writing into its room.
    std::string out(received().substr(start_));
    start_ = 0;
    end_ = 0;
    scanned_ = 0;
    framed_ = 0;
    literal_owed_.reset();
    return out;
}

} // namespace mail_sync::wire
