// The database sink's chunk loaded into PostgreSQL by one "COPY ... FROM STDIN" straight
// from its rows, without the write records the row writer reads: for plain inserts (mode
// "insert" or "truncate_insert", no custom statement, column functions, returned keys or
// once-per-batch call), the columns the row writer would write (the mapped columns or
// every field, less the excluded ones), each value written into the COPY text as the row
// writer binds it. Whatever COPY would store differently is left to the row writer, which
// then writes the chunk with its own per-row results. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/sql/db_request.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/rows/row.hpp"

namespace kx {

class SinkRowCopy {
public:
  explicit SinkRowCopy(const SinkDbConfig& config);

  // True when COPY stored every row of `rows`; false when it stored none and the rows are
  // for the row writer (the sink's settings or a value COPY would store otherwise, rows of
  // other columns, a load the server refused, no connection, a stop).
  bool load(PgPool& pool, const std::vector<Row>& rows, std::stop_token stop);
  // False when the sink's settings leave every chunk to the row writer.
  bool usable() const { return usable_; }

private:
  // Per row layout: the value position of each column, -1 where the column is NULL.
  struct Layout {
    SchemaRef schema;
    std::vector<std::ptrdiff_t> sources;
  };
  const Layout* layout_of(const Row& row);

  DbWriteRequest request_;
  std::vector<MappedColumn> mapped_;
  bool usable_ = false;
  bool named_ = false;  // `names_` and the statements are set by the first layout
  std::vector<std::string> names_;
  std::string copy_sql_;
  std::string types_sql_;
  std::vector<Oid> types_;  // the columns' types the last load found
  std::vector<Layout> layouts_;
};

}  // namespace kx
