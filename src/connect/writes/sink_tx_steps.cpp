/*
 * Runs a sink's preparation, chunk writes and Post-SQL on the connection its lane transaction
 * already holds, and passes failures back as labelled text. Preparation comes before the chunks
 * and the Post-SQL after them. Each step takes the member's mutex, here or inside the function it
 * calls, because several nodes may share the connection.
 */
#include "connect/writes/sink_tx_steps.hpp"

#include <fmt/format.h>

#include "connect/odbc/odbc_write.hpp"
#include "connect/postgres/pg_savepoint.hpp"
#include "connect/writes/row_writers.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "connect/sql/sql_script.hpp"
#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

std::expected<void, std::string> labelled(PgConnection& conn, std::string_view sql, std::string_view label) {
  if (auto done = conn.exec(sql); !done) return std::unexpected(fmt::format("{} failed: {}", label, done.error()));
  return {};
}

// Stops at the first failure: PostgreSQL refuses the statements after it until the transaction is
// rolled back.
std::expected<void, std::string> script(PgConnection& conn, std::string_view text, std::string_view label) {
  for (const std::string& sql : split_sql_script(text, SqlSyntax::PostgreSql))
    if (auto done = labelled(conn, sql, label); !done) return done;
  return {};
}

}  // namespace

std::expected<void, std::string> pg_tx_prepare_table(TxMemberConn& member, const SinkDbConfig& config) {
  std::lock_guard lock(member.mutex);
  PgConnection& conn = *member.lease;
  const std::string table = sink_table_name(config);
  // PostgreSQL's DDL is transactional, so a rollback at lane end brings the dropped table back.
  if (config.dropAndCreate) {
    std::string drop = fmt::format("DROP TABLE IF EXISTS {} CASCADE", table);
    diag_line(fmt::format("[tx][ddl] {}\n", drop));
    if (auto done = labelled(conn, drop, "DROP TABLE"); !done) return done;
  }
  if (config.createIfNotExists || config.dropAndCreate) {
    if (auto create = create_table_sql(config, true)) {
      diag_line(fmt::format("[tx][ddl] CREATE TABLE {}\n", table));
      if (auto done = labelled(conn, *create, "CREATE TABLE"); !done) return done;
    }
  }
  // Pre-SQL runs after the CREATE, so it can use the new table, and before the TRUNCATE, which
  // also removes rows it put there.
  if (auto done = script(conn, config.preSql, "Pre-SQL"); !done) return done;
  if (config.mode == "truncate_insert")
    if (auto done = labelled(conn, fmt::format("TRUNCATE TABLE {}", table), "TRUNCATE"); !done) return done;
  return {};
}

std::expected<DbWriteResult, std::string> pg_tx_write_chunk(WriteClock::time_point start, TxMemberConn& member,
                                                            std::string_view node_id, const DbWriteRequest& request,
                                                            std::stop_token stop) {
  std::lock_guard lock(member.mutex);
  PgConnection& conn = *member.lease;
  return pg_under_savepoint(conn, savepoint_name(node_id),
                            [&] { return pg_write_rows_savepoint(start, conn, request, stop); });
}

std::expected<void, std::string> tx_post_sql(TxMemberConn& member, std::string_view post_sql) {
  std::lock_guard lock(member.mutex);
  return script(*member.lease, post_sql, "Post-SQL");
}

std::expected<void, std::string> odbc_tx_prepare(OdbcTxMember& member, const SinkDbConfig& config) {
  // `odbc_tx_exec` takes the member's mutex itself; locking it here as well would deadlock.
  if (auto done = odbc_tx_exec(member, config.preSql, "Pre-SQL"); !done) return done;
  // A DELETE stays in the transaction, where a TRUNCATE would commit it on Oracle.
  if (config.mode == "truncate_insert")
    return odbc_tx_exec(member, fmt::format("DELETE FROM {}", sink_table_name(config)), "DELETE (truncate_insert)");
  return {};
}

std::expected<DbWriteResult, std::string> odbc_tx_write_rows(WriteClock::time_point start, OdbcTxMember& member,
                                                             const DbWriteRequest& request, std::stop_token stop) {
  // Unlike `odbc_tx_exec`, the write loop is given the bare connection, so the lock is taken here
  // for the whole chunk.
  std::lock_guard lock(member.mutex);
  return odbc_write_loop(start, *member.conn, request, std::move(stop));
}

}  // namespace kx
