// The one way a local shell command is run for the shell node and the desktop's
// shell command: "/bin/sh -c" on the text as given (shell_process.hpp: own
// process group, standard input from /dev/null), both outputs captured whole
// and decoded as UTF-8 (invalid bytes as U+FFFD). A process killed by signal n
// reports exit code 128+n. A time limit or a stop request kills the whole
// process group. Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

namespace kx {

struct LocalCommand {
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> timeout_sec;  // none: no limit
  std::map<std::string, std::string> env;    // added over the program's own
};

struct ExecResult {
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  std::uint64_t duration_ms = 0;
};

enum class LocalCommandEnd : unsigned char { Failed, Stopped };

struct LocalCommandError {
  LocalCommandEnd end = LocalCommandEnd::Failed;
  std::string text;  // "Shell: start error — {}", "Shell: timeout after {}s" or "Shell: stopped"
};

std::expected<ExecResult, LocalCommandError> run_local_command(const LocalCommand& request,
                                                               std::stop_token stop = {});

}  // namespace kx
