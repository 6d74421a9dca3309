#include "nodes/remote/shell_exec.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <fmt/format.h>

#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/plan/typed_getters.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/record_preview_writes.hpp"
#include "nodes/remote/command_output.hpp"
#include "nodes/remote/command_placeholders.hpp"
#include "nodes/remote/shell_output_rows.hpp"

namespace kx {
namespace {

struct ShellSettings : CommandRunSettings {
  std::string cwd;
  std::map<std::string, std::string> env;
};

ShellSettings read_shell_settings(const NodeSpec& spec) {
  ShellSettings s;
  static_cast<CommandRunSettings&>(s) = read_command_run_settings(spec);
  s.cwd = get_prop_str(spec, "cwd", "");
  note_prop_default(spec, "env", "{}");
  for (auto& [name, value] : get_prop_string_map(spec, "env", {})) s.env.emplace(name, value);
  return s;
}

void shell_panel(const NodeContext& ctx, std::string_view level, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
}

}  // namespace

NodeOutcome run_shell_exec(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("shell_exec {}: {}", node_id, spec.error()));
  const ShellSettings s = read_shell_settings(*spec);
  if (trim_unicode_white_space(s.command).empty())
    return std::unexpected(publish_failure(ctx, fmt::format("shell_exec {}: command not configured", node_id)));
  if (auto end = settings_read(ctx, *spec, "shell_exec")) return *end;
  const auto start = ArmClock::now();

  const PlaceholderVars vars = placeholder_vars(ctx.variables);
  const EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());
  std::uint64_t rows_in = 0;
  const std::vector<Row> rows = command_run_rows(input, s.run_per_row, stop.token(), rows_in);

  std::uint64_t rows_out = 0;
  if (ctx.preview_writes) ctx.preview_writes->target("local shell, one command per row");
  for (const Row& row : rows) {
    if (stop.token().stop_requested()) break;
    auto placed = shell_command_text(s.command, row, vars);
    if (!placed) {
      shell_panel(ctx, "error", fmt::format("Shell: {}", placed.error()));
      if (s.on_error == "stop")
        return std::unexpected(publish_failure(ctx, fmt::format("shell_exec {}: {}", node_id, placed.error())));
      continue;
    }
    const std::string& command = *placed;
    LocalCommand request{command, std::nullopt, std::nullopt, s.env};
    if (!s.cwd.empty()) request.cwd = expand_placeholders(s.cwd, row, vars);
    if (s.timeout_sec > 0) request.timeout_sec = s.timeout_sec;
    if (ctx.preview_writes) {
      Row write = preview_write_row({{"command", command}});
      if (request.cwd) row_insert(write, "cwd", Value(*request.cwd));
      ctx.preview_writes->record(std::move(write));
      continue;
    }
    shell_panel(ctx, "info", fmt::format("Shell: running \u2014 {}", command));
    auto ran = run_local_command(request, stop.token());
    if (!ran) {
      if (ran.error().end == LocalCommandEnd::Stopped) break;
      shell_panel(ctx, "error", fmt::format("Shell: invocation failed \u2014 {}", ran.error().text));
      if (s.on_error == "stop")
        return std::unexpected(publish_failure(ctx, fmt::format("shell_exec {}: {}", node_id, ran.error().text)));
      continue;
    }
    const std::size_t stdout_lines = cut_output_lines(ran->stdout_text).size();
    shell_panel(ctx, ran->exit_code == 0 ? "ok" : "warn",
          fmt::format("Shell: exit {} | {}ms | stdout: {} rows", ran->exit_code, ran->duration_ms, stdout_lines));
    if (s.capture_stderr) {
      for (std::string_view line : cut_output_lines(ran->stderr_text)) shell_panel(ctx, "warn", fmt::format("Shell stderr: {}", line));
    }
    if (ran->exit_code != 0 && s.on_error == "stop") {
      const std::string& detail = ran->stderr_text.empty() ? ran->stdout_text : ran->stderr_text;
      return std::unexpected(
          publish_failure(ctx, fmt::format("shell_exec {}: exit code {}\n{}", node_id, ran->exit_code, detail)));
    }
    if (output) {
      const ShellRunRows run{row, *ran, command, s.output_mode, s.capture_stderr};
      if (build_shell_output_rows(ctx, run, *output, rows_out, stop.token())) break;
    }
  }
  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
