// Stored enumeration words: a column holds a value's exact name (case matters), and anything else is
// a stored value the reading method reports as Corrupt. Private to the store.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_store::detail {

template <class E, std::size_t N>
std::optional<E> exact_word(std::string_view word, const std::array<mail_core::json::Variant<E>, N>& names) {
    for (const auto& n : names)
        if (n.name == word) return n.value;
    return std::nullopt;
}

} // namespace mail_store::detail
