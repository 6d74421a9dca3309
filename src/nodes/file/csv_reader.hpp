// The delimited-text reader (CSV and TSV): records split at a delimiter, quoted
// fields that may hold delimiters, quotes and line breaks, an optional header row.
// `CsvReader` streams one record at a time and can be pulled row by row;
// `read_delimited` pushes into a sink and parses large files in blocks on worker
// threads (csv_block_reader.hpp). A reader belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/file/csv_line_split.hpp"
#include "nodes/file/file_field_types.hpp"
#include "nodes/file/file_reader_options.hpp"
#include "nodes/file/line_reader.hpp"

namespace kx {

struct CsvReader {
  LineReader lines;
  std::string delimiter;  // each a UTF-8 character; empty when not set
  std::string quote;
  std::string escape;  // empty when unset or equal to the quote
  std::string comment;
  bool has_header = true;
  bool at_end = false;
  bool header_read = false;
  std::vector<std::string> header;
  SchemaRef header_schema;
  std::vector<SchemaRef> plain_schemas;  // col_0..col_{n-1}, by width, without a header
  FieldTypesPlan field_types;
  std::uint64_t data_records = 0;
  std::uint64_t fewer = 0;
  std::uint64_t more = 0;
  std::uint64_t first_ragged = 0;
  std::optional<CsvLineBytes> line_bytes;  // set when one-line records may be split quickly
  std::string record;  // a record that spans lines
  // The last record's fields: views into the line read, or into `fields` (filled by
  // the general split) when `views_into_fields`; valid until the next record is read.
  std::vector<std::string_view> views;
  std::vector<std::string> fields;
  bool views_into_fields = false;
  // From the options: rows kept back for the node behind (file_reader_options.hpp).
  KeepBackJudges keep_back_judges;
  std::shared_ptr<RowsKeptBack> kept_back;
  // Set by a block worker whose plan marks the judged fields: a one-line record is
  // judged as it is built (typed_row_from_line_judged), and `judged` holds the last
  // row's verdict when it was judged so.
  const KeepBackJudge* judge = nullptr;
  std::optional<bool> judged;
};

// The error of a quoted field still open at the end of the file.
inline constexpr std::string_view kCsvUnterminatedQuote = "unterminated quoted field at the end of the file";

// Opens the file and passes over the first `skip_rows` lines.
std::expected<CsvReader, std::string> open_csv_reader(const std::string& path, const FileReadOptions& options);

// The next data row into `row`: true for a row, false at the end. The header (read
// with the first call) may add a warning.
std::expected<bool, std::string> csv_next_row(CsvReader& reader, Row& row, ReadWarnings& warnings);

// Whether csv_next_row builds a one-line record of plain fields as it is cut
// (typed_row_from_line): the file has a header, its bytes split quickly, and the
// declared fields give one layout.
bool csv_builds_lines_as_cut(const CsvReader& reader);

// The short/long record summary, when any record did not match the header.
void csv_finish(const CsvReader& reader, ReadWarnings& warnings);

// The reader of formats csv and tsv, under the sink contract; blocking.
std::expected<void, std::string> read_delimited(const std::string& path, const FileReadOptions& options,
                                                std::uint64_t& remaining, const RowSink& sink,
                                                ReadWarnings& warnings);

// Splits one record; false when the text ends inside quotes (more lines needed).
bool split_csv_record(std::string_view record, const CsvReader& reader, std::vector<std::string>& fields);

// Where a split that ran out of text inside quotes stopped.
struct CsvSplitState {
  std::size_t pos = 0;
  bool in_quotes = false;
  bool quoted = false;
  std::string field;
};
// Continues a split over `record`, which is the text split so far with more
// appended; `fields` holds the fields already ended.
bool resume_csv_split(std::string_view record, const CsvReader& reader, std::vector<std::string>& fields,
                      CsvSplitState& state);

// Header fields to column names: an empty one is "col_{}" by its position.
std::vector<std::string> csv_header_names(const std::vector<std::string>& fields);

struct RenamedHeaders {
  std::vector<std::string> names;
  std::vector<std::string> replacements;  // "{old} → {new}"
};
// Repeated names become "{name}_{n}" with the smallest free n from 2.
RenamedHeaders rename_duplicate_headers(std::vector<std::string> names);

// "columns with the same name in the header, renamed: {}".
std::string duplicate_headers_warning(const std::vector<std::string>& replacements);

}  // namespace kx
