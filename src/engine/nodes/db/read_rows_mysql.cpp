/*
 * Runs one SQL text as a prepared statement on a pooled MySQL connection and sends its rows
 * downstream one at a time. read_rows_mysql binds the values, executes, then describes the result
 * and binds one FetchColumn per column; each fetch fills those buffers, cell_of views them, and
 * the row is built from the views. describe_mysql stops after preparing and only reports the
 * columns. The buffers are reused for every row, so a cell must become a Value before the next
 * fetch.
 */
#include "engine/nodes/db/read_rows_mysql.hpp"

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "connect/mysql_column_value.hpp"

namespace kx {
namespace {

struct StatementCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Statement = std::unique_ptr<MYSQL_STMT, StatementCloser>;
struct MetadataFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

constexpr std::size_t kInitialBytes = 256;

// One result column: its description and the buffers its cell is fetched into.
struct FetchColumn {
  std::string name;
  MysqlColumnInfo info;
  std::string type;
  MysqlCell::Kind kind = MysqlCell::Kind::bytes;
  std::int64_t integer = 0;
  float real32 = 0;
  double real64 = 0;
  MYSQL_TIME time{};
  // Grows to the longest cell met so far and never shrinks; stays empty for the other kinds.
  std::string bytes;
  unsigned long length = 0;
  my_bool null = 0;
  my_bool truncated = 0;
};

// Types not listed, such as DECIMAL, text, BLOB and JSON, are fetched as raw bytes, so a decimal
// keeps its digits instead of passing through a double.
MysqlCell::Kind cell_kind(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR: return MysqlCell::Kind::integer;
    case MYSQL_TYPE_FLOAT: return MysqlCell::Kind::real32;
    case MYSQL_TYPE_DOUBLE: return MysqlCell::Kind::real64;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return MysqlCell::Kind::time;
    default: return MysqlCell::Kind::bytes;
  }
}

// Leaves pointers into c in the binding, so the column must not move, nor its bytes be resized,
// without binding it again.
void bind_column(FetchColumn& c, MYSQL_BIND& b) {
  std::memset(&b, 0, sizeof b);
  b.is_null = &c.null;
  b.error = &c.truncated;
  b.length = &c.length;
  switch (c.kind) {
    case MysqlCell::Kind::integer:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.integer;
      // Lets an unsigned BIGINT above the signed maximum arrive without counting as truncated; its
      // 64 bits are stored unchanged in the signed field.
      b.is_unsigned = (c.info.flags & UNSIGNED_FLAG) != 0;
      break;
    case MysqlCell::Kind::real32:
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &c.real32;
      break;
    case MysqlCell::Kind::real64:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.real64;
      break;
    case MysqlCell::Kind::time:
      // The client takes DATE as a buffer type for results but not the internal NEWDATE.
      b.buffer_type = c.info.type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : c.info.type;
      b.buffer = &c.time;
      break;
    default:
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = c.bytes.data();
      b.buffer_length = c.bytes.size();
      break;
  }
}

std::expected<Statement, std::string> prepare(MysqlConnection& conn, const std::string& sql) {
  Statement stmt(mysql_stmt_init(conn.raw()));
  if (!stmt) return std::unexpected(std::string(mysql_error(conn.raw())));
  // On failure the message is copied into a string before the statement that owns it is closed.
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
    return std::unexpected(std::string(mysql_stmt_error(stmt.get())));
  return stmt;
}

// The result columns as the statement describes them now (after execute: the result's own).
std::vector<FetchColumn> result_columns(MYSQL_STMT* stmt) {
  std::vector<FetchColumn> columns;
  std::unique_ptr<MYSQL_RES, MetadataFree> meta(mysql_stmt_result_metadata(stmt));
  // A statement that yields no result set has no metadata, which gives an empty list.
  if (!meta) return columns;
  const unsigned count = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  columns.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    FetchColumn& c = columns[i];
    c.name = std::string(fields[i].name, fields[i].name_length);
    c.info = mysql_column_info(fields[i]);
    c.type = mysql_type_name(c.info);
    c.kind = cell_kind(c.info.type);
    if (c.kind == MysqlCell::Kind::bytes) c.bytes.resize(kInitialBytes);
  }
  return columns;
}

MysqlCell cell_of(const FetchColumn& c) {
  MysqlCell cell;
  if (c.null) return cell;
  cell.kind = c.kind;
  cell.integer = c.integer;
  cell.real32 = c.real32;
  cell.real64 = c.real64;
  cell.time = c.time;
  // The view points into the column's buffer. Taking the smaller size keeps it inside: a reported
  // length of 1000 with 256 bytes held gives 256, and a non-bytes column gives an empty view.
  cell.bytes = std::string_view(c.bytes.data(), std::min<std::size_t>(c.length, c.bytes.size()));
  return cell;
}

}  // namespace

