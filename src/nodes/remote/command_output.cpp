/*
 * Reads a command's settings, gathers the rows it runs for and turns its output into lines or row
 * fields; nothing is kept between calls.
 */
#include "nodes/remote/command_output.hpp"

#include "engine/plan/settings_getters.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

CommandRunSettings read_command_run_settings(const NodeSpec& spec) {
  CommandRunSettings s;
  s.command = get_prop_str(spec, "command", "");
  s.output_mode = get_prop_str(spec, "outputMode", "lines");
  s.timeout_sec = get_prop_u64(spec, "timeoutSec", 30);
  s.on_error = get_prop_str(spec, "onError", "stop");
  s.capture_stderr = get_prop_str(spec, "captureStderr", "true") == "true";
  s.run_per_row = get_prop_str(spec, "runPerRow", "false") == "true";
  return s;
}

// Drains the input even when only the first row is used, so rows_in is the full count.
std::vector<Row> command_run_rows(std::optional<RowReceiver>& input, bool run_per_row, std::stop_token stop,
                                  std::uint64_t& rows_in) {
  std::vector<Row> rows;
  if (input) {
    while (auto row = input->recv(stop)) rows.push_back(std::move(*row));
  }
  rows_in = rows.size();
  // Must come before the resize: with one row certain to be there, resize(1) can only drop rows.
  if (rows.empty()) rows.push_back(row_new());
  if (!run_per_row) rows.resize(1);
  return rows;
}

// The pieces view the caller's text, which must outlive them. "a\n\nb" gives "a" and "b".
std::vector<std::string_view> cut_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void row_set_json_members(Row& row, const Json& value) {
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) row_set(row, name, json_to_value(member));
}

}  // namespace kx
