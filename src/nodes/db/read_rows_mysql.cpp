/*
 * Runs a prepared statement on a pooled MySQL connection, either to describe its columns without
 * executing it or to stream its rows into the node's output. Reading binds, executes, binds the
 * result buffers, then fetches, builds and sends row by row. From execute on, errors leave through
 * one exit that discards the connection and picks the message. Locals go in reverse order: the
 * kill callbacks first, then the statement, then the lease.
 */
#include "nodes/db/read_rows_mysql.hpp"

#include <memory>

#include <fmt/format.h>

#include "connect/mysql/mysql_fetch.hpp"

namespace kx {
namespace {

struct StatementCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Statement = std::unique_ptr<MYSQL_STMT, StatementCloser>;

std::expected<Statement, std::string> prepare(MysqlConnection& conn, const std::string& sql) {
  Statement stmt(mysql_stmt_init(conn.raw()));
  if (!stmt) return std::unexpected(std::string(mysql_error(conn.raw())));
  // The message belongs to the statement, so it is copied into a string before stmt closes the
  // handle on return.
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
    return std::unexpected(std::string(mysql_stmt_error(stmt.get())));
  return stmt;
}

}  // namespace

std::expected<std::vector<DescribedColumn>, std::string> describe_mysql(MysqlPool& pool, const std::string& sql,
                                                                        std::stop_token stop) {
  auto lease = pool.acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  auto stmt = prepare(**lease, sql);
  if (!stmt) return std::unexpected(stmt.error());
  return mysql_described_columns(stmt->get());
}

std::expected<NodeStats, std::string> read_rows_mysql(MysqlPool& pool, const std::string& sql,
                                                      const std::vector<Value>& binds, SourceReadRun& run) {
  auto row_error = [&](std::string_view text) { return fmt::format("MySQL row error {}: {}", run.rows + 1, text); };
  auto lease = pool.acquire(run.ctx.cancel);
  if (!lease) return std::unexpected(row_error(lease.error()));
  MysqlConnection& conn = **lease;
  auto prepared = prepare(conn, sql);
  if (!prepared) return std::unexpected(row_error(prepared.error()));
  MYSQL_STMT* stmt = prepared->get();

  std::vector<BindValue> values;
  for (const Value& v : binds) values.push_back(bind_source_value(v, "mysql"));
  std::vector<signed char> tiny(values.size());
  std::vector<MYSQL_BIND> params = mysql_param_binds(values, tiny);
  // mysql_stmt_bind_param takes no array length and reads one entry per placeholder, so the counts
  // must agree first: three placeholders with two values would read past params.
  if (mysql_stmt_param_count(stmt) != values.size()) {
    return std::unexpected(row_error(parameter_count_text(mysql_stmt_param_count(stmt), values.size())));
  }
  if (!params.empty() && mysql_stmt_bind_param(stmt, params.data()) != 0) {
    return std::unexpected(row_error(mysql_stmt_error(stmt)));
  }
  std::stop_callback on_stop(run.ctx.cancel, [&conn] { conn.kill_query(); });
  FirstRowGuard guard(run.query_timeout, [&conn] { conn.kill_query(); });
  // A killed query also ends as a server error, so the time-out and the stop are tested before the
  // text is used. Taking text by value copies the message before the connection is discarded.
  auto failed = [&](std::string text) -> std::unexpected<std::string> {
    lease->discard();
    if (guard.fired()) return std::unexpected(first_row_timeout_text(run.query_timeout));
    if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
    return std::unexpected(row_error(text));
  };
  if (mysql_stmt_execute(stmt) != 0) return failed(mysql_stmt_error(stmt));
  MysqlFetch fetch;
  if (auto bound = mysql_fetch_bind(stmt, fetch); !bound) return failed(bound.error());
  bool first = true;
  for (;;) {
    auto got = mysql_fetch_next(stmt, fetch);
    if (first) {
      // Tested even when the first fetch gave a row: once the guard has fired, the read counts as
      // timed out.
      if (guard.fired()) return failed("");
      first = false;
    }
    if (!got) return failed(got.error());
    if (!*got) break;
    // A send into a channel with room does not look at the stop: without this the
    // rows the server sent before its KILL QUERY would all be read first.
    if (run.ctx.cancel.stop_requested()) {
      lease->discard();
      break;
    }
    Row row = row_new();
    for (const MysqlFetchColumn& c : fetch.columns) row_set(row, c.name, mysql_fetched_value(c));
    if (run.output.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) {
      conn.kill_query();  // downstream gone: the rest of the result is not read
      lease->discard();
      break;
    }
    source_row_sent(run);
  }
  // A stop ends as an error here; downstream leaving without a stop still counts as a completed
  // read.
  if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
  return source_read_completed(run);
}

}  // namespace kx
