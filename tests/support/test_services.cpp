/*
 * Reads the process environment afresh on each call and caches nothing.
 */
#include "support/test_services.hpp"

#include <cstdlib>

namespace kx::test_services {

bool in_ci() {
  const char* ci = std::getenv("CI");
  // Only the exact text "true" counts, so CI=1 gives false.
  return ci != nullptr && std::string(ci) == "true";
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace kx::test_services
