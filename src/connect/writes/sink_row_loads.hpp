// The database sink's chunk loaded straight from its rows, without the write records the
// row writer reads: for plain inserts (mode "insert" or "truncate_insert", no custom
// statement, column functions, returned keys or once-per-batch call) the columns the row
// writer would write (the mapped columns or every field, less the excluded ones), each
// value written into the load's text as the row writer binds it. PostgreSQL takes the
// chunk through one "COPY ... FROM STDIN", MySQL through one multi-row INSERT. Whatever
// the load would store differently is left to the row writer, which then writes the chunk
// with its own per-row results. Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/postgres/pg_copy.hpp"
#include "connect/sql/db_request.hpp"
#include "connect/sql/row_statements.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// A connection given back this recently is lent for a load without its ping: a failed
// load goes to the row writer, whose connections are pinged.
inline constexpr std::chrono::seconds kSinkLoadUnpinged{1};

// The columns of the sink's rows as their write records have them.
class SinkRowColumns {
public:
  SinkRowColumns(const SinkDbConfig& config, SqlDialect dialect);
  // False when the sink's settings leave every chunk to the row writer.
  bool usable() const { return usable_; }
  // Every row has the columns of the first layout seen, and names that pass the checks.
  bool covers(const std::vector<Row>& rows);
  // The value position of each column in a row `covers` accepted, -1 where it is NULL.
  const std::vector<std::ptrdiff_t>& sources(const Row& row);
  const std::vector<RowEntry>& entries() const { return entries_; }  // the names; no values
  const WriteShape& shape() const { return shape_; }

private:
  struct Layout {
    SchemaRef schema;
    std::vector<std::ptrdiff_t> sources;
  };
  const Layout* layout_of(const Row& row);

  DbWriteRequest request_;
  WriteShape shape_;
  std::string dialect_;
  std::vector<MappedColumn> mapped_;
  bool usable_ = false;
  std::vector<std::string> names_;  // set by the first layout
  std::vector<RowEntry> entries_;
  std::vector<Layout> layouts_;
  const Layout* last_ = nullptr;
};

class SinkRowCopy {
public:
  explicit SinkRowCopy(const SinkDbConfig& config) : columns_(config, SqlDialect::postgresql) {}
  bool usable() const { return columns_.usable(); }
  // True when COPY stored every row of `rows`; false when it stored none and the rows are
  // for the row writer (the sink's settings or a value COPY would store otherwise, rows of
  // other columns, a load the server refused, no connection, a stop).
  bool load(PgPool& pool, const std::vector<Row>& rows, std::stop_token stop);

  // A load in a transaction of its own, left open on `lease` until `commit` or `roll_back`
  // (several may be open on connections of their own): true when every row was sent;
  // false as for `load`, with nothing left open.
  bool send(PgPool::Lease& lease, const std::vector<Row>& rows, std::stop_token stop);
  // Waits for the load `send` left open and commits it: true when stored, false when
  // nothing of it was (the load failed or a stop cancelled it).
  bool commit(PgPool::Lease& lease, std::stop_token stop);
  // Waits for the load and rolls it back.
  void roll_back(PgPool::Lease& lease);

private:
  bool fill(const std::vector<Row>& rows, const std::vector<Oid>& types, std::string& data, const PgCopySend& send);
  // Ends the connection's transaction; a connection left in one is not lent again.
  static void roll_back_open(PgPool::Lease& lease);

  SinkRowColumns columns_;
  std::vector<Oid> types_;  // the columns' types the last load found
};

class SinkRowInsert {
public:
  explicit SinkRowInsert(const SinkDbConfig& config) : columns_(config, SqlDialect::mysql) {}
  bool usable() const { return columns_.usable(); }
  // True when one INSERT of literal values stored every row of `rows`; false when none
  // was stored and the rows are for the row writer (as for COPY; also a float, whose
  // literal the server may read otherwise than a bound double, and a statement beyond
  // the server's max_allowed_packet).
  bool load(MysqlPool& pool, const std::vector<Row>& rows, std::stop_token stop);

private:
  SinkRowColumns columns_;
  std::uint64_t max_packet_ = 0;  // asked of the server once
};

}  // namespace kx
