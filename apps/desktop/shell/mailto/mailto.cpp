// The launch-link slot and the hand-over of a later launch.
#include "mailto/mailto.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace tovik_mail_desktop_lib::mailto {

namespace {

constexpr std::string_view PREFIX = "mailto:";

// The mutex covers every read and write of the link.
struct Slot {
    std::mutex mutex;
    std::optional<std::string> link;
};

// A function-local static is built on first use, safely even when threads race for it, so no
// start-up order has to be kept.
Slot& slot() {
    static Slot s;
    return s;
}

bool is_link(std::string_view arg) {
    if (arg.size() < PREFIX.size()) return false;
    // A multi-byte character across the 7th byte: the prefix would end inside it.
    if (arg.size() > PREFIX.size() && (static_cast<unsigned char>(arg[PREFIX.size()]) & 0xC0) == 0x80)
        return false;
    return mail_core::text::iequals(arg.substr(0, PREFIX.size()), PREFIX);
}

// This process's arguments from /proc (NUL-separated), the program path first.
std::vector<std::string> own_args() {
    // If the file cannot be opened the text is empty, and the result is an empty list rather than
    // an error.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        // A last piece without a closing NUL still counts. Empty arguments are kept: "a", NUL,
        // NUL, "b", NUL gives "a", "" and "b", with no extra entry for the final NUL.
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

} // namespace

std::optional<std::string> from_args(std::span<const std::string> args) {
    for (const auto& arg : args)
        if (is_link(arg)) return arg;
    return std::nullopt;
}

void remember_launch_link() {
    const auto args = own_args();
    remember_launch_link(args);
}

void remember_launch_link(std::span<const std::string> args) {
    // The search runs before the lock is taken. The result replaces whatever the slot held, so a
    // call without a link clears it.
    auto link = from_args(args);
    std::lock_guard lock(slot().mutex);
    slot().link = std::move(link);
}

std::optional<mail_core::mailto::Mailto> take_mailto() {
    std::optional<std::string> link;
    {
        std::lock_guard lock(slot().mutex);
        // Reading and emptying are one step under the lock, so two callers cannot both get the
        // link. Parsing follows outside the lock, and the link is gone whatever it yields.
        link = std::exchange(slot().link, std::nullopt);
    }
    if (!link) return std::nullopt;
    return mail_core::mailto::parse(*link);
}

std::optional<mail_core::mailto::Mailto> parse_mailto(std::string url) {
    return mail_core::mailto::parse(url);
}

void hand_over(std::span<const std::string> args, const std::function<void()>& show, events::Sink& sink) {
    // Runs first, so a later launch without a link still brings the window forward.
    show();
    auto link = from_args(args);
    if (!link) return;
    mail_core::json::Value payload = mail_core::json::Value::object();
    payload["url"] = std::move(*link);
    (void)sink.emit(events::MAILTO, payload);
}

} // namespace tovik_mail_desktop_lib::mailto
