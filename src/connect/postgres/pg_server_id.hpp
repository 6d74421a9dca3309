// Where a PostgreSQL connection leads (host, port, database, user), read from a live
// connection or from a connection URL the same way, so that a connection recorded
// earlier can be matched with a URL later. Never the password. Pure functions.
#pragma once

#include <optional>
#include <string>

#include <libpq-fe.h>

namespace kx {

struct PgServerId {
  std::string host, port, database, user;
  friend bool operator==(const PgServerId&, const PgServerId&) = default;
};

PgServerId pg_server_of(PGconn* conn);
// None when libpq cannot read the URL.
std::optional<PgServerId> pg_server_of_url(const std::string& url);
// "user@host:port/database", for messages.
std::string pg_server_text(const PgServerId& id);

}  // namespace kx
