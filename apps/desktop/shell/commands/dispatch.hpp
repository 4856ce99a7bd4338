// The command dispatcher: the one road from the interface into the back end. A request names a command
// and carries one JSON object of keyed arguments (or raw bytes); the dispatcher finds the command in
// the table, supplies the application handle and the shared state where the handler takes them, reads
// each keyed argument by its parameter's type, runs the handler inline or as a task of the runtime,
// and answers once with the handler's JSON, its AppError, or a refusal of the shell's own (a plain
// string, never an AppError). It keeps no state and takes no lock.
//
// Argument kinds follow from the handler's parameter types: std::string (text), bool, std::int64_t,
// std::uint32_t, std::uint64_t (index), std::vector<std::string>, or a record read by its own JSON
// reader; std::optional<...> of any of these takes a missing key and null alike as absent.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::commands {

// Arguments that arrived as a body of bytes instead of a JSON value.
struct RawBytes {
    std::string bytes;
};
using Arguments = std::variant<mail_core::json::Value, RawBytes>;

// A handler's answer that goes out as bytes, not as JSON.
struct Bytes {
    std::string data;
};

struct Answer {
    enum class Kind {
        value,   // `body` is the JSON text of the handler's value
        bytes,   // `body` is the raw bytes
        error,   // `body` is the JSON object {"kind", "message"} of the handler's AppError
        refusal, // `body` is a JSON string: the shell's own text
    };
    Kind kind = Kind::value;
    std::string body;
};

struct Request {
    std::string command;
    Arguments arguments;
    // Called exactly once, from the dispatcher's thread for inline commands, from a runtime thread for
    // spawned ones.
    std::function<void(Answer)> respond;
    AppHandle app;
};

enum class Runs { in_line, spawned };

struct Command;
using InlineRun = void (*)(const Command&, Request&);
using TaskRun = asio::awaitable<void> (*)(const Command*, Request);

inline constexpr std::size_t MAX_KEYS = 4;

// One row of the table: a name bound to a handler.
struct Command {
    std::string_view name;
    Runs runs;
    std::array<std::string_view, MAX_KEYS> keys{};
    std::size_t key_count = 0;
    bool gets_handle = false;
    bool gets_state = false;
    InlineRun run_inline = nullptr;
    TaskRun run_task = nullptr;

    std::span<const std::string_view> argument_keys() const { return {keys.data(), key_count}; }
};

// The shell's refusal texts.
std::string unknown_command(std::string_view name);
std::string no_state(std::string_view name);
std::string unreadable_argument(std::string_view key, std::string_view name, std::string_view reason);
std::string stopped_unexpectedly(std::string_view name);

// A refusal answer carrying `text` as a JSON string.
Answer refusal(std::string_view text);

// The 66 commands of the interface.
std::span<const Command> table();

// Finds the command by its exact name (case-sensitive) and runs it; false, with the request dropped
// unanswered, when no command has that name (the shell then refuses it with `unknown_command`).
bool dispatch(std::span<const Command> commands, Request request);
bool dispatch(Request request);

// ---- binding ---------------------------------------------------------------------------------------

