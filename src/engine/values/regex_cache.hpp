// Compiled regular expressions (RE2 syntax), cached per thread so that a pattern
// evaluated once per row is compiled once. Each thread has its own cache of at most
// 256 patterns (emptied when full); no locks. The returned handle is read-only and may
// be kept and used after the cache forgets the pattern, from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace re2 {
class RE2;
}

namespace kx {

inline constexpr std::size_t kRegexCacheLimit = 256;

// The compiled pattern, or null when it does not compile (remembered as invalid, and
// not reported).
std::shared_ptr<const re2::RE2> cached_regex(std::string_view pattern);

// Patterns (valid or not) held by the calling thread's cache.
std::size_t cached_regex_count();

}  // namespace kx
