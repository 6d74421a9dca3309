#include "nodes/remote/ssh_exec.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <fmt/format.h>

#include "connect/ssh/ssh_exec.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/record_preview_writes.hpp"
#include "nodes/remote/command_output.hpp"
#include "nodes/remote/command_placeholders.hpp"

namespace kx {
namespace {

struct SshNodeSettings : CommandRunSettings {
  SshConnection connection;
};

std::optional<std::string> ssh_setting_text(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Decimal digits with one optional leading "+"; none for anything else.
std::optional<std::uint64_t> ssh_setting_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::uint16_t ssh_port_or_default(std::optional<std::uint64_t> port) {
  return port && *port <= 65535 ? static_cast<std::uint16_t>(*port) : 22;
}

SshNodeSettings read_ssh_node_settings(const NodeSpec& spec) {
  SshNodeSettings s;
  static_cast<CommandRunSettings&>(s) = read_command_run_settings(spec);
  // With a resource object every connection key comes from it, none from the props.
  const bool from_resource = spec.resource.is_object();
  auto text = [&](const char* key, const char* fallback) {
    return from_resource ? get_resource_str(spec, key, fallback) : get_prop_str(spec, key, fallback);
  };
  auto number = [&](const char* key, const char* fallback) -> std::optional<std::uint64_t> {
    if (!from_resource) return ssh_setting_number(get_prop_str(spec, key, fallback));
    return get_resource_u64(spec, key, ssh_setting_number(fallback).value_or(0));
  };
  SshConnection& c = s.connection;
  c.host = text("host", "");
  c.user = text("user", "");
  c.auth_type = text("authType", "password");
  c.password = ssh_setting_text(text("password", ""));
  c.key_path = ssh_setting_text(text("keyPath", ""));
  c.key_passphrase = ssh_setting_text(text("keyPassphrase", ""));
  c.known_hosts_check = text("knownHostsCheck", "false") == "true";
  c.port = ssh_port_or_default(number("port", "22"));
  c.connect_timeout_sec = number("connectTimeout", "10").value_or(10);
  return s;
}

void ssh_panel(const NodeContext& ctx, std::string_view level, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
}

Value ssh_int(std::int64_t n) { return Value(n); }

Row ssh_line_row(Row row, std::string_view line, std::size_t number, const char* stream) {
  row_set(row, "line", Value(std::string(line)));
  row_set(row, "line_number", ssh_int(static_cast<std::int64_t>(number)));
  if (stream != nullptr) row_set(row, "stream", Value(std::string(stream)));
  return row;
}

// The rows of one run; false when a summary row was not taken (stop running).
bool send_ssh_rows(const SshNodeSettings& s, const Row& base, const SshExecOutput& r, const RowSender& output,
                   std::uint64_t& rows_out, std::stop_token stop) {
  auto send = [&](Row row) {
    if (output.send(std::move(row), stop) != SendStatus::Sent) return false;
    ++rows_out;
    return true;
  };
  const auto out_lines = cut_output_lines(r.out);
  if (s.output_mode == "summary") {
    Row row = base;
    row_set(row, "stdout", Value(r.out));
    row_set(row, "stderr", Value(r.err));
    row_set(row, "stdout_lines", ssh_int(static_cast<std::int64_t>(out_lines.size())));
    row_set(row, "stderr_lines", ssh_int(static_cast<std::int64_t>(cut_output_lines(r.err).size())));
    row_set(row, "ok", Value(r.exit_code == 0));
    return send(std::move(row));
  }
  if (s.output_mode == "json") {
    Json document = Json::parse(trim_unicode_white_space(r.out), nullptr, false);
    if (!document.is_discarded()) {
      const Json single = document.is_array() ? Json() : document;
      for (const Json& element : document.is_array() ? document : Json::array({single})) {
        Row row = base;
        row_set_json_members(row, element);
        if (!send(std::move(row))) break;
      }
      return true;
    }
    for (std::size_t i = 0; i < out_lines.size(); ++i)
      if (!send(ssh_line_row(base, out_lines[i], i + 1, "stdout"))) break;
    return true;
  }
  if (s.output_mode == "jsonl") {
    for (std::size_t i = 0; i < out_lines.size(); ++i) {
      Json document = Json::parse(out_lines[i], nullptr, false);
      Row row = base;
      if (document.is_discarded()) {
        row = ssh_line_row(std::move(row), out_lines[i], i + 1, nullptr);
      } else {
        row_set_json_members(row, document);
      }
      if (!send(std::move(row))) break;
    }
    return true;
  }
  for (std::size_t i = 0; i < out_lines.size(); ++i)
    if (!send(ssh_line_row(base, out_lines[i], i + 1, "stdout"))) break;
  if (s.capture_stderr) {
    const auto err_lines = cut_output_lines(r.err);
    for (std::size_t i = 0; i < err_lines.size(); ++i)
      if (!send(ssh_line_row(base, err_lines[i], i + 1, "stderr"))) break;
  }
  return true;
}

}  // namespace

Row ssh_result_row(const Row& input, const std::string& host, const std::string& user, const std::string& command,
                   std::int32_t exit_code, std::uint64_t duration_ms) {
  Row row = input;
  row_set(row, "ssh_host", Value(host));
  row_set(row, "ssh_user", Value(user));
  row_set(row, "ssh_command", Value(command));
  row_set(row, "ssh_exit_code", ssh_int(exit_code));
  row_set(row, "ssh_duration_ms", ssh_int(static_cast<std::int64_t>(duration_ms)));
  return row;
}

NodeOutcome run_ssh_exec(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("ssh_exec {}: {}", node_id, spec.error()));
  const SshNodeSettings s = read_ssh_node_settings(*spec);
  const SshConnection& c = s.connection;
  auto fail = [&](std::string text) { return std::unexpected(ssh_exec_error(ctx, text)); };
  if (s.command.empty()) return fail(fmt::format("ssh_exec {}: command not configured", node_id));
  if (c.host.empty()) return fail(fmt::format("ssh_exec {}: host not configured", node_id));
  if (c.user.empty()) return fail(fmt::format("ssh_exec {}: user not configured", node_id));
  if (auto end = settings_read(ctx, *spec, "ssh_exec")) return *end;
  const auto start = ArmClock::now();

