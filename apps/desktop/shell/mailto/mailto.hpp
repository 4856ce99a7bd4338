// tovik_mail_desktop_lib::mailto: launch links. The first launch keeps its mailto: argument in one
// process-wide slot until the interface takes it once (`take_mailto`); a later launch's link is
// handed over to the running instance, which shows its window and sends the link to the interface as
// "mail://mailto". Links of later launches never go through the slot.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "events/events.hpp"
#include "mail_core/mailto.hpp"

namespace tovik_mail_desktop_lib::mailto {

// The first argument whose first 7 bytes are "mailto:" in any ASCII letter case (and end on a
// character boundary), whole and unchanged; the program path counts as an argument.
std::optional<std::string> from_args(std::span<const std::string> args);

// Puts `from_args` of this process's own arguments into the slot (nothing when none is a link).
void remember_launch_link();
// The same with given arguments (the shell passes argv; tests their own).
void remember_launch_link(std::span<const std::string> args);

// The commands: the slot's link parsed, emptying the slot; and any text parsed.
std::optional<mail_core::mailto::Mailto> take_mailto();
std::optional<mail_core::mailto::Mailto> parse_mailto(std::string url);

// A later launch, on the main thread: `show` brings the main window forward; a link among `args` goes
// to the interface as {"url": the argument as received}. A send failure is dropped without a line.
void hand_over(std::span<const std::string> args, const std::function<void()>& show, events::Sink& sink);

} // namespace tovik_mail_desktop_lib::mailto
