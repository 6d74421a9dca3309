/*
 * Builds the same column description from three client libraries, reading metadata rather than
 * rows. PostgreSQL takes two steps: type ids come from the described result, then their names from
 * the shared cache, which may query the catalogue on the same connection. MySQL and SQLite answer
 * from the statement handle and the database behind it.
 */
#include "connect/results/described_columns.hpp"

#include <memory>

#include "connect/mysql/mysql_column_value.hpp"
#include "connect/postgres/pg_client.hpp"
#include "connect/postgres/pg_type_names.hpp"

namespace kx {

std::expected<std::vector<DescribedColumn>, std::string> pg_described_columns(PGconn* conn, PgTypeNames& names,
                                                                              const PGresult* described,
                                                                              bool* queried) {
  const int columns = PQnfields(described);
  std::vector<Oid> types;
  for (int c = 0; c < columns; ++c) types.push_back(PQftype(described, c));
  // All ids are looked up in one call, so at most one catalogue query runs however many columns
  // there are.
  auto type_names = names.names(conn, types, queried);
  if (!type_names) return std::unexpected(type_names.error());
  std::vector<DescribedColumn> out;
  // `names` returns one entry for each id in order, so the column index fits both lists.
  for (int c = 0; c < columns; ++c) out.push_back({PQfname(described, c), std::move((*type_names)[static_cast<std::size_t>(c)])});
  return out;
}

std::expected<std::vector<DescribedColumn>, std::string> pg_prepare_described(PgConnection& conn,
                                                                              const std::string& sql,
                                                                              const std::vector<Oid>& types,
                                                                              PGresult** described_out) {
  PGconn* pg = conn.raw();
  // Kept as a lambda because the same prepare may have to run twice. An empty `types` leaves the
  // server to infer the parameter types.
  auto prepare = [&]() -> std::expected<void, std::string> {
    PgResult prepared(PQprepare(pg, "", sql.c_str(), static_cast<int>(types.size()), types.data()));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
      return std::unexpected(pg_error_text(prepared.get(), pg));
    return {};
  };
  if (auto ok = prepare(); !ok) return std::unexpected(ok.error());
  PgResult described(PQdescribePrepared(pg, ""));
  if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK)
    return std::unexpected(pg_error_text(described.get(), pg));
  bool queried = false;
  auto out = pg_described_columns(pg, conn.type_names(), described.get(), &queried);
  if (!out) return std::unexpected(out.error());
  // Without this second prepare, executing the unnamed statement would run the catalogue query
  // instead of `sql`. When the names were all cached, the first prepare still stands.
  if (queried)
    if (auto ok = prepare(); !ok) return std::unexpected(ok.error());  // the catalogue read replaced it
  // Ownership passes to the caller, who must PQclear it. On the error paths above the pointer is
  // left untouched.
  if (described_out) *described_out = described.release();
  return out;
}

std::vector<DescribedColumn> mysql_described_columns(MYSQL_STMT* stmt) {
  std::vector<DescribedColumn> out;
  // The metadata is a separate allocation, freed on every return by the deleter.
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt), &mysql_free_result);
  if (!meta) return out;
  const unsigned count = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  for (unsigned i = 0; i < count; ++i) {
    out.push_back({std::string(fields[i].name, fields[i].name_length), mysql_type_name(mysql_column_info(fields[i])),
                   (fields[i].flags & NOT_NULL_FLAG) == 0});
  }
  return out;
}

std::vector<DescribedColumn> sqlite_described_columns(sqlite3_stmt* stmt) {
  std::vector<DescribedColumn> out;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    // SQLite gives a null pointer for an expression, which becomes an empty type name below.
    const char* type = sqlite3_column_decltype(stmt, i);
    int not_null = 0;
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    // An expression has no source column, so `not_null` stays 0 and the column counts as nullable.
    // The database name is passed too, so a table of the same name in an attached database is not
    // mistaken for it.
    if (table && origin)
      sqlite3_table_column_metadata(sqlite3_db_handle(stmt), sqlite3_column_database_name(stmt, i), table, origin,
                                    nullptr, nullptr, &not_null, nullptr, nullptr);
    out.push_back({sqlite3_column_name(stmt, i), type ? type : "", not_null == 0});
  }
  return out;
}

}  // namespace kx
