/*
 * Steps a prepared SQLite statement on the node's thread and sends a row per step, or describes
 * the statement's columns without stepping it. Parameters are bound by the type of the value, and
 * cells are read back by the type SQLite reports for that cell. A stop and the first-row time-out
 * both act by interrupting the connection, which makes the running step return an error that the
 * loop then tells apart. The callbacks are declared after the statement and the lease, so they are
 * gone before either is released.
 */
#include "nodes/db/read_rows_sqlite.hpp"

#include <stop_token>

#include <fmt/format.h>

#include "connect/sql/bytes_text_value.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// idx counts from 1, as SQLite's parameters do. Booleans are bound as 1 or 0 because SQLite has no
// boolean storage type.
void bind_value(sqlite3_stmt* stmt, int idx, const Value& v) {
  if (is_null(v)) {
    sqlite3_bind_null(stmt, idx);
  } else if (const bool* b = std::get_if<bool>(&v)) {
    sqlite3_bind_int64(stmt, idx, *b ? 1 : 0);
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) {
    sqlite3_bind_int64(stmt, idx, *i);
  } else if (const double* f = std::get_if<double>(&v)) {
    sqlite3_bind_double(stmt, idx, *f);
  } else {
    std::string text = std::holds_alternative<Json>(v) ? value_to_json(v).dump() : value_to_text(v);
    // text dies at the end of this block while the statement runs later, so SQLITE_TRANSIENT makes
    // SQLite take its own copy.
    sqlite3_bind_text(stmt, idx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

Value column_value(sqlite3_stmt* stmt, int i) {
  // SQLite types values, not columns, so the same column may give an integer in one row and text
  // in the next.
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      // The text is fetched before its byte count because sqlite3_column_text may convert the
      // value and change its length. Using the count keeps embedded zero bytes.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      // SQLite returns a null pointer for a zero-length blob, so an empty string stands in for it.
      return bytes_to_text_value(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    default: return Value(Null{});
  }
}

std::expected<std::unique_ptr<sqlite3_stmt, StatementDeleter>, std::string> prepare(SqliteConnection& conn,
                                                                                    const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    // A failed prepare leaves raw null, and finalizing null does nothing.
    sqlite3_finalize(raw);
    return std::unexpected(std::string(sqlite3_errmsg(conn.raw())));
  }
  return std::unique_ptr<sqlite3_stmt, StatementDeleter>(raw);
}

}  // namespace

std::expected<NodeStats, std::string> read_rows_sqlite(SqlitePool& pool, const std::string& sql,
                                                       const std::vector<Value>& binds, SourceReadRun& run) {
  auto row_error = [&](std::string_view text) { return fmt::format("SQLite row error {}: {}", run.rows + 1, text); };
  auto lease = pool.acquire(run.ctx.cancel);
  if (!lease) return std::unexpected(row_error(lease.error()));
  SqliteConnection& conn = **lease;
  auto stmt = prepare(conn, sql);
  if (!stmt) return std::unexpected(row_error(stmt.error()));
  sqlite3_stmt* raw = stmt->get();
  // SQLite runs with unbound parameters read as NULL, so two placeholders with one value would
  // quietly give other rows; the counts are compared before anything is bound.
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(raw)) != binds.size()) {
    return std::unexpected(row_error(
        parameter_count_text(static_cast<std::size_t>(sqlite3_bind_parameter_count(raw)), binds.size())));
  }
  for (std::size_t i = 0; i < binds.size(); ++i) bind_value(raw, static_cast<int>(i) + 1, binds[i]);

  std::stop_callback on_stop(run.ctx.cancel, [&conn] { conn.interrupt(); });
  FirstRowGuard guard(run.query_timeout, [&conn] { conn.interrupt(); });
  const int columns = sqlite3_column_count(raw);
  std::vector<std::string> names;
  // The names are copied once, since SQLite's pointers may not outlast later calls on the
  // statement and the rows need them throughout.
  for (int i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(raw, i));
  bool first = true;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (first) {
      // Checked before rc: a time-out shows up as an interrupted step, and even a row that came
      // just as the guard fired is given up.
      if (guard.fired()) return std::unexpected(first_row_timeout_text(run.query_timeout));
      first = false;
    }
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // An interrupted step lands here as an error code, so the stop is tested before SQLite's
      // message is used.
      if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
      return std::unexpected(row_error(sqlite3_errmsg(conn.raw())));
    }
    Row row = row_new();
    for (int i = 0; i < columns; ++i) row_set(row, names[static_cast<std::size_t>(i)], column_value(raw, i));
    // SQLite computes rows only inside sqlite3_step, so leaving the loop is enough to end the
    // query; the statement is finalized on return.
    if (run.output.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) break;  // downstream gone
    source_row_sent(run);
  }
  return source_read_completed(run);
}

std::expected<std::vector<DescribedColumn>, std::string> describe_sqlite(SqlitePool& pool, const std::string& sql,
                                                                         std::stop_token stop) {
  auto lease = pool.acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  auto stmt = prepare(**lease, sql);
  if (!stmt) return std::unexpected(stmt.error());
  // The description is built before stmt and lease are destroyed, in that order, so the statement
  // is finalized while the connection is still held.
  return sqlite_described_columns(stmt->get());
}

}  // namespace kx
