// The type names of PostgreSQL result columns, read from `pg_type` and kept per pool:
// the catalogue name ("int4", "timestamptz", "varchar"), "elem[]" for an array, a
// domain named by its base type. Thread safety: one cache is shared by the connections
// of a pool; lookups and fills take its lock, the catalogue query runs without it.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

namespace kx {

class PgTypeNames {
public:
  // One name per type id; ids not yet known are read on `conn`, which must be idle.
  // That read replaces the connection's unnamed statement; `queried` tells when it ran.
  std::expected<std::vector<std::string>, std::string> names(PGconn* conn, const std::vector<Oid>& types,
                                                             bool* queried = nullptr);

private:
  std::mutex mutex_;
  std::unordered_map<Oid, std::string> names_;
};

}  // namespace kx
