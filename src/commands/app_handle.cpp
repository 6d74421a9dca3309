/*
 * Checks event names byte by byte and starts outside programs; the caller learns only whether the
 * start worked, since the exit status is dropped on a detached thread.
 */
#include "commands/app_handle.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/spawn_child.hpp"

namespace kx {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::expected<void, std::string> launch_program(const std::string& program,
                                                const std::vector<std::string>& args) {
  ChildSpec spec;
  spec.program = program;
  spec.args = args;
  auto started = spawn_child(spec);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  try {
    std::thread([pid] {
      int status = 0;
      // A signal can interrupt waitpid before the child ends; without the retry on EINTR the
      // thread would leave and the child stay unreaped.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The child stays a zombie until the program ends; nothing else is lost.
  }
  return {};
}

}  // namespace kx
