#include "nodes/remote/shell_output_rows.hpp"

#include <vector>

#include "engine/text/white_space_trim.hpp"
#include "nodes/remote/command_output.hpp"

namespace kx {
namespace {

class ShellRowSender {
 public:
  ShellRowSender(const RowSender& output, std::uint64_t& rows_out, std::stop_token stop)
      : output_(output), rows_out_(rows_out), stop_(std::move(stop)) {}

  bool send(Row row) {
    if (output_.send(std::move(row), stop_) != SendStatus::Sent) return false;
    ++rows_out_;
    return true;
  }

 private:
  const RowSender& output_;
  std::uint64_t& rows_out_;
  std::stop_token stop_;
};

Value shell_int(std::int64_t n) { return Value(n); }

Row shell_line_row(const Row& base, std::string_view line, std::size_t number, std::string_view stream, std::int32_t code) {
  Row row = base;
  row_set(row, "line", Value(std::string(line)));
  row_set(row, "line_number", shell_int(static_cast<std::int64_t>(number)));
  row_set(row, "stream", Value(std::string(stream)));
  row_set(row, "exit_code", shell_int(code));
  return row;
}

Row shell_json_row(const Row& base, const Json& document, std::int32_t code) {
  Row row = base;
  row_set_json_members(row, document);
  row_set(row, "_exit_code", shell_int(code));
  return row;
}

std::optional<Json> shell_parse_json(std::string_view text) {
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

}  // namespace

bool build_shell_output_rows(const NodeContext& ctx, const ShellRunRows& run, const RowSender& output,
                             std::uint64_t& rows_out, std::stop_token stop) {
  ShellRowSender sender(output, rows_out, std::move(stop));
  const ExecResult& r = run.result;
  const auto out_lines = cut_output_lines(r.stdout_text);
  const auto err_lines = cut_output_lines(r.stderr_text);
  const std::int32_t code = r.exit_code;

  if (run.output_mode == "summary") {
    Row row = run.base;
    row_set(row, "command", Value(std::string(run.command)));
    row_set(row, "exit_code", shell_int(code));
    row_set(row, "stdout", Value(r.stdout_text));
    row_set(row, "stderr", Value(r.stderr_text));
    row_set(row, "stdout_lines", shell_int(static_cast<std::int64_t>(out_lines.size())));
    row_set(row, "stderr_lines", shell_int(static_cast<std::int64_t>(err_lines.size())));
    row_set(row, "duration_ms", shell_int(static_cast<std::int64_t>(r.duration_ms)));
    row_set(row, "ok", Value(code == 0));
    return !sender.send(std::move(row));
  }

  if (run.output_mode == "json") {
    if (auto document = shell_parse_json(trim_unicode_white_space(r.stdout_text))) {
      if (document->is_array()) {
        for (const Json& element : *document)
          if (!sender.send(shell_json_row(run.base, element, code))) break;
      } else {
        sender.send(shell_json_row(run.base, *document, code));
      }
      return false;
    }
    emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                  "Shell [json]: output is not valid JSON \u2014 fallback to lines", "panel");
    for (std::size_t i = 0; i < out_lines.size(); ++i)
      if (!sender.send(shell_line_row(run.base, out_lines[i], i + 1, "stdout", code))) break;
    return false;
  }

  if (run.output_mode == "jsonl") {
    for (std::size_t i = 0; i < out_lines.size(); ++i) {
      auto document = shell_parse_json(out_lines[i]);
      Row row = document ? shell_json_row(run.base, *document, code) : shell_line_row(run.base, out_lines[i], i + 1, "stdout", code);
      if (!sender.send(std::move(row))) break;
    }
    return false;
  }

  for (std::size_t i = 0; i < out_lines.size(); ++i) {
    Row row = shell_line_row(run.base, out_lines[i], i + 1, "stdout", code);
    row_set(row, "duration_ms", shell_int(static_cast<std::int64_t>(r.duration_ms)));
    if (!sender.send(std::move(row))) break;
  }
  if (run.capture_stderr) {
    for (std::size_t i = 0; i < err_lines.size(); ++i)
      if (!sender.send(shell_line_row(run.base, err_lines[i], i + 1, "stderr", code))) break;
  }
  return false;
}

}  // namespace kx
