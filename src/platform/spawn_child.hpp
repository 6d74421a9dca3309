// Starting child processes. Every child of this program is started here, so that
// each starts clean: only standard input, output and error are open in it
// (standard input from /dev/null, output and error given by the caller or this
// process's own), whatever close-on-exec flags this process's other descriptors
// carry, so no socket, pipe or file of the program reaches a command or outlives
// it in a background child. The child starts with no blocked signal and SIGPIPE
// at its default action (this program ignores it). The caller waits for the
// child. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct ChildSpec {
  std::string program;                          // a path, or a name looked up in PATH
  std::vector<std::string> args;                // the arguments after the program's name
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; else this process's
  int out_fd = -1;                              // the child's standard output; -1: this process's
  int err_fd = -1;                              // the child's standard error; -1: this process's
  std::optional<std::string> cwd;               // the child's working folder
  bool own_group = false;                       // the child leads a new process group
};

// The child's process id, or the system's reason why it could not be started.
std::expected<pid_t, std::string> spawn_child(const ChildSpec& spec);

}  // namespace kx
