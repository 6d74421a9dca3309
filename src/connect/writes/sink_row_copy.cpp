/*
 * Streams a chunk of rows into PostgreSQL as COPY text, or declines it so that the row writer can
 * take it. The constructor decides once from the settings whether COPY is possible at all. `load`
 * then resolves a layout for every row before it borrows a connection, and writes the values by
 * those layouts. The first layout fixes the column names and both statements for the life of the
 * object; later ones must match it.
 */
#include "connect/writes/sink_row_copy.hpp"

#include <algorithm>
#include <chrono>

#include "connect/postgres/pg_copy.hpp"
#include "connect/sql/row_statements.hpp"
#include "connect/sql/sql_identifiers.hpp"
#include "connect/sql/sql_statement_helpers.hpp"
#include "connect/writes/row_writer.hpp"
#include "connect/writes/sink_db_request.hpp"

namespace kx {
namespace {

constexpr std::size_t kPiece = 32 * 1024;  // sent as written, so the server reads while the rest is written

bool plain_insert(const SinkDbConfig& c, const DbWriteRequest& r) {
  if (c.connection.dialect != "postgresql" || c.customSql || c.storedProcOncePerBatch) return false;
  if (c.mode != "insert" && c.mode != "truncate_insert") return false;
  if (r.column_functions && !r.column_functions->empty()) return false;
  const WriteShape shape = write_shape(SqlDialect::postgresql, r);
  // COPY FROM cannot return generated keys.
  if (shape.keys_wanted) return false;
  // A name, mode or condition that fails its check makes the sink unusable for COPY, which leaves
  // the error to the row writer.
  return check_table_name(request_table_text(r), shape.key_fields, r.columns ? &*r.columns : nullptr,
                          r.returning_column, "postgresql")
             .has_value() &&
         check_write_mode(r.mode, "postgresql").has_value() && check_key_conditions(r.mode, r.key_conditions).has_value();
}

}  // namespace

SinkRowCopy::SinkRowCopy(const SinkDbConfig& config)
    : request_(sink_db_write_config(config, {})), mapped_(config.mappedColumns) {
  // `plain_insert` tests the configured mode in `config`, so setting this one does not let an
  // update or merge through.
  request_.mode = "insert";
  usable_ = plain_insert(config, request_);
}

// The columns of a layout as the write record of its rows has them: a JSON object whose
// values are the source positions, filtered as the row writer filters a record.
const SinkRowCopy::Layout* SinkRowCopy::layout_of(const Row& row) {
  for (const Layout& l : layouts_)
    if (l.schema == row.schema) return &l;
  const auto& columns = row.schema->columns;
  Json record = Json::object();
  if (mapped_.empty()) {
    for (std::size_t i = 0; i < columns.size(); ++i) record[columns[i]] = static_cast<std::int64_t>(i);
  } else {
    for (const MappedColumn& m : mapped_) {
      auto pos = schema_position(*row.schema, m.sourceField.empty() ? m.dbColumn : m.sourceField);
      // With source columns a, b, c, a mapping total from c and note from a missing x gives
      // {total: 2, note: -1}.
      record[m.dbColumn] = pos ? static_cast<std::int64_t>(*pos) : -1;
    }
  }
  const std::vector<RowEntry> entries = selected_row_entries(request_, record);
  if (entries.empty()) return nullptr;  // the row writer passes such rows over
  if (!named_) {
    for (const auto& [name, _] : entries) {
      if (!check_column_name(name, "postgresql")) return nullptr;
      names_.emplace_back(name);
    }
    const WriteShape shape = write_shape(SqlDialect::postgresql, request_);
    copy_sql_ = copy_statement(shape, entries);
    types_sql_ = column_types_query(shape, entries);
    named_ = true;
  } else if (entries.size() != names_.size() ||
             !std::equal(entries.begin(), entries.end(), names_.begin(),
                         [](const RowEntry& e, const std::string& n) { return e.first == n; })) {
    return nullptr;
  }
  Layout l{row.schema, {}};
  // Copied out because the entries point into the local `record`.
  for (const auto& [_, source] : entries) l.sources.push_back(source->get<std::int64_t>());
  layouts_.push_back(std::move(l));
  return &layouts_.back();
}

bool SinkRowCopy::load(PgPool& pool, const std::vector<Row>& rows, std::stop_token stop) {
  if (!usable_ || rows.empty() || stop.stop_requested()) return false;
  // A row with fewer values than columns would be indexed out of range below. Resolving all
  // layouts here also means `layouts_` does not grow during the load, so the pointer held there
  // stays valid and is not null.
  for (const Row& row : rows)
    if (row.values.size() != row.schema->columns.size() || !layout_of(row)) return false;
  // A failed load goes to the row writer, whose connections are pinged.
  auto lease = pool.acquire(stop, std::chrono::seconds(1));
  if (!lease) return false;
  PgConnection& conn = **lease;
  auto loaded = cancellable(stop, conn, [&] {
    return pg_copy_in(conn, types_sql_, copy_sql_, [&](const std::vector<Oid>& types, std::string& data,
                                                       const PgCopySend& send) {
      // `types[i]` is paired with `sources[i]`, so the counts must agree.
      if (types.size() != names_.size()) return false;
      // The extra 4096 bytes let a row run past the sending threshold, usually without a
      // reallocation.
      data.reserve(kPiece + 4096);
      const Layout* layout = nullptr;
      for (const Row& row : rows) {
        if (!layout || layout->schema != row.schema) layout = layout_of(row);
        for (std::size_t i = 0; i < types.size(); ++i) {
          if (i) data += '\t';
          const std::ptrdiff_t source = layout->sources[i];
          if (source < 0)
            data += "\\N";
          else if (!pg_copy_append_value(data, row.values[static_cast<std::size_t>(source)], types[i]))
            return false;
        }
        data += '\n';
        // What the last rows leave below `kPiece` is still in `data` on return.
        if (data.size() >= kPiece) send(data);
      }
      return true;
    }, &types_);
  });
  // A failed load and a declined one look alike to the caller: both mean the row writer takes the
  // chunk.
  return loaded && *loaded;
}

}  // namespace kx
