// Settings of the ODBC benchmark read from the environment: the test servers' variables
// and the row count. Empty when unset.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

namespace kx {

inline std::string bench_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The variable as a count, or `fallback` when it is unset.
inline std::size_t bench_count(const char* name, std::size_t fallback) {
  std::string n = bench_env(name);
  return n.empty() ? fallback : std::stoul(n);
}

}  // namespace kx
