/*
 * Decides whether a chunk of rows can be stored without per-row write records, and if so sends it
 * as one COPY or one multi-row INSERT. Each row schema becomes a list of source positions, cached
 * by schema, and both loaders walk those positions to build their text. Rows must pass `covers`
 * before their positions are asked for. A false from a loader hands the rows back for the row
 * writer. For COPY, `send` leaves a transaction open that `commit` or `roll_back` must end on the
 * same lease.
 */
#include "connect/writes/sink_row_loads.hpp"

#include <algorithm>
#include <chrono>

#include "connect/mysql/mysql_literal.hpp"
#include "connect/postgres/pg_copy.hpp"
#include "connect/sql/sql_identifiers.hpp"
#include "connect/sql/sql_statement_helpers.hpp"
#include "connect/writes/row_writer.hpp"
#include "connect/writes/sink_db_request.hpp"

namespace kx {
namespace {

constexpr std::size_t kPiece = 32 * 1024;  // COPY text sent as written, so the server reads while the rest is written

// Runs once per sink, when the columns are set up, not per chunk. A check that fails here only
// switches the direct load off; its error text is dropped.
bool plain_insert(const SinkDbConfig& c, const DbWriteRequest& r, const WriteShape& shape, const std::string& dialect) {
  if (c.connection.dialect != dialect || c.customSql || c.storedProcOncePerBatch) return false;
  if (c.mode != "insert" && c.mode != "truncate_insert") return false;
  if (r.column_functions && !r.column_functions->empty()) return false;
  if (shape.keys_wanted) return false;
  return check_table_name(request_table_text(r), shape.key_fields, r.columns ? &*r.columns : nullptr,
                          r.returning_column, dialect)
             .has_value() &&
         check_write_mode(r.mode, dialect).has_value() && check_key_conditions(r.mode, r.key_conditions).has_value();
}

// The mode becomes insert also for truncate_insert: the load writes rows and does not empty the
// table.
DbWriteRequest insert_request(const SinkDbConfig& c) {
  DbWriteRequest r = sink_db_write_config(c, {});
  r.mode = "insert";
  return r;
}

}  // namespace

SinkRowColumns::SinkRowColumns(const SinkDbConfig& config, SqlDialect dialect)
    : request_(insert_request(config)), shape_(write_shape(dialect, request_)), dialect_(dialect_name(dialect)),
      mapped_(config.mappedColumns) {
  // The shape refers to the request held in this object, so the pointer holds only while the
  // object stays at its address.
  shape_.request = &request_;
  usable_ = plain_insert(config, request_, shape_, dialect_);
}

// The columns of a layout as the write record of its rows has them: a JSON object whose
// values are the source positions, filtered as the row writer filters a record.
const SinkRowColumns::Layout* SinkRowColumns::layout_of(const Row& row) {
  if (last_ && last_->schema == row.schema) return last_;
  for (const Layout& l : layouts_)
    if (l.schema == row.schema) return last_ = &l;
  const auto& columns = row.schema->columns;
  Json record = Json::object();
  if (mapped_.empty()) {
    for (std::size_t i = 0; i < columns.size(); ++i) record[columns[i]] = static_cast<std::int64_t>(i);
  } else {
    for (const MappedColumn& m : mapped_) {
      auto pos = schema_position(*row.schema, m.sourceField.empty() ? m.dbColumn : m.sourceField);
      // With source columns (id, name), a mapping of code to name and of note to a missing field
      // gives {code: 1, note: -1}; the -1 later becomes NULL.
      record[m.dbColumn] = pos ? static_cast<std::int64_t>(*pos) : -1;
    }
  }
  const std::vector<RowEntry> found = selected_row_entries(request_, record);
  if (found.empty()) return nullptr;  // the row writer passes such rows over
  if (names_.empty()) {
    for (const auto& [name, _] : found) {
      if (!check_column_name(name, dialect_)) return nullptr;
      names_.emplace_back(name);
    }
    for (const auto& name : names_) entries_.emplace_back(name, nullptr);
  } else if (found.size() != names_.size() ||
             !std::equal(found.begin(), found.end(), names_.begin(),
                         [](const RowEntry& e, const std::string& n) { return e.first == n; })) {
    // The statement has one column list for the whole chunk, so a layout with other names, or the
    // same names in another order, is refused.
    return nullptr;
  }
  Layout l{row.schema, {}};
  for (const auto& [_, source] : found) l.sources.push_back(source->get<std::int64_t>());
  layouts_.push_back(std::move(l));
  last_ = nullptr;  // the vector may have moved
  return &layouts_.back();
}

// Looking up each row's layout also caches it for `sources`. The value count must equal the column
// count because positions taken from the schema index the row's values directly.
bool SinkRowColumns::covers(const std::vector<Row>& rows) {
  if (!usable_) return false;
  for (const Row& row : rows)
    if (row.values.size() != row.schema->columns.size() || !layout_of(row)) return false;
  return true;
}

// Dereferences the layout without a test, so call it only for rows `covers` accepted. The
// reference stays good while no new schema is seen.
const std::vector<std::ptrdiff_t>& SinkRowColumns::sources(const Row& row) { return layout_of(row)->sources; }

bool SinkRowCopy::fill(const std::vector<Row>& rows, const std::vector<Oid>& types, std::string& data,
                       const PgCopySend& send) {
  const auto& entries = columns_.entries();
  if (types.size() != entries.size()) return false;
  data.reserve(kPiece + 4096);
  for (const Row& row : rows) {
    const auto& sources = columns_.sources(row);
    for (std::size_t i = 0; i < types.size(); ++i) {
      // Sources {1, -1} give the value at position 1, a tab, \N and the newline that ends the row.
      if (i) data += '\t';
      if (sources[i] < 0)
        data += "\\N";
      else if (!pg_copy_append_value(data, row.values[static_cast<std::size_t>(sources[i])], types[i]))
        return false;
    }
    data += '\n';
    // The size is looked at between rows only, so a piece ends with a whole row and may run past
    // the limit.
    if (data.size() >= kPiece) send(data);
  }
  return true;
}

bool SinkRowCopy::load(PgPool& pool, const std::vector<Row>& rows, std::stop_token stop) {
  if (rows.empty() || stop.stop_requested() || !columns_.covers(rows)) return false;
  auto lease = pool.acquire(stop, kSinkLoadUnpinged);
  return lease && send(*lease, rows, stop) && commit(*lease, stop);
}

bool SinkRowCopy::send(PgPool::Lease& lease, const std::vector<Row>& rows, std::stop_token stop) {
  if (rows.empty() || stop.stop_requested() || !columns_.covers(rows)) return false;
  PgConnection& conn = *lease;
  const auto& entries = columns_.entries();
  // A lock held by a chunk sent on another connection and not yet committed (the same key
  // in both) could be waited for in turn: the wait ends the chunk's load instead.
  const std::string lead = "BEGIN; SET LOCAL lock_timeout = '1s'; " + column_types_query(columns_.shape(), entries);
  auto sent = cancellable(stop, conn, [&] {
    return pg_copy_send(
        conn, lead, copy_statement(columns_.shape(), entries),
        [&](const std::vector<Oid>& types, std::string& data, const PgCopySend& send) {
          return fill(rows, types, data, send);
        },
        &types_);
  });
  if (sent && *sent) return true;
  // BEGIN may already have run when the COPY fails, so the transaction is ended before the caller
  // gets its lease back.
  roll_back_open(lease);
  return false;
}

bool SinkRowCopy::commit(PgPool::Lease& lease, std::stop_token stop) {
  // The commit itself is not cancelled: once sent, its outcome is waited for.
  auto ended = cancellable(stop, *lease, [&] { return pg_copy_result(*lease); });
  // PostgreSQL answers the COMMIT of an aborted transaction with a ROLLBACK tag and no error, so
  // success alone would not show that the rows are gone.
  if (ended && pg_exec_kept(*lease, "COMMIT")) return true;
  roll_back_open(lease);
  return false;
}

void SinkRowCopy::roll_back(PgPool::Lease& lease) {
  (void)pg_copy_result(*lease);
  roll_back_open(lease);
}

void SinkRowCopy::roll_back_open(PgPool::Lease& lease) {
  // A broken connection reports an unknown status, not idle, so it goes on to the ROLLBACK and is
  // discarded unless it ends idle.
  if (PQtransactionStatus(lease->raw()) == PQTRANS_IDLE) return;
  if (!lease->exec("ROLLBACK") || PQtransactionStatus(lease->raw()) != PQTRANS_IDLE) lease.discard();
}

bool SinkRowInsert::load(MysqlPool& pool, const std::vector<Row>& rows, std::stop_token stop) {
  if (rows.empty() || stop.stop_requested() || !columns_.covers(rows)) return false;
  auto lease = pool.acquire(stop, kSinkLoadUnpinged);
  if (!lease) return false;
  MysqlConnection& conn = **lease;
  if (max_packet_ == 0) {
    auto max = conn.query_u64("SELECT @@max_allowed_packet");
    if (!max) return false;
    max_packet_ = *max;
  }
  const auto& entries = columns_.entries();
  std::string sql = insert_prefix(columns_.shape(), entries);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& sources = columns_.sources(rows[r]);
    sql += r ? ", (" : "(";
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (i) sql += ", ";
      if (sources[i] < 0)
        sql += "NULL";
      else if (!mysql_append_literal(sql, conn.raw(), rows[r].values[static_cast<std::size_t>(sources[i])]))
        return false;
    }
    sql += ')';
    // Checked after each row, so a text that reaches the limit is given up early, before any of it
    // is sent.
    if (sql.size() >= max_packet_) return false;
  }
  // The only statement here that writes, so each return above leaves the table as it was.
  return cancellable(stop, conn, [&] { return conn.exec(sql); }).has_value();
}

}  // namespace kx
