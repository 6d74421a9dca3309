// Walks over name lists: the ordinary inputs of an expression scope (those that bare
// field references search) and the settings keys that were never read. Each call
// returns the next match at or after `from`, so a caller walks with from = found + 1.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ranges>
#include <string_view>

namespace kx {

// Not "row", "__lambda" or "__transforms__", and not the scope's main input (when set).
bool is_ordinary_input(std::string_view name, std::optional<std::string_view> main_input);

// The index of the next ordinary input; `name_of` gives an element's name.
template <std::ranges::random_access_range Inputs, class NameOf = std::identity>
std::optional<std::size_t> next_named_input(const Inputs& inputs, std::size_t from,
                                            std::optional<std::string_view> main_input, NameOf name_of = {}) {
  const auto count = static_cast<std::size_t>(std::ranges::size(inputs));
  for (std::size_t i = from; i < count; ++i) {
    if (is_ordinary_input(std::string_view(std::invoke(name_of, inputs[i])), main_input)) return i;
  }
  return std::nullopt;
}

// The index of the next key that `read` does not hold (`read.contains(key)`).
template <std::ranges::random_access_range Keys, class ReadSet>
std::optional<std::size_t> next_unused_key(const Keys& keys, std::size_t from, const ReadSet& read) {
  const auto count = static_cast<std::size_t>(std::ranges::size(keys));
  for (std::size_t i = from; i < count; ++i) {
    if (!read.contains(keys[i])) return i;
  }
  return std::nullopt;
}

}  // namespace kx
