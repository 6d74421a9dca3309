/*
 * Picks four settings out of a libpq option list, whether the list comes from an open connection
 * or a parsed URL. Both routes share one reader, and the list is freed once its values are copied.
 */
#include "connect/postgres/pg_server_id.hpp"

#include <string_view>

#include <fmt/format.h>

namespace kx {
namespace {

PgServerId from_options(const PQconninfoOption* options) {
  PgServerId id;
  for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
    const std::string_view key = o->keyword;
    std::string value = o->val ? o->val : "";
    if (key == "host") id.host = std::move(value);
    else if (key == "port") id.port = std::move(value);
    else if (key == "dbname") id.database = std::move(value);
    else if (key == "user") id.user = std::move(value);
  }
  // A URL without a port thus compares equal to a connection that reports 5432.
  if (id.port.empty()) id.port = "5432";
  return id;
}

}  // namespace

PgServerId pg_server_of(PGconn* conn) {
  PQconninfoOption* options = PQconninfo(conn);
  PgServerId id = from_options(options);
  PQconninfoFree(options);
  return id;
}

std::optional<PgServerId> pg_server_of_url(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  // libpq allocates this message, so it is freed even though its text is not reported.
  if (error) PQfreemem(error);
  if (!options) return std::nullopt;
  PgServerId id = from_options(options);
  PQconninfoFree(options);
  return id;
}

std::string pg_server_text(const PgServerId& id) {
  return fmt::format("{}@{}:{}/{}", id.user, id.host, id.port, id.database);
}

}  // namespace kx