  const PlaceholderVars vars = placeholder_vars(ctx.variables);
  const EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());
  std::uint64_t rows_in = 0;
  const std::vector<Row> rows = command_run_rows(input, s.run_per_row, stop.token(), rows_in);

  std::uint64_t rows_out = 0;
  if (ctx.preview_writes)
    ctx.preview_writes->target(fmt::format("{}@{}:{}, one command per row", c.user, c.host, c.port));
  for (const Row& row : rows) {
    if (stop.token().stop_requested()) break;
    auto placed = shell_command_text(s.command, row, vars);
    if (!placed) {
      ssh_panel(ctx, "error", fmt::format("SSH: {}", placed.error()));
      if (s.on_error == "stop") return fail(fmt::format("ssh_exec {}: {}", node_id, placed.error()));
      continue;
    }
    const std::string& command = *placed;
    if (ctx.preview_writes) {
      ctx.preview_writes->record(preview_write_row({{"host", c.host}, {"command", command}}));
      continue;
    }
    ssh_panel(ctx, "info", fmt::format("SSH [{}@{}:{}]: {}", c.user, c.host, c.port, command));
    std::optional<std::uint64_t> limit;
    if (s.timeout_sec > 0) limit = s.timeout_sec;
    auto ran = ssh_exec_blocking(c, command, limit, stop.token());
    if (!ran) {
      if (stop.token().stop_requested()) break;
      ssh_panel(ctx, "error", fmt::format("SSH: connection failed \u2014 {}", ran.error()));
      if (s.on_error == "stop") return fail(fmt::format("ssh_exec {}: {}", node_id, ran.error()));
      continue;
    }
    ssh_panel(ctx, ran->exit_code == 0 ? "ok" : "warn",
              fmt::format("SSH: exit {} | {}ms | {}", ran->exit_code, ran->duration_ms, c.host));
    if (ran->exit_code != 0 && s.on_error == "stop") {
      const std::string& detail = ran->err.empty() ? ran->out : ran->err;
      return fail(fmt::format("ssh_exec {}: exit code {} on {}\n{}", node_id, ran->exit_code, c.host, detail));
    }
    if (!output) continue;
    const Row base = ssh_result_row(row, c.host, c.user, command, ran->exit_code, ran->duration_ms);
    if (!send_ssh_rows(s, base, *ran, *output, rows_out, stop.token())) break;
  }
  NodeStats stats{rows_in, rows_out, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
