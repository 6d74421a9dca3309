#include "commands/db_constraints.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "commands/db_command_connection.hpp"
#include "commands/db_statements.hpp"
#include "connect/odbc/odbc_jobs.hpp"
#include "connect/sql/sql_identifiers.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kConstraintsAcquire = 10;
using Found = std::expected<std::vector<ConstraintInfo>, std::string>;

constexpr const char* kPgSql = R"(
    SELECT
      con.conname AS name,
      CASE con.contype WHEN 'p' THEN 'primary_key' ELSE 'unique' END AS constraint_type,
      array_agg(att.attname ORDER BY ord.ordinality) AS columns
    FROM pg_constraint con
    JOIN pg_class cls       ON cls.oid = con.conrelid
    JOIN pg_namespace nsp   ON nsp.oid = cls.relnamespace
    JOIN unnest(con.conkey) WITH ORDINALITY AS ord(attnum, ordinality) ON true
    JOIN pg_attribute att   ON att.attrelid = cls.oid AND att.attnum = ord.attnum
    WHERE con.contype IN ('p', 'u')
      AND nsp.nspname = $1
      AND cls.relname = $2
    GROUP BY con.conname, con.contype
    ORDER BY con.contype DESC, con.conname
  )";

constexpr const char* kMysqlSql = R"(
    SELECT
      tc.CONSTRAINT_NAME AS name,
      CASE tc.CONSTRAINT_TYPE WHEN 'PRIMARY KEY' THEN 'primary_key' ELSE 'unique' END AS constraint_type,
      kcu.COLUMN_NAME AS column_name,
      kcu.ORDINAL_POSITION AS ord
    FROM information_schema.TABLE_CONSTRAINTS tc
    JOIN information_schema.KEY_COLUMN_USAGE kcu
      ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME
      AND tc.TABLE_SCHEMA = kcu.TABLE_SCHEMA
      AND tc.TABLE_NAME = kcu.TABLE_NAME
    WHERE tc.CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE')
      AND tc.TABLE_SCHEMA = ?
      AND tc.TABLE_NAME = ?
    ORDER BY tc.CONSTRAINT_NAME, kcu.ORDINAL_POSITION
  )";

BindValue constraint_text_value(std::string text) { return BindValue{.kind = BindKind::text, .text = std::move(text)}; }

Found pg_constraints(PgConnection& conn, const DbListConstraintsRequest& r) {
  auto res = conn.exec_params(kPgSql, {constraint_text_value(r.schema.value_or("public")), constraint_text_value(r.table)});
  if (!res) return std::unexpected(fmt::format("PostgreSQL constraint list failed: {}", res.error()));
  return constraint_info_rows(res->get());
}

Found mysql_constraints(MysqlConnection& conn, const DbListConstraintsRequest& r) {
  MYSQL_STMT* stmt = mysql_stmt_init(conn.raw());
  std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> owned(stmt, &mysql_stmt_close);
  const std::string sql = kMysqlSql;
  std::vector<BindValue> values{constraint_text_value(r.connection.database.value_or("")), constraint_text_value(r.table)};
  std::vector<signed char> tiny(values.size());
  auto binds = mysql_param_binds(values, tiny);
  auto failed = [&] { return std::unexpected(fmt::format("MySQL constraint list failed: {}", mysql_stmt_error(stmt))); };
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0 || mysql_stmt_bind_param(stmt, binds.data()) != 0 ||
      mysql_stmt_execute(stmt) != 0)
    return failed();
  auto rows = mysql_rows_to_json(stmt);
  if (!rows) return std::unexpected(fmt::format("MySQL constraint list failed: {}", rows.error()));
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> grouped;
  auto text = [](const Json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const Json& row : *rows)
    grouped[{text(row, "name"), text(row, "constraint_type")}].push_back(text(row, "column_name"));
  std::vector<ConstraintInfo> out;
  for (auto& [key, columns] : grouped) out.push_back({key.first, key.second, std::move(columns)});
  return out;
}

