// Finding a command and running it: inline commands on the caller's thread, spawned ones moved whole
// into a detached task of the runtime, which looks up the state and reads the arguments itself.
#include "commands/dispatch.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "state/runtime.hpp"

namespace tovik_mail_desktop_lib::commands {

std::string unknown_command(std::string_view name) {
    return fmt::format("command {} not found", name);
}

std::string no_state(std::string_view name) {
    return fmt::format("command {} needs the parameter state, but no shared state is registered", name);
}

std::string unreadable_argument(std::string_view key, std::string_view name, std::string_view reason) {
    return fmt::format("invalid argument `{}` for command `{}`: {}", key, name, reason);
}

std::string stopped_unexpectedly(std::string_view name) {
    return fmt::format("command {} stopped unexpectedly", name);
}

Answer refusal(std::string_view text) {
    return {Answer::Kind::refusal, mail_core::json::write(mail_core::json::value(text))};
}

namespace detail {

std::expected<const mail_core::json::Value*, std::string> member(const mail_core::json::Value& args,
                                                                 std::string_view key) {
    if (!args.is_object()) return nullptr;
    const mail_core::json::Value* found = nullptr;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (it.key() != key) continue;
        if (found != nullptr) return std::unexpected(std::string("the key is given twice"));
        found = &it.value();
    }
    return found;
}

} // namespace detail

bool dispatch(std::span<const Command> commands, Request request) {
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const Command& c) { return c.name == request.command; });
    if (it == commands.end()) return false;
    const Command& c = *it;
    if (c.runs == Runs::in_line) {
        c.run_inline(c, request);
        return true;
    }
    // Each task runs on a strand of its own: the runtime has several threads, and a task that waits
    // for the first of two operations (a reply or its time limit) must not have both finish at once.
    // The task owns the request until it answers; nothing waits for it and nothing cancels it.
    auto strand = asio::make_strand(request.app->runtime().executor());
    asio::co_spawn(strand, c.run_task(&c, std::move(request)), [](std::exception_ptr) {});
    return true;
}

bool dispatch(Request request) {
    return dispatch(table(), std::move(request));
}

} // namespace tovik_mail_desktop_lib::commands
