// FileSinkSettings: what the file sink reads from its node settings, checked once
// per run before the first row. A plain record; the reading is a pure function of
// the settings (it only records which keys were read).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/field_mapping.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

enum class HeaderMode : std::uint8_t { Always, Never, Auto };

enum class WriteMode : std::uint8_t { Overwrite, Append, New, Error };

struct FileSinkSettings {
  std::string format = "csv";  // trimmed and lowercased
  bool raw = false;            // writes the raw field instead of rows
  bool base64 = false;         // the raw field holds base64 content
  WriteMode write_mode = WriteMode::Overwrite;
  // Append behind a listening source: the rows are added to the target this often (0: at the end only).
  std::uint64_t append_interval_ms = 1000;
  bool json_lines = false;
  char32_t delimiter = U',';
  char32_t quote = U'"';
  HeaderMode header = HeaderMode::Always;
  std::string line_ending = "\n";
  int json_indent = 0;         // 0 (compact), 2 or 4
  std::string encoding = "utf-8";  // normalised name
  std::string path;
  std::string raw_field = "content";
  bool replay = false;
  std::string sheet_name = "Sheet1";
  std::string header_style = "bold";
  std::string post_command;
  std::string webhook_url;
  FieldMapping mapping;
  // The fields the plan knows arrive (config "inputFields"), in their order: the columns of
  // a table format written without a mapping.
  std::vector<std::string> input_fields;
};

// "overwrite", "append", "new" or "error".
std::string_view write_mode_name(WriteMode mode);

// True for the formats that render rows ("csv", "tsv", "json", "jsonl", "xml",
// "excel"); false for the field-value formats.
bool is_row_format(std::string_view format);

// Reads and checks the settings in a fixed order; the first failure is the result.
// The partition keys are read by the sink run itself, after this reading.
std::expected<FileSinkSettings, std::string> read_file_sink_settings(const NodeSpec& spec);

}  // namespace kx
