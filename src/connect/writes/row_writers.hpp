// The PostgreSQL, MySQL, SQLite and ODBC row writers that the database sink and the desktop's
// write command share. Each takes the start instant of the write, the pool (or, for the
// savepoint writer, one connection inside an open transaction) and the request, and
// returns the counters or the text that ended the write. A writer never closes the pool
// it was given and never retries. A stop of `stop` cancels the running statement on the
// server and ends the write with "the write was stopped"; earlier rows stay written. Safe from any thread; a connection given to the
// savepoint writer must not be used elsewhere meanwhile.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/sql/bind_value.hpp"
#include "connect/sql/db_request.hpp"

namespace kx {

std::expected<DbWriteResult, std::string> pg_write_rows(WriteClock::time_point start,
                                                        const std::shared_ptr<PgPool>& pool,
                                                        const DbWriteRequest& request,
    std::stop_token stop = {});
// Every row inside "SAVEPOINT kx_row" (unless the policy is "stop"); no Pre-SQL, truncate
// or Post-SQL; the caller commits or rolls back.
std::expected<DbWriteResult, std::string> pg_write_rows_savepoint(WriteClock::time_point start, PgConnection& conn,
                                                                  const DbWriteRequest& request,
    std::stop_token stop = {});
std::expected<DbWriteResult, std::string> mysql_write_rows(WriteClock::time_point start,
                                                           const std::shared_ptr<MysqlPool>& pool,
                                                           const DbWriteRequest& request,
    std::stop_token stop = {});
std::expected<DbWriteResult, std::string> sqlite_write_rows(WriteClock::time_point start,
                                                            const std::shared_ptr<SqlitePool>& pool,
                                                            const DbWriteRequest& request,
    std::stop_token stop = {});

// The ODBC dialects ("oracle", "informix", "odbc"): the whole write on one borrowed
// connection; a stop cancels the row statement being executed.
std::expected<DbWriteResult, std::string> odbc_write_rows(WriteClock::time_point start,
                                                          const std::shared_ptr<OdbcPool>& pool,
                                                          const DbWriteRequest& request, std::stop_token stop = {});

// Inside an open transaction, on the one connection it holds (used by nothing else
// meanwhile): Pre-SQL, the emptying of the table ("DELETE FROM" on MySQL, where
// TRUNCATE would commit, and on SQLite), the rows, Post-SQL; nothing is committed.
// PostgreSQL puts each row inside "SAVEPOINT kx_row" unless the policy is "stop", so a
// failed row does not abort the transaction. Under "stop" a failed row ends the write
// with "SinkDB row error (transaction): {}".
inline constexpr const char* kTxRowErrorLabel = "SinkDB row error (transaction)";
std::expected<DbWriteResult, std::string> pg_tx_write_rows(WriteClock::time_point start, PgConnection& conn,
                                                           const DbWriteRequest& request, std::stop_token stop = {});
std::expected<DbWriteResult, std::string> mysql_tx_write_rows(WriteClock::time_point start, MysqlConnection& conn,
                                                              const DbWriteRequest& request, std::stop_token stop = {});
std::expected<DbWriteResult, std::string> sqlite_tx_write_rows(WriteClock::time_point start, SqliteConnection& conn,
                                                               const DbWriteRequest& request,
                                                               std::stop_token stop = {});

// A statement with its values that a chunk's transaction runs after the chunk's rows.
struct ChunkStatement {
  std::string sql;
  std::vector<BindValue> values;
};

// The rows of `request` (its Pre-SQL, truncate step and Post-SQL are not run) and then
// `after`, in one transaction on one connection of the pool: everything is committed
// together, or, when a row under "stop", a statement of `after` or the commit fails (or
// a stop cancels one), nothing is. Rows failing under "continue" or "skip" are counted as
// the plain writer counts them (PostgreSQL keeps each row statement under a savepoint,
// so a failed row leaves the transaction usable).
std::expected<DbWriteResult, std::string> pg_write_rows_committed(WriteClock::time_point start,
                                                                  const std::shared_ptr<PgPool>& pool,
                                                                  const DbWriteRequest& request,
                                                                  const std::vector<ChunkStatement>& after,
                                                                  std::stop_token stop = {});
std::expected<DbWriteResult, std::string> mysql_write_rows_committed(WriteClock::time_point start,
                                                                     const std::shared_ptr<MysqlPool>& pool,
                                                                     const DbWriteRequest& request,
                                                                     const std::vector<ChunkStatement>& after,
                                                                     std::stop_token stop = {});
std::expected<DbWriteResult, std::string> sqlite_write_rows_committed(WriteClock::time_point start,
                                                                      const std::shared_ptr<SqlitePool>& pool,
                                                                      const DbWriteRequest& request,
                                                                      const std::vector<ChunkStatement>& after,
                                                                      std::stop_token stop = {});

// One fixed statement on the connection; "{statement} failed: {error}".
std::expected<void, std::string> pg_exec_step(PgConnection& conn, std::string_view sql);

}  // namespace kx