std::int64_t int_of(const Json& row, const char* key, std::int64_t fallback) {
  auto it = row.find(key);
  return it != row.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

std::string text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// (order, name) pairs sorted by order, equal orders kept as they came.
std::vector<std::string> ordered_names(std::vector<std::pair<std::int64_t, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& p : pairs) names.push_back(std::move(p.second));
  return names;
}

// All pragmas run on the pool's one connection, one after another.
Found sqlite_constraints(const PoolHandle& pool, const DbListConstraintsRequest& r) {
  const std::string table = sql_string_literal(r.table);
  std::vector<ConstraintInfo> out;
  auto info = query_json_rows(pool, fmt::format("PRAGMA table_info({})", table));
  if (!info) return std::unexpected(fmt::format("SQLite table_info failed: {}", info.error()));
  std::vector<std::pair<std::int64_t, std::string>> pk;
  for (const Json& row : *info)
    if (auto n = int_of(row, "pk", 0); n >= 1) pk.emplace_back(n, text_of(row, "name"));
  if (!pk.empty()) out.push_back({fmt::format("{}_pk", r.table), "primary_key", ordered_names(std::move(pk))});
  auto list = query_json_rows(pool, fmt::format("PRAGMA index_list({})", table));
  if (!list) return std::unexpected(fmt::format("SQLite index_list failed: {}", list.error()));
  for (const Json& index : *list) {
    if (int_of(index, "unique", 0) == 0 || text_of(index, "origin") == "pk") continue;
    const std::string name = text_of(index, "name");
    auto columns = query_json_rows(pool, fmt::format("PRAGMA index_info({})", sql_string_literal(name)));
    if (!columns) return std::unexpected(fmt::format("SQLite index_info failed: {}", columns.error()));
    std::vector<std::pair<std::int64_t, std::string>> pairs;
    for (const Json& c : *columns) pairs.emplace_back(int_of(c, "seqno", 0), text_of(c, "name"));
    out.push_back({name, "unique", ordered_names(std::move(pairs))});
  }
  return out;
}

template <class Pool, class Fn>
Found on_constraint_lease(const std::shared_ptr<Pool>& pool, Fn&& fn) {
  auto lease = pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  return fn(**lease);
}

Json constraints_json(const std::vector<ConstraintInfo>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(Json{{"name", c.name}, {"constraint_type", c.constraint_type}, {"columns", c.columns}});
  return out;
}

}  // namespace

std::expected<std::vector<ConstraintInfo>, std::string> list_table_constraints(DbListConstraintsRequest request) {
  auto address = db_command_address(request.connection);
  if (!address) return std::unexpected(address.error());
  request.connection = address->params;
  const std::string& dialect = request.connection.dialect;
  if (is_odbc_dialect(dialect)) {
    auto key = odbc_job_primary_keys(address->address, dialect, request.table, request.schema);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::vector<ConstraintInfo>{};
    return std::vector<ConstraintInfo>{{(*key)->name, "primary_key", (*key)->columns}};
  }
  auto pool = open_command_pool(dialect, address->address, kConstraintsAcquire);
  if (!pool) return std::unexpected(pool.error());
  Found found = std::visit(
      [&](const auto& p) -> Found {
        using Pool = std::decay_t<decltype(*p)>;
        if constexpr (std::is_same_v<Pool, PgPool>)
          return on_constraint_lease(p, [&](PgConnection& c) { return pg_constraints(c, request); });
        else if constexpr (std::is_same_v<Pool, MysqlPool>)
          return on_constraint_lease(p, [&](MysqlConnection& c) { return mysql_constraints(c, request); });
        else
          return sqlite_constraints(*pool, request);
      },
      pool->pool);
  close_command_pool(*pool);
  return found;
}

namespace cmd {

CommandReply db_list_constraints(DbListConstraintsRequest request) {
  auto list = list_table_constraints(std::move(request));
  if (!list) return command_error(list.error());
  return constraints_json(*list);
}

}  // namespace cmd
}  // namespace kx
