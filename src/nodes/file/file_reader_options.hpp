// Reader options of the file source (also used by the FTP source and the node
// preview), read once from a node's settings, and the reader contract shared by
// every file reader: a caller-owned count of rows still wanted, a row sink that
// answers continue (true) or stop (false), and a caller-owned warnings list.
// FileReadOptions is a plain record, safe to share read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/field_records.hpp"
#include "engine/exec/rows_kept_back.hpp"
#include "engine/json/json_data_reader.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"
#include "nodes/file/xlsx_workbook.hpp"

namespace kx {

struct FileReadOptions {
  std::string format = "csv";
  std::vector<FieldType> fields;
  char32_t delimiter = U',';
  char32_t quote = U'"';
  std::optional<char32_t> escape = U'\\';
  std::optional<char32_t> comment;
  bool has_header = true;
  std::uint64_t skip_rows = 0;
  std::uint64_t limit = 0;  // 0: no limit
  std::string encoding = "utf-8";
  std::string sheet_name;
  std::uint64_t start_row = 1;
  std::string json_path = "$";
  bool json_whole_value = true;
  bool binary_hex = false;
  // Workbooks: the used cells one sheet may hold, and the memory its shared
  // strings may take (at most 4095 MB).
  std::uint64_t max_sheet_cells = WorkbookLimits{}.max_sheet_cells;
  std::uint64_t max_shared_string_bytes = WorkbookLimits{}.max_shared_string_bytes;
  // Documents (json, jsonl, xml): the longest text value and the deepest nesting.
  DocumentLimits limits;
  // json (a whole value) and xml: each file goes to the parser behind as a row
  // standing for it (document_file_row.hpp), which streams it.
  bool hand_over_documents = false;
  // The declared fields something behind the source reads, by name; unset: all.
  // A delimited-text reader leaves the others Null instead of reading their texts.
  std::optional<std::set<std::string>> read_columns;
  // Rows the one node behind would send nowhere: a delimited-text reader parsing in
  // blocks judges its rows with a judge per worker (made by this) and keeps back those
  // judged so, counting them in `kept_back`. With one worker only a judge that names
  // the fields it reads is used. Unset: every row goes on.
  KeepBackJudges keep_back_judges;
  std::shared_ptr<RowsKeptBack> kept_back;
};

// Rows still wanted across all files of one run; the maximum when unlimited.
inline constexpr std::uint64_t kNoRowLimit = std::numeric_limits<std::uint64_t>::max();

// Takes one row; false asks the reader to stop (the row was not taken).
using RowSink = std::function<bool(Row&&)>;
using ReadWarnings = std::vector<std::string>;

// Reads "format" (default "csv"), then the other options.
std::expected<FileReadOptions, std::string> read_source_format(const NodeSpec& spec);
// Every option key through the settings getters, the document limits among them (the
// File Input and the FTP source read files alike), except that a "fields" list in the
// config (the designer's compiled schema) wins over props "fields"; fails only on an unreadable "fields".
std::expected<FileReadOptions, std::string> read_file_read_options(const NodeSpec& spec, std::string_view format);

// The document limits of the settings "maxValueMB" (at most kMaxValueMB) and
// "maxDepth".
inline constexpr std::uint64_t kMaxValueMB = 3584;  // the readers' strings stay below 4 GiB
DocumentLimits read_document_limits(const NodeSpec& spec);

// Hands `row` to the sink when rows are still wanted. True when the reader may go on:
// the sink took the row (remaining is lowered by one).
bool deliver_row(Row&& row, std::uint64_t& remaining, const RowSink& sink);

}  // namespace kx
