/*
 * Looks a pattern up in the calling thread's map and compiles it on a miss. Failures are stored as
 * null handles, so a bad pattern is compiled once too.
 */
#include "engine/values/regex_cache.hpp"

#include <re2/re2.h>

#include <string>
#include <unordered_map>

namespace kx {
namespace {

struct PatternHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using PatternMap = std::unordered_map<std::string, std::shared_ptr<const re2::RE2>, PatternHash, std::equal_to<>>;

PatternMap& thread_patterns() {
  thread_local PatternMap patterns;
  return patterns;
}

}  // namespace

std::shared_ptr<const re2::RE2> cached_regex(std::string_view pattern) {
  PatternMap& patterns = thread_patterns();
  if (const auto found = patterns.find(pattern); found != patterns.end()) return found->second;
  // Reached only on a miss. Clearing drops the map's shares alone; handles already given out keep
  // their RE2 alive.
  if (patterns.size() >= kRegexCacheLimit) patterns.clear();

  re2::RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  std::shared_ptr<const re2::RE2> result;
  if (compiled->ok()) result = std::move(compiled);
  patterns.emplace(std::string(pattern), result);
  return result;
}

std::size_t cached_regex_count() { return thread_patterns().size(); }

}  // namespace kx
