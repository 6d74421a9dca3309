// The database sink's chunk loaded straight from its rows, without the write records the
// row writer reads: for plain inserts (mode "insert" or "truncate_insert", no custom
// statement, column functions, returned keys or once-per-batch call) the columns the row
// writer would write (the mapped columns or every field, less the excluded ones), each
// value written into the load's text as the row writer binds it. PostgreSQL takes the
// chunk through one "COPY ... FROM STDIN", MySQL through one multi-row INSERT. Whatever
// the load would store differently is left to the row writer, which then writes the chunk
// with its own per-row results. Used by one thread at a time, except that a COPY's
// text may be made (`SinkRowCopy::text_of`) while another chunk's text made so loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/sql/db_request.hpp"
#include "connect/sql/row_statements.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/rows/row.hpp"

namespace kx {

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

// A chunk's COPY text, made for the column types the last load found.
struct CopyText {
  std::vector<Oid> types;
  std::string text;
};

class SinkRowCopy {
public:
  explicit SinkRowCopy(const SinkDbConfig& config) : columns_(config, SqlDialect::postgresql) {}
  bool usable() const { return columns_.usable(); }
  // True when COPY stored every row of `rows`; false when it stored none and the rows are
  // for the row writer (the sink's settings or a value COPY would store otherwise, rows of
  // other columns, a load the server refused, no connection, a stop). With `made`, the
  // text of `rows` that text_of gave, that text goes as it is.
  bool load(PgPool& pool, const std::vector<Row>& rows, std::stop_token stop, std::optional<CopyText> made = {});
  // The COPY text of `rows` ahead of their load; none before a load has found the
  // columns' types, or where load would leave the rows to the row writer.
  std::optional<CopyText> text_of(const std::vector<Row>& rows);

private:
  bool append_rows(std::string& data, const std::vector<Oid>& types, const std::vector<Row>& rows,
                   const std::function<void(std::string&)>& send);

  SinkRowColumns columns_;
  std::mutex types_mutex_;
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
