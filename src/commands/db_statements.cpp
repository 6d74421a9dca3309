#include "commands/db_statements.hpp"

#include <memory>

#include <fmt/format.h>

#include "connect/mysql/mysql_fetch.hpp"
#include "connect/results/query_result_rows.hpp"

namespace kx {
namespace {

using JsonRowFn = std::function<void(Json&&)>;
using StmtPtr = std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)>;
using LitePtr = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

std::expected<void, std::string> pg_rows(PgConnection& conn, const std::string& sql, const JsonRowFn& fn,
                                         ValueToJson to_json) {
  PGconn* pg = conn.raw();
  if (auto ok = pg_prepare_described(conn, sql, {}); !ok) return std::unexpected(ok.error());
  if (!PQsendQueryPrepared(pg, "", 0, nullptr, nullptr, nullptr, 0) || !PQsetSingleRowMode(pg))
    return std::unexpected(pg_error_text(nullptr, pg));
  std::optional<std::string> failure;
  while (PgResult r{PQgetResult(pg)}) {
    const auto status = PQresultStatus(r.get());
    if (failure || status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) continue;
    if (status != PGRES_SINGLE_TUPLE) {
      failure = pg_error_text(r.get(), pg);
      continue;
    }
    auto rows = pg_rows_to_json(pg, conn.type_names(), r.get(), to_json);
    if (!rows) {
      failure = rows.error();
      conn.cancel();
      continue;
    }
    for (Json& row : *rows) fn(std::move(row));
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<StmtPtr, std::string> mysql_prepared(MysqlConnection& conn, const std::string& sql) {
  StmtPtr stmt(mysql_stmt_init(conn.raw()), &mysql_stmt_close);
  if (!stmt) return std::unexpected(std::string(mysql_error(conn.raw())));
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
    return std::unexpected(std::string(mysql_stmt_error(stmt.get())));
  return stmt;
}

std::expected<void, std::string> mysql_rows(MysqlConnection& conn, const std::string& sql, const JsonRowFn& fn,
                                            ValueToJson to_json) {
  auto stmt = mysql_prepared(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (mysql_stmt_execute(stmt->get()) != 0) return std::unexpected(std::string(mysql_stmt_error(stmt->get())));
  if (mysql_stmt_field_count(stmt->get()) == 0) return {};
  MysqlFetch fetch;
  if (auto bound = mysql_fetch_bind(stmt->get(), fetch); !bound) return std::unexpected(bound.error());
  for (;;) {
    auto got = mysql_fetch_next(stmt->get(), fetch);
    if (!got) return std::unexpected(got.error());
    if (!*got) return {};
    fn(mysql_fetched_row_json(fetch, to_json));
  }
}

std::expected<LitePtr, std::string> sqlite_prepared(SqliteConnection& conn, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn.raw(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(std::string(sqlite3_errmsg(conn.raw())));
  }
  if (!raw) return std::unexpected(std::string("the query is empty"));
  return LitePtr(raw, &sqlite3_finalize);
}

std::expected<void, std::string> sqlite_rows(SqliteConnection& conn, const std::string& sql, const JsonRowFn& fn) {
  auto stmt = sqlite_prepared(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (int rc; (rc = sqlite3_step(stmt->get())) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(conn.raw())));
    fn(sqlite_row_to_json(stmt->get()));
  }
  return {};
}

// NOT NULL of the columns PostgreSQL reports as read from a table column.
std::expected<void, std::string> pg_not_null(PgConnection& conn, const PGresult* described,
                                             std::vector<DescribedColumn>& columns) {
  for (int c = 0; c < PQnfields(described) && c < static_cast<int>(columns.size()); ++c) {
    const Oid table = PQftable(described, c);
    const int column = PQftablecol(described, c);
    if (table == InvalidOid || column <= 0) continue;
    BindValue t{.kind = BindKind::integer, .b = false, .i = static_cast<std::int64_t>(table), .f = 0, .text = {}};
    BindValue n{.kind = BindKind::integer, .b = false, .i = column, .f = 0, .text = {}};
    auto r = conn.exec_params("SELECT attnotnull FROM pg_attribute WHERE attrelid = $1::oid AND attnum = $2", {t, n});
    if (!r) return std::unexpected(r.error());
    if (PQntuples(r->get()) == 1) columns[static_cast<std::size_t>(c)].nullable = *PQgetvalue(r->get(), 0, 0) != 't';
  }
  return {};
}

template <class Pool, class Fn>
auto on_connection(const std::shared_ptr<Pool>& pool, Fn&& fn) -> decltype(fn(std::declval<typename Pool::Lease&>())) {
  auto lease = pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  return fn(*lease);
}

}  // namespace

std::expected<void, std::string> for_each_json_row(const PoolHandle& pool, const std::string& sql, const JsonRowFn& fn,
                                                   ValueToJson to_json) {
  return std::visit(
      [&](const auto& p) -> std::expected<void, std::string> {
        using Pool = std::decay_t<decltype(*p)>;
        return on_connection(p, [&](auto& lease) -> std::expected<void, std::string> {
          if constexpr (std::is_same_v<Pool, PgPool>) return pg_rows(*lease, sql, fn, to_json);
          else if constexpr (std::is_same_v<Pool, MysqlPool>) return mysql_rows(*lease, sql, fn, to_json);
          else if constexpr (std::is_same_v<Pool, SqlitePool>) return sqlite_rows(*lease, sql, fn);
          else return std::unexpected(std::string("ODBC connections are not read here"));
        });
      },
      pool.pool);
}

std::expected<std::vector<Json>, std::string> query_json_rows(const PoolHandle& pool, const std::string& sql,
                                                              ValueToJson to_json) {
  std::vector<Json> rows;
  auto done = for_each_json_row(pool, sql, [&](Json&& row) { rows.push_back(std::move(row)); }, to_json);
  if (!done) return std::unexpected(done.error());
  return rows;
}

std::expected<std::vector<DescribedColumn>, std::string> describe_query(const PoolHandle& pool,
                                                                        const std::string& sql) {
  using Out = std::expected<std::vector<DescribedColumn>, std::string>;
  return std::visit(
      [&](const auto& p) -> Out {
        using Pool = std::decay_t<decltype(*p)>;
        return on_connection(p, [&](auto& lease) -> Out {
          if constexpr (std::is_same_v<Pool, PgPool>) {
            PgConnection& conn = *lease;
            PGresult* raw = nullptr;
            auto columns = pg_prepare_described(conn, sql, {}, &raw);
            PgResult described(raw);
            if (!columns) return std::unexpected(columns.error());
            if (auto ok = pg_not_null(conn, described.get(), *columns); !ok) return std::unexpected(ok.error());
            return columns;
          } else if constexpr (std::is_same_v<Pool, MysqlPool>) {
            auto stmt = mysql_prepared(*lease, sql);
            if (!stmt) return std::unexpected(stmt.error());
            return mysql_described_columns(stmt->get());
          } else if constexpr (std::is_same_v<Pool, SqlitePool>) {
            auto stmt = sqlite_prepared(*lease, sql);
            if (!stmt) return std::unexpected(stmt.error());
            return sqlite_described_columns(stmt->get());
          } else {
            return std::unexpected(std::string("ODBC connections are not described here"));
          }
        });
      },
      pool.pool);
}

}  // namespace kx
