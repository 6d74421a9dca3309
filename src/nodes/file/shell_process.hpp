// Runs one command text through the system shell ("/bin/sh -c") as a child
// process in a process group of its own: standard input from /dev/null, standard
// output and standard error captured, no other descriptor of this process open
// (platform/spawn_child.hpp), extra environment variables added over the
// process's own, optionally in another working folder. The wait ends
// when the child exits, when the time limit passes or
// when `cancel` is requested; in the last two cases the whole process group is
// killed. While the child runs its group is in the table of child_groups.hpp, so
// that a hurried exit of the program ends it too. Blocking; safe to call from
// several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text/shell_quote.hpp"

namespace kx {

enum class ShellEnd : unsigned char { Exited, Signalled, TimedOut, Cancelled };

struct ShellResult {
  ShellEnd end = ShellEnd::Exited;
  int code = 0;  // exit code, or signal number when signalled
  std::string out;
  std::string err;
};

struct ShellOptions {
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
  std::chrono::milliseconds time_limit{0};                // 0: none
  std::size_t capture_limit = 64 * 1024;                  // bytes kept per stream
  std::optional<std::string> cwd;                         // the child's working folder
};

// Fails only when the process cannot be started, with the system's reason.
std::expected<ShellResult, std::string> run_shell_command(std::string_view command, const ShellOptions& options,
                                                          std::stop_token cancel = {});

}  // namespace kx
