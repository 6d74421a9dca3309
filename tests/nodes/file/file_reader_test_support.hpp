// Helpers for the file reader tests: a private temporary folder, fixture paths,
// and reading a file into a list of rows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/source_paths.hpp"
#include "nodes/file/csv_reader.hpp"
#include "nodes/file/file_reader_options.hpp"
#include "nodes/file/file_rows.hpp"
#include "engine/values/value_text.hpp"

#include "support/temp_folder.hpp"

namespace kx::test {

inline std::string fixture_path(const std::string& name) {
  return std::string(kx::test_paths::source_dir()) + "/tests/fixtures/files/" + name;
}

struct ReadResult {
  std::vector<Row> rows;
  ReadWarnings warnings;
  std::expected<void, std::string> status;
};

inline ReadResult read_rows(const std::string& path, const FileReadOptions& options,
                            std::uint64_t remaining = kNoRowLimit) {
  ReadResult out;
  out.status = read_file_rows(
      path, options, remaining,
      [&](Row&& row) {
        out.rows.push_back(std::move(row));
        return true;
      },
      out.warnings);
  return out;
}

inline FileReadOptions options_for(const std::string& format) {
  FileReadOptions o;
  o.format = format;
  if (format == "tsv") o.delimiter = U'\t';
  return o;
}

// The row's column names in order.
inline std::vector<std::string> columns_of(const Row& row) { return row.schema->columns; }

// The text of a field, or "<absent>"/"<null>".
inline std::string text_of(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  if (v == nullptr) return "<absent>";
  if (is_null(*v)) return "<null>";
  return value_to_text(*v);
}

// The value's kind and text, for comparing typed values: "Int 3", "Date 2024-05-31".
inline std::string typed(const Value& v) {
  static const char* const kKinds[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return std::string(kKinds[v.index()]) + " " + value_to_text(v);
}

// Every row `reader` gives (columns and typed values), each read into the row
// next_row() hands out; the errors (reading goes on after a line that is not
// valid UTF-8); then the warnings.
template <typename NextRow>
std::vector<std::string> rendered_csv_rows(CsvReader& reader, NextRow next_row) {
  std::vector<std::string> out;
  ReadWarnings warnings;
  while (true) {
    Row& row = next_row();
    auto got = csv_next_row(reader, row, warnings);
    if (!got) {
      out.push_back("error: " + got.error());
      if (got.error().find("UTF-8") != std::string::npos) continue;
      break;
    }
    if (!*got) break;
    std::string line;
    for (std::size_t k = 0; k < row.values.size(); ++k) line += row.schema->columns.at(k) + "=" + typed(row.values[k]) + "|";
    out.push_back(line);
  }
  csv_finish(reader, warnings);
  for (const std::string& w : warnings) out.push_back("warning: " + w);
  return out;
}

}  // namespace kx::test
