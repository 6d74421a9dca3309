#include "commands/shell_exec.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "nodes/file/shell_process.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Beyond this the deadline cannot be represented on the steady clock: no limit.
constexpr std::uint64_t kLongestLimitSec = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 / 2;

}  // namespace

Json exec_result_json(int exit_code, const std::string& out, const std::string& err,
                      std::uint64_t duration_ms) {
  Json result = Json::object();
  result["exit_code"] = exit_code;
  result["stdout"] = utf8_lossy(out);
  result["stderr"] = utf8_lossy(err);
  result["duration_ms"] = duration_ms;
  return result;
}

CommandReply shell_exec(const ShellExecRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  ShellOptions options;
  options.capture_limit = std::numeric_limits<std::size_t>::max();
  options.cwd = request.cwd;
  if (request.env)
    for (const auto& [name, value] : *request.env) options.env.emplace_back(name, value);
  if (request.timeout_sec && *request.timeout_sec <= kLongestLimitSec)
    options.time_limit =
        *request.timeout_sec == 0 ? std::chrono::milliseconds(1) : std::chrono::seconds(*request.timeout_sec);
  auto ran = run_shell_command(request.command, options);
  if (!ran) return command_error(fmt::format("Shell: start error \u2014 {}", ran.error()));
  if (ran->end == ShellEnd::TimedOut)
    return command_error(fmt::format("Shell: timeout after {}s", *request.timeout_sec));
  const int code = ran->end == ShellEnd::Signalled ? 128 + ran->code : ran->code;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return exec_result_json(code, ran->out, ran->err, static_cast<std::uint64_t>(elapsed.count()));
}

}  // namespace kx
