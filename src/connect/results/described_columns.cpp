#include "connect/results/described_columns.hpp"

#include <memory>

#include "connect/mysql/mysql_column_value.hpp"
#include "connect/postgres/pg_type_names.hpp"

namespace kx {

std::expected<std::vector<DescribedColumn>, std::string> pg_described_columns(PGconn* conn, PgTypeNames& names,
                                                                              const PGresult* described,
                                                                              bool* queried) {
  const int columns = PQnfields(described);
  std::vector<Oid> types;
  for (int c = 0; c < columns; ++c) types.push_back(PQftype(described, c));
  auto type_names = names.names(conn, types, queried);
  if (!type_names) return std::unexpected(type_names.error());
  std::vector<DescribedColumn> out;
  for (int c = 0; c < columns; ++c) out.push_back({PQfname(described, c), std::move((*type_names)[static_cast<std::size_t>(c)])});
  return out;
}

std::vector<DescribedColumn> mysql_described_columns(MYSQL_STMT* stmt) {
  std::vector<DescribedColumn> out;
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt), &mysql_free_result);
  if (!meta) return out;
  const unsigned count = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  for (unsigned i = 0; i < count; ++i) {
    out.push_back({std::string(fields[i].name, fields[i].name_length), mysql_type_name(mysql_column_info(fields[i]))});
  }
  return out;
}

std::vector<DescribedColumn> sqlite_described_columns(sqlite3_stmt* stmt) {
  std::vector<DescribedColumn> out;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    const char* type = sqlite3_column_decltype(stmt, i);
    out.push_back({sqlite3_column_name(stmt, i), type ? type : ""});
  }
  return out;
}

}  // namespace kx
