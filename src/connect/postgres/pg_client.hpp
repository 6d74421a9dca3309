// One PostgreSQL connection with a cache of prepared statements, and the pieces the
// writers need: parameterised statements with typed text parameters, plain statements,
// the generated-key cell reader. A connection is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

#include "connect/sql/bind_value.hpp"
#include "connect/postgres/pg_type_names.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

class PgConnection {
public:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection();

  PGconn* raw() const { return conn_; }
  bool ping();
  // One statement without parameters; the server's error text on failure.
  std::expected<void, std::string> exec(std::string_view sql);
  // The same, returning the server's command tag ("COMMIT", "ROLLBACK", ...).
  std::expected<std::string, std::string> command(std::string_view sql);
  // A statement with bound values, prepared once per text and parameter types. When
  // `rows` is set the result rows are returned (must be a tuples result).
  std::expected<PgResult, std::string> exec_params(const std::string& sql, const std::vector<BindValue>& values);
  // Asks the server to cancel the running statement; safe from another thread.
  void cancel();
  // The result-type names of this connection's pool (its own when it has no pool).
  PgTypeNames& type_names() const { return *type_names_; }
  void share_type_names(std::shared_ptr<PgTypeNames> names) { type_names_ = std::move(names); }

private:
  PGconn* conn_;
  std::shared_ptr<PgTypeNames> type_names_ = std::make_shared<PgTypeNames>();
  std::unordered_map<std::string, std::string> prepared_;  // text + types -> statement name
  std::uint64_t next_name_ = 0;
};

// "COMMIT" or "PREPARE TRANSACTION ...": the server answers an aborted transaction with
// the tag ROLLBACK, and nothing was kept; that answer is a failure here.
std::expected<void, std::string> pg_exec_kept(PgConnection& conn, std::string_view sql);

// Connects with the URL and a connect time-out (at least 1 s); "PostgreSQL: ..." texts are
// left to the caller.
std::expected<std::unique_ptr<PgConnection>, std::string> pg_connect(const std::string& url,
                                                                     std::chrono::seconds timeout);

// The type id and parameter text of a bound value (text and NULL: id 0, the server
// infers the type).
Oid pg_bind_type(const BindValue& value);
std::string pg_bind_text(const BindValue& value);

// The text of a failed result or connection, without the trailing line feed.
std::string pg_error_text(const PGresult* result, PGconn* conn);

// A generated-key cell: integers as numbers, text and uuid as strings, else null.
Json pg_key_value_to_json(const PGresult* result, int row, int column);

}  // namespace kx
