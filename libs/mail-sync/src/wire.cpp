// Line and literal framing over a byte buffer. Pure; no I/O and no allocation beyond the caps.
#include "mail_sync/wire.hpp"

#include <algorithm>
#include <limits>

namespace mail_sync::wire {
namespace {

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

void Framer::append(std::string_view bytes) {
    // Drop what has been consumed before growing, so the buffer holds only unread bytes.
    if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<std::size_t> Framer::find_line_end() {
    const auto at = buffer_.find('\n', start_ + scanned_);
    if (at == std::string::npos) {
        scanned_ = buffer_.size() - start_;
        return std::nullopt;
    }
    return at - start_ + 1;
}

std::string Framer::take(std::size_t n) {
    std::string out = buffer_.substr(start_, n);
    start_ += n;
    scanned_ = 0;
    return out;
}

Frame<std::string> Framer::next_line() {
    const auto length = find_line_end();
    if (!length) {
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
    for (;;) {
        if (literal_owed_) {
            // Literal bytes go straight into the response, so a large one is never held twice.
            const auto n = std::min(buffered(), *literal_owed_);
            response_.append(buffer_, start_, n);
            start_ += n;
            scanned_ = 0;
            *literal_owed_ -= n;
            if (*literal_owed_ > 0) return std::nullopt;
            literal_owed_.reset();
        }
        auto line = next_line();
        if (!line) return std::unexpected(line.error());
        if (!*line) {
            if (response_.size() + buffered() > limits_.max_response)
                return std::unexpected(FrameError::response_too_large);
            return std::nullopt;
        }
        if (response_.size() + (*line)->size() > limits_.max_response)
            return std::unexpected(FrameError::response_too_large);
        const auto marker = literal_marker(strip_line_end(**line));
        response_ += **line;
        if (!marker) {
            std::string done = std::move(response_);
            response_.clear();
            return done;
        }
        if (*marker > limits_.max_literal) return std::unexpected(FrameError::literal_too_large);
        const auto size = static_cast<std::size_t>(*marker);
        if (response_.size() + size > limits_.max_response)
            return std::unexpected(FrameError::response_too_large);
        literal_owed_ = size;
    }
}

std::string Framer::take_unread() {
    std::string out = buffer_.substr(start_);
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
    response_.clear();
    literal_owed_.reset();
    return out;
}

} // namespace mail_sync::wire
