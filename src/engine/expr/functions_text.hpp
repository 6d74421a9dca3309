// Text functions of the built-in library: trimming, case, cutting, padding,
// searching, splitting and slugs. Positions and lengths count Unicode characters;
// searches compare bytes. Pure functions over their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "engine/values/value.hpp"

namespace kx {

Value fn_trim(std::span<Value> args);
Value fn_ltrim(std::span<Value> args);
Value fn_rtrim(std::span<Value> args);
Value fn_upper(std::span<Value> args);
Value fn_lower(std::span<Value> args);
Value fn_capitalize(std::span<Value> args);
Value fn_title_case(std::span<Value> args);
Value fn_length(std::span<Value> args);
Value fn_left(std::span<Value> args);
Value fn_right(std::span<Value> args);
Value fn_substring(std::span<Value> args);
Value fn_pad_left(std::span<Value> args);
Value fn_pad_right(std::span<Value> args);
Value fn_replace(std::span<Value> args);
Value fn_concat(std::span<Value> args);
Value fn_concat_ws(std::span<Value> args);
Value fn_contains(std::span<Value> args);
Value fn_starts_with(std::span<Value> args);
Value fn_ends_with(std::span<Value> args);
Value fn_index_of(std::span<Value> args);
Value fn_split(std::span<Value> args);
Value fn_remove_accents(std::span<Value> args);
Value fn_to_slug(std::span<Value> args);

// The widest padding honoured by pad_left and pad_right, in characters; a larger
// width pads to this many.
inline constexpr std::int64_t kMaxPadWidth = std::int64_t{1} << 20;

}  // namespace kx
