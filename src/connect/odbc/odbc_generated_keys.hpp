// The key a table's returning column took for a row written through ODBC: the value the
// row itself carries for it; else on Oracle a PL/SQL block with RETURNING INTO an output
// parameter, on Informix the DBINFO answers after the INSERT; generic ODBC refuses.
// Blocking; runs on the write's connection.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/odbc/odbc_prepared.hpp"
#include "connect/sql/row_statements.hpp"

namespace kx {

// The row's own value for the returning column, unless a column function produces it.
std::optional<Json> row_key_value(const DbWriteRequest& request, const std::vector<RowEntry>& row);
// None for the text "0".
std::optional<std::string> zero_key_as_none(std::optional<std::string> text);
// "BEGIN INSERT INTO {} ({}) VALUES ({}) RETURNING {} INTO ?; END;" and the values of
// its input placeholders.
RowStatement oracle_insert_returning(const WriteShape& shape, const std::vector<RowEntry>& row);
// Inserts the row and gives its key (JSON null when the database gave none), or the
// row's error.
std::expected<Json, std::string> odbc_insert_with_key(OdbcStatementCache& cache, const WriteShape& shape,
                                                      const std::vector<RowEntry>& row);

}  // namespace kx
