// Work inside an open PostgreSQL transaction undone as one piece: "SAVEPOINT {name}"
// before it, "RELEASE SAVEPOINT {name}" after it, or "ROLLBACK TO SAVEPOINT {name}" when it
// fails. The closing statement runs even after a stop, so no savepoint stays open. The
// caller holds the connection for the whole call.
#pragma once

#include <expected>
#include <string>

#include <fmt/format.h>

#include "connect/postgres/pg_client.hpp"
#include "engine/exec/diagnostics.hpp"

namespace kx {

// `body()` gives std::expected<T, std::string>. Failures: "SAVEPOINT failed: {}", the body's
// text (after the rollback), or "{closing statement} failed: {}" when only the closing
// statement failed (also written to standard error as "[tx] {} failed: {}").
template <class Body>
auto pg_under_savepoint(PgConnection& conn, const std::string& name, Body&& body) -> decltype(body()) {
  if (auto set = conn.exec(fmt::format("SAVEPOINT {}", name)); !set)
    return std::unexpected(fmt::format("SAVEPOINT failed: {}", set.error()));
  auto done = body();
  const std::string end = fmt::format("{} SAVEPOINT {}", done ? "RELEASE" : "ROLLBACK TO", name);
  if (auto ended = conn.exec(end); !ended) {
    diag_line(fmt::format("[tx] {} failed: {}\n", end, ended.error()));
    if (done) return std::unexpected(fmt::format("{} failed: {}", end, ended.error()));
  }
  return done;
}

}  // namespace kx