std::expected<std::vector<DescribedColumn>, std::string> describe_mysql(MysqlPool& pool, const std::string& sql,
                                                                        std::stop_token stop) {
  auto lease = pool.acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  auto stmt = prepare(**lease, sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<DescribedColumn> out;
  for (const auto& c : result_columns(stmt->get())) out.push_back({c.name, c.type});
  return out;
}

std::expected<NodeStats, std::string> read_rows_mysql(MysqlPool& pool, const std::string& sql,
                                                      const std::vector<Value>& binds, SourceReadRun& run) {
  // Names the row being worked on: after 41 sent rows an error reads as row 42, and a failure
  // before any row as row 1.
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
  // A MYSQL_BIND points at its data without owning it, so values and tiny must live until execute
  // has read them.
  std::vector<MYSQL_BIND> params = mysql_param_binds(values, tiny);
  // Checked before binding because the client reads as many entries from the array as the
  // statement has parameters, whatever the array's size.
  if (mysql_stmt_param_count(stmt) != values.size()) {
    return std::unexpected(row_error(parameter_count_text(mysql_stmt_param_count(stmt), values.size())));
  }
  if (!params.empty() && mysql_stmt_bind_param(stmt, params.data()) != 0) {
    return std::unexpected(row_error(mysql_stmt_error(stmt)));
  }
  // Declared after the lease, so it is destroyed first: no kill from this callback can reach the
  // connection once it has been given up.
  std::stop_callback on_stop(run.ctx.cancel, [&conn] { conn.kill_query(); });
  FirstRowGuard guard(run.query_timeout, [&conn] { conn.kill_query(); });
  // A kill surfaces as an ordinary statement error, so the time-out and the stop are tested before
  // the server's text is used. The text is taken by value, which copies it before the connection
  // is discarded.
  auto failed = [&](std::string text) -> std::unexpected<std::string> {
    lease->discard();
    if (guard.fired()) return std::unexpected(first_row_timeout_text(run.query_timeout));
    if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
    return std::unexpected(row_error(text));
  };
  if (mysql_stmt_execute(stmt) != 0) return failed(mysql_stmt_error(stmt));
  std::vector<FetchColumn> columns = result_columns(stmt);
  std::vector<MYSQL_BIND> results(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) bind_column(columns[i], results[i]);
  if (!results.empty() && mysql_stmt_bind_result(stmt, results.data()) != 0) return failed(mysql_stmt_error(stmt));
  bool first = true;
  for (;;) {
    int rc = mysql_stmt_fetch(stmt);
    if (first) {
      // Tested before the result code, so a time-out that fired during execute or the first fetch
      // wins even if that fetch brought a row.
      if (guard.fired()) return failed("");
      first = false;
    }
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return failed(mysql_stmt_error(stmt));
    if (rc == MYSQL_DATA_TRUNCATED) {
      bool rebind = false;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        FetchColumn& c = columns[i];
        // Only a bytes cell longer than its buffer is fetched again. A 1000-byte text in the
        // initial 256 bytes reports length 1000; the buffer grows to 1000 and the cell is read
        // anew from offset 0.
        if (!c.truncated || c.kind != MysqlCell::Kind::bytes || c.length <= c.bytes.size()) continue;
        c.bytes.resize(c.length);
        bind_column(c, results[i]);
        if (mysql_stmt_fetch_column(stmt, &results[i], static_cast<unsigned>(i), 0) != 0) {
          return failed(mysql_stmt_error(stmt));
        }
        rebind = true;
      }
      // The statement keeps its own copy of the bindings, so the next fetch would write to the old
      // buffer address without this.
      if (rebind && mysql_stmt_bind_result(stmt, results.data()) != 0) return failed(mysql_stmt_error(stmt));
    }
    Row row = row_new();
    for (const FetchColumn& c : columns) row_set(row, c.name, mysql_column_value(c.type, c.info, cell_of(c)));
    if (run.output.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) {
      conn.kill_query();  // downstream gone: the rest of the result is not read
      lease->discard();
      break;
    }
    source_row_sent(run);
  }
  // A stop is an error even when the last row was read, while a refused send alone ends normally
  // with the rows sent so far.
  if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
  return source_read_completed(run);
}

}  // namespace kx