namespace detail {

using mail_core::json::detail::is_optional;

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct awaited {
    static constexpr bool value = false;
    using type = T;
};
template <class T, class E>
struct awaited<asio::awaitable<T, E>> {
    static constexpr bool value = true;
    using type = T;
};

template <auto H>
struct handler;
template <class R, class... P, R (*F)(P...)>
struct handler<F> {
    using result = R;
    using params = std::tuple<P...>;
    static constexpr std::size_t arity = sizeof...(P);
};

template <class T>
using plain = std::remove_cvref_t<T>;

template <auto H>
constexpr bool takes_handle() {
    using params = typename handler<H>::params;
    if constexpr (handler<H>::arity == 0)
        return false;
    else
        return std::is_same_v<plain<std::tuple_element_t<0, params>>, AppHandle>;
}

template <auto H>
constexpr bool takes_state() {
    using params = typename handler<H>::params;
    constexpr std::size_t i = takes_handle<H>() ? 1 : 0;
    if constexpr (handler<H>::arity <= i)
        return false;
    else
        return std::is_same_v<plain<std::tuple_element_t<i, params>>, StatePtr>;
}

template <class Tuple>
struct all_values;
template <class... P>
struct all_values<std::tuple<P...>> : std::bool_constant<(!std::is_reference_v<P> && ...)> {};

template <auto H>
constexpr std::size_t first_key() {
    return (takes_handle<H>() ? 1 : 0) + (takes_state<H>() ? 1 : 0);
}

// The member `key` of an arguments object: null when missing (or the arguments are not an object).
// A key given twice is unreadable.
std::expected<const mail_core::json::Value*, std::string> member(const mail_core::json::Value& args,
                                                                 std::string_view key);

inline constexpr std::string_view MISSING = "the key is missing";
inline constexpr std::string_view RAW_BYTES = "the arguments are raw bytes, not a JSON value";

template <class T>
std::expected<T, std::string> read_argument(const Arguments& args, std::string_view key) {
    const auto* json = std::get_if<mail_core::json::Value>(&args);
    if (json == nullptr) return std::unexpected(std::string(RAW_BYTES));
    auto found = member(*json, key);
    if (!found) return std::unexpected(found.error());
    const mail_core::json::Value* v = *found;
    if constexpr (is_optional<T>::value) {
        if (v == nullptr || v->is_null()) return T{};
        auto r = mail_core::json::read<typename T::value_type>(*v);
        if (!r) return std::unexpected(r.error().text);
        return T{std::move(*r)};
    } else {
        if (v == nullptr) return std::unexpected(std::string(MISSING));
        auto r = mail_core::json::read<T>(*v);
        if (!r) return std::unexpected(r.error().text);
        return std::move(*r);
    }
}

// Reads keyed argument `I` into its slot of `values`; false with the refusal text otherwise.
template <std::size_t I, class Values>
bool read_into(const Command& c, const Request& r, Values& values, std::string& refused) {
    auto v = read_argument<std::tuple_element_t<I, Values>>(r.arguments, c.keys[I]);
    if (!v) {
        refused = unreadable_argument(c.keys[I], c.name, v.error());
        return false;
    }
    std::get<I>(values) = std::move(*v);
    return true;
}

// The handler's inputs in parameter order, or the refusal text.
template <auto H, std::size_t... K>
std::expected<typename handler<H>::params, std::string>
keyed_inputs(const Command& c, const Request& r, StatePtr state, std::index_sequence<K...>) {
    using params = typename handler<H>::params;
    constexpr std::size_t first = first_key<H>();
    std::tuple<plain<std::tuple_element_t<first + K, params>>...> values{};
    std::string refused;
    // In parameter order; the first argument that cannot be read ends the reading.
    if (!(true && ... && read_into<K>(c, r, values, refused))) return std::unexpected(std::move(refused));
    auto head = [&] {
        if constexpr (takes_handle<H>() && takes_state<H>())
            return std::tuple<AppHandle, StatePtr>{r.app, std::move(state)};
        else if constexpr (takes_handle<H>())
            return std::tuple<AppHandle>{r.app};
        else if constexpr (takes_state<H>())
            return std::tuple<StatePtr>{std::move(state)};
        else
            return std::tuple<>{};
    }();
    return std::tuple_cat(std::move(head), std::move(values));
}

template <auto H>
std::expected<typename handler<H>::params, std::string> inputs(const Command& c, const Request& r) {
    StatePtr state;
    if constexpr (takes_state<H>()) {
        state = r.app->state();
        if (!state) return std::unexpected(no_state(c.name));
    }
    return keyed_inputs<H>(c, r, std::move(state),
                           std::make_index_sequence<handler<H>::arity - first_key<H>()>{});
}

template <class T>
Answer value_answer(T&& value) {
    using V = plain<T>;
    if constexpr (std::is_same_v<V, Bytes>)
        return {Answer::Kind::bytes, std::move(value.data)};
    else
        return {Answer::Kind::value, mail_core::json::write(mail_core::json::value(value))};
}

template <class R>
Answer answer_of(R&& result) {
    using V = plain<R>;
    if constexpr (is_expected<V>::value) {
        if (!result) return {Answer::Kind::error, mail_core::json::write(to_json_value(result.error()))};
        if constexpr (std::is_void_v<typename V::value_type>)
            return {Answer::Kind::value, "null"};
        else
            return value_answer(std::move(*result));
    } else if constexpr (std::is_void_v<V>) {
        return {Answer::Kind::value, "null"};
    } else {
        return value_answer(std::forward<R>(result));
    }
}

template <auto H>
void run_inline(const Command& c, Request& r) {
    try {
        auto in = inputs<H>(c, r);
        if (!in) return r.respond(refusal(in.error()));
        r.respond(answer_of(std::apply(H, std::move(*in))));
    } catch (...) {
        r.respond(refusal(stopped_unexpectedly(c.name)));
    }
}

template <auto H>
asio::awaitable<void> run_task(const Command* c, Request r) {
    using R = typename handler<H>::result;
    std::optional<Answer> answer;
    try {
        auto in = inputs<H>(*c, r);
        if (!in) {
            answer = refusal(in.error());
        } else if constexpr (awaited<R>::value) {
            answer = answer_of(co_await std::apply(H, std::move(*in)));
        } else {
            answer = answer_of(std::apply(H, std::move(*in)));
        }
    } catch (...) {
        answer = refusal(stopped_unexpectedly(c->name));
    }
    r.respond(std::move(*answer));
}

} // namespace detail

// A row: the command `name` runs handler `H`, reading `keys` (camelCase, one per keyed parameter, in
// parameter order). Spawned handlers take every parameter by value, since their task outlives the
// request's dispatch; a handler that is a coroutine must be spawned. The table must outlive every task.
template <auto H, class... Keys>
constexpr Command command(std::string_view name, Runs runs, Keys... keys) {
    static_assert(sizeof...(Keys) <= MAX_KEYS);
    static_assert(detail::handler<H>::arity - detail::first_key<H>() == sizeof...(Keys),
                  "one key per keyed parameter");
    Command c{.name = name, .runs = runs};
    c.keys = {std::string_view(keys)...};
    c.key_count = sizeof...(Keys);
    c.gets_handle = detail::takes_handle<H>();
    c.gets_state = detail::takes_state<H>();
    if constexpr (detail::awaited<typename detail::handler<H>::result>::value) {
        // A coroutine cannot finish inside the dispatcher call; in a constant table this fails to build.
        if (runs == Runs::in_line) throw "a coroutine handler must be spawned";
    } else {
        c.run_inline = &detail::run_inline<H>;
    }
    if (runs == Runs::spawned && !detail::all_values<typename detail::handler<H>::params>::value)
        throw "a spawned handler takes its parameters by value";
    c.run_task = &detail::run_task<H>;
    return c;
}

} // namespace tovik_mail_desktop_lib::commands
