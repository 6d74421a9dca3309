// Writing rows through ODBC (dialects "oracle", "informix", "odbc") with the steps all
// writers share (`write_rows`): one connection for the whole write, each distinct
// statement prepared once, every mode's statements: INSERT, UPDATE, DELETE, the upsert
// as an UPDATE followed, when no row was changed, by an existence test and the INSERT,
// MERGE from DUAL on Oracle (the upsert elsewhere), and generated keys per dialect.
// Blocking; the connection is used by nothing else meanwhile.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/odbc/odbc_prepared.hpp"
#include "connect/writes/row_writer.hpp"

namespace kx {

// "Informix", "Oracle", else "generic ODBC".
std::string odbc_dialect_display_name(std::string_view dialect);
// "{} = ?" per key field, joined with " AND ".
std::string key_equality_where(const std::vector<std::string>& key_fields);
// The checks made before anything is sent: names, mode, key conditions, and a custom
// MERGE condition, which only Oracle takes.
std::expected<void, std::string> odbc_write_plan(const DbWriteRequest& request);

class OdbcWriteTarget : public RowTarget {
public:
  OdbcWriteTarget(OdbcConnection& conn, const DbWriteRequest& request);
  std::expected<void, std::string> run_plain(const std::string& sql) override;
  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& statement,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override;
  bool builds_statements() const override { return true; }
  std::expected<std::optional<Json>, StatementFailure> run_entries(const std::vector<RowEntry>& row) override;
  // Statements prepared so far in this write.
  std::size_t prepared() const { return cache_.prepared(); }
  // Cancels the row statement being executed; safe from any thread.
  void cancel() { cache_.cancel(); }

private:
  std::expected<std::optional<Json>, std::string> entries(const std::vector<RowEntry>& row);
  std::expected<std::optional<Json>, std::string> upsert(const std::vector<RowEntry>& row);
  std::expected<std::optional<Json>, std::string> oracle_merge(const std::vector<RowEntry>& row);
  std::expected<std::optional<Json>, std::string> inserted(const std::vector<RowEntry>& row);

  OdbcConnection& conn_;
  const DbWriteRequest& request_;
  WriteShape shape_;
  OdbcStatementCache cache_;
};

WriterOptions odbc_writer_options();

// The whole write on one connection; a stop cancels the row statement being executed.
// `prepared`, when given, receives the number of statements the write prepared.
std::expected<DbWriteResult, std::string> odbc_write_loop(WriteClock::time_point start, OdbcConnection& conn,
                                                          const DbWriteRequest& request, std::stop_token stop = {},
                                                          std::size_t* prepared = nullptr);

}  // namespace kx
