/*
 * Turns type ids into names by asking the catalogue only for ids the cache lacks. The lock is
 * taken three times, to collect the gaps, to store the rows and to build the answer, and is free
 * while the query runs.
 */
#include "connect/postgres/pg_type_names.hpp"

#include <string>

#include "connect/postgres/pg_client.hpp"

namespace kx {
namespace {

// Domains resolve to their base type; arrays to "elem[]".
constexpr const char* kTypeQuery =
    "SELECT t.oid::int8, CASE WHEN b.typcategory = 'A' AND e.oid IS NOT NULL THEN e.typname || '[]' "
    "ELSE b.typname END FROM pg_type t JOIN pg_type b ON b.oid = CASE WHEN t.typtype = 'd' THEN t.typbasetype "
    "ELSE t.oid END LEFT JOIN pg_type e ON e.oid = b.typelem WHERE t.oid = ANY($1::oid[])";

}  // namespace

std::expected<std::vector<std::string>, std::string> PgTypeNames::names(PGconn* conn, const std::vector<Oid>& types,
                                                                       bool* queried) {
  // The gaps form one array literal: unknown ids 23 and 25 give "{23,25}". A repeated id is listed
  // twice, which ANY tolerates.
  std::string missing;
  {
    std::lock_guard lock(mutex_);
    for (Oid t : types) {
      if (names_.contains(t)) continue;
      missing += missing.empty() ? "{" : ",";
      missing += std::to_string(t);
    }
  }
  if (queried) *queried = !missing.empty();
  if (!missing.empty()) {
    missing += "}";
    const char* params[] = {missing.c_str()};
    PgResult r(PQexecParams(conn, kTypeQuery, 1, nullptr, params, nullptr, nullptr, 0));
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::unexpected(pg_error_text(r.get(), conn));
    // Another thread may have stored the same ids meanwhile; assignment just overwrites them.
    std::lock_guard lock(mutex_);
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      names_[static_cast<Oid>(std::stoul(PQgetvalue(r.get(), i, 0)))] = PQgetvalue(r.get(), i, 1);
    }
  }
  std::vector<std::string> out;
  out.reserve(types.size());
  std::lock_guard lock(mutex_);
  for (Oid t : types) {
    auto it = names_.find(t);
    // An id without a catalogue row yields an empty name and is not cached, so the next call asks
    // again.
    out.push_back(it == names_.end() ? std::string() : it->second);
  }
  return out;
}

}  // namespace kx
