// Pattern functions of the built-in library: like, regex_match, regex_extract and
// replace_regex. Patterns are compiled once per thread through the regex cache;
// an invalid pattern gives Null. Safe from any thread.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "engine/values/value.hpp"

namespace re2 {
class RE2;
}

namespace kx {

Value fn_like(std::span<Value> args);
Value fn_regex_match(std::span<Value> args);
Value fn_regex_extract(std::span<Value> args);
Value fn_replace_regex(std::span<Value> args);

// A user pattern with Unicode classes, compiled through the calling thread's
// cache; null when it does not compile.
std::shared_ptr<const re2::RE2> compile_user_pattern(std::string_view pattern);

}  // namespace kx
