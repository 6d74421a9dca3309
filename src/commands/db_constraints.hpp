// `db_list_constraints`: the primary key and unique constraints of one table, read from
// the database's own catalogue, with their columns in key order. PostgreSQL lists the
// unique constraints before the primary key (schema "public" when none is given), MySQL
// in constraint-name order within the connection's database, SQLite the primary key
// ("{table}_pk") first and then the unique indexes; the ODBC dialects list the primary
// key only. One connection per call, closed before the answer. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/command_reply.hpp"
#include "commands/db_requests.hpp"
#include "connect/results/query_result_rows.hpp"

namespace kx {

std::expected<std::vector<ConstraintInfo>, std::string> list_table_constraints(DbListConstraintsRequest request);

namespace cmd {
CommandReply db_list_constraints(DbListConstraintsRequest request);
}

}  // namespace kx
