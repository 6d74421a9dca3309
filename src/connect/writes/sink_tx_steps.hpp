// What a database sink does on its lane transaction's connection. PostgreSQL: the table's
// preparation inside the transaction (DROP, CREATE, Pre-SQL statements, TRUNCATE), each
// chunk between a savepoint named after the node and its release, so that a failed chunk
// is undone without touching the other members' work, and the Post-SQL. ODBC: the Pre-SQL
// and the emptying of the table inside the transaction (the table itself is prepared
// outside it, on a connection of its own). Nothing here
// commits: the group does at lane end. Each step holds the member's connection lock for
// its whole length. Safe from any thread.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/sql/db_request.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "connect/writes/tx_odbc_members.hpp"
#include "connect/writes/tx_pg_members.hpp"

namespace kx {

// "DROP TABLE IF EXISTS {} CASCADE" with `dropAndCreate`, CREATE TABLE with either table
// flag, each Pre-SQL statement, "TRUNCATE TABLE {}" in mode truncate_insert. Failures:
// "DROP TABLE failed: {}", "CREATE TABLE failed: {}", "Pre-SQL failed: {}",
// "TRUNCATE failed: {}".
std::expected<void, std::string> pg_tx_prepare_table(TxMemberConn& member, const SinkDbConfig& config);

// One chunk written with the savepoint writer between "SAVEPOINT sp_{node}" and its
// release; rolled back to the savepoint when the write fails. A write that succeeded but
// whose release failed fails with "{statement} failed: {error}"; "SAVEPOINT failed: {}"
// when the savepoint cannot be set.
std::expected<DbWriteResult, std::string> pg_tx_write_chunk(WriteClock::time_point start, TxMemberConn& member,
                                                            std::string_view node_id, const DbWriteRequest& request,
                                                            std::stop_token stop = {});

// Each Post-SQL statement; "Post-SQL failed: {}".
std::expected<void, std::string> tx_post_sql(TxMemberConn& member, std::string_view post_sql);

// The Pre-SQL as one text (`odbc_tx_exec` cuts it), then in mode truncate_insert
// "DELETE FROM {}"; failures "Pre-SQL failed: {}", "DELETE (truncate_insert) failed: {}".
std::expected<void, std::string> odbc_tx_prepare(OdbcTxMember& member, const SinkDbConfig& config);

// One chunk through the ODBC row writer on the member's held connection, automatic commit
// still off: the rows belong to the lane transaction. Nothing is undone on failure.
std::expected<DbWriteResult, std::string> odbc_tx_write_rows(WriteClock::time_point start, OdbcTxMember& member,
                                                             const DbWriteRequest& request, std::stop_token stop = {});

}  // namespace kx
