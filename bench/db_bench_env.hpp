// What the database benchmarks share: the test servers' environment variables
// (scripts/services/db start), the row count KX_BENCH_DB_ROWS (default 1,000,000) and
// a psql command line for the PostgreSQL test server.
#pragma once

#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace kx::bench {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Rows to use: the variable `name` as a count, else `fallback`.
inline std::size_t row_count(const char* name = "KX_BENCH_DB_ROWS", std::size_t fallback = 1'000'000) {
  std::string n = env(name);
  return n.empty() ? fallback : std::stoul(n);
}

inline std::string psql(const std::string& command) {
  return fmt::format("PGPASSWORD={} psql -X -q -v ON_ERROR_STOP=1 -h {} -p {} -U {} -d {} -c \"{}\"",
                     env("KX_TEST_PG_PASSWORD"), env("KX_TEST_PG_HOST"), env("KX_TEST_PG_PORT"),
                     env("KX_TEST_PG_USER"), env("KX_TEST_PG_DATABASE"), command);
}

}  // namespace kx::bench
