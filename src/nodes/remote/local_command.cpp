#include "nodes/remote/local_command.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "engine/text/utf8.hpp"
#include "nodes/file/shell_process.hpp"

namespace kx {
namespace {

// Beyond this the deadline cannot be represented on the steady clock: no limit.
constexpr std::uint64_t kLongestShellLimitSec = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 / 2;

}  // namespace

std::expected<ExecResult, LocalCommandError> run_local_command(const LocalCommand& request, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  ShellOptions options;
  options.capture_limit = std::numeric_limits<std::size_t>::max();
  options.cwd = request.cwd;
  for (const auto& [name, value] : request.env) options.env.emplace_back(name, value);
  if (request.timeout_sec && *request.timeout_sec <= kLongestShellLimitSec)
    options.time_limit =
        *request.timeout_sec == 0 ? std::chrono::milliseconds(1) : std::chrono::seconds(*request.timeout_sec);
  auto ran = run_shell_command(request.command, options, std::move(stop));
  if (!ran)
    return std::unexpected(
        LocalCommandError{LocalCommandEnd::Failed, fmt::format("Shell: start error \u2014 {}", ran.error())});
  if (ran->end == ShellEnd::TimedOut)
    return std::unexpected(
        LocalCommandError{LocalCommandEnd::Failed, fmt::format("Shell: timeout after {}s", *request.timeout_sec)});
  if (ran->end == ShellEnd::Cancelled)
    return std::unexpected(LocalCommandError{LocalCommandEnd::Stopped, "Shell: stopped"});
  ExecResult result;
  result.exit_code = ran->end == ShellEnd::Signalled ? 128 + ran->code : ran->code;
  result.stdout_text = utf8_lossy(ran->out);
  result.stderr_text = utf8_lossy(ran->err);
  result.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return result;
}

}  // namespace kx
