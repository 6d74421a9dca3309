// What the shell and SSH command nodes share: their run settings, the rows
// their commands run for, the output cut into lines, and the members of a JSON
// value set as row fields.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct CommandRunSettings {
  std::string command;
  std::string output_mode;        // "summary", "json", "jsonl", else lines
  std::uint64_t timeout_sec = 30;  // 0: none
  std::string on_error;           // exactly "stop" fails the node
  bool capture_stderr = true;     // exactly "true"
  bool run_per_row = false;       // exactly "true"
};

// command, outputMode, timeoutSec, onError, captureStderr, runPerRow.
CommandRunSettings read_command_run_settings(const NodeSpec& spec);

// The rows the command runs for: every input row with `run_per_row`, else the
// first one; a row without fields when the input brought none. `rows_in` counts
// the rows received.
std::vector<Row> command_run_rows(std::optional<RowReceiver>& input, bool run_per_row, std::stop_token stop,
                                  std::uint64_t& rows_in);

// Pieces between line feeds, empty pieces dropped; a carriage return before a
// line feed stays at the end of its line.
std::vector<std::string_view> cut_output_lines(std::string_view text);

// For an object, each member by json_to_value, in member order (row_set: an
// existing field is replaced in place); anything else adds nothing.
void row_set_json_members(Row& row, const Json& value);

}  // namespace kx
